// Feeds arbitrary text to the listing decoding of the API client, keyed and
// as an array, for records of every field kind. Whatever path the decoding
// takes (straight from the text, or member by member from parsed values),
// it must agree with decoding the parsed tree of each member in turn: both
// succeed with equal records, or both fail with the same message. The same
// holds for a keyed listing decoded keeping only some of its records.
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

// The listing decoded member by member from parsed values: each member's
// tree decoded in the text's order, a key met again replacing its record in
// place (and decoded again, so an error in any occurrence counts).
template <typename R>
tfsdk::Error FromMemberTrees(std::string_view text, bool keyed,
                             std::vector<std::pair<std::string, R>>& out, bool& present) {
  auto add = [&](std::string_view key, R&& record, size_t) {
    for (auto& entry : out) {
      if (keyed && entry.first == key) {
        entry.second = std::move(record);
        return;
      }
    }
    out.emplace_back(key, std::move(record));
  };
  return json::detail::DecodeMembersTree<R>(text, keyed, present, add);
}

// The listing type L (json::Keyed<R> or std::vector<R>) decoded from the text
// as the client does, and from the trees of its members.
template <typename R, typename L>
void Agrees(std::string_view text) {
  constexpr bool keyed = json::IsKeyed<L>::value;
  L got{};
  const tfsdk::Error err = json::DecodeText(text, got);
  std::vector<std::pair<std::string, R>> want;
  bool present = false;
  const tfsdk::Error want_err = FromMemberTrees<R>(text, keyed, want, present);
  Check(err.ok() == want_err.ok());
  if (!err.ok()) {
    Check(err.message() == want_err.message());
    return;
  }
  if constexpr (keyed) {
    Check(got.entries.size() == want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      Check(got.entries[i].first == want[i].first);
      Check(SameRecord(got.entries[i].second, want[i].second));
    }
  } else {
    Check(got.size() == want.size());
    for (size_t i = 0; i < want.size(); ++i) Check(SameRecord(got[i], want[i].second));
  }
}

// A predicate on a record's content alone, true for about half of them.
bool Kept(const Probe& r) {
  return r.Text.size() % 2 == 0;
}
bool Kept(const Server& r) {
  return r.Label.size() % 2 == 0;
}
bool Kept(const SSHKey& r) {
  return r.Name.size() % 2 == 0;
}

// The keyed listing decoded keeping only the records Kept accepts, as a
// lookup does: the records of the member trees that Kept accepts, in their
// order, or the same error.
template <typename R>
void KeptAgrees(std::string_view text) {
  std::vector<R> got;
  const tfsdk::Error err =
      json::DecodeKeyedValuesTextKept(text, got, [](const R& r) { return Kept(r); });
  std::vector<std::pair<std::string, R>> want;
  bool present = false;
  const tfsdk::Error want_err = FromMemberTrees<R>(text, true, want, present);
  Check(err.ok() == want_err.ok());
  if (!err.ok()) {
    Check(err.message() == want_err.message());
    return;
  }
  size_t n = 0;
  for (const auto& entry : want) {
    if (!Kept(entry.second)) continue;
    Check(n < got.size() && SameRecord(got[n], entry.second));
    ++n;
  }
  Check(n == got.size());
}

template <typename R>
void BothForms(std::string_view text) {
  Agrees<R, json::Keyed<R>>(text);
  Agrees<R, std::vector<R>>(text);
  KeptAgrees<R>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  BothForms<Probe>(input);
  BothForms<Server>(input);
  BothForms<SSHKey>(input);
  return 0;
}
