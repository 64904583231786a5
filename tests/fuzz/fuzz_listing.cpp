// Feeds arbitrary text to the listing decoding of the API client, keyed and
// as an array, for records of every field kind. Whatever path the decoding
// takes (straight from the text, or member by member from parsed values),
// it must agree with decoding the whole parsed tree: both succeed with equal
// records, or both fail with the same message.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nimbokit/json_decode.h"
#include "nimbokit/lenient.h"
#include "nimbokit/server.h"
#include "nimbokit/ssh_key.h"

namespace {

using namespace nimbokit;

// A broken property is a finding: stop with a crash the fuzzer records.
void Check(bool ok) {
  if (!ok) std::abort();
}

struct Inner {
  std::string Text;
  int64_t Int = 0;

  bool operator==(const Inner&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{json::Field{"text", &Inner::Text}, json::Field{"int", &Inner::Int}};
  }
};

// Decodes itself, as the service's inconsistent records do.
struct Loose {
  std::string Text;
  int64_t Int = 0;
  bool Flag = false;

  bool operator==(const Loose&) const = default;

  tfsdk::Error UnmarshalJSON(const json::Json& value) {
    lenient::Reader r(value);
    r.Text("text", Text);
    r.Int("int", Int);
    r.Flag("flag", Flag);
    return r.error();
  }
};

// One field of every kind the ordinary decoding knows.
struct Probe {
  std::string Text;
  int64_t Int = 0;
  int32_t Small = 0;
  int64_t Quoted = 0;
  bool Flag = false;
  double Real = 0;
  float Single = 0;
  std::vector<std::string> Texts;
  std::vector<int64_t> Ints;
  Inner Nested;
  std::vector<Inner> Nesteds;
  json::Keyed<Inner> ByID;
  Loose Lenient;
  std::vector<Loose> Lenients;

  bool operator==(const Probe& o) const {
    // Bits, so that -0 and 0 differ.
    return Text == o.Text && Int == o.Int && Small == o.Small && Quoted == o.Quoted &&
           Flag == o.Flag && std::bit_cast<uint64_t>(Real) == std::bit_cast<uint64_t>(o.Real) &&
           std::bit_cast<uint32_t>(Single) == std::bit_cast<uint32_t>(o.Single) &&
           Texts == o.Texts && Ints == o.Ints && Nested == o.Nested && Nesteds == o.Nesteds &&
           ByID.entries == o.ByID.entries && Lenient == o.Lenient && Lenients == o.Lenients;
  }

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"text", &Probe::Text},
        json::Field{"int", &Probe::Int},
        json::Field{"small", &Probe::Small},
        json::Field{"quoted", &Probe::Quoted, json::Carried::InString},
        json::Field{"flag", &Probe::Flag},
        json::Field{"real", &Probe::Real},
        json::Field{"single", &Probe::Single},
        json::Field{"texts", &Probe::Texts},
        json::Field{"ints", &Probe::Ints},
        json::Field{"nested", &Probe::Nested},
        json::Field{"nesteds", &Probe::Nesteds},
        json::Field{"byid", &Probe::ByID},
        json::Field{"lenient", &Probe::Lenient},
        json::Field{"lenients", &Probe::Lenients},
    };
  }
};

template <typename R>
bool SameFields(const R& a, const R& b) {
  return std::apply([&](const auto&... f) { return ((a.*(f.member) == b.*(f.member)) && ...); },
                    R::JSONFields());
}

template <typename R>
bool SameRecord(const R& a, const R& b) {
  if constexpr (std::is_same_v<R, Server>) {
    return SameFields(a, b);
  } else {
    return a == b;
  }
}

// The listing type L (json::Keyed<R> or std::vector<R>) decoded from the text
// as the client does, and from the whole parsed tree.
template <typename R, typename L>
void Agrees(std::string_view text) {
  L got{};
  const tfsdk::Error err = json::DecodeText(text, got);
  L want{};
  tfsdk::Error want_err;
  tfsdk::Result<json::Json> tree = json::Parse(text);
  want_err = tree ? json::Decode(*tree, want) : tree.error();
  Check(err.ok() == want_err.ok());
  if (!err.ok()) {
    // How deep nesting is refused differs between the two readers.
    const bool depth = err.message().find("nested too deeply") != std::string::npos ||
                       want_err.message().find("nested too deeply") != std::string::npos;
    Check(depth || err.message() == want_err.message());
    return;
  }
  if constexpr (json::IsKeyed<L>::value) {
    Check(got.entries.size() == want.entries.size());
    for (size_t i = 0; i < got.entries.size(); ++i) {
      Check(got.entries[i].first == want.entries[i].first);
      Check(SameRecord(got.entries[i].second, want.entries[i].second));
    }
  } else {
    Check(got.size() == want.size());
    for (size_t i = 0; i < got.size(); ++i) Check(SameRecord(got[i], want[i]));
  }
}

template <typename R>
void BothForms(std::string_view text) {
  Agrees<R, json::Keyed<R>>(text);
  Agrees<R, std::vector<R>>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  BothForms<Probe>(input);
  BothForms<Server>(input);
  BothForms<SSHKey>(input);
  return 0;
}
