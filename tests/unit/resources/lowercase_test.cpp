// The lower-case check of the firewall rule's protocol, over the Unicode
// case mappings.
#include <gtest/gtest.h>

#include <string>

#include "nimbo/lowercase.h"

namespace nimbo {
namespace {

TEST(LowerCase, UnicodeLetters) {
  struct Case {
    std::string text;
    bool lower;
  } cases[] = {
      {"", true},
      {"tcp", true},
      {"ipv6-icmp 41", true},
      {"TCP", false},
      {"tCp", false},
      {"t\xC3\x84p", false},        // Ä
      {"t\xC3\xA4p", true},         // ä
      {"\xC3\x9F", true},           // ß has no lower form
      {"\xCE\xA3", false},          // Σ
      {"\xC4\xB0", false},          // İ
      {"\xE1\xBE\x88", false},      // ᾈ (title case)
      {"\xF0\x90\x90\x80", false},  // 𐐀 (Deseret)
      {"\xE2\x85\xA0", false},      // Ⅰ (Roman numeral)
      {"\xFF", true},               // not UTF-8: as it is
  };
  for (const auto& c : cases) EXPECT_EQ(isAllLowerCase(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace nimbo
