// The SSH key, startup script and user services against a local server:
// the request of every operation (the optional fields, the repeated
// "acls[]" field, the yes/no flag), what the creates return, the listings
// and the decoding failures.
#include <gtest/gtest.h>

#include <functional>

#include "nimbokit/nimbokit.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using testing::RecordingServer;
using testing::Reply;

const Context& ctx = Context::Background();

// Googletest builds a new fixture for each test, so replies set in one test do not carry over into
// the next.
class AccountObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = NewClient(nullptr, "KEY");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to call a
    // client that is not pointed at the local server.
    ASSERT_TRUE(client_->SetBaseURL(server_.url()).ok());
    // The operation tables below send dozens of requests in a row; a zero interval keeps the
    // limiter from spacing them out.
    client_->SetRateLimit(std::chrono::milliseconds(0));
  }
  const Client& api() const { return *client_; }

  // Declared before the client, so it is destroyed after it: the client never outlives the server
  // it talks to.
  RecordingServer server_;
  std::unique_ptr<Client> client_;
};

// Drops the value of a result so that calls returning a value and calls returning a bare error fit
// the same function type. For a successful result the error must test false, which the request
// test relies on.
template <typename T>
tfsdk::Error Err(const tfsdk::Result<T>& r) {
  return r.error();
}

// One table serves two tests: the first compares the whole request, the second uses just the call
// and its name under an error reply.
struct OperationCase {
  std::string name;
  // Takes the client as an argument because the table is built by a free function, outside the
  // fixture that owns the client.
  std::function<tfsdk::Error(const Client&)> call;
  std::string method;
  std::string path;
  std::string body;  // the form of a POST; GETs carry no query
};

// Every text field is filled in, APIKey too, although no expected body contains it: an update that
// sent it would fail the comparison. The odd characters exercise the form encoding, so "u 1"
// becomes "u+1" and "p&ss=1" becomes "p%26ss%3D1".
User FullUser() {
  User u;
  u.UserID = "u 1";
  u.Email = "a@example.com";
  u.Name = "Ann";
  u.Password = "p&ss=1";
  u.APIEnabled = "no";
  u.ACL = {"support", "billing", "dns"};
  u.APIKey = "never sent";
  return u;
}

// Bodies are compared as exact strings, with the fields sorted by name and capitals before small
// letters, so SCRIPTID precedes name whatever the argument order. Creates send their main fields
// even when empty ("name=&ssh_key="), while the script type, the API flag and the rights are left
// out when empty. Updates send the ID and leave out empty fields, so an empty member means "leave
// unchanged" and cannot blank a value.
std::vector<OperationCase> Operations() {
  using C = const Client&;
  return {
      {"SSHKey.Create", [](C c) { return Err(c.SSHKey->Create(ctx, "k 1", "ssh-ed25519 AAA x")); },
       "POST", "/v1/sshkey/create", "name=k+1&ssh_key=ssh-ed25519+AAA+x"},
      {"SSHKey.Create(empty)", [](C c) { return Err(c.SSHKey->Create(ctx, "", "")); }, "POST",
       "/v1/sshkey/create", "name=&ssh_key="},
      {"SSHKey.Delete", [](C c) { return c.SSHKey->Delete(ctx, "k1"); }, "POST",
       "/v1/sshkey/destroy", "SSHKEYID=k1"},
      {"SSHKey.List", [](C c) { return Err(c.SSHKey->List(ctx)); }, "GET", "/v1/sshkey/list", ""},
      {"SSHKey.Update", [](C c) { return c.SSHKey->Update(ctx, {"k1", "n", "ssh-rsa B", "d"}); },
       "POST", "/v1/sshkey/update", "SSHKEYID=k1&name=n&ssh_key=ssh-rsa+B"},
      {"SSHKey.Update(no name)", [](C c) { return c.SSHKey->Update(ctx, {"k1", "", "ssh-rsa B", ""}); },
       "POST", "/v1/sshkey/update", "SSHKEYID=k1&ssh_key=ssh-rsa+B"},
      {"SSHKey.Update(id only)", [](C c) { return c.SSHKey->Update(ctx, {"k1", "", "", ""}); },
       "POST", "/v1/sshkey/update", "SSHKEYID=k1"},

      {"StartupScript.Create",
       [](C c) { return Err(c.StartupScript->Create(ctx, "boot", "#!/bin/sh\necho", "pxe")); },
       "POST", "/v1/startupscript/create", "name=boot&script=%23%21%2Fbin%2Fsh%0Aecho&type=pxe"},
      {"StartupScript.Create(no type)",
       [](C c) { return Err(c.StartupScript->Create(ctx, "", "", "")); }, "POST",
       "/v1/startupscript/create", "name=&script="},
      {"StartupScript.Delete", [](C c) { return c.StartupScript->Delete(ctx, "3"); }, "POST",
       "/v1/startupscript/destroy", "SCRIPTID=3"},
      {"StartupScript.List", [](C c) { return Err(c.StartupScript->List(ctx)); }, "GET",
       "/v1/startupscript/list", ""},
      {"StartupScript.Update(type never sent)",
       [](C c) { return c.StartupScript->Update(ctx, {"3", "d1", "d2", "n", "pxe", "s"}); }, "POST",
       "/v1/startupscript/update", "SCRIPTID=3&name=n&script=s"},
      {"StartupScript.Update(id only)",
       [](C c) { return c.StartupScript->Update(ctx, {"3", "", "", "", "boot", ""}); }, "POST",
       "/v1/startupscript/update", "SCRIPTID=3"},

      {"User.Create(three rights in list order)",
       [](C c) {
         // Sorting applies to field names, not to values: the repeated "acls[]" fields keep the
         // list's order, support before billing, where sorting would swap them.
         return Err(c.User->Create(ctx, "a@example.com", "Ann", "pw", "yes",
                                   {"support", "billing", "dns"}));
       },
       "POST", "/v1/user/create",
       "acls%5B%5D=support&acls%5B%5D=billing&acls%5B%5D=dns&api_enabled=yes&email=a%40example.com&"
       "name=Ann&password=pw"},
      {"User.Create(no rights, no flag)",
       [](C c) { return Err(c.User->Create(ctx, "", "", "", "", {})); }, "POST", "/v1/user/create",
       "email=&name=&password="},
      {"User.Create(flag no)",
       [](C c) { return Err(c.User->Create(ctx, "e", "n", "p", "no", {})); }, "POST",
       "/v1/user/create", "api_enabled=no&email=e&name=n&password=p"},
      {"User.Delete", [](C c) { return c.User->Delete(ctx, "u1"); }, "POST", "/v1/user/delete",
       "USERID=u1"},
      {"User.List", [](C c) { return Err(c.User->List(ctx)); }, "GET", "/v1/user/list", ""},
      {"User.Update(everything)", [](C c) { return c.User->Update(ctx, FullUser()); }, "POST",
       "/v1/user/update",
       "USERID=u+1&acls%5B%5D=support&acls%5B%5D=billing&acls%5B%5D=dns&api_enabled=no&email=a%"
       "40example.com&name=Ann&password=p%26ss%3D1"},
      {"User.Update(no password, no rights)",
       [](C c) {
         User u = FullUser();
         // With both cleared, neither "password" nor "acls[]" appears in the body, so this update
         // does not ask the service to empty them.
         u.Password.clear();
         u.ACL.clear();
         return c.User->Update(ctx, u);
       },
       "POST", "/v1/user/update", "USERID=u+1&api_enabled=no&email=a%40example.com&name=Ann"},
      {"User.Update(id only)", [](C c) { return c.User->Update(ctx, User{.UserID = "u1"}); },
       "POST", "/v1/user/update", "USERID=u1"},
  };
}

TEST_F(AccountObjects, EveryOperationSendsItsRequest) {
  // The fallback for paths without a reply of their own. "[]" satisfies the deletes, updates and
  // listings, but a create needs an ID in its reply, hence the three specific replies that follow.
  server_.SetReply({200, "[]"});
  server_.SetReply("/v1/sshkey/create", {200, R"({"SSHKEYID": "k1"})"});
  server_.SetReply("/v1/startupscript/create", {200, R"({"SCRIPTID": 3})"});
  server_.SetReply("/v1/user/create", {200, R"({"USERID": "u1", "api_key": "K"})"});
  for (const auto& op : Operations()) {
    tfsdk::Error err = op.call(api());
    EXPECT_FALSE(err) << op.name << ": " << err.message();
    // Holds the latest request, so it has to be read before the next operation runs.
    const auto req = server_.last();
    EXPECT_EQ(req.method, op.method) << op.name;
    EXPECT_EQ(req.path, op.path) << op.name;
    EXPECT_EQ(req.body, op.body) << op.name;
    // Must be empty for the POSTs as well as the GETs: the fields of a POST belong in the body,
    // and these listings take no filter.
    EXPECT_EQ(req.query, "") << op.name;
    ASSERT_NE(req.Header("Api-Key"), nullptr) << op.name;
  }
}

TEST_F(AccountObjects, ServiceErrorsComeBackAsTheBodyAndCreatesReturnNothing) {
  // No path has its own reply in this test, so this one answers the creates as well.
  server_.SetReply({400, "Invalid USERID"});
  for (const auto& op : Operations()) {
    // The message is the body alone, with no status code or operation name added.
    EXPECT_EQ(op.call(api()).message(), "Invalid USERID") << op.name;
  }
  // The error reply leaves no half-filled user behind: the result holds the error instead of a
  // record built from the arguments.
  EXPECT_FALSE(api().User->Create(ctx, "e", "n", "p", "yes", {"dns"}).ok());
}

TEST_F(AccountObjects, CreatesReturnTheReplyIDWithTheArguments) {
  // The reply names a different name and key on purpose of the check: the ID and the creation date
  // are taken from it, while the name and key stay those passed in.
  server_.SetReply("/v1/sshkey/create",
                   {200, R"({"SSHKEYID": "541b4960f23bd", "date_created": "2024-02-01 10:00:00",
                             "name": "other", "ssh_key": "other"})"});
  auto key = api().SSHKey->Create(ctx, "mine", "ssh-ed25519 AAAA");
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, (SSHKey{"541b4960f23bd", "mine", "ssh-ed25519 AAAA", "2024-02-01 10:00:00"}));

  // The script ID may come as a number; the dates are dropped, the type is
  // what was asked for (an empty one stays empty).
  server_.SetReply("/v1/startupscript/create",
                   {200, R"({"SCRIPTID": 5, "date_created": "d", "date_modified": "d",
                             "type": "boot", "name": "x"})"});
  auto script = api().StartupScript->Create(ctx, "s", "echo", "");
  ASSERT_TRUE(script.ok()) << script.error().message();
  EXPECT_EQ(*script, (StartupScript{"5", "", "", "s", "", "echo"}));

  // The ID and the API key come from the reply; name, email, flag and rights come from the
  // arguments. The reply says "z" and billing, yet the user returned is Ann with dns and support.
  server_.SetReply("/v1/user/create",
                   {200, R"({"USERID": "564a1a88947b4", "api_key": "AAAABBBB", "name": "z",
                             "acls": ["billing"]})"});
  auto user = api().User->Create(ctx, "a@example.com", "Ann", "pw", "no", {"dns", "support"});
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_EQ(user->UserID, "564a1a88947b4");
  EXPECT_EQ(user->APIKey, "AAAABBBB");
  EXPECT_EQ(user->Name, "Ann");
  EXPECT_EQ(user->Email, "a@example.com");
  EXPECT_EQ(user->APIEnabled, "no");
  EXPECT_EQ(user->ACL, (std::vector<std::string>{"dns", "support"}));
  // The password was sent to the service but is not copied into the returned user.
  EXPECT_EQ(user->Password, "");
}

// The service has made the object once it answers 200: the ID is taken as
// text or a whole number, a reply without one fails quoting the reply (never
// the user's API key), and other members of an unexpected kind lose nothing
// but themselves.
TEST_F(AccountObjects, CreateRepliesGiveTheIDOrAnErrorQuotingTheReply) {
  // A usable ID is non-empty text or a whole number, and zero does not count, so "0" fails like a
  // missing member. A reply without secrets is quoted as received. One with an API key is written
  // out anew with the value masked, which is why the last expected message has lost the space
  // after the colon.
  struct Case {
    std::string path;
    std::string body;
    std::string id;     // "" : an error
    std::string error;  // when no ID
  } cases[] = {
      {"/v1/sshkey/create", R"({"SSHKEYID": 77, "date_created": "d"})", "77", ""},
      {"/v1/sshkey/create", R"({"SSHKEYID": "k9", "date_created": 5})", "k9", ""},
      {"/v1/sshkey/create", "[]", "",
       "the reply names no new object (no usable \"SSHKEYID\"): []"},
      {"/v1/startupscript/create", R"({"SCRIPTID": "0"})", "",
       "the reply names no new object (no usable \"SCRIPTID\"): {\"SCRIPTID\": \"0\"}"},
      {"/v1/user/create", R"({"USERID": 12, "acls": "dns", "api_key": "K1"})", "12", ""},
      {"/v1/user/create", R"({"api_key": "SECRETKEY"})", "",
       "the reply names no new object (no usable \"USERID\"): {\"api_key\":\"****\"}"},
  };
  // Setting a reply for a path replaces the earlier one, so several cases can share a path.
  for (const auto& c : cases) {
    server_.SetReply(c.path, {200, c.body});
    // Starts as an error, so a branch that did not assign it could not be mistaken for a success.
    tfsdk::Result<std::string> id = tfsdk::Error::New("not run");
    // Each service returns its own record type with its own ID member; the branches reduce them to
    // one text result so that a single check at the end serves the three.
    if (c.path == "/v1/sshkey/create") {
      auto k = api().SSHKey->Create(ctx, "n", "k");
      id = k.ok() ? tfsdk::Result<std::string>(k->SSHKeyID) : k.error();
      if (k.ok()) {
        // Also holds for the case whose date is the number 5: the bad date costs neither the ID
        // nor the name.
        EXPECT_EQ(k->Name, "n");
      }
    } else if (c.path == "/v1/startupscript/create") {
      auto s = api().StartupScript->Create(ctx, "n", "s", "");
      id = s.ok() ? tfsdk::Result<std::string>(s->ScriptID) : s.error();
    } else {
      auto u = api().User->Create(ctx, "e", "n", "p", "no", {"dns"});
      id = u.ok() ? tfsdk::Result<std::string>(u->UserID) : u.error();
      if (u.ok()) {
        // In the successful case the reply gives "acls" as plain text instead of a list. That is
        // passed over, and the rights remain the ones asked for.
        EXPECT_EQ(u->ACL, std::vector<std::string>{"dns"});
      }
    }
    if (c.id.empty()) {
      // The whole message is compared, so this also proves that the API key does not appear in it.
      EXPECT_EQ(id.error().message(), c.error) << c.body;
    } else {
      ASSERT_TRUE(id.ok()) << c.body << ": " << id.error().message();
      EXPECT_EQ(*id, c.id) << c.body;
    }
  }
}

TEST_F(AccountObjects, KeyedListingsReturnEveryMemberWhateverItsName) {
  // The outer keys are deliberately unlike the IDs: "zz" holds k2, and the ID is read from the
  // record itself. Reply order is kept, since sorting by outer key would put "not-the-id" first.
  // Absent members become empty text, such as the key text of k1.
  server_.SetReply("/v1/sshkey/list",
                   {200, R"({"zz": {"SSHKEYID": "k2", "name": "b", "ssh_key": "ssh-rsa B"},
                             "not-the-id": {"SSHKEYID": "k1", "name": "a", "date_created": "d"}})"});
  auto keys = api().SSHKey->List(ctx);
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  EXPECT_EQ(*keys,
            (std::vector<SSHKey>{{"k2", "b", "ssh-rsa B", ""}, {"k1", "a", "", "d"}}));

  // Scripts accept a number as the ID, 3 becoming "3", and a null date becomes empty text. SSH key
  // listings refuse a numeric ID.
  server_.SetReply("/v1/startupscript/list",
                   {200, R"({"3": {"SCRIPTID": 3, "name": "boot", "type": "pxe", "script": "x",
                                   "date_created": "d1", "date_modified": null}})"});
  auto scripts = api().StartupScript->List(ctx);
  ASSERT_TRUE(scripts.ok()) << scripts.error().message();
  EXPECT_EQ(*scripts, (std::vector<StartupScript>{{"3", "d1", "", "boot", "pxe", "x"}}));

  // An empty array stands for "no keys" even though a filled listing is an object; an array with
  // records in it is refused.
  server_.SetReply("/v1/sshkey/list", {200, "[]"});
  auto none = api().SSHKey->List(ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Users come as an array rather than a keyed object, so the order is the reply's own: u2 stays
// ahead of u1.
TEST_F(AccountObjects, UserListKeepsTheReplyOrder) {
  server_.SetReply("/v1/user/list",
                   {200, R"([{"USERID": "u2", "name": "B", "email": "b@x", "api_enabled": "yes",
                              "acls": ["dns", "billing"]},
                             {"USERID": "u1", "name": "A", "acls": []}])"});
  auto users = api().User->List(ctx);
  ASSERT_TRUE(users.ok()) << users.error().message();
  // Fatal on a mismatch, because the indexing below would otherwise run past the end.
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0].UserID, "u2");
  EXPECT_EQ((*users)[0].ACL, (std::vector<std::string>{"dns", "billing"}));
  EXPECT_EQ((*users)[0].APIEnabled, "yes");
  EXPECT_EQ((*users)[1].UserID, "u1");
  EXPECT_TRUE((*users)[1].ACL.empty());

  server_.SetReply("/v1/user/list", {200, "[]"});
  auto none = api().User->List(ctx);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Listings are stricter than creates: a numeric USERID is refused here but accepted in a create's
// reply, where failing would lose the ID of an object already made. One bad element is enough, as
// with the 3 among the rights in the second case.
TEST_F(AccountObjects, StrictRecordsRefuseValuesOfTheWrongKind) {
  struct Case {
    std::string path;
    std::string body;
  } cases[] = {
      {"/v1/user/list", R"([{"USERID": "u1", "acls": "dns"}])"},
      {"/v1/user/list", R"([{"USERID": "u1", "acls": ["dns", 3]}])"},
      {"/v1/user/list", R"([{"USERID": 7}])"},
      {"/v1/user/list", R"({"u1": {"USERID": "u1"}})"},  // an array, not a keyed object
      {"/v1/sshkey/list", R"({"k1": {"SSHKEYID": 1}})"},
      {"/v1/sshkey/list", R"([{"SSHKEYID": "k1"}])"},
  };
  for (const auto& c : cases) {
    server_.SetReply(c.path, {200, c.body});
    tfsdk::Error err = c.path == "/v1/user/list" ? Err(api().User->List(ctx))
                                                 : Err(api().SSHKey->List(ctx));
    // Checks just that there is an error; the wording of decoding failures is left open.
    EXPECT_TRUE(err) << c.body;
  }
}

}  // namespace
}  // namespace nimbokit
