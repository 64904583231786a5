// Reply decoding: the ordinary rules, the text form and treatments of the
// lenient decoding, every lenient record, and CIDR parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nimbokit/lenient.h"
#include "nimbokit/nimbokit.h"

namespace nimbokit {
namespace {

using json::Json;

// Feeds JSON text directly to the decoders, with no client or server involved. The first tests
// follow the lenient path in its own order: a JSON value is turned into text by TextForm, a
// treatment turns that text into an integer, number text, flag or plain text, and the lenient
// records apply one treatment per key. The later tests cover the ordinary decoding, which is
// strict about JSON kinds, then keyed and array listings, the repair of invalid strings, and
// ParseCIDR. DecodeAs and FailsQuoting are the helpers shared by these tests.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Decodes into a value-initialised T, so a key missing from the text shows up as zero or empty.
// Tests about what an existing object keeps call json::DecodeText themselves, because this helper
// starts afresh each time.
template <typename T>
tfsdk::Result<T> DecodeAs(const std::string& text) {
  T out{};
  // An error converts to true when there is a failure, so the branch is taken only then and the
  // partly filled value is dropped.
  if (auto err = json::DecodeText(text, out)) return err;
  return out;
}

// An error whose message quotes `quoted` (with its double quotes).
::testing::AssertionResult FailsQuoting(const tfsdk::Error& err, const std::string& quoted) {
  if (err.ok()) return ::testing::AssertionFailure() << "no error";
  // The quotes are part of the search: looking for "x" does not match a message that quotes "xy",
  // and an empty text must still appear as a pair of quotes.
  if (err.message().find("\"" + quoted + "\"") == std::string::npos) {
    return ::testing::AssertionFailure()
           << "message does not quote " << quoted << ": " << err.message();
  }
  return ::testing::AssertionSuccess();
}

// The lenient records read values through this text, so its spelling decides what the treatments
// see. Strings pass through untouched, including their spaces; numbers are printed without an
// exponent; null and a missing key both give "<nil>".
TEST(TextForm, OfEveryKindOfValue) {
  struct Case {
    std::string json;  // the value of key "v"; empty for a missing key
    std::string want;
  };
  // Numbers pass through a double and are printed with the fewest digits that identify it.
  // 18446744073709551615 rounds to 2^64, whose shortest form is 1.8446744073709552e19, hence the
  // trailing zeros in 18446744073709552000. -1e-400 is too small for a double and collapses to
  // zero but keeps its sign.
  const Case cases[] = {
      {R"("ams")", "ams"},
      {R"("")", ""},
      {R"(" 1.50 ")", " 1.50 "},
      {"5", "5"},
      {"5.0", "5"},
      {"2.50", "2.5"},
      {"123456789", "123456789"},
      {"-3", "-3"},
      {"0.0000001", "0.0000001"},
      {"1.5e-10", "0.00000000015"},
      {"1e21", "1000000000000000000000"},
      {"123.456", "123.456"},
      {"0", "0"},
      {"-0.0", "-0"},
      {"-0", "-0"},  // negative zero however it is written
      {"0.0", "0"},
      {"-1e-400", "-0"},
      {"9007199254740993", "9007199254740992"},  // held as a 64-bit float first
      {"18446744073709551615", "18446744073709552000"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {"", "<nil>"},
      {"[1,\"a\"]", "[1,\"a\"]"},
  };
  for (const Case& tc : cases) {
    // Wraps the row in an object, so 5 becomes {"v":5}; an empty row becomes {} and leaves the key
    // out.
    auto object = json::Parse(tc.json.empty() ? "{}" : "{\"v\":" + tc.json + "}");
    ASSERT_TRUE(object.ok()) << tc.json;
    auto it = object->find("v");
    // A null pointer stands for a missing key, as opposed to a pointer to a JSON null.
    const Json* v = it == object->end() ? nullptr : &*it;
    EXPECT_EQ(lenient::TextForm(v), tc.want) << tc.json;
  }
}

// The digits are the fewest that read back as the same double, never in exponent form.
// 0.30000000000000004 needs all its digits because 0.3 is a different double, and 5e-324, the
// smallest positive double, needs 323 zeros before its 5.
TEST(FormatFloat, ShortestPlainDecimal) {
  const std::pair<double, std::string> cases[] = {
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1234.5678, "1234.5678"},
      {1e100, "1" + std::string(100, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {-42, "-42"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(lenient::FormatFloat(value), want);
}

// Empty text and "<nil>" count as 0, so a null or missing key is no error. Otherwise the whole
// text must be a decimal integer with an optional sign that fits 64 bits: leading zeros are fine,
// while spaces, fractions, exponents, hex and digit separators fail.
TEST(Treatments, Integer) {
  struct Case {
    std::string text;
    bool ok;
    int64_t want;
  };
  const Case cases[] = {
      {"", true, 0},
      {"<nil>", true, 0},
      {"1", true, 1},
      {"+5", true, 5},
      {"-7", true, -7},
      {"007", true, 7},
      {"9223372036854775807", true, kMax},
      {"-9223372036854775808", true, kMin},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"ams", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {" 1", false, 0},
      {"0x10", false, 0},
      {"1_000", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"true", false, 0},
  };
  for (const Case& tc : cases) {
    auto v = unmarshalInt(tc.text);
    EXPECT_EQ(v.ok(), tc.ok) << tc.text;
    // The result holds a value only on success, so want is not consulted for failing rows.
    if (tc.ok) {
      EXPECT_EQ(*v, tc.want) << tc.text;
    }
    if (!tc.ok) {
      // The message has to show the offending text; the record tests rely on this to tell which
      // key failed.
      EXPECT_TRUE(FailsQuoting(v.error(), tc.text));
    }
  }
}

// Parses the text as a double and prints it again in plain form, so "10.50" becomes "10.5" and
// "2e3" becomes "2000". Empty, "<nil>", "0" and "false" are compared as text beforehand and give
// an empty result; "0.0" is none of these, so it is parsed and gives "0".
TEST(Treatments, NumericText) {
  struct Case {
    std::string text;
    bool ok;
    std::string want;
  };
  // The two ends of the range differ: 1e-400 underflows quietly to "0", while 1e400 overflows and
  // is an error. Infinity, NaN and hexadecimal floats are refused although common C parsers accept
  // them.
  const Case cases[] = {
      {"", true, ""},         {"<nil>", true, ""},
      {"0", true, ""},        {"false", true, ""},
      {"1.00", true, "1"},    {"10.50", true, "10.5"},
      {"0010", true, "10"},   {"2e3", true, "2000"},
      {"0.0", true, "0"},     {"123456789", true, "123456789"},
      {".5", true, "0.5"},    {"5.", true, "5"},
      {"+3", true, "3"},      {"-2.5", true, "-2.5"},
      {"1E-2", true, "0.01"}, {"1e-400", true, "0"},
      {"abc", false, ""},     {"true", false, ""},
      {"1e400", false, ""},   {"-1e400", false, ""},
      {"inf", false, ""},     {"Infinity", false, ""},
      {"NaN", false, ""},     {"1e", false, ""},
      {"1.2.3", false, ""},   {"0x1p3", false, ""},
      {" 1", false, ""},      {".", false, ""},
      {"-", false, ""},
  };
  for (const Case& tc : cases) {
    auto v = unmarshalStr(tc.text);
    EXPECT_EQ(v.ok(), tc.ok) << tc.text;
    if (tc.ok) {
      EXPECT_EQ(*v, tc.want) << tc.text;
    }
    if (!tc.ok) {
      EXPECT_TRUE(FailsQuoting(v.error(), tc.text));
    }
  }
}

TEST(Treatments, LenientStrictFlagAndText) {
  // This variant cannot fail. Text that is no integer gives 0, so "1.5" is not cut to 1, and a
  // value outside 64 bits is clamped to the nearer limit instead of becoming 0.
  const std::pair<std::string, int64_t> lenient_cases[] = {
      {"12", 12},
      {"-4", -4},
      {"x", 0},
      {"", 0},
      {"<nil>", 0},
      {"1.5", 0},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
  };
  for (const auto& [text, want] : lenient_cases) EXPECT_EQ(lenient::AsLenientInt(text), want);

  EXPECT_EQ(*lenient::AsStrictInt("127"), 127);
  // Unlike unmarshalInt, the strict form refuses empty and "<nil>", which makes the key mandatory
  // for a record that uses it.
  EXPECT_TRUE(FailsQuoting(lenient::AsStrictInt("<nil>").error(), "<nil>"));
  EXPECT_TRUE(FailsQuoting(lenient::AsStrictInt("").error(), ""));

  // Only the exact text "true" sets a flag. Other spellings, the number 1 and a missing value are
  // false and not errors.
  for (const char* text : {"yes", "1", "false", "<nil>", "True", " true", ""}) {
    EXPECT_FALSE(lenient::AsFlag(text)) << text;
  }
  EXPECT_TRUE(lenient::AsFlag("true"));

  // "<nil>" is the marker for null or missing and becomes empty; other text is kept as it is.
  EXPECT_EQ(lenient::AsText("<nil>"), "");
  EXPECT_EQ(lenient::AsText("x"), "x");
}

// Each row gives one record and the full result expected, mostly with a single key, to show which
// treatment belongs to which field.
TEST(BlockStorage, LenientDecoding) {
  struct Case {
    std::string json;
    std::string error_quotes;  // empty: must succeed
    // Compared field by field on success; rows that expect an error leave it blank and it is not
    // read.
    BlockStorage want;
  };
  // Builds a blank record and applies one change, so a row states only the fields that differ from
  // the default.
  auto with = [](auto set) {
    BlockStorage b;
    set(b);
    return b;
  };
  // The value travels through its text form first. 10.0 becomes "10" and is a valid size, while
  // 1.5 stays "1.5" and fails. For attached_to_SUBID, false and 0 become "false" and "0", which
  // mean no attachment and give an empty ID; true has no such meaning and fails.
  const Case cases[] = {
      {R"({"DCID":"1"})", "", with([](auto& b) { b.RegionID = 1; })},
      {R"({"DCID":1})", "", with([](auto& b) { b.RegionID = 1; })},
      {R"({"DCID":null})", "", {}},
      {R"({"DCID":""})", "", {}},
      {R"({})", "", {}},
      {R"({"dcid":7})", "", {}},  // keys are case-sensitive here
      {R"({"DCID":"ams"})", "ams", {}},
      {R"({"size_gb":10.0})", "", with([](auto& b) { b.SizeGB = 10; })},
      {R"({"size_gb":1.5})", "1.5", {}},
      {R"({"size_gb":123456789})", "", with([](auto& b) { b.SizeGB = 123456789; })},
      {R"({"size_gb":"123456789"})", "", with([](auto& b) { b.SizeGB = 123456789; })},
      {R"({"SUBID":"123456789"})", "", with([](auto& b) { b.BlockStorageID = "123456789"; })},
      {R"({"SUBID":123456789})", "", with([](auto& b) { b.BlockStorageID = "123456789"; })},
      {R"({"SUBID":"abc"})", "abc", {}},
      {R"({"attached_to_SUBID":false})", "", {}},
      {R"({"attached_to_SUBID":0})", "", {}},
      {R"({"attached_to_SUBID":"0"})", "", {}},
      {R"({"attached_to_SUBID":null})", "", {}},
      {R"({"attached_to_SUBID":""})", "", {}},
      {R"({"attached_to_SUBID":"0.0"})", "", with([](auto& b) { b.InstanceID = "0"; })},
      {R"({"attached_to_SUBID":true})", "true", {}},
      {R"({"cost_per_month":"1.00"})", "", with([](auto& b) { b.CostPerMonth = "1"; })},
      {R"({"cost_per_month":"10.50"})", "", with([](auto& b) { b.CostPerMonth = "10.5"; })},
      {R"({"cost_per_month":2.5})", "", with([](auto& b) { b.CostPerMonth = "2.5"; })},
      // The first failing key in decoding order wins: SUBID before DCID.
      {R"({"DCID":"ams","SUBID":"abc"})", "abc", {}},
      {R"({"size_gb":"x","DCID":"ams"})", "ams", {}},
      {R"({"SUBID":"42","date_created":"2020-01-01","status":"active","label":7,"extra":{}})", "",
       with([](auto& b) {
         b.BlockStorageID = "42";
         b.DateCreated = "2020-01-01";
         b.Status = "active";
         // A number is accepted for a text field and stored as its text form.
         b.Label = "7";
       })},
      {"null", "", {}},
  };
  for (const Case& tc : cases) {
    auto got = DecodeAs<BlockStorage>(tc.json);
    // A non-empty expectation means that decoding must fail and the message must quote that value.
    if (!tc.error_quotes.empty()) {
      EXPECT_TRUE(FailsQuoting(got.error(), tc.error_quotes)) << tc.json;
      continue;
    }
    ASSERT_TRUE(got.ok()) << tc.json << ": " << got.error().message();
    // All fields are compared even for rows with one key, so a value that lands in the wrong field
    // is noticed.
    EXPECT_EQ(got->BlockStorageID, tc.want.BlockStorageID) << tc.json;
    EXPECT_EQ(got->RegionID, tc.want.RegionID) << tc.json;
    EXPECT_EQ(got->SizeGB, tc.want.SizeGB) << tc.json;
    EXPECT_EQ(got->InstanceID, tc.want.InstanceID) << tc.json;
    EXPECT_EQ(got->CostPerMonth, tc.want.CostPerMonth) << tc.json;
    EXPECT_EQ(got->DateCreated, tc.want.DateCreated) << tc.json;
    EXPECT_EQ(got->Status, tc.want.Status) << tc.json;
    EXPECT_EQ(got->Label, tc.want.Label) << tc.json;
  }
  // Null was accepted above as a blank record; other values that are not objects are errors.
  for (const char* not_object : {"[]", "\"x\"", "5", "true"}) {
    EXPECT_FALSE(DecodeAs<BlockStorage>(not_object).ok()) << not_object;
  }
}

// IDs may arrive as numbers or strings and end up as text: 1311 and "1311" are equivalent. An
// attached ID of "0" means none and becomes empty.
TEST(ReservedIP, LenientDecoding) {
  auto full = DecodeAs<ReservedIP>(
      R"({"SUBID":1311,"DCID":"9","ip_type":"v4","subnet":"10.234.22.53","subnet_size":32,
          "label":"web","attached_SUBID":"0"})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->ReservedIPID, "1311");
  EXPECT_EQ(full->RegionID, 9);
  EXPECT_EQ(full->IPType, "v4");
  EXPECT_EQ(full->Subnet, "10.234.22.53");
  EXPECT_EQ(full->SubnetSize, 32);
  EXPECT_EQ(full->Label, "web");
  EXPECT_EQ(full->AttachedID, "");

  // Missing keys are not errors, apart from what a caller may require: numbers default to 0 and
  // text to empty.
  auto only_id = DecodeAs<ReservedIP>(R"({"SUBID":"7"})");
  ASSERT_TRUE(only_id.ok());
  EXPECT_EQ(only_id->ReservedIPID, "7");
  EXPECT_EQ(only_id->RegionID, 0);
  EXPECT_EQ(only_id->SubnetSize, 0);
  EXPECT_EQ(only_id->Subnet, "");

  // The size is read strictly here, whereas a firewall rule takes the same kind of bad size as 0.
  EXPECT_TRUE(FailsQuoting(DecodeAs<ReservedIP>(R"({"subnet_size":"x"})").error(), "x"));
  EXPECT_TRUE(FailsQuoting(DecodeAs<ReservedIP>(R"({"attached_SUBID":true})").error(), "true"));
  // attached_SUBID comes before DCID.
  EXPECT_TRUE(
      FailsQuoting(DecodeAs<ReservedIP>(R"({"DCID":"ams","attached_SUBID":"x"})").error(), "x"));
}

// One full record with numbers and strings deliberately mixed, then the variations of the nested
// network list, negative zero and the error order.
TEST(BareMetalServer, LenientDecoding) {
  auto full = DecodeAs<BareMetalServer>(R"({
      "SUBID": 900000, "os": "Some OS", "ram": 65536, "disk": "2x 240 GB SSD",
      "main_ip": "10.0.0.8", "cpu_count": "12", "location": "Amsterdam", "DCID": 7,
      "default_password": "pw", "date_created": "2020-05-01 10:00:00", "status": "active",
      "netmask_v4": "255.255.255.0", "gateway_v4": "10.0.0.1", "METALPLANID": "100",
      "label": null, "tag": "t", "OSID": 270, "APPID": "0",
      "v6_networks": [{"v6_network": "2001:db8::", "v6_main_ip": "2001:db8::8",
                       "v6_network_size": 64}]})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->BareMetalServerID, "900000");
  EXPECT_EQ(full->Os, "Some OS");
  EXPECT_EQ(full->RAM, "65536");
  EXPECT_EQ(full->Disk, "2x 240 GB SSD");
  EXPECT_EQ(full->MainIP, "10.0.0.8");
  EXPECT_EQ(full->CPUs, 12);
  EXPECT_EQ(full->Location, "Amsterdam");
  EXPECT_EQ(full->RegionID, 7);
  EXPECT_EQ(full->DefaultPassword, "pw");
  EXPECT_EQ(full->DateCreated, "2020-05-01 10:00:00");
  EXPECT_EQ(full->Status, "active");
  EXPECT_EQ(full->NetmaskV4, "255.255.255.0");
  EXPECT_EQ(full->GatewayV4, "10.0.0.1");
  EXPECT_EQ(full->BareMetalPlanID, 100);
  EXPECT_EQ(full->Label, "");
  EXPECT_EQ(full->Tag, "t");
  EXPECT_EQ(full->OsID, "270");
  // Plain text treatment: "0" stays "0" here, unlike the attachment IDs, where it becomes empty.
  EXPECT_EQ(full->AppID, "0");
  ASSERT_EQ(full->V6Networks.size(), 1u);
  // The network size is text even though the reply sends the number 64.
  EXPECT_EQ(full->V6Networks[0], (V6Network{"2001:db8::", "2001:db8::8", "64"}));

  struct Case {
    std::string v6;  // value of "v6_networks"; empty for missing
    std::vector<V6Network> want;
  };
  // The nested list is forgiving. Anything but an array gives no networks, array elements that are
  // not objects are skipped while their neighbours are kept, and keys missing from an element
  // leave empty text.
  const Case cases[] = {
      {"[]", {}},
      {"null", {}},
      {"", {}},
      {R"({"v6_network":"x"})", {}},
      {R"("text")", {}},
      {R"([{"v6_network":"a::","v6_main_ip":"a::1","v6_network_size":"64"},"skip",7,
           {"v6_network":"b::","v6_network_size":48}])",
       {{"a::", "a::1", "64"}, {"b::", "", "48"}}},
      {R"(["a", 1, null])", {}},
  };
  for (const Case& tc : cases) {
    // An empty row leaves the key out altogether, which must behave like null.
    std::string text =
        tc.v6.empty() ? R"({"SUBID":"1"})" : R"({"SUBID":"1","v6_networks":)" + tc.v6 + "}";
    auto got = DecodeAs<BareMetalServer>(text);
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_EQ(got->V6Networks, tc.want) << text;
  }

  auto only_id = DecodeAs<BareMetalServer>(R"({"SUBID":"5"})");
  ASSERT_TRUE(only_id.ok());
  EXPECT_EQ(only_id->BareMetalServerID, "5");
  EXPECT_EQ(only_id->CPUs, 0);
  EXPECT_EQ(only_id->RegionID, 0);
  EXPECT_EQ(only_id->BareMetalPlanID, 0);
  EXPECT_EQ(only_id->Os, "");

  // Negative zero is "-0" as text and 0 as an integer.
  auto zero = DecodeAs<BareMetalServer>(R"({"ram":-0,"DCID":-0,"cpu_count":-0.0})");
  ASSERT_TRUE(zero.ok()) << zero.error().message();
  EXPECT_EQ(zero->RAM, "-0");
  EXPECT_EQ(zero->RegionID, 0);
  EXPECT_EQ(zero->CPUs, 0);

  // These three integer keys reject bad text and name the value, unlike the network list, which
  // drops what it cannot use.
  EXPECT_TRUE(FailsQuoting(DecodeAs<BareMetalServer>(R"({"DCID":"ams"})").error(), "ams"));
  EXPECT_TRUE(FailsQuoting(DecodeAs<BareMetalServer>(R"({"METALPLANID":1.5})").error(), "1.5"));
  // cpu_count is read first.
  EXPECT_TRUE(FailsQuoting(
      DecodeAs<BareMetalServer>(R"({"METALPLANID":"y","DCID":"z","cpu_count":"x"})").error(), "x"));
}

TEST(FirewallRule, LenientDecodingAndNetwork) {
  struct Case {
    std::string json;
    bool ok;
    std::optional<std::string> network;  // IPNet::String()
    int64_t rule = 0;
  };
  const Case cases[] = {
      {R"({"subnet":"10.0.0.5","subnet_size":24})", true, "10.0.0.0/24"},
      {R"({"subnet":"10.0.0.5","subnet_size":"24"})", true, "10.0.0.0/24"},
      {R"({"subnet":"10.0.0.0"})", true, "0.0.0.0/0"},
      {R"({"subnet":"10.0.0.0","subnet_size":"abc"})", true, "0.0.0.0/0"},
      {R"({"subnet":"","subnet_size":24})", true, std::nullopt},
      {R"({"subnet_size":24})", true, std::nullopt},
      {R"({"subnet":null,"subnet_size":24})", true, std::nullopt},
      {R"({"subnet":"2001:db8::1","subnet_size":64})", true, "2001:db8::/64"},
      {R"({"subnet":"::","subnet_size":0})", true, "::/0"},
      {R"({"subnet":"10.0.0.5","subnet_size":33})", false, std::nullopt},
      {R"({"subnet":"10.0.0.5","subnet_size":-1})", false, std::nullopt},
      {R"({"subnet":"2001:db8::1","subnet_size":129})", false, std::nullopt},
      {R"({"subnet":"not-an-address","subnet_size":8})", false, std::nullopt},
      {R"({"subnet":10,"subnet_size":8})", false, std::nullopt},
      {R"({"rulenumber":"x"})", true, std::nullopt, 0},
      {R"({"rulenumber":5})", true, std::nullopt, 5},
      {R"({"rulenumber":"7"})", true, std::nullopt, 7},
      {R"({"rulenumber":2.5})", true, std::nullopt, 0},
      {R"({"network":"192.168.0.0/16"})", true, std::nullopt},  // never read
  };
  for (const Case& tc : cases) {
    auto got = DecodeAs<FirewallRule>(tc.json);
    if (!tc.ok) {
      ASSERT_FALSE(got.ok()) << tc.json;
      // The message is fixed and does not quote the value, so FailsQuoting would not fit here.
      EXPECT_EQ(got.error().message(), "an issue has occurred while parsing subnet");
      continue;
    }
    ASSERT_TRUE(got.ok()) << tc.json << ": " << got.error().message();
    EXPECT_EQ(got->RuleNumber, tc.rule) << tc.json;
    // Fatal on a mismatch, so the dereference below happens only when both sides hold a network.
    ASSERT_EQ(got->Network.has_value(), tc.network.has_value()) << tc.json;
    if (tc.network) {
      EXPECT_EQ(got->Network->String(), *tc.network) << tc.json;
    }
  }

  auto rule = DecodeAs<FirewallRule>(
      R"({"rulenumber":1,"action":"accept","protocol":"tcp","port":"22-23","notes":3})");
  ASSERT_TRUE(rule.ok());
  EXPECT_EQ(rule->Action, "accept");
  EXPECT_EQ(rule->Protocol, "tcp");
  EXPECT_EQ(rule->Port, "22-23");
  EXPECT_EQ(rule->Notes, "3");
  EXPECT_FALSE(DecodeAs<FirewallRule>("[]").ok());
}

// OSID is the one mandatory key: it uses the strict integer, so null, missing, empty or misspelled
// keys fail the record. The flag is lenient, and both true and "true" set it because they share
// one text form.
TEST(OS, LenientDecoding) {
  struct Case {
    std::string json;
    bool ok;
    int64_t id = 0;
    bool windows = false;
  };
  const Case cases[] = {
      {R"({"OSID":"127","name":"A","arch":"x64","family":"f"})", true, 127},
      {R"({"OSID":127})", true, 127},
      {R"({"OSID":127,"windows":true})", true, 127, true},
      {R"({"OSID":127,"windows":"true"})", true, 127, true},
      {R"({"OSID":127,"windows":"yes"})", true, 127, false},
      {R"({"OSID":127,"windows":1})", true, 127, false},
      {R"({"OSID":127,"windows":false})", true, 127, false},
      {R"({"name":"no id"})", false},
      {R"({"OSID":null})", false},
      {R"({"OSID":""})", false},
      {R"({"OSID":"x64"})", false},
      {R"({"OSID":1.5})", false},
      {R"({"osid":127})", false},
      {"null", false},
  };
  for (const Case& tc : cases) {
    auto got = DecodeAs<OS>(tc.json);
    EXPECT_EQ(got.ok(), tc.ok) << tc.json;
    if (!got.ok()) continue;
    EXPECT_EQ(got->OsID, tc.id) << tc.json;
    EXPECT_EQ(got->Windows, tc.windows) << tc.json;
  }
  // A missing key reaches the strict integer as "<nil>", and that is the text the message quotes.
  EXPECT_TRUE(FailsQuoting(DecodeAs<OS>("{}").error(), "<nil>"));
  auto named = DecodeAs<OS>(R"({"OSID":"1","name":"N","arch":"a","family":"f"})");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->Name, "N");
  EXPECT_EQ(named->Arch, "a");
  EXPECT_EQ(named->Family, "f");
}

// All the fields are plain text, so no value can be malformed; only a reply that is not an object
// fails. Unknown keys are ignored.
TEST(StartupScript, LenientDecoding) {
  auto only_id = DecodeAs<StartupScript>(R"({"SCRIPTID":3})");
  ASSERT_TRUE(only_id.ok());
  EXPECT_EQ(only_id->ScriptID, "3");
  EXPECT_EQ(only_id->Name, "");
  EXPECT_EQ(only_id->Script, "");

  auto full = DecodeAs<StartupScript>(
      R"({"SCRIPTID":"5","date_created":"d1","date_modified":"d2","name":"boot","type":"pxe",
          "script":"#!ipxe\n","unknown":[1]})");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->DateCreated, "d1");
  EXPECT_EQ(full->DateModified, "d2");
  EXPECT_EQ(full->Name, "boot");
  EXPECT_EQ(full->Type, "pxe");
  EXPECT_EQ(full->Script, "#!ipxe\n");
  EXPECT_FALSE(DecodeAs<StartupScript>("\"x\"").ok());
}

TEST(OrdinaryDecoding, KindsKeysAndNulls) {
  // Integers carried in strings.
  struct PlanCase {
    std::string json;
    bool ok;
    int64_t id = 0;
  };
  // The string must contain exactly one JSON integer. Spaces, a plus sign, a fraction or an
  // exponent make it fail, and so does a bare number. Null is accepted and leaves the default 0.
  // The lenient integer would take "+1" and the empty string, so the two must not be swapped.
  const PlanCase plans[] = {
      {R"({"VPSPLANID":"201"})", true, 201},
      {R"({"VPSPLANID":null})", true, 0},
      {R"({"VPSPLANID":"-3"})", true, -3},
      {R"({"VPSPLANID":201})", false},
      {R"({"VPSPLANID":"abc"})", false},
      {R"({"VPSPLANID":"1.0"})", false},
      {R"({"VPSPLANID":"2e2"})", false},
      {R"({"VPSPLANID":" 201"})", false},
      {R"({"VPSPLANID":"201 "})", false},
      {R"({"VPSPLANID":"\"201\""})", false},
      {R"({"VPSPLANID":"+1"})", false},
      {R"({"VPSPLANID":""})", false},
      {R"({"VPSPLANID":"99999999999999999999"})", false},
  };
  for (const PlanCase& tc : plans) {
    auto got = DecodeAs<Plan>(tc.json);
    EXPECT_EQ(got.ok(), tc.ok) << tc.json;
    if (got.ok()) {
      EXPECT_EQ(got->PlanID, tc.id) << tc.json;
    }
  }

  // Within one record some integers come quoted and others, such as the locations, as plain
  // numbers; the unknown key "x" is skipped.
  auto plan = DecodeAs<Plan>(R"({"VPSPLANID":"201","name":"1 CPU","vcpu_count":"1",
      "ram":"1024","windows":false,"available_locations":[1,2,3],"deprecated":true,"x":{}})");
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(plan->VCPUs, 1);
  EXPECT_EQ(plan->Regions, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(plan->Deprecated);

  // Wrong kinds fail; integer fields take only integral literals.
  for (const char* bad : {
           R"({"available_locations":["1"]})",
           R"({"available_locations":"1"})",
           R"({"windows":"yes"})",
           R"({"name":5})",
           "[]",
           "\"x\"",
       }) {
    EXPECT_FALSE(DecodeAs<Plan>(bad).ok()) << bad;
  }
  // The spelling counts, not the value: 10.0 and 1e2 are whole numbers but are refused because of
  // the point or the exponent. 9223372036854775808 is one more than the largest 64-bit integer.
  for (const char* bad :
       {R"({"cpu_count":10.0})", R"({"cpu_count":1.5})", R"({"cpu_count":1e2})",
        R"({"cpu_count":-0.0})", R"({"cpu_count":"4"})", R"({"ram":9223372036854775808})"}) {
    EXPECT_FALSE(DecodeAs<BareMetalPlan>(bad).ok()) << bad;
  }
  // A minus sign is allowed: -0 is an integer literal and gives plain 0, and the smallest 64-bit
  // value still fits.
  auto metal = DecodeAs<BareMetalPlan>(
      R"({"cpu_count":-5,"price_per_month":100,"ram":-0,"bandwidth_tb":-9223372036854775808})");
  ASSERT_TRUE(metal.ok()) << metal.error().message();
  EXPECT_EQ(metal->CPUs, -5);
  EXPECT_EQ(metal->Price, 100);
  EXPECT_EQ(metal->RAM, 0);
  EXPECT_EQ(metal->BandwidthTB, kMin);

  auto app = DecodeAs<Application>(R"({"APPID":"1","surcharge":1.5})");
  ASSERT_TRUE(app.ok());
  EXPECT_DOUBLE_EQ(app->Surcharge, 1.5);
  EXPECT_FALSE(DecodeAs<Application>(R"({"surcharge":"1.5"})").ok());
  for (const char* negative_zero : {R"({"surcharge":-0})", R"({"surcharge":-0.0})"}) {
    auto zero = DecodeAs<Application>(negative_zero);
    ASSERT_TRUE(zero.ok());
    // -0.0 compares equal to 0.0, so only the sign bit can show that the sign was kept.
    EXPECT_TRUE(std::signbit(zero->Surcharge)) << negative_zero;
  }
  EXPECT_FALSE(std::signbit(DecodeAs<Application>(R"({"surcharge":0})")->Surcharge));

  // Exact key first, otherwise one that differs only in letter case; for
  // repeated matches the later member wins.
  auto folded = DecodeAs<Account>(R"({"BALANCE":"-5.00","Pending_Charges":"1"})");
  ASSERT_TRUE(folded.ok());
  EXPECT_EQ(folded->Balance, "-5.00");
  EXPECT_EQ(folded->PendingCharges, "1");
  EXPECT_EQ(DecodeAs<API>(R"({"Name":"a","name":"b"})")->Name, "b");
  // The later member wins even though the earlier one matches the key exactly: "NAME" replaces
  // what "name" had set.
  EXPECT_EQ(DecodeAs<API>(R"({"name":"b","NAME":"a"})")->Name, "a");

  // Null leaves a field as it was.
  API api;
  // Filled in beforehand because a fresh object could not show whether null keeps the old value or
  // resets it. "email" is decoded in the same call, so null skips only its own field.
  api.Name = "kept";
  api.ACL = {"x"};
  ASSERT_TRUE(json::DecodeText(R"({"name":null,"acls":null,"email":"e"})", api).ok());
  EXPECT_EQ(api.Name, "kept");
  EXPECT_EQ(api.ACL, (std::vector<std::string>{"x"}));
  EXPECT_EQ(api.Email, "e");
  EXPECT_FALSE(DecodeAs<API>(R"({"acls":[1]})").ok());

  auto region = DecodeAs<Region>(R"({"DCID":"1","ddos_protection":true,"block_storage":false})");
  ASSERT_TRUE(region.ok());
  EXPECT_TRUE(region->Ddos);
  EXPECT_FALSE(DecodeAs<Region>(R"({"DCID":1})").ok());
}

// Listings are decoded while they are parsed; a reply of the wrong kind is
// refused as a whole and leaves what was there.
TEST(OrdinaryDecoding, ListingsOfTheWrongKindChangeNothing) {
  // Starts with one good entry. The same two containers take every failing reply below, so
  // anything a failed decode left behind would show in the checks after the loop.
  json::Keyed<Backup> keyed;
  ASSERT_TRUE(json::DecodeText(R"({"a":{"BACKUPID":"a1"}})", keyed).ok());
  std::vector<Backup> array;
  struct Case {
    std::string text;
    // Selects the target: the keyed list when true, the array when false.
    bool keyed;
    std::string error;
  } cases[] = {
      {R"([{"BACKUPID":"x"}])", true, "json: cannot decode array into object"},
      {R"("text")", true, "json: cannot decode string into object"},
      {R"({"a":{"BACKUPID":"x"}})", false, "json: cannot decode object into array"},
      {R"({"a":{"BACKUPID":1}})", true,
       R"(json: cannot decode number 1 into a string (key "BACKUPID"))"},
      {"[" + std::string(3000, '[') + std::string(3001, ']'), false,
       "invalid JSON: nested too deeply"},
  };
  for (const auto& c : cases) {
    tfsdk::Error err = c.keyed ? json::DecodeText(c.text, keyed) : json::DecodeText(c.text, array);
    EXPECT_EQ(err.message(), c.error) << c.text.substr(0, 40);
  }
  ASSERT_EQ(keyed.entries.size(), 1u);
  EXPECT_EQ(keyed.entries[0].second.BackupID, "a1");
  EXPECT_TRUE(array.empty());
}

// Decoding twice into one keyed list merges. "a" is replaced where it stands and "c" is appended,
// so b1, a1 followed by a2, c1 ends as b1, a2, c1.
TEST(OrdinaryDecoding, KeyedListsKeepOrderAndMerge) {
  json::Keyed<Backup> keyed;
  ASSERT_TRUE(json::DecodeText(R"({"b":{"BACKUPID":"b1"},"a":{"BACKUPID":"a1"}})", keyed).ok());
  ASSERT_TRUE(json::DecodeText(R"({"a":{"BACKUPID":"a2"},"c":{"BACKUPID":"c1"}})", keyed).ok());
  std::vector<std::string> ids;
  for (const Backup& b : keyed.Values()) ids.push_back(b.BackupID);
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "a2", "c1"}));
  EXPECT_EQ(keyed.Last()->BackupID, "c1");

  // A null member is a fresh record; a lenient record in a list decodes itself.
  json::Keyed<Backup> with_null;
  ASSERT_TRUE(json::DecodeText(R"({"x":null})", with_null).ok());
  ASSERT_EQ(with_null.entries.size(), 1u);
  EXPECT_EQ(with_null.entries[0].second.BackupID, "");
  json::Keyed<OS> os;
  // One member without an ID fails the whole listing, although the first is good.
  EXPECT_FALSE(json::DecodeText(R"({"1":{"OSID":1},"2":{"name":"no id"}})", os).ok());
  std::vector<BlockStorage> volumes;
  ASSERT_TRUE(json::DecodeText(R"([{"SUBID":1},{"SUBID":"2"}])", volumes).ok());
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[1].BlockStorageID, "2");
  EXPECT_FALSE(json::DecodeText(R"({"SUBID":1})", volumes).ok());
}

// What a keyed listing operation returns: the records alone, in the reply's
// order, a key met again replacing its record in place.
TEST(OrdinaryDecoding, KeyedValuesKeepOrderAndReplaceRepeatedKeys) {
  // Starts with one blank record, which must be gone afterwards: a successful decode replaces the
  // contents and does not append to them.
  std::vector<Backup> values{Backup{}};
  ASSERT_TRUE(json::DecodeKeyedValuesText(
                  R"({"b":{"BACKUPID":"b1"},"a":{"BACKUPID":"a1"},"b":{"BACKUPID":"b2"}})", values)
                  .ok());
  std::vector<std::string> ids;
  for (const Backup& b : values) ids.push_back(b.BackupID);
  // "b" keeps its first position but takes its last record, hence b2 before a1.
  EXPECT_EQ(ids, (std::vector<std::string>{"b2", "a1"}));
  // A failing member, or a listing of the wrong kind, leaves the list as it was.
  EXPECT_FALSE(json::DecodeKeyedValuesText(R"({"c":{"BACKUPID":[]}})", values).ok());
  EXPECT_FALSE(json::DecodeKeyedValuesText(R"([{"BACKUPID":"c"}])", values).ok());
  EXPECT_EQ(values.size(), 2u);
  // An empty object is a success and clears the list, whereas the two failures above left both
  // records in place.
  ASSERT_TRUE(json::DecodeKeyedValuesText("{}", values).ok());
  EXPECT_TRUE(values.empty());
}

// The count only reserves room, so it must never fall short for good text
// and never run away on odd text.
TEST(OrdinaryDecoding, TopMemberCount) {
  // Counts members of the outermost array or object only. In the third row the three numbers are
  // nested and the brace and comma sit inside a string, so just "a" and "b" count. Unfinished text
  // such as "[1,2" still gives 2, and text that is no container gives 0.
  struct Case {
    std::string text;
    size_t count;
  } cases[] = {
      {"{}", 0},
      {" [ ] ", 0},
      {R"({"a":{"x":[1,2,3]},"b":"}, {"})", 2},
      {R"(["\"", "\\", {"k": ",,,"}])", 3},
      {"[1,2", 2},
      {"not json", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::detail::CountTopMembers(c.text), c.count) << c.text;
  }
  // A text of 100000 commas looks like 100001 members, and reserving a Server for each would take
  // far more memory than the text. The bound keeps the reserved room near four times the text
  // length.
  EXPECT_LE(json::detail::ReserveHint<Server>(std::string(100000, ',').insert(0, "[")),
            4 * 100001 / sizeof(Server) + 1);
}

TEST(OrdinaryDecoding, HostileInputGivesErrors) {
  // Unclosed brackets to a depth that could exhaust the stack of an unbounded recursive parser;
  // the decoder has to return an error instead.
  std::string deep(100000, '[');
  json::Keyed<Backup> keyed;
  EXPECT_FALSE(json::DecodeText(deep, keyed).ok());
  EXPECT_FALSE(json::DecodeText("{\"a\":" + deep, keyed).ok());
  // The number is too large for a double, and the field expects a string in any case.
  EXPECT_FALSE(json::DecodeText(R"({"1":{"BACKUPID":1e400}})", keyed).ok());
  // Invalid UTF-8 is not hostile: it decodes as U+FFFD (see LenientStrings).
  ASSERT_TRUE(json::DecodeText("{\"1\":{\"BACKUPID\":\"\xff\"}}", keyed).ok());
  EXPECT_EQ(keyed.entries.back().second.BackupID, "\uFFFD");
  std::vector<int64_t> ids;
  // Input that ends early is an error even though two complete numbers were read.
  EXPECT_FALSE(json::DecodeText("[1,2", ids).ok());
  ASSERT_TRUE(json::DecodeText("[1, 2, 400]", ids).ok());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 400}));
}

TEST(OrdinaryDecoding, LenientStrings) {
  // Each invalid byte and each unpaired surrogate escape becomes U+FFFD;
  // everything else in the string is kept.
  struct Case {
    std::string name;
    // Single backslashes in the literals below put raw bytes into the text, while doubled ones
    // reach the decoder as JSON escapes.
    std::string json;  // the text between the quotes of a JSON string
    std::string want;
  };
  // Bytes are replaced one by one, so a sequence cut after two bytes gives two U+FFFD and not one.
  // Some literals are split before "b" because a C++ hex escape takes every hex digit that
  // follows. For two high surrogates and a low one, the first is unpaired and replaced, and the
  // second forms a pair with the low one.
  const Case cases[] = {
      {"valid text stays", "caf\xc3\xa9 \\u00e9", "caf\xc3\xa9 \xc3\xa9"},
      {"a stray byte",
       "a\xff"
       "b",
       "a\uFFFDb"},
      {"a stray continuation byte", "\x80", "\uFFFD"},
      {"a truncated sequence, one per byte",
       "\xe2\x82"
       "b",
       "\uFFFD\uFFFDb"},
      {"truncated at the end", "a\xf0\x9f\x98", "a\uFFFD\uFFFD\uFFFD"},
      {"an overlong form", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a lone high surrogate", "a\\ud800b", "a\uFFFDb"},
      {"a lone low surrogate", "\\udc00", "\uFFFD"},
      {"a high surrogate at the end", "x\\uD800", "x\uFFFD"},
      {"high then a plain escape", "\\ud800\\u0041", "\uFFFDA"},
      {"two highs then a low", "\\ud800\\ud83d\\ude00", "\uFFFD\U0001F600"},
      {"low then high", "\\ude00\\ud83d", "\uFFFD\uFFFD"},
      {"a pair stays", "\\ud83d\\ude00", "\U0001F600"},
      {"an escaped backslash is no escape", "\\\\ud800", "\\ud800"},
      {"an escaped quote keeps the string open", "\\\"\\ud800", "\"\uFFFD"},
  };
  for (const Case& tc : cases) {
    auto got = DecodeAs<std::string>("\"" + tc.json + "\"");
    ASSERT_TRUE(got.ok()) << tc.name << ": " << got.error().message();
    EXPECT_EQ(*got, tc.want) << tc.name;
  }

  // Keys are strings too; and outside strings nothing is made valid JSON.
  auto keyed = DecodeAs<json::Keyed<Backup>>("{\"a\xff\": {\"BACKUPID\": \"1\"}}");
  // The repaired form is what the entry is stored under, so a lookup has to use it.
  ASSERT_TRUE(keyed.ok()) << keyed.error().message();
  EXPECT_EQ(keyed->entries.at(0).first, "a\uFFFD");
  EXPECT_FALSE(DecodeAs<std::string>("\xff\"a\"").ok());
  EXPECT_FALSE(DecodeAs<std::vector<int64_t>>("[1, \\ud800]").ok());
  EXPECT_FALSE(DecodeAs<std::string>("\"\\ud80\"").ok()) << "a short escape is still malformed";
}

TEST(BlockStorage, OneOddRecordAmongGoodOnes) {
  // The lenient records start from the same parse.
  auto volumes = DecodeAs<std::vector<BlockStorage>>(
      "[{\"SUBID\": 1, \"label\": \"ok\"}, {\"SUBID\": 2, \"label\": \"\xfe\\udfff\"},"
      " {\"SUBID\": 3, \"label\": \"also ok\"}]");
  // The bad byte and the lone surrogate cost only the label of the second record: its ID and both
  // neighbours are intact.
  ASSERT_TRUE(volumes.ok()) << volumes.error().message();
  ASSERT_EQ(volumes->size(), 3u);
  EXPECT_EQ((*volumes)[0].Label, "ok");
  EXPECT_EQ((*volumes)[1].BlockStorageID, "2");
  EXPECT_EQ((*volumes)[1].Label, "\uFFFD\uFFFD");
  EXPECT_EQ((*volumes)[2].Label, "also ok");
}

// The result has two parts: the address as given, in canonical spelling, and the network with the
// host bits cleared.
TEST(ParseCIDR, AddressesAndNetworks) {
  struct Case {
    std::string text;
    bool ok;
    // The canonical address and the masked network, both as text; left empty for rows that must
    // fail.
    std::string ip = "", net = "";
    bool v4 = false;
  };
  const Case cases[] = {
      {"10.1.2.3/24", true, "10.1.2.3", "10.1.2.0/24", true},
      {"192.168.1.7/16", true, "192.168.1.7", "192.168.0.0/16", true},
      {"10.0.0.5/32", true, "10.0.0.5", "10.0.0.5/32", true},
      {"10.255.255.255/9", true, "10.255.255.255", "10.128.0.0/9", true},
      {"0.0.0.0/0", true, "0.0.0.0", "0.0.0.0/0", true},
      {"2001:db8::1/64", true, "2001:db8::1", "2001:db8::/64"},
      {"2001:DB8:0:0:0:0:0:1/127", true, "2001:db8::1", "2001:db8::/127"},
      {"::/0", true, "::", "::/0"},
      {"10.0.0.1/08", true, "10.0.0.1", "10.0.0.0/8", true},
      {"10.0.0.0/33", false},
      {"2001:db8::/129", false},
      {"10.0.0.1", false},
      {"10.0.0.1/", false},
      {"10.0.0.1/+8", false},
      {"10.0.0.1/-1", false},
      {"10.0.0/8", false},
      {"fe80::1%eth0/64", false},
      {"/8", false},
      {"host.example/8", false},
  };
  for (const Case& tc : cases) {
    auto got = ParseCIDR(tc.text);
    EXPECT_EQ(got.ok(), tc.ok) << tc.text;
    // A failed result has no address to compare, and its status was checked just above.
    if (!got.ok()) continue;
    EXPECT_EQ(got->IP, tc.ip) << tc.text;
    EXPECT_EQ(got->Net.String(), tc.net) << tc.text;
    // Rows for IPv6 leave this at its default of false, so the family is checked for both kinds.
    EXPECT_EQ(got->Net.V4, tc.v4) << tc.text;
  }
}

}  // namespace
}  // namespace nimbokit
