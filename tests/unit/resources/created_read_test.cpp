// The read that ends a create, when the service's listing does not show the
// new object yet: the ID the service gave stays, the result is the plan
// (wholly known, as the host needs it), and a follow-up request never goes
// out without the object's name. Plain reads still drop a missing object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "nimbo/created_read.h"
#include "nimbo/resource_nimbo_block_storage.h"
#include "nimbo/resource_nimbo_dns_domain.h"
#include "nimbo/resource_nimbo_firewall_group.h"
#include "nimbo/resource_nimbo_network.h"
#include "nimbo/resource_nimbo_reserved_ip.h"
#include "nimbo/resource_nimbo_ssh_key.h"
#include "nimbo/resource_nimbo_startup_script.h"
#include "nimbo/resource_nimbo_user.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Value;

// Shortens the case tables: wraps a C string as a string Value, so numeric attributes stand out as
// Value::Int.
Value S(const char* text) {
  return Value::String(text);
}

// The tests lean on the base fixture for server_ (canned replies and a log of received requests),
// meta_ (passed to each Create and Read) and Calls().
class CreatedRead : public testing::ServerTest {};

// The helper itself, with reads that find, miss or fail.
TEST_F(CreatedRead, KeepsTheIdOnlyWhenTheReadFoundNothing) {
  const Kind key(resourceNimboSSHKey());
  struct Case {
    std::string name;
    tfsdk::schema::CrudFunc read;
    // The value readCreated should yield when it succeeds. It is not compared in the "failed" row,
    // where there is only an error.
    bool listed;
    // Expected error text from both helpers; empty means success, which covers a miss as well as a
    // find.
    std::string message;
  } cases[] = {
      {"found",
       [](ResourceData& d, const tfsdk::schema::Meta&) { return d.Set("date_created", "d1"); },
       true, ""},
      {"missing",
       [](ResourceData& d, const tfsdk::schema::Meta&) {
         // A read reports a missing object by clearing the ID and returning no error, so the
         // helper can tell a miss from a failure only by looking at the ID afterwards.
         d.SetId("");
         return tfsdk::Error();
       },
       false, ""},
      {"failed",
       [](ResourceData&, const tfsdk::schema::Meta&) {
         return tfsdk::Error::New("Error getting SSH keys: down");
       },
       false, "Error getting SSH keys: down"},
  };
  for (const auto& c : cases) {
    ResourceData d = key.ForCreate({{"name", S("n")}, {"ssh_key", S("k")}});
    // Stands in for the create step, which has already stored the service's ID by the time the
    // read runs.
    d.SetId("k1");
    auto listed = readCreated(d, meta_, c.read, "SSH key");
    EXPECT_EQ(listed.error().message(), c.message) << c.name;
    // The result holds either a bool or an error, so it is dereferenced only after ok().
    if (listed.ok()) {
      EXPECT_EQ(*listed, c.listed) << c.name;
    }
    // In the "missing" row the read has just set the ID to "", so "k1" here shows that readCreated
    // put it back. The check also ensures that the second helper below starts from the same ID.
    EXPECT_EQ(d.Id(), "k1") << c.name;
    // Runs the same read again through readAfterCreate, which returns only an error: a miss gives
    // an empty message, while a real failure passes through unchanged.
    EXPECT_EQ(readAfterCreate(d, meta_, c.read, "SSH key").message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), "k1") << c.name;
  }
}

// Every type whose create ends with a read by listing, with a listing that
// does not show the new object yet.
TEST_F(CreatedRead, EveryTypeKeepsTheNewIdAndThePlan) {
  struct Case {
    Kind kind;
    std::string create_path, create_reply, list_path;
    // How the service answers when the object is absent. For most types this is an empty list, but
    // firewall groups get a 400 "Firewall group not found", which must count as a miss and not as
    // a failed read.
    Reply list_reply;
    Attrs config;
    // The expected ID as text. A numeric reply such as 3 for the script becomes "3"; the DNS
    // create returns an empty body, so its ID is the configured domain name.
    std::string id;
    Attrs kept = {};  // what the create itself wrote, beyond the configuration
  } cases[] = {
      {Kind(resourceNimboBlockStorage()),
       "/v1/block/create",
       R"({"SUBID": "7"})",
       "/v1/block/list",
       {200, "[]"},
       {{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}, {"label", S("db")}},
       "7"},
      {Kind(resourceNimboNetwork()),
       "/v1/network/create",
       R"({"NETWORKID": "net3"})",
       "/v1/network/list",
       {200, "[]"},
       {{"region_id", S("9")}},
       "net3"},
      {Kind(resourceNimboReservedIP()),
       "/v1/reservedip/create",
       R"({"SUBID": "5"})",
       "/v1/reservedip/list",
       {200, "[]"},
       {{"region_id", Value::Int(9)}, {"ip_type", S("v4")}},
       "5"},
      {Kind(resourceNimboFirewallGroup()),
       "/v1/firewall/group_create",
       R"({"FIREWALLGROUPID": "fw1"})",
       "/v1/firewall/group_list",
       {400, "Firewall group not found"},
       {{"description", S("web")}},
       "fw1"},
      {Kind(resourceNimboDNSDomain()),
       "/v1/dns/create_domain",
       "",
       "/v1/dns/list",
       {200, "[]"},
       {{"domain", S("z.example")}, {"server_ip", S("192.0.2.1")}},
       "z.example"},
      {Kind(resourceNimboSSHKey()),
       "/v1/sshkey/create",
       R"({"SSHKEYID": "k1"})",
       "/v1/sshkey/list",
       {200, "[]"},
       {{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}},
       "k1"},
      {Kind(resourceNimboStartupScript()),
       "/v1/startupscript/create",
       R"({"SCRIPTID": 3})",
       "/v1/startupscript/list",
       {200, "[]"},
       {{"name", S("boot")}, {"script", S("echo hi")}},
       "3"},
      {Kind(resourceNimboUser()),
       "/v1/user/create",
       R"({"USERID": "u1", "api_key": "AK"})",
       "/v1/user/list",
       {200, "[]"},
       {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")}},
       "u1"},
  };
  for (const auto& c : cases) {
    server_.SetReply(c.create_path, {200, c.create_reply});
    server_.SetReply(c.list_path, c.list_reply);
    ResourceData d = c.kind.ForCreate(c.config);
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means the create
    // succeeded although its closing read found nothing.
    ASSERT_FALSE(c.kind.resource.Create(d, meta_)) << c.create_path;
    EXPECT_EQ(d.Id(), c.id) << c.create_path;

    const Value applied = c.kind.Applied(d);
    EXPECT_TRUE(applied.IsWhollyKnown()) << c.create_path;
    EXPECT_EQ(applied.Get("id"), S(c.id.c_str())) << c.create_path;
    // With nothing read back from the listing, the configured values must come through exactly as
    // planned.
    for (const Attrs* attrs : {&c.config, &c.kept}) {
      for (const auto& [name, value] : *attrs) {
        EXPECT_EQ(applied.Get(name), value) << c.create_path << " " << name;
      }
    }

    // A refresh that misses the object still drops it.
    ResourceData refreshed = c.kind.Stored({}, c.id);
    // The list reply set above still applies, so this read gets the same answer as the one inside
    // Create. Only the caller differs: here the miss clears the ID, again without an error.
    ASSERT_FALSE(c.kind.resource.Read(refreshed, meta_)) << c.create_path;
    EXPECT_EQ(refreshed.Id(), "") << c.create_path;
  }
}

TEST_F(CreatedRead, AnUnlistedVolumeIsAttachedByItsId) {
  const Kind volume(resourceNimboBlockStorage());
  server_.SetReply("/v1/block/create", {200, R"({"SUBID": "7"})"});
  server_.SetReply("/v1/block/list", {200, "[]"});
  const Attrs config = {
      {"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}, {"attached_id", S("900")}};
  ResourceData d = volume.ForCreate(config);
  ASSERT_FALSE(volume.resource.Create(d, meta_));
  // The order matters: the first listing ends the create step, the attach follows even though that
  // listing was empty, and a second listing follows the attach. Both listings miss the volume.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/block/create", "GET /v1/block/list",
                                               "POST /v1/block/attach", "GET /v1/block/list"}));
  // Index 2 is the attach, the third request. Its SUBID=7 can only come from the create reply,
  // since the listing returned no volumes.
  EXPECT_EQ(server_.received()[2].body, "SUBID=7&attach_to_SUBID=900");
  EXPECT_EQ(d.Id(), "7");
  // The listing never confirmed the attachment, so "900" here is the planned value, kept because
  // the attach request succeeded.
  EXPECT_EQ(volume.Applied(d).Get("attached_id"), S("900"));

  // A refused attach leaves the volume in state, and not attached.
  server_.SetReply("/v1/block/attach", {400, "Invalid attach_to_SUBID"});
  // The create and list replies from the start of the test still stand; only the attach answer has
  // changed, so the failure comes after the volume exists.
  ResourceData refused = volume.ForCreate(config);
  EXPECT_EQ(volume.resource.Create(refused, meta_).message(),
            "Error attaching block storage (7): Invalid attach_to_SUBID");
  EXPECT_EQ(refused.Id(), "7");
  // The plan said "900", but the state saved after the failure must hold an empty attached_id;
  // keeping "900" would record an attachment the service refused.
  EXPECT_EQ(volume.FailedCreate(refused).Get("attached_id"), S(""));
}

// Unlike a volume, which is attached by the ID from the create reply, a reserved IP is attached by
// its address, and that is known only once the listing shows it. The create must then fail instead
// of sending a request with no address.
TEST_F(CreatedRead, AnUnlistedReservedIPIsNotAttachedWithoutItsAddress) {
  const Kind reserved(resourceNimboReservedIP());
  server_.SetReply("/v1/reservedip/create", {200, R"({"SUBID": "5"})"});
  server_.SetReply("/v1/reservedip/list", {200, "[]"});
  ResourceData d = reserved.ForCreate(
      {{"region_id", Value::Int(9)}, {"ip_type", S("v4")}, {"attached_id", S("900")}});
  EXPECT_EQ(reserved.resource.Create(d, meta_).message(),
            "Error attaching reserved IP: reserved IP 5 is not listed yet, so its address is not "
            "known; it was not attached");
  // The exact list of calls proves that no attach request was sent: the error was raised locally,
  // after a single listing.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/reservedip/create", "GET /v1/reservedip/list"}));
  // The address was already created at the service, so its ID must survive the error, or the
  // object would drop out of state.
  EXPECT_EQ(d.Id(), "5");
  EXPECT_EQ(reserved.FailedCreate(d).Get("attached_id"), S(""));
}

}  // namespace
}  // namespace nimbo
