// Every catalogue operation against the simulator, started as a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nimbokit/nimbokit.h"
#include "tests/unit/child_launcher.h"

// Starts the simulator as a child process and drives the client's account, API, application, OS,
// plan, region and backup calls against it over loopback HTTP. SimProcess owns the child and the
// reading end of its output pipe: the constructor blocks until the URL line arrives, the
// destructor stops and reaps the child. The test makes that URL the client's base URL, so an empty
// one ends the test before a call goes out. Later calls reuse a region and a backup taken from
// earlier listings, so those listings must not be empty.
extern char** environ;

namespace nimbokit {
namespace {

const Context& ctx = Context::Background();
// Given both to the child and to the client; the two must match for the keyed calls to be
// accepted.
constexpr const char* kKey = "SIMKEY123";

// Runs nimbo-sim on a free loopback port and reads its URL from the first
// line of its standard output.
class SimProcess {
 public:
  // Failures throw nothing: they leave url_ empty, which the test checks.
  SimProcess() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = nimbo_test::ChildLauncher();
    for (const char* arg : {NIMBO_SIM_PATH, "--listen", "127.0.0.1:0", "--api-key", kKey}) {
      args.emplace_back(arg);
    }
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and outlive
    // the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's writing end, fgets would never see end of file if the child
    // died before printing.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[512] = {};
    if (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) {
      url_ = line;
      while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
    }
  }
  ~SimProcess() {
    if (pid_ > 0) {
      // A polite stop first; the simulator may wait for idle kept-alive
      // connections, which the test need not sit through.
      kill(pid_, SIGTERM);
      int status = 0;
      // Up to 30 polls 10 ms apart, about 300 ms in all.
      for (int i = 0; i < 30 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
      // If the loop has already reaped the child, this returns -1, not 0, and no SIGKILL goes to a
      // stale process ID.
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    // Closed after the child has ended: a child that printed into a pipe without a reader would
    // get SIGPIPE.
    if (out_ != nullptr) std::fclose(out_);
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string url_;
};

TEST(AgainstSimulator, EveryCatalogueOperationReturnsSeededRecords) {
  SimProcess sim;
  ASSERT_FALSE(sim.url().empty()) << "nimbo-sim did not print its URL";
  auto c = NewClient(nullptr, kKey);
  ASSERT_TRUE(c->SetBaseURL(sim.url()).ok());
  c->SetRateLimit(std::chrono::milliseconds(0));

  auto account = c->Account->GetInfo(ctx);
  ASSERT_TRUE(account.ok()) << account.error().message();
  EXPECT_FALSE(account->Balance.empty());

  auto api = c->API->GetInfo(ctx);
  ASSERT_TRUE(api.ok()) << api.error().message();
  EXPECT_FALSE(api->Email.empty());

  auto apps = c->Application->List(ctx);
  ASSERT_TRUE(apps.ok()) << apps.error().message();
  ASSERT_FALSE(apps->empty());
  for (const Application& a : *apps) EXPECT_FALSE(a.AppID.empty());

  auto os = c->OS->List(ctx);
  ASSERT_TRUE(os.ok()) << os.error().message();
  ASSERT_FALSE(os->empty());
  for (const OS& o : *os) EXPECT_NE(o.OsID, 0);

  auto plans = c->Plan->List(ctx, "");
  ASSERT_TRUE(plans.ok()) << plans.error().message();
  ASSERT_FALSE(plans->empty());
  for (const Plan& p : *plans) EXPECT_NE(p.PlanID, 0);
  auto vc2_plans = c->Plan->List(ctx, "vc2");
  ASSERT_TRUE(vc2_plans.ok()) << vc2_plans.error().message();
  // A filter may match the whole list, so equal sizes pass.
  EXPECT_LE(vc2_plans->size(), plans->size());

  auto metal_plans = c->Plan->GetBareMetalList(ctx);
  ASSERT_TRUE(metal_plans.ok()) << metal_plans.error().message();
  ASSERT_FALSE(metal_plans->empty());
  EXPECT_FALSE(metal_plans->front().PlanID.empty());

  for (auto list :
       {&PlanService::GetVc2List, &PlanService::GetVdc2List, &PlanService::GetVc2zList}) {
    auto kind = (c->Plan.get()->*list)(ctx);
    ASSERT_TRUE(kind.ok()) << kind.error().message();
    for (const VCPlan& p : *kind) EXPECT_FALSE(p.PlanID.empty());
  }

  auto regions = c->Region->List(ctx);
  ASSERT_TRUE(regions.ok()) << regions.error().message();
  ASSERT_FALSE(regions->empty());
  // The listing gives the ID as text while the availability calls take a number; stoll throws on
  // text that is not numeric.
  const int64_t region = std::stoll(regions->front().RegionID);
  auto any = c->Region->Availability(ctx, region, "");
  ASSERT_TRUE(any.ok()) << any.error().message();
  EXPECT_FALSE(any->empty());
  auto vc2 = c->Region->Availability(ctx, region, "vc2");
  ASSERT_TRUE(vc2.ok()) << vc2.error().message();
  EXPECT_TRUE(c->Region->BareMetalAvailability(ctx, region).ok());
  EXPECT_TRUE(c->Region->Vc2Availability(ctx, region).ok());
  EXPECT_TRUE(c->Region->Vdc2Availability(ctx, region).ok());

  auto backups = c->Backup->List(ctx);
  ASSERT_TRUE(backups.ok()) << backups.error().message();
  ASSERT_FALSE(backups->empty());
  auto one = c->Backup->Get(ctx, backups->front().BackupID);
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->BackupID, backups->front().BackupID);
  // An unknown ID is a success with an empty record, so callers must look at BackupID, not just at
  // ok().
  auto missing = c->Backup->Get(ctx, "no-such-backup");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(missing->BackupID, "");
  auto by_sub = c->Backup->ListBySub(ctx, "no-such-server");
  ASSERT_TRUE(by_sub.ok()) << by_sub.error().message();
  EXPECT_TRUE(by_sub->empty());

  // A wrong key is refused with the service's own text; public paths stay open.
  auto wrong = NewClient(nullptr, "WRONG");
  ASSERT_TRUE(wrong->SetBaseURL(sim.url()).ok());
  wrong->SetRateLimit(std::chrono::milliseconds(0));
  auto refused = wrong->Account->GetInfo(ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().message().empty());
  // The refusal must not repeat the key that was sent.
  EXPECT_EQ(refused.error().message().find("WRONG"), std::string::npos);
  EXPECT_TRUE(wrong->Plan->List(ctx, "").ok());
}

}  // namespace
}  // namespace nimbokit
