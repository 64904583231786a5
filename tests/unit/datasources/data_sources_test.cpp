// Every data source read through the provider server, as the host reads
// them, against nimbo-sim running in this process: what each sets, how the
// selection fails, which set failures end a read, and the requests made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbo/resource_support.h"
#include "simulated_provider.h"

namespace nimbo {
namespace {

using testing::DataSources;
using testing::Filter;
using testing::json;
using testing::ReadResult;
using testing::Type;
using testing::Value;

// A read that must succeed. The filters use the keys of the service's JSON, such as METALPLANID,
// while attrs uses the attribute names of the schema.
struct ReadCase {
  std::string name;
  std::string type;
  std::vector<Filter> filters;
  std::string id;
  json attrs;  // every attribute listed must have this value
};

// The expected values mirror the simulator's built-in catalog, so a change there has to be
// repeated here. A lookup of a single object must match exactly one entry, so a new catalog entry
// can also turn a passing filter into an ambiguous one.
std::vector<ReadCase> ReadCases() {
  // JSON arrays compare in order, so this is also the order in which the acl attribute must list
  // the rights.
  const json acls = {"manage_users", "subscriptions", "billing", "support",  "provisioning",
                     "dns",          "abuse",         "upgrade", "firewall", "alerts"};
  // Filter values are text whatever the JSON type: "7.5" finds a float, "8" an integer and "true"
  // a boolean. Values within a block are alternatives and blocks must all match: DCID "1" or "2"
  // leaves two regions, and ddos_protection "false" then leaves region 2. The same attribute may
  // differ in type between sources: ram is the text "1024 MB" for a plan but the number 32768 for
  // a bare-metal plan.
  return {
      {"account has the fixed ID",
       "nimbo_account",
       {},
       "account",
       {{"balance", "-100.00"},
        {"pending_charges", "12.50"},
        {"last_payment_date", "2024-01-15 10:00:00"},
        {"last_payment_amount", "-50.00"}}},
      {"api key is identified by its owner's e-mail",
       "nimbo_api_key",
       {},
       "owner@example.com",
       {{"name", "Sim Owner"}, {"email", "owner@example.com"}, {"acl", acls}}},
      {"application by short name",
       "nimbo_application",
       {{"short_name", {"docker"}}},
       "2",
       {{"name", "Docker on Ubuntu 22.04"},
        {"short_name", "docker"},
        {"deploy_name", "Docker on Ubuntu 22.04 x64"}}},
      {"application by its float surcharge",
       "nimbo_application",
       {{"surcharge", {"7.5"}}},
       "5",
       {{"short_name", "mailserver"}}},
      {"bare-metal plan by ID",
       "nimbo_bare_metal_plan",
       {{"METALPLANID", {"100"}}},
       "100",
       {{"name", "32768 MB RAM, 2x 240 GB SSD, 5.00 TB transfer"},
        {"cpu_count", 4},
        {"cpu_model", "Quad-core 3.8 GHz"},
        {"ram", 32768},
        {"disk", "2x 240 GB SSD"},
        {"bandwidth_tb", 5},
        {"price_per_month", 120},
        {"plan_type", "SSD"},
        {"deprecated", false},
        {"available_locations", {1, 9}}}},
      {"bare-metal plan by integer keys",
       "nimbo_bare_metal_plan",
       {{"cpu_count", {"8"}}, {"price_per_month", {"240"}}},
       "101",
       {{"available_locations", {1}}}},
      {"os by exact name, ID in decimal",
       "nimbo_os",
       {{"name", {"Debian 12 x64"}}},
       "230",
       {{"name", "Debian 12 x64"}, {"arch", "x64"}, {"family", "debian"}, {"windows", false}}},
      {"os whose ID the service sends as a string",
       "nimbo_os",
       {{"OSID", {"164"}}},
       "164",
       {{"family", "snapshot"}}},
      {"os by boolean key",
       "nimbo_os",
       {{"windows", {"true"}}},
       "371",
       {{"windows", true}, {"family", "windows"}}},
      {"plan by ID carried in a string",
       "nimbo_plan",
       {{"VPSPLANID", {"201"}}},
       "201",
       {{"name", "1024 MB RAM, 25 GB SSD, 1.00 TB transfer"},
        {"vcpu_count", 1},
        {"ram", "1024 MB"},
        {"disk", "25"},
        {"bandwidth", "1.00"},
        {"price_per_month", "5.00"},
        {"plan_type", "SSD"},
        {"available_locations", {1, 2, 9}},
        {"deprecated", false}}},
      {"plan by two blocks",
       "nimbo_plan",
       {{"vcpu_count", {"2"}}, {"ram", {"8192 MB"}}},
       "115",
       {{"plan_type", "DEDICATED"}, {"vcpu_count", 2}}},
      {"deprecated plan with no locations",
       "nimbo_plan",
       {{"deprecated", {"true"}}},
       "29",
       {{"available_locations", json::array()}, {"deprecated", true}}},
      {"region by code",
       "nimbo_region",
       {{"regioncode", {"FRA"}}},
       "9",
       {{"name", "Frankfurt"},
        {"country", "DE"},
        {"continent", "Europe"},
        {"state", ""},
        {"ddos_protection", true},
        {"block_storage", true},
        {"regioncode", "FRA"}}},
      {"region by one of several values and a second block",
       "nimbo_region",
       {{"DCID", {"1", "2"}}, {"ddos_protection", {"false"}}},
       "2",
       {{"name", "Chicago"}, {"block_storage", false}}},
  };
}

TEST_F(DataSources, SetsIDAndAttributes) {
  for (const auto& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    ReadResult r = Read(c.type, c.filters);
    // Fatal, because after a failed read the state is null and the comparisons below would mean
    // nothing.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.state["id"], c.id);
    // Attributes outside the list aren't compared. A listed one that is absent from the state
    // reads as null through operator[] and so fails with its key in the message.
    for (const auto& [key, want] : c.attrs.items()) EXPECT_EQ(r.state[key], want) << key;
  }
}

// One attribute is given a type that refuses the value the read sets; the case then says whether
// the read fails and which other attributes were set by that time.
struct SetFailureCase {
  std::string name;
  std::string type;
  std::vector<Filter> filters;
  std::string broken;                    // the attribute whose set the host refuses
  std::string message;                   // the read's error; empty: the read succeeds
  std::vector<std::string> written;      // set all the same
  std::vector<std::string> not_written;  // left unset
};

// Only the list attributes named for it report a refused set; a refused
// scalar is ignored and the read goes on.
TEST_F(DataSources, OnlyTheNamedListAttributesReportASetFailure) {
  // In the first two cases, name and plan_type are set before the locations fail and deprecated is
  // never reached, which shows that the read stops at the refused list. With "name" broken
  // instead, the read carries on to both available_locations and deprecated and returns no error.
  const std::vector<SetFailureCase> cases = {
      {"plan locations",
       "nimbo_plan",
       {{"VPSPLANID", {"201"}}},
       "available_locations",
       "Error setting `available_locations`: ",
       {"name", "plan_type"},
       {"deprecated"}},
      {"bare-metal locations",
       "nimbo_bare_metal_plan",
       {{"METALPLANID", {"100"}}},
       "available_locations",
       "Error setting `available_locations`: ",
       {"name", "plan_type"},
       {"deprecated"}},
      {"backups",
       "nimbo_backup",
       {{"status", {"complete"}}},
       "backups",
       "Error setting `backups`: ",
       {},
       {}},
      {"plan name",
       "nimbo_plan",
       {{"VPSPLANID", {"201"}}},
       "name",
       "",
       {"available_locations", "deprecated"},
       {}},
      {"api key acl", "nimbo_api_key", {}, "acl", "", {"name", "email"}, {}},
      {"region name", "nimbo_region", {{"DCID", {"9"}}}, "name", "", {"regioncode"}, {}},
  };
  // The Read functions are called directly here, without the server, so the test needs its own
  // configured client.
  auto meta = NewMeta();
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that the altered schema stays within this case and the shared provider_ keeps its
    // own.
    tfsdk::schema::Resource r = provider_->DataSourcesMap.at(c.type);
    // Give the attribute a kind that the value the read sets cannot take.
    tfsdk::schema::Schema& broken = r.Schema.at(c.broken);
    // A list becomes a boolean with no element type, and anything else becomes a list of strings,
    // so the new kind always differs from the old one.
    if (broken.Type == tfsdk::schema::ValueType::kList) {
      broken.Type = tfsdk::schema::ValueType::kBool;
      broken.Elem = {};
    } else {
      broken.Type = tfsdk::schema::ValueType::kList;
      broken.Elem = elemOf(tfsdk::schema::ValueType::kString);
    }
    // Derived after the change above, as schema, type and config must all describe the altered
    // attribute.
    const tfsdk::schema::SchemaMap schema = tfsdk::schema::WithImplicitId(r.Schema);
    const Type type = tfsdk::schema::ObjectType(schema);
    const Value config = ConfigOf(type, c.filters);
    tfsdk::schema::ResourceData d(schema, Value::Null(type), config, config);

    // Calling Read on a ResourceData held here leaves d open to inspection: written() tells which
    // attributes were set, even when the read ends in an error.
    tfsdk::Error err = r.Read(d, *meta);
    if (c.message.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      ASSERT_TRUE(err);
      // rfind with position 0 tests for a prefix. The error must start with the source's own
      // message, followed by the wrapped refusal, which names the attribute.
      EXPECT_EQ(err.message().rfind(c.message + "Error{message: ", 0), 0u) << err.message();
      EXPECT_NE(err.message().find(c.broken + ": "), std::string::npos)
          << "the host's refusal is missing: " << err.message();
    }
    EXPECT_NE(d.Id(), "") << "the ID is set before the attributes";
    EXPECT_EQ(d.written().count(c.broken), 0u);
    for (const auto& key : c.written) EXPECT_EQ(d.written().count(key), 1u) << key;
    for (const auto& key : c.not_written) EXPECT_EQ(d.written().count(key), 0u) << key;
  }
}

// A read that must fail with exactly this message, since the test compares the whole text.
struct FailureCase {
  std::string name;
  std::string type;
  std::vector<Filter> filters;
  std::string message;
};

TEST_F(DataSources, SelectionFailures) {
  const std::string too_many =
      "your search returned too many results. Please refine your search to be more specific";
  // Applications are the one source here whose message carries the number of matches: APPID "1",
  // "2" or "5" gives " : 3". The other cases show that comparison is on exact text: "0201" isn't
  // "201", "fra" isn't "FRA" and "True" isn't "true". An empty value is a real one and matches the
  // regions whose state is empty. Blocks narrow each other: plan 100 exists, but it has 4 CPUs, so
  // adding cpu_count "8" leaves nothing.
  const std::vector<FailureCase> cases = {
      {"two applications match: counted",
       "nimbo_application",
       {{"surcharge", {"0"}}},
       "your search returned too many results : 2. Please refine your search to be more specific"},
      {"three applications match: counted",
       "nimbo_application",
       {{"APPID", {"1", "2", "5"}}},
       "your search returned too many results : 3. Please refine your search to be more specific"},
      {"no application", "nimbo_application", {{"name", {"lamp"}}}, "no results were found"},
      {"several plans", "nimbo_plan", {{"plan_type", {"SSD"}}}, too_many},
      {"plan key names a list",
       "nimbo_plan",
       {{"available_locations", {"1"}}},
       "no results were found"},
      {"plan ID with a leading zero",
       "nimbo_plan",
       {{"VPSPLANID", {"0201"}}},
       "no results were found"},
      {"region code in other letter case",
       "nimbo_region",
       {{"regioncode", {"fra"}}},
       "no results were found"},
      {"attribute name instead of JSON key",
       "nimbo_region",
       {{"region_id", {"1"}}},
       "no results were found"},
      {"empty text matches two regions", "nimbo_region", {{"state", {""}}}, too_many},
      {"boolean in other case", "nimbo_os", {{"windows", {"True"}}}, "no results were found"},
      {"several operating systems", "nimbo_os", {{"family", {"debian"}}}, too_many},
      {"several bare-metal plans", "nimbo_bare_metal_plan", {{"plan_type", {"SSD"}}}, too_many},
      {"second block matches nothing",
       "nimbo_bare_metal_plan",
       {{"METALPLANID", {"100"}}, {"cpu_count", {"8"}}},
       "no results were found"},
      {"no backup", "nimbo_backup", {{"status", {"pending"}}}, "no results were found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.type, c.filters).error, c.message);
  }
}

TEST_F(DataSources, NoFilterBlockFailsBeforeAnyRequest) {
  // nimbo_account and nimbo_api_key aren't listed, as they are read without a filter.
  for (const char* type : {"nimbo_application", "nimbo_backup", "nimbo_bare_metal_plan",
                           "nimbo_firewall_group", "nimbo_os", "nimbo_plan", "nimbo_region"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Read(type, {}).error, "issue with filter: false");
  }
  // The missing filter must be noticed before the service is asked, so the log has to be empty
  // after all these reads.
  EXPECT_EQ(Requests().size(), 0u);
}

// Pairs a data source with the API path it reads and the text it puts in front of the service's
// error.
struct ListFailureCase {
  std::string type;
  std::string path;
  std::string prefix;
};

TEST_F(DataSources, ServiceErrorsAreWrappedInTheListFailureMessage) {
  // The prefixes are compared letter by letter; the one for firewall groups begins in lower case.
  const std::vector<ListFailureCase> cases = {
      {"nimbo_account", "/v1/account/info", "Error getting account info: "},
      {"nimbo_api_key", "/v1/auth/info", "Error getting api information: "},
      {"nimbo_application", "/v1/app/list", "Error getting applications: "},
      {"nimbo_backup", "/v1/backup/list", "Error getting backups: "},
      {"nimbo_bare_metal_plan", "/v1/plans/list_baremetal", "Error getting bare metal plans: "},
      {"nimbo_firewall_group", "/v1/firewall/group_list", "error getting firewall group: "},
      {"nimbo_os", "/v1/os/list", "Error getting operating systems: "},
      {"nimbo_plan", "/v1/plans/list", "Error getting plans: "},
      {"nimbo_region", "/v1/regions/list", "Error getting regions: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The body of the 500 reply becomes the tail of the message, as in "Error getting plans:
    // Internal failure".
    Fault({{"path", c.path}, {"status", 500}, {"body", "Internal failure"}});
    // A filter that would match something if the list came through.
    EXPECT_EQ(Read(c.type, {{"name", {"x"}}}).error, c.prefix + "Internal failure");
  }
}

TEST_F(DataSources, MalformedRepliesFailTheReadWithTheDecodingError) {
  struct Case {
    std::string type, path, body, prefix;
  };
  // The cases break the reply in different ways: a number where a string is due, JSON cut off in
  // the middle, an ID that isn't a number, and an array of numbers in place of an object keyed by
  // ID.
  const std::vector<Case> cases = {
      // The plan ID must arrive inside a string.
      {"nimbo_plan", "/v1/plans/list", R"({"201": {"VPSPLANID": 201}})", "Error getting plans: "},
      {"nimbo_region", "/v1/regions/list", R"({"1": {"DCID": "1", )", "Error getting regions: "},
      {"nimbo_os", "/v1/os/list", R"({"1": {"OSID": "one"}})", "Error getting operating systems: "},
      {"nimbo_application", "/v1/app/list", R"([1, 2])", "Error getting applications: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Status 200 makes the request itself succeed, so the failure can come from decoding alone.
    Fault({{"path", c.path}, {"status", 200}, {"body", c.body}});
    std::string error = Read(c.type, {{"name", {"x"}}}).error;
    // Just the prefix is fixed, plus the fact that something follows it; the wording of the
    // decoding error is left open.
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), c.prefix.size()) << "the decoding error is missing";
  }
}

TEST_F(DataSources, EmptyListsFindNothing) {
  // An empty array counts as an empty list just like an empty object, although an array with
  // entries fails to decode in the test above.
  Fault({{"path", "/v1/regions/list"}, {"status", 200}, {"body", "[]"}});
  EXPECT_EQ(Read("nimbo_region", {{"DCID", {"1"}}}).error, "no results were found");
  Fault({{"path", "/v1/backup/list"}, {"status", 200}, {"body", "{}"}});
  EXPECT_EQ(Read("nimbo_backup", {{"status", {"complete"}}}).error, "no results were found");
}

TEST_F(DataSources, KeyedPathsCarryTheKeyAndCatalogPathsDoNot) {
  ASSERT_EQ(Read("nimbo_account", {}).error, "");
  ASSERT_EQ(Read("nimbo_region", {{"DCID", {"1"}}}).error, "");
  json requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The log follows the order of the reads, so entry 0 is the account and entry 1 the region. The
  // simulator shows the key as "****", so this checks that a key was sent, not which one.
  EXPECT_EQ(requests[0]["headers"].value("Api-Key", ""), "****");
  EXPECT_FALSE(requests[1]["headers"].contains("Api-Key"));
}

}  // namespace
}  // namespace nimbo
