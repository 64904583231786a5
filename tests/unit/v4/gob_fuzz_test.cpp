// A randomized mutation test of the gob decoder (no fuzzing engine needed):
// valid streams of the shapes the host sends are mutated (bytes flipped,
// inserted, deleted, truncated, lengths and counts inflated) with a fixed
// seed, and every result must decode to values or to error values, never
// crash, hang or allocate without bound. Run under the sanitizers in CI.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "bytes.h"
#include "tfsdk/serve/v4/gob.h"
#include "tfsdk/serve/v4/provider_rpc.h"

namespace tfsdk::serve::v4 {
namespace {

using gob::Value;
using testing::FromHex;
using testing::MemoryStream;

constexpr int kIterations = 20000;

std::vector<std::string> Corpus() {
  std::vector<std::string> corpus;
  corpus.push_back(FromHex(
      "2f ff 81 03 01 01 07 52 65 71 75 65 73 74 01 ff 82 00 01 02 01 0d"
      "53 65 72 76 69 63 65 4d 65 74 68 6f 64 01 0c 00 01 03 53 65 71 01 06 00 00 00"
      "17 ff 82 01 12 44 69 73 70 65 6e 73 65 72 2e 44 69 73 70 65 6e 73 65 00"
      "0b 0c 00 08 70 72 6f 76 69 64 65 72"));
  gob::Encoder enc;
  std::string other;
  (void)enc.Encode(gob::StructType("Other", {{"A", gob::IntType()}}), Value::Struct(), &other);
  auto map = gob::MapType(gob::StringType(), gob::InterfaceType());
  auto config = gob::StructType("ResourceConfig", {{"ComputedKeys", gob::SliceType(gob::StringType())},
                                                   {"Raw", map},
                                                   {"Config", map}});
  std::string defs;
  (void)enc.Encode(config, Value::Struct(), &defs);
  corpus.push_back(other + defs + FromHex(
      "52 ff 84 01 01 07 61 70 69 5f 6b 65 79 01 02 07 61 70 69 5f 6b 65 79"
      "06 73 74 72 69 6e 67 0c 0a 00 08 24 7b 76 61 72 2e 6b 7d"
      "01 78 19 5b 5d 6d 61 70 5b 73 74 72 69 6e 67 5d 69 6e 74 65 72 66 61 63 65 20 7b 7d"
      "ff 93 02 01 02 ff 94 00 01 ff 88 00 00"
      "12 ff 94 0e 00 01 01 01 61 04 62 6f 6f 6c 02 02 00 01 00"));
  InstanceState s;
  s.id = "1000001";
  s.attributes = {{"id", "1000001"}, {"label", "web"}, {"network_ids.#", "1"},
                  {"network_ids.0", "n1"}};
  s.meta = {{"schema_version", "1"}};
  InstanceDiff d;
  d.attributes["label"] = AttrDiff{"a", "b", false, false, true, false};
  d.attributes["ram"] = AttrDiff{"", "", true, false, false, false};
  d.meta = {{"tfsdk_config", "81a3"}};
  gob::Encoder enc2;
  std::string states;
  (void)enc2.Encode(InstanceStateType(), StateToGob(s), &states);
  (void)enc2.Encode(InstanceDiffType(), DiffToGob(d), &states);
  corpus.push_back(states);
  return corpus;
}

std::string Mutate(std::string bytes, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 5), byte(0, 255);
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds && !bytes.empty(); ++r) {
    size_t at = rng() % bytes.size();
    switch (op(rng)) {
      case 0: bytes[at] = static_cast<char>(byte(rng)); break;
      case 1: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<char>(byte(rng))); break;
      case 2: bytes.erase(at, 1); break;
      case 3: bytes.resize(at); break;
      case 4: bytes[at] = static_cast<char>(0xf8 + rng() % 8); break;  // a long length or count
      default: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8))); break;
    }
  }
  return bytes;
}

TEST(GobFuzz, MutatedStreamsDecodeOrFailCleanly) {
  const auto corpus = Corpus();
  std::mt19937 rng(20261221);
  int values = 0, errors = 0, broken = 0;
  for (int i = 0; i < kIterations; ++i) {
    MemoryStream ms{Mutate(corpus[static_cast<size_t>(i) % corpus.size()], rng)};
    gob::Decoder dec(ms.Reader());
    // Every call consumes at least one byte or ends the stream, so this ends.
    for (int n = 0; n < 64; ++n) {
      auto v = dec.Next();
      if (v.ok()) {
        ++values;
        continue;
      }
      ++errors;
      if (dec.broken()) {
        ++broken;
        break;
      }
    }
  }
  std::cout << "gob mutation test: " << kIterations << " streams, " << values
            << " values decoded, " << errors << " errors (" << broken << " ended the stream)\n";
  EXPECT_GT(values, 0);
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace tfsdk::serve::v4
