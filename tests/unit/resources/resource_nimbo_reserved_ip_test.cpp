// The nimbo_reserved_ip resource against a local server: its schema, the
// type rule, and what create, read, update and delete send and in which
// order, and their messages.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_reserved_ip.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// Checks the reserved IP resource: its schema, its type validator, and its callbacks against a
// fake API server that records requests. Attach, detach and destroy name the reservation by its
// address and not by its ID, so the callbacks take the subnet from state or, when it is absent
// there, from the listing. Update detaches from the old server before it attaches to the new one,
// and a create with an attachment must read the listing before it can attach. The tests set
// replies, run one callback and compare the requests, the ID and the message; Reset() separates
// scenarios that examine the request log.
const Kind& Reserved() {
  static const Kind* kind = new Kind(resourceNimboReservedIP());
  return *kind;
}

Value S(const char* text) {
  return Value::String(text);
}

// Every attribute with its kind and flags (R required, O optional, C
// computed, N forces replacement, X sensitive), and a description for each.
TEST(ReservedIPSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  };
  // attached_id is the one input without N, so it is the one change that reaches Update; a change
  // of region, type or label replaces the reservation. region_id is an int here, although the
  // service lists DCID as a string.
  const std::vector<Row> rows = {
      {"region_id", V::kInt, "R N"}, {"ip_type", V::kString, "R N"},
      {"label", V::kString, "O N"},  {"attached_id", V::kString, "O"},
      {"subnet", V::kString, "C"},   {"subnet_size", V::kInt, "C"},
  };
  const auto& schema = Reserved().resource.Schema;
  // Together with the lookup per row this also catches an attribute that was added to the schema
  // but not to the table.
  EXPECT_EQ(schema.size(), rows.size());
  EXPECT_FALSE(Reserved().resource.Description.empty());
  EXPECT_TRUE(Reserved().resource.Importer);
  for (const auto& row : rows) {
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(s, "ROCNX"), row.flags) << row.name;
    EXPECT_FALSE(s.Description.empty()) << row.name;
  }
}

TEST(ReservedIPSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboReservedIP()).message(), "");
}

TEST(ReservedIPType, OnlyV4AndV6) {
  // The match is exact: upper case, a longer name, a trailing space and the empty string are
  // refused, and the value is repeated unchanged after "got: ".
  struct Case {
    std::string value;
    std::string error;  // "" = accepted
  } cases[] = {
      {"v4", ""},
      {"v6", ""},
      {"V4", "\"ip_type\" must be either 'v4' or 'v6', got: V4"},
      {"ipv4", "\"ip_type\" must be either 'v4' or 'v6', got: ipv4"},
      {"v4 ", "\"ip_type\" must be either 'v4' or 'v6', got: v4 "},
      {"", "\"ip_type\" must be either 'v4' or 'v6', got: "},
  };
  for (const auto& c : cases) {
    auto result = validateNimboReservedIPType(Value::String(c.value), "ip_type");
    EXPECT_TRUE(result.Warnings.empty()) << c.value;
    if (c.error.empty()) {
      EXPECT_TRUE(result.Errors.empty()) << c.value;
    } else {
      // Errors[0] is read next, so an empty list has to end the test here.
      ASSERT_EQ(result.Errors.size(), 1u) << c.value;
      EXPECT_EQ(result.Errors[0].message(), c.error);
    }
  }
  // The name is written as a quoted string.
  auto odd = validateNimboReservedIPType(Value::String("x"), "a\"b\\c");
  ASSERT_EQ(odd.Errors.size(), 1u);
  // The name is a"b\c; in the message the quote and the backslash are each preceded by a
  // backslash, and the whole is put in quotes.
  EXPECT_EQ(odd.Errors[0].message(), "\"a\\\"b\\\\c\" must be either 'v4' or 'v6', got: x");
  // The cases above call the validator directly and would pass even if the schema did not use one,
  // so its presence on the attribute is checked separately.
  EXPECT_TRUE(Reserved().schema.at("ip_type").ValidateFunc != nullptr);
}

// The reservation is listed as attached to 900, the server that old_state names in the update
// test, so a detach is due there. Its IPv6 subnet differs from the address used in that test,
// which shows where a request took its address from.
const char* kReserved = R"({"5": {"SUBID": "5", "DCID": "9", "ip_type": "v6",
  "subnet": "2001:db8:5:1::", "subnet_size": 64, "label": "six", "attached_SUBID": "900"}})";

// Reset() may run many times in one test, once per scenario. It renews the server and the client
// together, because the client is built from that server's URL.
class ReservedIPCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A fresh server with the usual replies, and a client of it.
  void Reset() {
    // The new server starts with an empty log and without the failure replies of the scenario
    // before it, so neither can leak into the next one.
    server_ = std::make_unique<testing::FakeAPI>();
    meta_ = testing::MetaFor(server_->url());
    // Create answers with the ID alone. The address becomes known through the listing, which is
    // why a read has to come before an attach.
    server_->SetReply("/v1/reservedip/create", {200, R"({"SUBID": "5"})"});
    server_->SetReply("/v1/reservedip/list", {200, kReserved});
  }

  // "METHOD path" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_->received()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // The index counts all requests, GETs included: after create, list, attach and list, the attach
  // body is number 2.
  std::string Body(size_t i) const { return server_->received().at(i).body; }

  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  std::unique_ptr<testing::FakeAPI> server_;
  tfsdk::schema::Meta meta_;
};

TEST_F(ReservedIPCallbacks, ReadDropsWhatIsNoLongerListedAndReportsListFailures) {
  // "404" is a reservation ID that the service does not list. An empty listing clears the ID
  // without an error, while a failed request reports its error and keeps the ID, since the
  // reservation may still exist.
  struct Case {
    std::string name;
    const Kind* kind;
    std::string path;
    Reply reply;
    std::string message, id_after;
  } cases[] = {
      {"reserved IP gone", &Reserved(), "/v1/reservedip/list", {200, "{}"}, "", ""},
      {"reserved IP list fails",
       &Reserved(),
       "/v1/reservedip/list",
       {500, "z"},
       "Error getting Reserved IPs: z",
       "404"},
  };
  for (const auto& c : cases) {
    server_->SetReply(c.path, c.reply);
    ResourceData d = c.kind->Stored({}, "404");
    EXPECT_EQ(Run(c.kind->resource.Read, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
  }
}

TEST_F(ReservedIPCallbacks, ReservedIPCreateWithAndWithoutAttach) {
  ResourceData plain = Reserved().ForCreate({{"region_id", Value::Int(9)}, {"ip_type", S("v6")}});
  ASSERT_FALSE(Run(Reserved().resource.Create, plain));
  EXPECT_EQ(plain.Id(), "5");
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/reservedip/create", "GET /v1/reservedip/list"}));
  // Inputs that are not set are left out of the body and not sent empty: there is no label field
  // here.
  EXPECT_EQ(Body(0), "DCID=9&ip_type=v6");
  EXPECT_EQ(plain.GetString("subnet"), "2001:db8:5:1::");
  EXPECT_EQ(plain.GetInt("subnet_size"), 64);
  // The listed DCID "9" is a string and has to end up as the integer 9.
  EXPECT_EQ(plain.GetInt("region_id"), 9);

  Reset();
  ResourceData attached = Reserved().ForCreate({{"region_id", Value::Int(9)},
                                                {"ip_type", S("v6")},
                                                {"label", S("six")},
                                                {"attached_id", S("900")}});
  ASSERT_FALSE(Run(Reserved().resource.Create, attached));
  // The first listing supplies the address that the attach needs; the second reads the reservation
  // again once it is attached.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/reservedip/create", "GET /v1/reservedip/list",
                                      "POST /v1/reservedip/attach", "GET /v1/reservedip/list"}));
  // attached_id is not part of the create request; it is sent by the separate attach.
  EXPECT_EQ(Body(0), "DCID=9&ip_type=v6&label=six");
  // The address is form-encoded, each colon as %3A, so 2001:db8:5:1:: ends in %3A%3A.
  EXPECT_EQ(Body(2), "attach_SUBID=900&ip_address=2001%3Adb8%3A5%3A1%3A%3A");
}

TEST_F(ReservedIPCallbacks, ReservedIPCreateFailures) {
  // id_after shows when the ID is stored: right after the create reply and before the listing and
  // the attach. If one of those fails, the reservation already exists, and losing "5" would leave
  // it out of state. A listing failure carries two prefixes, that of the create around that of the
  // read.
  struct Case {
    std::string path;
    std::string message, id_after;
  } cases[] = {
      {"/v1/reservedip/create", "Error creating reserved IP: refused", ""},
      {"/v1/reservedip/list",
       "Error occured while creating reservedIP : Error getting Reserved IPs: refused", "5"},
      {"/v1/reservedip/attach", "Error attaching reserved IP: refused", "5"},
  };
  for (const auto& c : cases) {
    Reset();
    // This replaces one of the usual replies, so the steps ahead of the failing path still
    // succeed.
    server_->SetReply(c.path, {400, "refused"});
    ResourceData d = Reserved().ForCreate(
        {{"region_id", Value::Int(9)}, {"ip_type", S("v4")}, {"attached_id", S("900")}});
    EXPECT_EQ(Run(Reserved().resource.Create, d).message(), c.message) << c.path;
    EXPECT_EQ(d.Id(), c.id_after) << c.path;
  }
}

TEST_F(ReservedIPCallbacks, ReservedIPUpdateAndDeleteNameTheSubnet) {
  const Attrs old_state = {{"subnet", S("203.0.113.1")}, {"attached_id", S("900")}};
  // A refused detach ends the update, so its bodies hold no attach. A refused attach comes after a
  // detach that has already taken effect, so both bodies appear. Without a new attached_id the
  // detach is the whole change.
  struct Case {
    std::string name;
    Attrs new_state;
    std::string fail_path;
    std::vector<std::string> bodies;  // of the POSTs, in order
    std::string message;
  } cases[] = {
      {"move",
       {{"subnet", S("203.0.113.1")}, {"attached_id", S("901")}},
       "",
       {"detach_SUBID=900&ip_address=203.0.113.1", "attach_SUBID=901&ip_address=203.0.113.1"},
       ""},
      {"detach only",
       {{"subnet", S("203.0.113.1")}},
       "",
       {"detach_SUBID=900&ip_address=203.0.113.1"},
       ""},
      {"detach refused",
       {{"subnet", S("203.0.113.1")}, {"attached_id", S("901")}},
       "/v1/reservedip/detach",
       {"detach_SUBID=900&ip_address=203.0.113.1"},
       "Error detaching Reserved IP (5): refused"},
      {"attach refused",
       {{"subnet", S("203.0.113.1")}, {"attached_id", S("901")}},
       "/v1/reservedip/attach",
       {"detach_SUBID=900&ip_address=203.0.113.1", "attach_SUBID=901&ip_address=203.0.113.1"},
       "Error attaching Reserved IP (5): refused"},
  };
  for (const auto& c : cases) {
    Reset();
    if (!c.fail_path.empty()) server_->SetReply(c.fail_path, {400, "refused"});
    ResourceData d = Reserved().ForUpdateAsPlanned(old_state, c.new_state, "5");
    EXPECT_EQ(Run(Reserved().resource.Update, d).message(), c.message) << c.name;
    std::vector<std::string> bodies;
    // GET requests are left out, so the listings that an update makes do not affect the
    // comparison; the order of detach and attach still does.
    for (const auto& r : server_->received()) {
      if (r.method == "POST") bodies.push_back(r.body);
    }
    EXPECT_EQ(bodies, c.bodies) << c.name;
  }

  // From nothing to a server: only the attach.
  Reset();
  // The old state has no attached_id, so there is nothing to detach and no need to ask the service
  // beforehand. The GET that follows the attach is the closing read.
  ResourceData attach = Reserved().ForUpdateAsPlanned(
      {{"subnet", S("203.0.113.1")}}, {{"subnet", S("203.0.113.1")}, {"attached_id", S("9")}}, "5");
  ASSERT_FALSE(Run(Reserved().resource.Update, attach));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/reservedip/attach", "GET /v1/reservedip/list"}));

  Reset();
  ResourceData stored = Reserved().Stored(old_state, "5");
  ASSERT_FALSE(Run(Reserved().resource.Delete, stored));
  // The stored reservation is attached to 900, yet delete sends no detach, and with the address in
  // state it needs no listing either.
  EXPECT_EQ(Calls(), std::vector<std::string>{"POST /v1/reservedip/destroy"});
  EXPECT_EQ(Body(0), "ip_address=203.0.113.1");
  server_->SetReply("/v1/reservedip/destroy", {400, "Invalid ip_address"});
  EXPECT_EQ(Run(Reserved().resource.Delete, stored).message(),
            "Error destroying Reserved IP (5): Invalid ip_address");
}

// A reservation kept from a create before the service listed it has no
// address in state: attach, detach and delete take it from the listing, and
// send nothing while it is not listed.
TEST_F(ReservedIPCallbacks, ReservedIPWithoutAnAddressInStateTakesTheListedOne) {
  // This listing has an address but an empty attached_SUBID, so the reservation is known and
  // unattached.
  const std::string listed =
      R"({"5": {"SUBID": "5", "subnet": "203.0.113.1", "attached_SUBID": ""}})";
  Reset();
  server_->SetReply("/v1/reservedip/list", {200, listed});
  ResourceData stored = Reserved().Stored({}, "5");
  ASSERT_FALSE(Run(Reserved().resource.Delete, stored));
  // With no subnet in state the listing must come first; the destroy request is then the second
  // one, hence Body(1) below.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"GET /v1/reservedip/list", "POST /v1/reservedip/destroy"}));
  EXPECT_EQ(Body(1), "ip_address=203.0.113.1");

  Reset();
  server_->SetReply("/v1/reservedip/list", {200, "[]"});
  // stored still has no subnet after the delete above, so the address is looked up again. An
  // unlisted reservation gives an error and not a quiet success, because success would let it
  // vanish from state although no destroy was sent.
  EXPECT_EQ(Run(Reserved().resource.Delete, stored).message(),
            "Error destroying Reserved IP (5): reserved IP 5 is not listed, so its address is not "
            "known; it was not deleted");
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /v1/reservedip/list"});

  Reset();
  server_->SetReply("/v1/reservedip/list", {200, "[]"});
  // Neither the old nor the new state has a subnet, so update depends on the listing for the
  // address too, and stops before the attach when there is none.
  ResourceData attach = Reserved().ForUpdateAsPlanned({}, {{"attached_id", S("9")}}, "5");
  EXPECT_EQ(Run(Reserved().resource.Update, attach).message(),
            "Error updating Reserved IP (5): reserved IP 5 is not listed, so its address is not "
            "known; nothing was sent");
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /v1/reservedip/list"});
}

// A server that was destroyed (or replaced) has let go of what was attached
// to it: the service refuses a detach then, so none is sent.
TEST_F(ReservedIPCallbacks, MovesSkipTheDetachOfWhatTheServiceListsUnattached) {
  // posts holds the paths of the POSTs in order. With the empty attached_SUBID the move from 900
  // to 901 is a single attach. When the listing fails, it is unknown whether a detach is due, so
  // no POST is sent and the listing error is returned.
  struct Case {
    std::string name;
    const Kind* kind;
    std::string list_path;
    Reply list;
    std::string id;
    std::vector<std::string> posts;
    std::string message;
  } cases[] = {
      {"reserved IP",
       &Reserved(),
       "/v1/reservedip/list",
       {200, R"({"5": {"SUBID": "5", "subnet": "203.0.113.1", "attached_SUBID": ""}})"},
       "5",
       {"/v1/reservedip/attach"},
       ""},
      {"reserved IP, list fails",
       &Reserved(),
       "/v1/reservedip/list",
       {500, "y"},
       "5",
       {},
       "Error getting Reserved IPs: y"},
  };
  for (const auto& c : cases) {
    Reset();
    // This has to follow Reset(), whose usual listing shows the reservation attached to 900 and
    // would call for a detach.
    server_->SetReply(c.list_path, c.list);
    // The reservation's subnet stays as it is.
    const Attrs kept = {{"subnet", S("203.0.113.1")}};
    // Both states start from the same subnet and differ in attached_id alone, so the planned
    // change is just the move.
    Attrs old_state = kept, new_state = kept;
    old_state["attached_id"] = S("900");
    new_state["attached_id"] = S("901");
    ResourceData d = c.kind->ForUpdateAsPlanned(old_state, new_state, c.id);
    EXPECT_EQ(Run(c.kind->resource.Update, d).message(), c.message) << c.name;
    std::vector<std::string> posts;
    for (const auto& r : server_->received()) {
      if (r.method == "POST") posts.push_back(r.path);
    }
    EXPECT_EQ(posts, c.posts) << c.name;
  }
}

}  // namespace
}  // namespace nimbo
