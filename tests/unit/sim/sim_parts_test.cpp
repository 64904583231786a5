// The simulator's pieces that need no HTTP: flags, form decoding, the state
// file and start-up checks.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/flags.h"
#include "sim/form.h"
#include "sim/simulator.h"

namespace nimbosim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs form decoding, flag parsing and simulator start-up against tables of inputs, with most
// checks calling the functions directly. The form and flag tables give an input and the exact
// result wanted, or just a refusal. The start-up tests point a simulator at a state file in a
// temporary directory, then compare what is on disk with what it serves; one of them does use HTTP
// for that. The directory belongs to a local object, so it is deleted when the test's scope ends,
// including after a failed assertion.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "nimbo-sim-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of a
    // non-const string. The pointer it returns points into that buffer, and path_ copies the text
    // before tmpl goes away.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error_code, remove_all reports failure instead of throwing. An exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(FormTest, DecodesUrlEncodedFields) {
  struct Case {
    std::string text;
    FormFields want;
  };
  // Escapes are decoded after the text is split: in "label=a+b%26c" the plus becomes a space and
  // %26 becomes an ampersand inside the value, not a new field. A field splits at its first "=",
  // so "v=a=b" gives "a=b", and empty pieces between ampersands are dropped.
  const std::vector<Case> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}},
      {"a=1&a=2&a=3", {{"a", {"1", "2", "3"}}}},  // repeated names keep their order
      {"label=a+b%26c", {{"label", {"a b&c"}}}},
      {"NETWORKID%5B%5D=x&NETWORKID%5b%5d=y", {{"NETWORKID[]", {"x", "y"}}}},
      {"flag&empty=", {{"flag", {""}}, {"empty", {""}}}},
      {"&&a=1&", {{"a", {"1"}}}},
      {"v=a=b", {{"v", {"a=b"}}}},
      {"bad=%zz%4", {{"bad", {"%zz%4"}}}},  // broken escapes stay as they are
      {"u=%C3%A9", {{"u", {"\xC3\xA9"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseForm(c.text), c.want) << c.text;
}

TEST(FormTest, RecognisesFormContentTypes) {
  EXPECT_TRUE(IsFormContentType("application/x-www-form-urlencoded"));
  // Case and a parameter after the semicolon are ignored, yet the trailing "x" further down must
  // fail, so a plain prefix match is not enough.
  EXPECT_TRUE(IsFormContentType("Application/X-WWW-Form-Urlencoded; charset=utf-8"));
  EXPECT_FALSE(IsFormContentType("application/json"));
  EXPECT_FALSE(IsFormContentType("application/x-www-form-urlencodedx"));
  EXPECT_FALSE(IsFormContentType(""));
}

TEST(FlagsTest, ParsesListenAddressAndKeySources) {
  TempDir dir;
  const fs::path key_file = dir.path() / "key";
  // The newline is there on purpose: the wanted key is "file-key" without it. The second file
  // holds nothing else, so it yields an empty key and must be refused.
  WriteFile(key_file, "file-key\n");
  const fs::path empty_file = dir.path() / "empty";
  WriteFile(empty_file, "\n");

  struct Case {
    std::vector<std::string> args;
    const char* env_key;  // NIMBO_SIM_API_KEY, nullptr when unset
    bool ok;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string key = {};
  };
  const std::vector<Case> cases = {
      {{"--listen", "127.0.0.1:0", "--api-key", "k1"}, nullptr, true, "127.0.0.1", 0, "k1"},
      {{"--listen=localhost:8080", "--api-key=k2"}, nullptr, true, "127.0.0.1", 8080, "k2"},
      {{"--api-key", "k3"}, nullptr, true, "127.0.0.1", 0, "k3"},
      {{"--api-key-file", key_file.string()}, nullptr, true, "127.0.0.1", 0, "file-key"},
      {{}, "env-key", true, "127.0.0.1", 0, "env-key"},
      {{"--api-key", "flag-key"}, "env-key", true, "127.0.0.1", 0, "flag-key"},
      {{}, nullptr, false},
      {{}, "", false},
      {{"--api-key", ""}, nullptr, false},
      {{"--api-key"}, nullptr, false},
      {{"--api-key", "k", "--api-key-file", key_file.string()}, nullptr, false},
      {{"--api-key-file", empty_file.string()}, nullptr, false},
      {{"--api-key-file", (dir.path() / "missing").string()}, nullptr, false},
      {{"--listen", "127.0.0.1:99999", "--api-key", "k"}, nullptr, false},
      {{"--listen", "127.0.0.1", "--api-key", "k"}, nullptr, false},
      {{"--listen", "127.0.0.1:-1", "--api-key", "k"}, nullptr, false},
      {{"--api-key", "k", "--port", "1"}, nullptr, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    // Stands in for the real environment, so a key set on the machine running the tests cannot
    // change a result. It answers just the one variable name and gives nullptr for others, as
    // getenv does.
    auto env = [&c](const char* name) {
      return std::string(name) == kApiKeyEnv ? c.env_key : nullptr;
    };
    auto flags = ParseFlags(c.args, env);
    // This has to be fatal: the lines below read the parsed options, which exist only on success.
    ASSERT_EQ(flags.ok(), c.ok) << label << (flags.ok() ? "" : flags.error().message());
    if (!c.ok) continue;
    EXPECT_EQ(flags->options.host, c.host) << label;
    EXPECT_EQ(flags->options.port, c.port) << label;
    EXPECT_EQ(flags->options.api_key, c.key) << label;
  }
}

TEST(FlagsTest, ErrorsNeverShowTheKey) {
  // The return type is spelled out because the lambda would otherwise return std::nullptr_t rather
  // than const char*.
  auto no_env = [](const char*) -> const char* { return nullptr; };
  auto both = ParseFlags({"--api-key", "hush-hush-key", "--api-key-file", "/nonexistent"}, no_env);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().message().find("hush-hush-key"), std::string::npos);
  // Here the key has been given properly and a later flag is what fails, a different error from
  // the clash of two key sources above.
  auto later = ParseFlags({"--api-key", "hush-hush-key", "--listen", "x"}, no_env);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message().find("hush-hush-key"), std::string::npos);
}

TEST(SimulatorStartTest, RefusesNonLoopbackAddressesAndMissingKeys) {
  struct Case {
    std::string host;
    std::string key = {};
  };
  // The first four rows carry a usable key, so the host must be the reason for refusal; the last
  // has a good host, so the empty key must be.
  for (const Case& c : std::vector<Case>{{"0.0.0.0", "k"},
                                         {"192.168.1.1", "k"},
                                         {"::", "k"},
                                         {"example.com", "k"},
                                         {"127.0.0.1", ""}}) {
    SimulatorOptions options;
    options.host = c.host;
    options.api_key = c.key;
    EXPECT_FALSE(Simulator::Start(options).ok()) << c.host;
  }
}

TEST(SimulatorStartTest, StateFileIsWrittenLoadedAndResetToTheSeed) {
  TempDir dir;
  const fs::path state = dir.path() / "state.json";
  SimulatorOptions options;
  options.api_key = "k";
  options.state_file = state;

  {  // A missing file is created from the seed, for the owner only.
    // The simulator lives only inside this block. It is gone before the test edits the file, and a
    // new start is what picks the edit up.
    auto sim = Simulator::Start(options);
    ASSERT_TRUE(sim.ok()) << sim.error().message();
    json saved = json::parse(ReadFile(state));
    EXPECT_EQ(saved["backups"].size(), 3u);
    struct stat st {};
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // A saved state is what the next start serves.
  json saved = json::parse(ReadFile(state));
  // nlohmann turns a list of pairs that begin with a string into an object, so this is {"zz1":
  // {...}}: one backup keyed by its own ID in place of the three seeded ones.
  saved["backups"] = {{"zz1", {{"BACKUPID", "zz1"}, {"SUBID", "5"}, {"status", "complete"}}}};
  WriteFile(state, saved.dump());
  {
    auto sim = Simulator::Start(options);
    ASSERT_TRUE(sim.ok()) << sim.error().message();
    httplib::Client client("127.0.0.1", (*sim)->port());
    auto res = client.Get("/v1/backup/list?SUBID=5", {{"Api-Key", "k"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body).size(), 1u);

    // Reset needs no key and must have rewritten the file by the time it replies, since the file
    // is read straight afterwards. Backup zz1 was the one match for SUBID 5, so the list becomes
    // "[]" while the file holds three backups again.
    ASSERT_TRUE(client.Post("/sim/reset", "", "text/plain"));
    EXPECT_EQ(client.Get("/v1/backup/list?SUBID=5", {{"Api-Key", "k"}})->body, "[]");
    EXPECT_EQ(json::parse(ReadFile(state))["backups"].size(), 3u);
  }
}

TEST(SimulatorStartTest, BadStateFileStopsStartAndIsLeftAlone) {
  TempDir dir;
  const fs::path state = dir.path() / "state.json";
  // Four ways to be bad: not JSON, JSON but not an object, an unknown format number, and a backup
  // that is not an object. Comparing the file afterwards shows that a failed start did not replace
  // it with the seed.
  for (const std::string& text :
       {std::string("{not json"), std::string("[1,2]"), std::string(R"({"format": 99})"),
        std::string(R"({"format": 1, "backups": {"a": 5}})")}) {
    WriteFile(state, text);
    SimulatorOptions options;
    options.api_key = "k";
    options.state_file = state;
    auto sim = Simulator::Start(options);
    EXPECT_FALSE(sim.ok()) << text;
    EXPECT_EQ(ReadFile(state), text);
  }
}

}  // namespace
}  // namespace nimbosim
