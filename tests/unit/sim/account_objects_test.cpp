// The simulated SSH key, startup script and user paths, as a client sees
// them: over HTTP, in-process. Also the server create's check that the keys
// and the script it names exist, and the state file keeping all three.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace nimbosim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Start() hands this to the simulator as its API key and Call() sends it by default, so both sides
// agree without any test naming it.
constexpr const char* kKey = "account-objects-test-key-7d21";
// It has the three parts of an OpenSSH public key line: type, data and comment. The data is
// shorter than that of a real ed25519 key, so the tests that store it rely on the simulator
// judging the form of the line and not the key itself.
constexpr const char* kPublicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB1 me@host";

// A status of 0 means that no reply came. It equals no HTTP status, so a later check for 200 or
// 400 fails as well.
struct Answer {
  int status = 0;
  std::string body;
  // Throws when the body is not JSON. Refusals are plain text, so check the status before calling
  // this.
  json Json() const { return json::parse(body); }
};

// Each test gets its own simulator from SetUp() and talks to it over a local port. Requests to the
// service paths go through Call(), which List(), Post() and the Create helpers build on, while
// Advance() goes to the simulator's own clock path. The Create helpers send a valid object unless
// told otherwise, so a test spells out just the fields it cares about.
class AccountObjectsSim : public ::testing::Test {
 protected:
  // Runs without a state file, so nothing carries over from one test to the next.
  void SetUp() override { Start(); }

  // May be called again within a test to restart the simulator, with or without a state file. It
  // returns void because ASSERT_TRUE needs that. When it fails under SetUp(), GoogleTest skips the
  // test body, so the body does not run with a null sim_.
  void Start(std::optional<fs::path> state_file = std::nullopt) {
    // The old simulator has to be gone before the new one starts, so that two of them do not work
    // on the same state file.
    sim_.reset();
    SimulatorOptions options;
    options.api_key = kKey;
    options.state_file = std::move(state_file);
    auto started = Simulator::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  // The fields travel in the form body of a POST. A GET ignores them, and any method other than
  // "POST" is sent as a GET.
  Answer Call(const std::string& method, const std::string& path, const Fields& fields = {},
              const std::string& api_key = kKey) {
    // A new client for each call, because the port is that of the current simulator and may differ
    // after Start() has run again.
    httplib::Client client("127.0.0.1", sim_->port());
    httplib::Headers headers = {{"Api-Key", api_key}};
    httplib::Result res = method == "POST" ? client.Post(path, headers, Form(fields),
                                                         "application/x-www-form-urlencoded")
                                           : client.Get(path, headers);
    // The result is false when no HTTP reply arrived, which is different from a reply with an
    // error status. ADD_FAILURE() records the failure without leaving the function, so it can be
    // used here although Call() returns a value.
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": no reply";
      return {};
    }
    return {res->status, res->body};
  }
  // Encodes names as well as values and keeps repeated names in their order, so a list is sent as
  // the same name several times. For example, {"acls[]", "dns"} becomes "acls%5B%5D=dns".
  static std::string Form(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
      // The text is empty just before the first pair, since a pair adds at least its '='. So there
      // is no '&' at the front.
      if (!out.empty()) out += '&';
      out += httplib::detail::encode_query_param(name) + '=' +
             httplib::detail::encode_query_param(value);
    }
    return out;
  }
  Answer Post(const std::string& path, const Fields& fields) { return Call("POST", path, fields); }
  // Keys and scripts are listed as an object whose member names are the IDs, users as an array.
  // Callers therefore index the first two by ID and the users by position, while size() counts the
  // entries in both forms.
  json List(const std::string& path) {
    Answer a = Call("GET", path);
    EXPECT_EQ(a.status, 200) << path;
    return a.body == "[]" ? json::array() : a.Json();
  }
  // Returns the new ID, or "" after recording a failure. The ID must be text in the reply: value()
  // throws if the member has another type.
  std::string CreateKey(const std::string& name = "laptop") {
    Answer a = Post("/v1/sshkey/create", {{"name", name}, {"ssh_key", kPublicKey}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json().value("SSHKEYID", "") : "";
  }
  // A script named "boot", with `changes` replacing or adding fields.
  std::string CreateScript(const Fields& changes = {}) {
    // The defaults leave out the type, so that a test can see which one the simulator fills in.
    Fields fields = {{"name", "boot"}, {"script", "#!/bin/sh\necho hi\n"}};
    for (const auto& change : changes) {
      // A field that is already there is overwritten in place. Appending it would send the name
      // twice and leave the choice between the two values to the server.
      auto it = std::find_if(fields.begin(), fields.end(),
                             [&](const auto& f) { return f.first == change.first; });
      if (it != fields.end()) {
        it->second = change.second;
      } else {
        fields.push_back(change);
      }
    }
    Answer a = Post("/v1/startupscript/create", fields);
    EXPECT_EQ(a.status, 200) << a.body;
    // The create reply carries the ID as a number, but the listing uses text for it. Turning it
    // into text here lets callers use it both as a form value and to index the listing. A reply
    // without the member gives "0", which is not a valid ID.
    return a.status == 200 ? std::to_string(a.Json().value("SCRIPTID", uint64_t{0})) : "";
  }
  // Ann's user, with `changes` replacing or adding fields.
  Answer CreateUser(const Fields& changes = {}) {
    Fields fields = {{"email", "ann@example.com"}, {"name", "Ann"}, {"password", "s3cret-pass"}};
    for (const auto& change : changes) {
      // "acls[]" is left out of the match, so each one given is appended. Otherwise a second right
      // would overwrite the first and a user could be given just one.
      auto same = [&](const auto& f) { return f.first == change.first && f.first != "acls[]"; };
      auto it = std::find_if(fields.begin(), fields.end(), same);
      if (it != fields.end()) {
        it->second = change.second;
      } else {
        fields.push_back(change);
      }
    }
    return Post("/v1/user/create", fields);
  }
  // Moves the simulator's clock forward by this many milliseconds, so tests need not sleep. The
  // request is JSON and carries no Api-Key header, unlike those made through Call().
  void Advance(int64_t ms) {
    httplib::Client client("127.0.0.1", sim_->port());
    auto res = client.Post("/sim/clock", json{{"advance_ms", ms}}.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }

  // Null between reset() and the next successful Start(), and the helpers above dereference it
  // without a check.
  std::unique_ptr<Simulator> sim_;
};

// Compares the whole body, so the wording of a refusal is part of what the tests fix. `what` tells
// the cases of a table apart when one fails.
void ExpectRefused(const Answer& a, const std::string& text, const std::string& what) {
  EXPECT_EQ(a.status, 400) << what;
  EXPECT_EQ(a.body, text) << what;
}

TEST_F(AccountObjectsSim, SSHKeysAreCreatedListedUpdatedAndDestroyed) {
  // Compares the raw text, because an empty listing is sent as "[]" although a filled one is an
  // object.
  EXPECT_EQ(Call("GET", "/v1/sshkey/list").body, "[]");
  const std::string id = CreateKey();
  ASSERT_FALSE(id.empty());
  const json listed = List("/v1/sshkey/list");
  ASSERT_EQ(listed.size(), 1u);
  // `listed` is const, and operator[] on a const json must not be given a name that is missing.
  // The checks above make sure that there is an ID and one entry.
  const json& key = listed[id];
  EXPECT_EQ(key["SSHKEYID"], id);
  EXPECT_EQ(key["name"], "laptop");
  EXPECT_EQ(key["ssh_key"], kPublicKey);
  EXPECT_TRUE(key["date_created"].is_string() && !key["date_created"].get<std::string>().empty());

  // Fields left out of an update keep their values.
  ASSERT_EQ(Post("/v1/sshkey/update", {{"SSHKEYID", id}, {"name", "desk"}}).status, 200);
  EXPECT_EQ(List("/v1/sshkey/list")[id]["name"], "desk");
  EXPECT_EQ(List("/v1/sshkey/list")[id]["ssh_key"], kPublicKey);
  const std::string other = "ssh-rsa AAAAB3NzaC1yc2E other";
  ASSERT_EQ(Post("/v1/sshkey/update", {{"SSHKEYID", id}, {"ssh_key", other}}).status, 200);
  EXPECT_EQ(List("/v1/sshkey/list")[id]["ssh_key"], other);

  ASSERT_EQ(Post("/v1/sshkey/destroy", {{"SSHKEYID", id}}).status, 200);
  // Removing the last key brings back "[]", not an empty object.
  EXPECT_EQ(Call("GET", "/v1/sshkey/list").body, "[]");
}

TEST_F(AccountObjectsSim, RefusalsNameTheField) {
  // One valid object of each kind comes first. The update cases need an ID that exists, so that
  // the field itself is refused and not the ID, and Ann's address is needed for the "already in
  // use" case.
  const std::string key = CreateKey();
  const std::string script = CreateScript();
  ASSERT_EQ(CreateUser().status, 200);
  const std::string user = List("/v1/user/list")[0]["USERID"];
  // The rows run in order against one simulator. The other fields of a row are valid, so the text
  // can be traced to one cause: "short" has 5 characters and is refused, while "longenough" has 10
  // and passes the minimum of 8. "Boot" shows that the type is case-sensitive.
  struct Case {
    std::string path;
    Fields fields;
    std::string text;
  } cases[] = {
      {"/v1/sshkey/create", {{"ssh_key", kPublicKey}}, "Invalid name: it must not be empty"},
      {"/v1/sshkey/create", {{"name", ""}, {"ssh_key", kPublicKey}},
       "Invalid name: it must not be empty"},
      {"/v1/sshkey/create", {{"name", "a"}}, "Invalid ssh_key: it must be an OpenSSH public key"},
      {"/v1/sshkey/create", {{"name", "a"}, {"ssh_key", "hello"}},
       "Invalid ssh_key: it must be an OpenSSH public key"},
      {"/v1/sshkey/create", {{"name", "a"}, {"ssh_key", "ssh-rsa "}},
       "Invalid ssh_key: it must be an OpenSSH public key"},
      {"/v1/sshkey/update", {{"SSHKEYID", "nope"}, {"name", "a"}}, "Invalid SSHKEYID"},
      {"/v1/sshkey/update", {{"SSHKEYID", key}, {"ssh_key", "x"}},
       "Invalid ssh_key: it must be an OpenSSH public key"},
      {"/v1/sshkey/destroy", {}, "Invalid SSHKEYID"},
      {"/v1/startupscript/create", {{"name", "a"}}, "Invalid script: it must not be empty"},
      {"/v1/startupscript/create", {{"name", "a"}, {"script", "x"}, {"type", "Boot"}},
       "Invalid type: use boot or pxe"},
      {"/v1/startupscript/update", {{"SCRIPTID", "0"}, {"name", "a"}}, "Invalid SCRIPTID"},
      {"/v1/startupscript/update", {{"SCRIPTID", script}, {"script", ""}},
       "Invalid script: it must not be empty"},
      {"/v1/startupscript/update", {{"SCRIPTID", script}, {"type", "pxe"}},
       "Invalid type: the type of a startup script cannot change"},
      {"/v1/startupscript/destroy", {{"SCRIPTID", "x"}}, "Invalid SCRIPTID"},
      {"/v1/user/create", {{"name", "B"}, {"password", "longenough"}}, "Invalid email"},
      {"/v1/user/create", {{"email", "b@"}, {"name", "B"}, {"password", "longenough"}},
       "Invalid email"},
      {"/v1/user/create", {{"email", "ann@example.com"}, {"name", "B"}, {"password", "longenough"}},
       "Invalid email: already in use"},
      {"/v1/user/create", {{"email", "b@example.com"}, {"password", "longenough"}},
       "Invalid name: it must not be empty"},
      {"/v1/user/create", {{"email", "b@example.com"}, {"name", "B"}, {"password", "short"}},
       "Invalid password: it must be at least 8 characters"},
      {"/v1/user/create",
       {{"email", "b@example.com"}, {"name", "B"}, {"password", "longenough"}, {"acls[]", "root"}},
       "Invalid acl: root"},
      {"/v1/user/create",
       {{"email", "b@example.com"}, {"name", "B"}, {"password", "longenough"},
        {"api_enabled", "true"}},
       "Invalid api_enabled: use yes or no"},
      {"/v1/user/update", {{"USERID", "user0"}, {"name", "B"}}, "Invalid USERID"},
      {"/v1/user/update", {{"USERID", user}, {"password", ""}},
       "Invalid password: it must be at least 8 characters"},
      {"/v1/user/delete", {}, "Invalid USERID"},
  };
  for (const auto& c : cases) ExpectRefused(Post(c.path, c.fields), c.text, c.path + " " + Form(c.fields));
  // Nothing refused was stored.
  EXPECT_EQ(List("/v1/sshkey/list").size(), 1u);
  // The count of one is the object made at the start of the test, so a refused create that still
  // stored something would show up here.
  EXPECT_EQ(List("/v1/startupscript/list").size(), 1u);
  EXPECT_EQ(List("/v1/user/list").size(), 1u);
}

TEST_F(AccountObjectsSim, ScriptsDefaultToBootAndTrackTheirLastChange) {
  const std::string boot = CreateScript();
  // The name is replaced and the type added, since the defaults hold a name but no type.
  const std::string pxe = CreateScript({{"type", "pxe"}, {"name", "chain"}});
  json listed = List("/v1/startupscript/list");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[boot]["SCRIPTID"], boot);  // a string in the listing
  EXPECT_EQ(listed[boot]["type"], "boot");
  EXPECT_EQ(listed[boot]["script"], "#!/bin/sh\necho hi\n");
  EXPECT_EQ(listed[pxe]["type"], "pxe");
  EXPECT_EQ(listed[boot]["date_modified"], listed[boot]["date_created"]);

  // Moves the clock by 5 seconds before the update. Without it the change could carry the same
  // date as the creation, and the comparison of the two modification dates below would fail.
  Advance(5000);
  // Sending the type the script already has is accepted. A different one is refused, as
  // RefusalsNameTheField shows.
  ASSERT_EQ(Post("/v1/startupscript/update", {{"SCRIPTID", boot}, {"script", "echo new"},
                                              {"type", "boot"}})
                .status,
            200);
  const json updated = List("/v1/startupscript/list")[boot];
  EXPECT_EQ(updated["script"], "echo new");
  EXPECT_EQ(updated["name"], "boot");
  EXPECT_EQ(updated["date_created"], listed[boot]["date_created"]);
  EXPECT_NE(updated["date_modified"], listed[boot]["date_modified"]);

  ASSERT_EQ(Post("/v1/startupscript/destroy", {{"SCRIPTID", boot}}).status, 200);
  EXPECT_EQ(List("/v1/startupscript/list").size(), 1u);

  // A form body far above the HTTP library's own 8 KiB limit for forms.
  const std::string big(200000, '#');
  const std::string large = CreateScript({{"script", big}});
  EXPECT_EQ(List("/v1/startupscript/list")[large]["script"], big);
}

TEST_F(AccountObjectsSim, UsersKeepRightsInTheServiceOrderAndShowTheKeyOnlyOnce) {
  // The rights go out as dns, billing, dns and are listed as billing, dns: the duplicate is
  // dropped and the order sent does not matter.
  Answer created = CreateUser({{"acls[]", "dns"}, {"acls[]", "billing"}, {"acls[]", "dns"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = created.Json().value("USERID", "");
  const std::string api_key = created.Json().value("api_key", "");
  // The search further down depends on this too: an empty key would be found at position 0 of any
  // text.
  EXPECT_FALSE(api_key.empty());

  json users = List("/v1/user/list");
  ASSERT_TRUE(users.is_array());
  ASSERT_EQ(users.size(), 1u);
  // Refers into `users`, which is assigned again later in this test, so it must not be used after
  // that.
  const json& user = users[0];
  // Compares the whole object, so an extra member, such as a password, fails the test just as a
  // wrong value does.
  EXPECT_EQ(user, (json{{"USERID", id},
                        {"name", "Ann"},
                        {"email", "ann@example.com"},
                        {"api_enabled", "yes"},
                        {"acls", {"billing", "dns"}}}));
  // Neither the password nor the key is listed.
  EXPECT_EQ(Call("GET", "/v1/user/list").body.find(api_key), std::string::npos);

  // No "acls[]": the rights stay; with some: they are replaced.
  ASSERT_EQ(Post("/v1/user/update", {{"USERID", id}, {"name", "Ann B"}, {"api_enabled", "no"}})
                .status,
            200);
  EXPECT_EQ(List("/v1/user/list")[0]["acls"], (json{"billing", "dns"}));
  EXPECT_EQ(List("/v1/user/list")[0]["api_enabled"], "no");
  EXPECT_EQ(List("/v1/user/list")[0]["name"], "Ann B");
  ASSERT_EQ(Post("/v1/user/update",
                 {{"USERID", id}, {"acls[]", "support"}, {"acls[]", "manage_users"}})
                .status,
            200);
  EXPECT_EQ(List("/v1/user/list")[0]["acls"], (json{"manage_users", "support"}));
  // The same e-mail address again is fine for the same user.
  EXPECT_EQ(Post("/v1/user/update", {{"USERID", id}, {"email", "ann@example.com"}}).status, 200);

  // A second user without rights or flag: none, and the API enabled.
  Answer plain = CreateUser({{"email", "bob@example.com"}});
  ASSERT_EQ(plain.status, 200) << plain.body;
  users = List("/v1/user/list");
  // Bob is expected at position 1, after Ann, so the listing has to follow the order of creation.
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1]["acls"], json::array());
  EXPECT_EQ(users[1]["api_enabled"], "yes");

  ASSERT_EQ(Post("/v1/user/delete", {{"USERID", id}}).status, 200);
  EXPECT_EQ(List("/v1/user/list").size(), 1u);
}

TEST_F(AccountObjectsSim, TheRequestLogMasksPasswords) {
  ASSERT_EQ(CreateUser().status, 200);
  // Uses a client of its own, as the log is read without an Api-Key header.
  httplib::Client client("127.0.0.1", sim_->port());
  auto res = client.Get("/sim/requests");
  ASSERT_TRUE(res);
  // Searches the raw text, so the password is found wherever in the log it might stand. It
  // consists of characters that form encoding leaves alone, so an encoded copy would match too.
  EXPECT_EQ(res->body.find("s3cret-pass"), std::string::npos);
  const json log = json::parse(res->body);
  // The last entry is the user creation, so the request that reads the log must not show up in its
  // own reply. The braces build an array of one string: the log keeps a list of values for a form
  // field, as a name may be repeated.
  EXPECT_EQ(log.back()["form"]["password"], (json{"****"}));
  EXPECT_EQ(log.back()["form"]["name"], (json{"Ann"}));
}

TEST_F(AccountObjectsSim, ServersTakeOnlyKeysAndScriptsThatExist) {
  const std::string k1 = CreateKey("a");
  const std::string k2 = CreateKey("b");
  const std::string script = CreateScript();
  const Fields base = {{"DCID", "1"}, {"VPSPLANID", "201"}, {"OSID", "215"}};
  // Appends without looking for duplicates, which is fine because `base` holds none of the fields
  // that the cases add.
  auto with = [&](Fields extra) {
    Fields f = base;
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
  };
  // Keys are named as a comma-separated list, and one unknown ID refuses the order even if the
  // others exist. "0" is refused as a script too, so a caller that wants no script leaves the
  // field out.
  struct Case {
    Fields extra;
    std::string text;  // "" : accepted
  } cases[] = {
      {{{"SCRIPTID", "12345"}}, "Invalid SCRIPTID"},
      {{{"SSHKEYID", "nokey"}}, "Invalid SSHKEYID"},
      {{{"SSHKEYID", k1 + ",nokey"}}, "Invalid SSHKEYID"},
      {{{"SSHKEYID", k1 + "," + k2}, {"SCRIPTID", "0"}}, "Invalid SCRIPTID"},
      {{{"SSHKEYID", k1 + "," + k2}, {"SCRIPTID", script}}, ""},
      {{{"SSHKEYID", k2}}, ""},
  };
  for (const auto& c : cases) {
    Answer a = Post("/v1/server/create", with(c.extra));
    if (c.text.empty()) {
      EXPECT_EQ(a.status, 200) << Form(c.extra) << ": " << a.body;
    } else {
      ExpectRefused(a, c.text, Form(c.extra));
    }
  }
  // Of the six orders two are accepted, so two servers show that the four refused ones created
  // nothing.
  EXPECT_EQ(List("/v1/server/list").size(), 2u);
}

TEST_F(AccountObjectsSim, StateFileKeepsKeysScriptsAndUsers) {
  // mkdtemp() replaces the X's in this buffer with the name it chose, so the string must be
  // writable and cannot be const.
  std::string tmpl = (fs::temp_directory_path() / "nimbo-account-test-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path file = dir / "state.json";
  // Replaces the simulator from SetUp(). The file does not exist yet, and starting must still
  // succeed.
  Start(file);
  const std::string key = CreateKey();
  const std::string script = CreateScript();
  ASSERT_EQ(CreateUser({{"acls[]", "dns"}}).status, 200);
  const json keys = List("/v1/sshkey/list");
  const json scripts = List("/v1/startupscript/list");
  const json users = List("/v1/user/list");

  // Restarts on the same file. The listings taken before must come back unchanged, IDs and dates
  // included.
  Start(file);
  EXPECT_EQ(List("/v1/sshkey/list"), keys);
  EXPECT_EQ(List("/v1/startupscript/list"), scripts);
  EXPECT_EQ(List("/v1/user/list"), users);
  // A password survives the restart: the owner may still change the rest.
  EXPECT_EQ(Post("/v1/user/update", {{"USERID", users[0]["USERID"]}, {"name", "C"}}).status, 200);
  // A key made after the restart must not get the ID of one that was kept.
  EXPECT_NE(CreateKey(), key);
  // The simulator is stopped before the file is overwritten, so that it cannot touch the damaged
  // text written next.
  sim_.reset();

  { std::ofstream(file) << R"({"format": 1, "users": {"u": 5}})"; }
  // Built by hand because the Start() helper asserts success. The block above has closed its
  // stream by now, so the text is in the file before the simulator reads it.
  SimulatorOptions options;
  options.api_key = kKey;
  options.state_file = file;
  // The user entry is a number instead of an object. The simulator must refuse to start, not drop
  // the entry and go on.
  EXPECT_FALSE(Simulator::Start(options).ok());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nimbosim
