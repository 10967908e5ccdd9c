#include "run/heartbeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "state/app_state.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

class HeartbeatTest : public testing::Test {
 protected:
  fs::path status_file() const { return home.path() / ".tuvek" / "desktop_status.json"; }

  // Waits (bounded) until the heartbeat has written the file once.
  bool written_once() {
    for (int i = 0; i < 6000 && !fs::exists(status_file()); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(status_file());
  }

  TempDir home;
  testing_support::ScopedHome scoped_home{home.path()};
  std::shared_ptr<state::AppState> state = std::make_shared<state::AppState>();
};

// A reader that takes no lock, as the MCP server program reads the file,
// never sees half of it, while the heartbeat and a command write it.
TEST_F(HeartbeatTest, EveryReadOfTheStatusFileIsWholeWhileTwoWritersRewriteIt) {
  state->config.lock()->root_path = std::string(200, 'p');  // a longer document than with no project
  run::Heartbeat heartbeat(state, {std::chrono::microseconds(200), 1});
  heartbeat.start();
  ASSERT_TRUE(written_once());
  std::atomic<bool> done = false;
  std::thread command([&] {
    for (int i = 0; !done; ++i) {
      // The project opens and closes, so the two documents differ in length.
      state->config.lock()->root_path = i % 2 ? std::optional<std::string>() : std::string(200, 'p');
      ASSERT_TRUE(state->write_desktop_status());
    }
  });
  EXPECT_EQ(testing_support::run_peer({"parse", status_file().string(), "10000"}), 0);
  done = true;
  command.join();
  heartbeat.stop();
}

TEST_F(HeartbeatTest, ClearingTheFlagMidWaitEndsTheThreadWithoutAnotherWrite) {
  run::Heartbeat heartbeat(state, {1h, 30});
  heartbeat.start();
  EXPECT_TRUE(state->heartbeat_running->load());
  ASSERT_TRUE(written_once());
  fs::remove(status_file());
  heartbeat.stop();  // returns although the wait had an hour to go
  EXPECT_FALSE(state->heartbeat_running->load());
  EXPECT_FALSE(fs::exists(status_file()));
}

TEST_F(HeartbeatTest, AFailedWriteIsReportedAndTheHeartbeatCarriesOn) {
  fs::remove_all(home.path());
  home.write("../home-is-a-file", "");
  testing_support::ScopedHome file_home(home.path().parent_path() / "home-is-a-file");
  testing::internal::CaptureStderr();
  {
    run::Heartbeat heartbeat(state, {10ms, 1});
    heartbeat.start();
    // Standard error goes to the capture's file meanwhile: wait (bounded)
    // until it holds two reports, however slowly the thread gets its turns.
    auto reports = [] { return std::ranges::count(TempDir::read("/proc/self/fd/2"), '\n'); };
    for (int i = 0; i < 6000 && reports() < 2; ++i) std::this_thread::sleep_for(10ms);
  }
  std::string said = testing::internal::GetCapturedStderr();
  const std::string line =
      "Heartbeat write failed: Failed to create ~/.tuvek directory: Not a directory (os error 20)\n";
  // One line per try, the same each time, and the tries went on.
  ASSERT_GE(said.size(), 2 * line.size());
  for (std::size_t at = 0; at < said.size(); at += line.size()) EXPECT_EQ(said.substr(at, line.size()), line);
}

}  // namespace
