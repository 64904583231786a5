// Listing decoding straight from the text: it takes on the service's usual
// listings, gives up on whatever only the tree decoding reads exactly, and
// either way a listing decodes as its whole parsed tree does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbokit/block_storage.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/lenient.h"
#include "nimbokit/server.h"
#include "nimbokit/ssh_key.h"

namespace nimbokit {
namespace {

struct Inner {
  std::string Text;
  int64_t Int = 0;

  bool operator==(const Inner&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{json::Field{"text", &Inner::Text}, json::Field{"int", &Inner::Int}};
  }
};

// A field of each kind.
struct Probe {
  std::string Text;
  int64_t Int = 0;
  int32_t Small = 0;
  int64_t Quoted = 0;
  bool Flag = false;
  double Real = 0;
  std::vector<std::string> Texts;
  Inner Nested;
  std::vector<Inner> Nesteds;
  json::Keyed<Inner> ByID;
  BlockStorage Lenient;

  bool operator==(const Probe& o) const {
    return Text == o.Text && Int == o.Int && Small == o.Small && Quoted == o.Quoted &&
           Flag == o.Flag && Real == o.Real && std::signbit(Real) == std::signbit(o.Real) &&
           Texts == o.Texts && Nested == o.Nested && Nesteds == o.Nesteds &&
           ByID.entries == o.ByID.entries && Lenient == o.Lenient;
  }

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"text", &Probe::Text},
        json::Field{"int", &Probe::Int},
        json::Field{"small", &Probe::Small},
        json::Field{"quoted", &Probe::Quoted, json::Carried::InString},
        json::Field{"flag", &Probe::Flag},
        json::Field{"real", &Probe::Real},
        json::Field{"texts", &Probe::Texts},
        json::Field{"nested", &Probe::Nested},
        json::Field{"nesteds", &Probe::Nesteds},
        json::Field{"byid", &Probe::ByID},
        json::Field{"lenient", &Probe::Lenient},
    };
  }
};

// What the direct reading makes of a keyed listing of records R.
template <typename R>
json::direct::Outcome Direct(const std::string& text, std::vector<std::pair<std::string, R>>& out) {
  return json::direct::DecodeListing<R>(text, true, [&](std::string_view key, R&& r, size_t) {
    out.emplace_back(key, std::move(r));
  });
}

// DecodeText and the whole parsed tree agree on the keyed listing `text`:
// the same records, or the same error (a failed call's records are not used).
template <typename R>
void ExpectAsTheTree(const std::string& text) {
  json::Keyed<R> got;
  const tfsdk::Error err = json::DecodeText(text, got);
  json::Keyed<R> want;
  tfsdk::Result<json::Json> tree = json::Parse(text);
  const tfsdk::Error want_err = tree ? json::Decode(*tree, want) : tree.error();
  ASSERT_EQ(err.ok(), want_err.ok()) << text << ": " << err.message() << want_err.message();
  EXPECT_EQ(err.message(), want_err.message()) << text;
  if (err.ok()) {
    EXPECT_TRUE(got.entries == want.entries) << text;
  }
}

TEST(DirectDecoding, TakesOnRecordsOfEveryFieldKind) {
  const std::vector<std::string> texts = {
      "{}",
      R"({"1":null,"2":{}})",
      R"({"1":{"text":"a\"\\\/\b\f\n\r\tz","int":-9223372036854775808,"small":-2147483648,
          "quoted":"0042","flag":true,"real":-0,"texts":["x",null,""],"nested":{"int":3},
          "nesteds":[{"text":"n"},null],"byid":{"k":{"int":1},"j":null,"k":{"text":"t"}},
          "lenient":{"SUBID":123456789,"DCID":"1","size_gb":10.0,"cost_per_month":"10.50"},
          "unknown":[{"deep":[1,2.5e3,"s",true,null]}]},
       "2":{"text":"\u00e9\ud83d\ude00 caf\u00e9 é","real":1e-7,"flag":false,"int":0}})",
      // Field keys in another letter case, once each.
      R"({"1":{"TEXT":"a","Int":2,"FLAG":null}})",
      // A key met again replaces its record in place.
      R"({"a":{"text":"1"},"b":{"text":"2"},"a":{"text":"3"}})",
      " \t\r\n{ \"1\" : { \"text\" : \"a\" } } \n",
  };
  for (const std::string& text : texts) {
    std::vector<std::pair<std::string, Probe>> direct;
    EXPECT_EQ(Direct(text, direct), json::direct::Outcome::kDecoded) << text;
    ExpectAsTheTree<Probe>(text);
  }
}

TEST(DirectDecoding, TakesOnServerAndSSHKeyListings) {
  const std::string servers =
      R"({"576965":{"SUBID":"576965","os":"Debian 12 x64","ram":"1024 MB","DCID":"9",
          "current_bandwidth_gb":0.5,"v6_networks":[{"v6_network":"2001:db8::",
          "v6_main_ip":"2001:db8::1","v6_network_size":"64"}],"label":"web","tag":""},
          "576966":{"SUBID":"576966","current_bandwidth_gb":0,"v6_networks":[]}})";
  std::vector<std::pair<std::string, Server>> got;
  ASSERT_EQ(Direct(servers, got), json::direct::Outcome::kDecoded);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "576965");
  EXPECT_EQ(got[0].second.Os, "Debian 12 x64");
  EXPECT_EQ(got[0].second.RegionID, "9");
  EXPECT_EQ(got[0].second.CurrentBandwidth, 0.5);
  ASSERT_EQ(got[0].second.V6Networks.size(), 1u);
  EXPECT_EQ(got[0].second.V6Networks[0].MainIP, "2001:db8::1");
  EXPECT_TRUE(got[1].second.V6Networks.empty());

  const std::string keys =
      R"({"5b1":{"SSHKEYID":"5b1","date_created":"2026-11-02 10:21:07","name":"deploy",
          "ssh_key":"ssh-ed25519 AAAAC3Nza user@host"}})";
  std::vector<std::pair<std::string, SSHKey>> key;
  ASSERT_EQ(Direct(keys, key), json::direct::Outcome::kDecoded);
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].second,
            (SSHKey{"5b1", "deploy", "ssh-ed25519 AAAAC3Nza user@host", "2026-11-02 10:21:07"}));
  ExpectAsTheTree<SSHKey>(keys);
}

TEST(DirectDecoding, GivesUpWhereOnlyTheTreeIsExact) {
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const std::vector<std::string> texts = {
      // The tree keeps a key's last value in the place of its first.
      R"({"1":{"text":"a","int":1,"text":"b"}})",
      R"({"1":{"text":"a","TEXT":"b"}})",
      R"({"1":{"int":"x","text":"a","int":2}})",
      // Text the reference reader repairs or refuses.
      "\xEF\xBB\xBF{}",
      R"({"1":{"text":"\ud800"}})",
      R"({"1":{"text":"\udc00\ud800"}})",
      "{\"1\":{\"text\":\"a\xFF\"}}",
      "{\"1\":{\"text\":\"\xC3\"}}",
      "{\"1\":{\"text\":\"tab\there\"}}",
      R"({"1":{"other":1e400}})",
      R"({"1":{"real":1e-400}})",
      R"({"1":{"other":)" + deep + "}}",
      // Errors, worded by the tree decoding.
      R"({"1":{"text":5}})",
      R"({"1":{"int":1.0}})",
      R"({"1":{"int":9223372036854775808}})",
      R"({"1":{"small":2147483648}})",
      R"({"1":{"quoted":"+1"}})",
      R"({"1":{"quoted":7}})",
      R"({"1":{"flag":"true"}})",
      R"({"1":{"lenient":{"DCID":"ams"}}})",
      R"({"1":[]})",
      R"([{"text":"a"}])",
      R"({"1":{"text":"a"}} x)",
      R"({"1":{"text":"a"},})",
      R"({"1":{"text":01}})",
      R"({"1":{"text":"a"})",
      "",
  };
  for (const std::string& text : texts) {
    std::vector<std::pair<std::string, Probe>> direct;
    EXPECT_EQ(Direct(text, direct), json::direct::Outcome::kGaveUp) << text;
    ExpectAsTheTree<Probe>(text);
  }
}

TEST(DirectDecoding, NullListingsAndArrays) {
  std::vector<std::pair<std::string, Probe>> none;
  EXPECT_EQ(Direct(" null ", none), json::direct::Outcome::kNull);
  EXPECT_EQ(Direct("nul", none), json::direct::Outcome::kGaveUp);

  std::vector<Probe> list = {Probe{.Text = "kept"}};
  ASSERT_TRUE(json::DecodeText("null", list).ok());
  ASSERT_EQ(list.size(), 1u);  // a null listing changes nothing
  ASSERT_TRUE(json::DecodeText(R"([{"text":"a"},null,{"int":2}])", list).ok());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Text, "a");
  EXPECT_EQ(list[2].Int, 2);
  // An array whose reading gives up halfway decodes the tree way, whole.
  ASSERT_TRUE(json::DecodeText(R"([{"text":"b"},{"text":"c","text":"d"}])", list).ok());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Text, "d");
}

TEST(DirectDecoding, AListingThatGivesUpLateLosesNothing) {
  // The direct reading hands over two records before it gives up on the
  // third; the listing still holds each record once.
  std::vector<BlockStorage> volumes;
  ASSERT_TRUE(json::DecodeKeyedValuesText(
                  R"({"1":{"SUBID":"1"},"2":{"SUBID":"2"},"3":{"SUBID":"3","SUBID":"4"}})", volumes)
                  .ok());
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[2].BlockStorageID, "4");
}

}  // namespace
}  // namespace nimbokit

namespace nimbokit {
namespace {

TEST(DirectDecoding, KeysMetAgainReplaceTheirRecordHoweverTheyAreWritten) {
  // Enough keys for the index to grow several times; a key written with an
  // escape is the same key.
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) {
    text += "\"k" + std::to_string(i) + "\":{\"name\":\"first " + std::to_string(i) + "\"},";
  }
  text += R"("k\u0035":{"name":"again 5"},"k999":{"name":"again 999"}})";
  std::vector<SSHKey> keys;
  ASSERT_TRUE(json::DecodeKeyedValuesText(text, keys).ok());
  ASSERT_EQ(keys.size(), 1000u);
  EXPECT_EQ(keys[4].Name, "first 4");
  EXPECT_EQ(keys[5].Name, "again 5");
  EXPECT_EQ(keys[999].Name, "again 999");
  ExpectAsTheTree<SSHKey>(text);
}

TEST(DirectDecoding, ListingsWhoseFirstRecordIsUnlikeTheRest) {
  // Room is first guessed from the first record; a long one makes the
  // guess fall short, and every record is still there.
  std::string text = "[{\"name\":\"" + std::string(5000, 'x') + "\"}";
  for (int i = 0; i < 2000; ++i) text += ",{}";
  text += "]";
  std::vector<SSHKey> keys;
  ASSERT_TRUE(json::DecodeText(text, keys).ok());
  ASSERT_EQ(keys.size(), 2001u);
  EXPECT_EQ(keys[0].Name.size(), 5000u);
}

}  // namespace
}  // namespace nimbokit

namespace nimbokit {
namespace {

// What DecodeKeyedValuesTextKept must give: the whole listing decoded, then
// the records `keep` refuses dropped.
template <typename Keep>
tfsdk::Result<std::vector<SSHKey>> DecodedThenFiltered(std::string_view text, Keep keep) {
  std::vector<SSHKey> all;
  if (auto err = json::DecodeKeyedValuesText(text, all)) return err;
  std::erase_if(all, [&](const SSHKey& k) { return !keep(k); });
  return all;
}

TEST(DirectDecoding, KeptRecordsAreThoseOfTheWholeListingFiltered) {
  auto keep = [](const SSHKey& k) { return k.Name.starts_with("yes"); };
  const std::vector<std::string> texts = {
      R"({})",
      R"(null)",
      R"({"1":{"name":"yes 1"},"2":{"name":"no 2"},"3":{"name":"yes 3"}})",
      R"({"1":{"name":"no 1"},"2":{"name":"no 2"}})",
      // Keys met again, judged by their last record in the place of the first.
      R"({"1":{"name":"yes 1"},"2":{"name":"no 2"},"1":{"name":"no again"}})",
      R"({"1":{"name":"no 1"},"2":{"name":"yes 2"},"1":{"name":"yes again"}})",
      R"({"1":{"name":"yes 1"},"2":{"name":"yes 2"},"1":{"name":"yes again"}})",
      R"({"a":{"name":"no"},"b":{"name":"yes b"},"\u0061":{"name":"yes a"},"c":{"name":"yes c"}})",
      // The direct reading gives up late: the tree decoding starts afresh.
      R"({"1":{"name":"yes 1"},"2":{"name":"yes 2"},"3":{"name":"yes 3","name":"no"}})",
      R"({"1":{"name":"no"},"2":{"name":"yes 2"},"1":{"name":"yes 1","name":"yes 1b"}})",
      // Errors, with the same message, whether a record is kept or not.
      R"({"1":{"name":"yes 1"},"2":{"name":7}})",
      R"({"1":{"name":"no"},"2":{"name":"yes"}} x)",
      R"([{"name":"yes"}])",
      R"({"1":{"name":"yes 1"})",
  };
  for (const std::string& text : texts) {
    auto want = DecodedThenFiltered(text, keep);
    std::vector<SSHKey> got = {SSHKey{.Name = "before"}};
    tfsdk::Error err = json::DecodeKeyedValuesTextKept(text, got, keep);
    if (!want.ok()) {
      ASSERT_TRUE(err) << text;
      EXPECT_EQ(err.message(), want.error().message()) << text;
      ASSERT_EQ(got.size(), 1u) << text;  // left as it was
      continue;
    }
    ASSERT_FALSE(err) << text << ": " << err.message();
    ASSERT_EQ(got.size(), want->size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Name, (*want)[i].Name) << text;
      EXPECT_EQ(got[i].SSHKeyID, (*want)[i].SSHKeyID) << text;
    }
  }
}

TEST(DirectDecoding, KeptRecordsOfALargeListingKeepTheirOrder) {
  // Every third record kept; keys met again near the end move nothing.
  std::string text = "{";
  for (int i = 0; i < 3000; ++i) {
    text += "\"k" + std::to_string(i) + "\":{\"name\":\"" + (i % 3 ? "no " : "yes ") +
            std::to_string(i) + "\"},";
  }
  text += R"("k3":{"name":"no again"},"k4":{"name":"yes again"}})";
  auto keep = [](const SSHKey& k) { return k.Name.starts_with("yes"); };
  std::vector<SSHKey> got;
  ASSERT_FALSE(json::DecodeKeyedValuesTextKept(text, got, keep));
  auto want = DecodedThenFiltered(text, keep);
  ASSERT_TRUE(want.ok());
  ASSERT_EQ(got.size(), want->size());
  ASSERT_EQ(got.size(), 1000u);  // 1000 kept, k3 dropped, k4 added
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Name, (*want)[i].Name);
  EXPECT_EQ(got[1].Name, "yes again");
}

}  // namespace
}  // namespace nimbokit
