// The proposals and read-record files with the peer emulator playing the
// MCP server program, on the real clock: nothing the other program writes
// under its lock may be lost.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "assistant/hooks.h"
#include "commands/project_client.h"
#include "file_locking.h"
#include "state/proposals.h"
#include "state/reads.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ProjectClient;
using testing_support::TempDir;

std::string proposal_json(std::string_view id, std::string_view status, std::string_view changes = "[]") {
  return "{\"id\": \"" + std::string(id) + "\", \"description\": \"d\", \"timestamp\": \"2025-03-01T08:00:00Z\", " +
         "\"status\": \"" + std::string(status) + "\", \"changes\": " + std::string(changes) + "}";
}

const std::string kReadRecord = "{\"read_at\": \"2025-03-01T08:00:00Z\", \"content_hash\": \"h\", \"content\": \"c\"}";

class ProposalsPeerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(project.open(), "ok:null"); }

  fs::path proposals() const { return project / ".tuvek_proposals.json"; }
  fs::path reads() const { return project / ".tuvek_reads.json"; }
  void set_preferences(std::string_view text) {
    fs::create_directories(project.home() / ".tuvek");
    std::ofstream(project.home() / ".tuvek" / "preferences.json") << text;
  }
  // Starts the peer on `args` once it holds the lock.
  ChildProcess peer(std::vector<std::string> args) {
    args.insert(args.begin(), testing_support::peer_program());
    auto child = ChildProcess::spawn(args);
    EXPECT_EQ(child.read_line(), "locked");
    return child;
  }
  state::ProposalsState proposals_on_disk() {
    return json::from_text<state::ProposalsState>(TempDir::read(proposals())).value();
  }

  ProjectClient project;
};

TEST_F(ProposalsPeerTest, PruningWaitsForThePeerAndKeepsWhatItAddedMeanwhile) {
  set_preferences("{\"proposal_pruning\": {\"enabled\": false, \"max_size_mb\": 50, \"max_age_days\": 1}}");
  project.write(".tuvek_proposals.json", "{\"proposals\": {\"old\": " + proposal_json("old", "rejected") + "}}");
  auto adding = peer({"add", proposals().string(), "q", proposal_json("q", "pending"), "1.5"});
  auto reply = project.call("prune_proposals_manual");
  EXPECT_TRUE(reply.starts_with("ok:{\"deleted_count\":1,\"deleted_ids\":[\"old\"],\"remaining_count\":1,")) << reply;
  EXPECT_EQ(adding.wait(), 0);
  auto table = proposals_on_disk();
  ASSERT_EQ(table.proposals.size(), 1u);
  EXPECT_EQ(table.proposals.at("q").status, state::ProposalStatus::Pending);
}

TEST_F(ProposalsPeerTest, RejectingWaitsTenSecondsForALiveLockAndSweepsAStaleOne) {
  std::string content = "{\"proposals\": {\"p\": " + proposal_json("p", "pending") + "}}";
  project.write(".tuvek_proposals.json", content);
  // The ten seconds go by the core's clock, so however slowly the machine
  // runs, the wait ends before the peer's live lock could count as stale.
  util::FakeClock clock;
  util::ScopedClock scoped_clock(clock);
  auto holding = peer({"hold", proposals().string(), "600"});
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}}),
            "err:Timed out waiting for lock on " + proposals().string() + " (waited 10s)");
  EXPECT_EQ(TempDir::read(proposals()), content);
  // Stopped while it holds the lock, the peer leaves the lock behind.
  holding.kill(SIGKILL);
  holding.wait();
  ASSERT_TRUE(fs::exists(file_locking::lock_path_for(proposals())));

  ASSERT_EQ(testing_support::run_peer({"stale-lock", proposals().string(), "20"}), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}}), "ok:null");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Detected stale lock on " + file_locking::lock_path_for(proposals()).string() + ", removing\n");
  EXPECT_EQ(proposals_on_disk().proposals.at("p").status, state::ProposalStatus::Rejected);
  EXPECT_FALSE(fs::exists(file_locking::lock_path_for(proposals())));
}

// For a minute the peer adds a proposal and a read record every ~50 ms while
// this program rejects, prunes, follows moves and records reads.
TEST_F(ProposalsPeerTest, AMinuteOfBothProgramsWritingLosesNothingThePeerAdded) {
  set_preferences("{\"proposal_pruning\": {\"enabled\": true, \"max_size_mb\": 50, \"max_age_days\": 0}}");
  // Files of a few megabytes, so that a read, change and write takes long
  // enough for the other program to slip in if the lock did not keep it out.
  constexpr int kMine = 400;
  const std::string text(1'000, 'x');
  std::string table = "{\"proposals\": {";
  std::string records = "{";
  for (int i = 0; i < kMine; ++i) {
    std::string id = "mine" + std::to_string(i);
    table += (i ? ", \"" : "\"") + id + "\": " +
             proposal_json(id, "pending",
                           "[{\"file_path\": \"dir" + std::to_string(i) +
                               "/a.md\", \"operation\": \"edit\", \"description\": \"d\", \"old_content\": \"" + text +
                               "\"}]");
    records += (i ? ", \"" : "\"") + id + "-kept.md\": {\"read_at\": \"t\", \"content_hash\": \"h\", \"content\": \"" +
               text + "\"}";
  }
  project.write(".tuvek_proposals.json", table + "}}");
  project.write(".tuvek_reads.json", records + "}");

  std::atomic<bool> stop = false;
  std::atomic<int> added = 0;
  std::atomic<int> peer_failures = 0;
  std::atomic<int> rounds = 0;
  std::thread other_program([&] {
    // A minute, and on a slow machine as long as this program needs for a
    // few rounds of its own.
    auto end = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; std::chrono::steady_clock::now() < end || rounds <= 10; ++i) {
      std::string id = "peer" + std::to_string(i);
      if (testing_support::run_peer({"add", proposals().string(), id, proposal_json(id, "pending")}) != 0 ||
          testing_support::run_peer({"add", reads().string(), id + ".md", kReadRecord}) != 0) {
        ++peer_failures;
      }
      added = i + 1;
      std::this_thread::sleep_for(50ms);
    }
    stop = true;
  });

  testing::internal::CaptureStderr();  // the warnings of the read records' lenient writes
  for (int i = 0; !stop; i = (i + 1) % kMine, ++rounds) {
    std::string mine = "mine" + std::to_string(i);
    std::string dir = "dir" + std::to_string(i);
    assistant::follow_move_in_proposals(project.state(), dir, "moved/" + dir, true);
    assistant::follow_move_in_proposals(project.state(), "moved/" + dir, dir, true);
    auto rejected = project.call("reject_proposal", {{"id", mine}});
    EXPECT_TRUE(rejected == "ok:null" || rejected == "err:Proposal not found") << rejected;
    (void)state::update_reads_for_accepted_content(project.root(), mine + ".md", "text");
    assistant::migrate_reads_entry(project.root(), mine + ".md", mine + "-moved.md");
    (void)state::remove_reads_entry(project.root(), mine + "-moved.md");
    if (i % 10 == 0) (void)project.call("prune_proposals_manual");
  }
  other_program.join();
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(peer_failures, 0);
  EXPECT_GT(rounds, 10);
  auto on_disk = proposals_on_disk();
  auto read_records = json::from_text<state::ReadsTable>(TempDir::read(reads())).value();
  for (int i = 0; i < added; ++i) {
    std::string id = "peer" + std::to_string(i);
    ASSERT_TRUE(on_disk.proposals.contains(id)) << id << " of " << added;
    EXPECT_EQ(on_disk.proposals.at(id).status, state::ProposalStatus::Pending);
    ASSERT_TRUE(read_records.contains(id + ".md")) << id << " of " << added;
  }
  // This program's own decisions are in the file too: every rejected
  // proposal was pruned, so what is left of its own is still pending.
  for (const auto& [id, proposal] : on_disk.proposals) {
    EXPECT_EQ(proposal.status, state::ProposalStatus::Pending) << id;
  }
}

}  // namespace
