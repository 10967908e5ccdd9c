// An accept killed at any moment (kill -9 of tuvek-invoke) loses nothing:
// once the project is opened again, every file it touches holds wholly its
// text from before the proposal or wholly its text after, and either the
// proposal is still pending with the project as it was (and can be accepted
// again) or it is accepted with every "before" version recorded. An accept
// that is alive is left alone by another process that opens the project, or
// accepts or rejects the same proposal, meanwhile, whichever registry of
// accepts that process has; one that was killed is left alone by a program
// with another registry (another computer or user), which sets it aside
// only when asked to, keeping the texts it replaced in the history there,
// and the program that began it keeps them in its own history and is told.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/accept_changes.h"
#include "commands/accept_set_aside.h"
#include "json/codec.h"
#include "json/reader.h"
#include "state/proposals.h"
#include "support/command_client.h"
#include "support/invoke.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "versions/content_hash.h"
#include "versions/types.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr int kEdits = 8;
constexpr int kPauseMs = 15;

std::string before_text(int i) { return "The first draft of note " + std::to_string(i) + ".\n"; }
std::string after_text(int i) { return "The assistant's revision of note " + std::to_string(i) + ".\n"; }

std::string json_text(const std::string& text) { return json::to_compact(text); }

// A project of notes and a proposal that creates one, edits the others,
// deletes one, moves one, and edits one then moves it.
void make_project(const fs::path& root) {
  fs::remove_all(root);
  std::string changes =
      R"({"file_path": "notes/new.md", "operation": "create", "description": "add", "new_content": "New.\n"}, )";
  for (int i = 0; i < kEdits; ++i) {
    TempDir::write_file(root / ("notes/e" + std::to_string(i) + ".md"), before_text(i));
    changes += "{\"file_path\": \"notes/e" + std::to_string(i) +
               ".md\", \"operation\": \"edit\", \"description\": \"revise\", \"new_content\": " +
               json_text(after_text(i)) + "}, ";
  }
  TempDir::write_file(root / "notes/gone.md", "Doomed.\n");
  TempDir::write_file(root / "notes/moving.md", "On the move.\n");
  changes += R"({"file_path": "notes/gone.md", "operation": "delete", "description": "drop"}, )";
  changes += R"({"file_path": "notes/moving.md", "operation": "move", "description": "move", "new_path": "moved/here.md"}, )";
  TempDir::write_file(root / "notes/chain.md", "Chain first.\n");
  changes += R"({"file_path": "notes/chain.md", "operation": "edit", "description": "revise", )"
             R"("old_content": "Chain first.\n", "new_content": "Chain revised.\n"}, )";
  changes += R"({"file_path": "notes/chain.md", "operation": "move", "description": "move", )"
             R"("old_content": "Chain revised.\n", "new_path": "moved/chain.md"})";
  TempDir::write_file(root / ".tuvek_proposals.json",
                      "{\"proposals\": {\"p\": {\"id\": \"p\", \"description\": \"Revise\", \"timestamp\": "
                      "\"2025-03-01T08:00:00Z\", \"status\": \"pending\", \"changes\": [" +
                          changes + "]}}}");
}

std::optional<std::string> read_if_there(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  return TempDir::read(file);
}

// Whether every file is as before the proposal (false) or as after it
// (true); a mixture fails the test.
std::optional<bool> project_state(const fs::path& root, std::string& why) {
  std::vector<bool> after;
  for (int i = 0; i < kEdits; ++i) {
    auto text = read_if_there(root / ("notes/e" + std::to_string(i) + ".md"));
    if (text == before_text(i)) {
      after.push_back(false);
    } else if (text == after_text(i)) {
      after.push_back(true);
    } else {
      why = "notes/e" + std::to_string(i) + ".md holds " + text.value_or("nothing");
      return std::nullopt;
    }
  }
  const bool created = read_if_there(root / "notes/new.md") == "New.\n";
  const bool deleted = !fs::exists(root / "notes/gone.md");
  const bool moved = read_if_there(root / "moved/here.md") == "On the move.\n" && !fs::exists(root / "notes/moving.md");
  const bool chained = read_if_there(root / "moved/chain.md") == "Chain revised.\n" && !fs::exists(root / "notes/chain.md");
  if (!chained && (read_if_there(root / "notes/chain.md") != "Chain first.\n" || fs::exists(root / "moved/chain.md"))) {
    why = "the edited and moved note is neither before nor after";
    return std::nullopt;
  }
  after.insert(after.end(), {created, deleted, moved, chained});
  if (std::ranges::all_of(after, [](bool b) { return b; })) return true;
  if (std::ranges::none_of(after, [](bool b) { return b; })) return false;
  why = "a mixture of before and after";
  return std::nullopt;
}

std::string status_of(const fs::path& root) {
  auto table = json::from_text<state::ProposalsState>(TempDir::read(root / ".tuvek_proposals.json"));
  if (!table) return "unreadable";
  return std::string(json::Codec<state::ProposalStatus>::name_of(table->proposals.at("p").status));
}

// Every edit has its "before" version, made from the text it replaced.
bool before_versions_present(const fs::path& root, std::string& why) {
  for (int i = 0; i < kEdits; ++i) {
    const fs::path index = root / (".tuvek.nosync/versions/notes%2Fe" + std::to_string(i) + ".md/index.json");
    auto history = json::from_text<versions::types::FileVersionIndex>(TempDir::read(index));
    const std::string hash = versions::storage::compute_content_hash(before_text(i));
    bool found = history && std::ranges::any_of(history->versions, [&](const auto& version) {
                   return version.proposal_id == "p" && version.before_content_hash == hash;
                 });
    if (!found) {
      why = "no before version of note " + std::to_string(i);
      return false;
    }
  }
  // The note edited, then moved, arrives with its revision.
  auto moved = json::from_text<versions::types::FileVersionIndex>(
      TempDir::read(root / ".tuvek.nosync/versions/moved%2Fchain.md/index.json"));
  const std::string revised = versions::storage::compute_content_hash("Chain revised.\n");
  if (!moved || std::ranges::none_of(moved->versions, [&](const auto& version) {
        return version.description == "Moved from notes/chain.md" && version.content_hash == revised;
      })) {
    why = "the moved note's history does not hold its revision";
    return false;
  }
  return true;
}

// tuvek-invoke opening the project at `root` and accepting "p", each step
// slowed down, with HOME at `home` and, when given, the registry of accepts
// under `data`; its calls are written to `input`.
testing_support::ChildProcess accept_in_child(const fs::path& input, const fs::path& home, const fs::path& root,
                                              const std::optional<fs::path>& data = std::nullopt) {
  std::ofstream(input, std::ios::trunc)
      << json::to_compact_text(
             json::Value(json::Object{{"cmd", "set_root_path"}, {"args", json::Object{{"path", root.string()}}}}))
      << "\n"
      << R"({"cmd": "accept_proposal", "args": {"id": "p"}})" << "\n";
  const std::string registry = data ? " XDG_DATA_HOME='" + data->string() + "'" : "";
  return testing_support::ChildProcess::spawn(
      {"/bin/sh", "-c",
       "HOME='" + home.string() + "'" + registry + " TUVEK_TEST_ACCEPT_PAUSE_MS=" + std::to_string(kPauseMs) +
           " exec '" + testing_support::invoke_program().string() + "' < '" + input.string() + "' > /dev/null 2>&1"});
}

// Whether the history of note `i` holds its first draft as the version an
// interrupted accept set aside leaves.
bool kept_earlier_text(const fs::path& root, int i) {
  const fs::path index = root / (".tuvek.nosync/versions/notes%2Fe" + std::to_string(i) + ".md/index.json");
  auto history = json::from_text<versions::types::FileVersionIndex>(TempDir::read(index));
  const std::string hash = versions::storage::compute_content_hash(before_text(i));
  return history && std::ranges::any_of(history->versions, [&](const auto& version) {
           return version.trigger == versions::types::VersionTrigger::ExternalChange && version.content_hash == hash &&
                  version.description == commands::SET_ASIDE_DESCRIPTION;
         });
}

std::string phase_in(const fs::path& journal) {
  auto parsed = json::parse(TempDir::read(journal));
  const json::Value* phase = parsed ? parsed->find("phase") : nullptr;
  return phase && phase->is_string() ? phase->as_string() : "";
}

TEST(AcceptCrash, AKilledAcceptIsRolledBackOrCompletedWhenTheProjectOpens) {
  TempDir base;
  const fs::path home = base / "home";
  const fs::path root = base / "project";
  fs::create_directories(home);
  const fs::path input = base / "calls.jsonl";
  const fs::path journal = root / ".tuvek_staging/p.journal.json";
  auto open_again = [&](std::vector<testing_support::InvokeCall> more = {}) {
    std::vector<testing_support::InvokeCall> calls{{"set_root_path", {{"path", root.string()}}}};
    calls.insert(calls.end(), more.begin(), more.end());
    return testing_support::run_invoke(calls, {{"HOME", home.string()}});
  };

  const std::vector<std::string> phases = {"staging", "applying", "applied"};
  std::map<std::string, int> killed_in;
  std::mt19937 rng(54);
  for (int round = 0; round < 6; ++round) {
    const std::string& target = phases[static_cast<std::size_t>(round) % phases.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ", killed once the journal says " + target);
    make_project(root);
    auto child = accept_in_child(input, home, root);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (phase_in(journal) != target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kPauseMs)(rng)));
    child.kill(SIGKILL);
    child.wait();
    const std::string reached = phase_in(journal);
    ++killed_in[reached.empty() ? "done" : reached];

    // The next open finishes or undoes it.
    auto reopened = open_again();
    ASSERT_EQ(reopened.replies, std::vector<std::string>{"ok:null"}) << reopened.errors;
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(root / ".tuvek_staging/p"));
    std::string why;
    auto after = project_state(root, why);
    ASSERT_TRUE(after.has_value()) << why;
    const std::string status = status_of(root);
    if (*after) {
      EXPECT_EQ(status, "accepted");
      EXPECT_TRUE(before_versions_present(root, why)) << why;
    } else {
      EXPECT_EQ(status, "pending");
      // A pending one is accepted again, as if nothing had happened.
      auto accepted = open_again({{"accept_proposal", {{"id", "p"}}}});
      EXPECT_EQ(accepted.replies, (std::vector<std::string>{"ok:null", "ok:null"})) << accepted.errors;
      EXPECT_EQ(project_state(root, why), std::optional<bool>(true)) << why;
      EXPECT_TRUE(before_versions_present(root, why)) << why;
    }
  }
  // Each phase was hit at least once.
  for (const auto& phase : phases) EXPECT_GE(killed_in[phase], 1) << phase;
  for (const auto& [phase, count] : killed_in) std::printf("killed in %s: %d\n", phase.c_str(), count);
}

TEST(AcceptOverlap, AnotherProcessOpeningTheProjectOrDecidingTheSameProposalLeavesALiveAcceptAlone) {
  TempDir base;
  const fs::path home = base / "home";
  const fs::path root = base / "project";
  fs::create_directories(home);
  const fs::path journal = root / ".tuvek_staging/p.journal.json";
  const testing_support::Environment quick{{"HOME", home.string()},
                                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                                           {"TUVEK_TEST_ACCEPT_PAUSE_MS", std::nullopt}};
  auto slow = quick;
  // Long enough that the other process starts, opens and ends inside the phase.
  slow["TUVEK_TEST_ACCEPT_PAUSE_MS"] = "150";
  const testing_support::InvokeCall open{"set_root_path", {{"path", root.string()}}};
  const testing_support::InvokeCall accept{"accept_proposal", {{"id", "p"}}};
  // What the other process does after it opens the project: a reject in
  // the middle of the accept would be overwritten by it.
  const std::vector<std::pair<std::string, std::optional<testing_support::InvokeCall>>> others = {
      {"another open", std::nullopt},
      {"another accept", accept},
      {"a reject", testing_support::InvokeCall{"reject_proposal", {{"id", "p"}, {"reason", "too late"}}}},
  };

  for (const std::string phase : {"staging", "applying", "applied", "versions"}) {
    for (const auto& [what, call] : others) {
      SCOPED_TRACE("in phase " + phase + ", " + what);
      make_project(root);
      // A history that cannot be written yet (a plain file where its folder
      // goes) leads the accept into its last phase, which outlives it.
      const fs::path blocker = root / ".tuvek.nosync/versions/notes%2Fe0.md";
      if (phase == "versions") TempDir::write_file(blocker, "");
      testing_support::InvokeRun first;
      std::thread running([&] { first = testing_support::run_invoke({open, accept}, slow); });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (phase_in(journal) != phase && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::vector<testing_support::InvokeCall> calls{open};
      if (call) calls.push_back(*call);
      auto other = testing_support::run_invoke(calls, quick);
      // The first accept was still under way when the other process ended.
      const std::string still = phase_in(journal);
      running.join();

      EXPECT_EQ(first.replies, (std::vector<std::string>{"ok:null", "ok:null"})) << first.errors;
      EXPECT_EQ(other.replies[0], "ok:null") << other.errors;
      if (call) EXPECT_EQ(other.replies[1], "err:This proposal is being accepted by another window");
      EXPECT_FALSE(still.empty()) << "the other process did not meet the accept";
      std::string why;
      EXPECT_EQ(project_state(root, why), std::optional<bool>(true)) << why;
      EXPECT_EQ(status_of(root), "accepted");
      EXPECT_EQ(TempDir::read(root / ".tuvek_proposals.json").find("too late"), std::string::npos);
      if (phase == "versions") {
        // The replaced text waits with the backups until the history can take it.
        EXPECT_EQ(phase_in(journal), "versions");
        fs::remove(blocker);
        EXPECT_EQ(testing_support::run_invoke({open}, quick).replies, std::vector<std::string>{"ok:null"});
      }
      EXPECT_TRUE(before_versions_present(root, why)) << why;
      EXPECT_FALSE(fs::exists(journal));
      EXPECT_FALSE(fs::exists(root / ".tuvek_staging/p"));
    }
  }
}

// Another registry of accepts on this computer (another user's data home)
// that opens the project during a live accept sees it live: no notice of an
// interrupted accept, and its accept, reject and "Set Aside" are told the
// proposal is being accepted.
TEST(AcceptOverlap, ALiveAcceptIsBusyForAnotherRegistryNotInterrupted) {
  TempDir base;
  const fs::path home = base / "home";
  const fs::path root = base / "project";
  const fs::path journal = root / ".tuvek_staging/p.journal.json";
  fs::create_directories(home);
  const testing_support::ScopedEnv own_home("HOME", home.string());
  const testing_support::ScopedEnv own_data("XDG_DATA_HOME", (base / "own-data").string());
  const testing_support::Environment live{{"HOME", home.string()},
                                          {"XDG_DATA_HOME", (base / "live-data").string()},
                                          {"TUVEK_TEST_ACCEPT_PAUSE_MS", "150"}};
  make_project(root);
  testing_support::InvokeRun first;
  std::thread running([&] {
    first = testing_support::run_invoke({{"set_root_path", {{"path", root.string()}}}, {"accept_proposal", {{"id", "p"}}}},
                                        live);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (phase_in(journal) != "applying" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  testing_support::CommandClient window;
  EXPECT_EQ(window.call("set_root_path", {{"path", root.string()}}), "ok:null");
  const std::string busy = "err:" + std::string(commands::accept::BUSY_TEXT);
  EXPECT_EQ(window.call("accept_proposal", {{"id", "p"}}), busy);
  EXPECT_EQ(window.call("reject_proposal", {{"id", "p"}}), busy);
  EXPECT_EQ(window.call("set_aside_interrupted_accept", {{"id", "p"}}), busy);
  const std::string still = phase_in(journal);
  running.join();

  EXPECT_FALSE(still.empty()) << "the accept ended before the other registry was done";
  for (const auto& [name, payload] : window.app().events()) EXPECT_FALSE(name.starts_with("accept-")) << name;
  EXPECT_EQ(first.replies, (std::vector<std::string>{"ok:null", "ok:null"})) << first.errors;
  std::string why;
  EXPECT_EQ(project_state(root, why), std::optional<bool>(true)) << why;
  EXPECT_EQ(status_of(root), "accepted");
}

// The entries of a folder whose names begin with `prefix`.
std::vector<fs::path> entries_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// The accept of "p" under the registry of accepts in `data`, killed once
// half of its edits are on the disk of the project at `root`.
void kill_half_way(const fs::path& input, const fs::path& home, const fs::path& root, const fs::path& data) {
  make_project(root);
  auto child = accept_in_child(input, home, root, data);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_if_there(root / "notes/e3.md") != after_text(3) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  child.kill(SIGKILL);
  child.wait();
  ASSERT_EQ(phase_in(root / ".tuvek_staging/p.journal.json"), "applying");
  std::string why;
  ASSERT_FALSE(project_state(root, why).has_value()) << "the accept was not cut short half way";
  ASSERT_EQ(entries_starting(data / "tuvek/accepts", "").size(), 1u);
}

// The notes whose first draft the history holds as the version an
// interrupted accept set aside leaves.
std::vector<std::string> drafts_kept(const fs::path& root) {
  std::vector<std::string> notes;
  for (int i = 0; i < kEdits; ++i) {
    if (kept_earlier_text(root, i)) notes.push_back("notes/e" + std::to_string(i) + ".md");
  }
  return notes;
}

// The notes that hold the accept's text.
std::vector<std::string> notes_changed(const fs::path& root) {
  std::vector<std::string> changed;
  for (int i = 0; i < kEdits; ++i) {
    if (read_if_there(root / ("notes/e" + std::to_string(i) + ".md")) == after_text(i)) {
      changed.push_back("notes/e" + std::to_string(i) + ".md");
    }
  }
  return changed;
}

TEST(AcceptElsewhere, AKilledAcceptIsLeftToItsOwnRegistryAndSetAsideElsewhereOnlyWhenAsked) {
  TempDir base;
  const fs::path home = base / "home";
  const fs::path root = base / "project";
  const fs::path staging = root / ".tuvek_staging";
  const fs::path journal = staging / "p.journal.json";
  const fs::path input = base / "calls.jsonl";
  fs::create_directories(home);
  // The same user's home, but two registries of accepts: the owner's, and
  // one that stands for another computer or user.
  const testing_support::Environment owner{{"HOME", home.string()},
                                           {"XDG_DATA_HOME", (base / "owner-data").string()},
                                           {"TUVEK_TEST_ACCEPT_PAUSE_MS", std::nullopt}};
  auto other = owner;
  other["XDG_DATA_HOME"] = (base / "other-data").string();
  const fs::path owner_registry = base / "owner-data/tuvek/accepts";
  const testing_support::InvokeCall open{"set_root_path", {{"path", root.string()}}};
  const testing_support::InvokeCall accept{"accept_proposal", {{"id", "p"}}};
  const testing_support::InvokeCall reject{"reject_proposal", {{"id", "p"}}};
  const std::string elsewhere = "err:" + std::string(commands::accept::ELSEWHERE_TEXT);

  // The owner's accept, killed once half of the edits are on the disk.
  auto killed_half_way = [&] { kill_half_way(input, home, root, *owner.at("XDG_DATA_HOME")); };

  {
    SCOPED_TRACE("another registry refuses, the owner finishes or undoes it");
    killed_half_way();
    const auto half = testing_support::snapshot_tree(root);
    auto refused = testing_support::run_invoke({open, accept, reject}, other);
    EXPECT_EQ(refused.replies, (std::vector<std::string>{"ok:null", elsewhere, elsewhere})) << refused.errors;
    EXPECT_TRUE(testing_support::snapshot_tree(root) == half) << "the other registry changed the project";

    auto owned = testing_support::run_invoke({open}, owner);
    EXPECT_EQ(owned.replies, std::vector<std::string>{"ok:null"}) << owned.errors;
    std::string why;
    EXPECT_EQ(project_state(root, why), std::optional<bool>(false)) << why;
    EXPECT_EQ(status_of(root), "pending");
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(entries_starting(owner_registry, "").empty());
  }
  {
    SCOPED_TRACE("set aside on the other registry's word");
    killed_half_way();
    const std::vector<std::string> changed = notes_changed(root);
    auto set_aside = testing_support::run_invoke(
        {open, {"set_aside_interrupted_accept", {{"id", "p"}}}, {"set_aside_interrupted_accept", {{"id", "p"}}}}, other);
    EXPECT_EQ(set_aside.replies,
              (std::vector<std::string>{
                  "ok:null",
                  "ok:" + json::to_compact(commands::SetAsideAccept{changed, {"notes/new.md"}}),
                  R"(ok:{"changed_files":[],"created_files":[],"not_kept":0})"}))
        << set_aside.errors;
    // Each changed file's first draft is in its history; an unchanged one
    // gets no version.
    EXPECT_EQ(drafts_kept(root), changed);
    // Each renamed aside, the backups inside the folder.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(staging / "p"));
    const auto journals = entries_starting(staging, "p.journal.json.corrupt.");
    const auto folders = entries_starting(staging, "p.corrupt.");
    ASSERT_EQ(journals.size(), 1u);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(phase_in(journals[0]), "applying");
    std::multiset<std::string> kept;
    for (const auto& backup : fs::directory_iterator(folders[0] / ".tuvek_backup")) kept.insert(TempDir::read(backup.path()));
    for (int i = 0; i < kEdits; ++i) EXPECT_EQ(kept.count(before_text(i)), 1u) << i;

    // The owner's next open keeps the first drafts in its own history (the
    // other registry's versions are in its data folder, which sync skips),
    // tells the page once, and forgets the registration; what was set
    // aside stays as it is.
    fs::remove_all(root / ".tuvek.nosync");
    const auto aside = testing_support::snapshot_tree(staging);
    {
      const testing_support::ScopedEnv owner_home("HOME", home.string());
      const testing_support::ScopedEnv owner_data("XDG_DATA_HOME", *owner.at("XDG_DATA_HOME"));
      testing_support::CommandClient owner_window;
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(owner_window.call("set_root_path", {{"path", root.string()}}), "ok:null");
      }
      std::vector<std::pair<std::string, std::string>> told;
      for (const auto& event : owner_window.app().events()) {
        if (event.first.starts_with("accept-")) told.push_back(event);
      }
      EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{
                          {"accept-set-aside-elsewhere", json::to_compact(commands::SetAsideHere{"p", changed})}}));
    }
    EXPECT_EQ(drafts_kept(root), changed);
    EXPECT_TRUE(entries_starting(owner_registry, "").empty());
    EXPECT_TRUE(testing_support::snapshot_tree(staging) == aside);

    // The proposal can be accepted there now.
    auto accepted = testing_support::run_invoke({open, accept}, other);
    EXPECT_EQ(accepted.replies, (std::vector<std::string>{"ok:null", "ok:null"})) << accepted.errors;
    std::string why;
    EXPECT_EQ(project_state(root, why), std::optional<bool>(true)) << why;
    EXPECT_EQ(status_of(root), "accepted");
  }
}

// A synced folder may bring the journal of an accept killed on the computer
// that began it before its backups, in either direction. The other computer
// sets nothing aside until they are there, unless the user says "anyway";
// the computer that began it keeps the earlier texts and tells the page
// only once every backup is there, or once it learns that the missing ones
// were let go.
TEST(AcceptElsewhere, NothingIsSetAsideOrToldBeforeTheBackupsArrive) {
  TempDir base;
  const fs::path home = base / "home";
  const fs::path root = base / "project";
  const fs::path staging = root / ".tuvek_staging";
  const fs::path input = base / "calls.jsonl";
  const fs::path in_transit = base / "in transit";
  fs::create_directories(home);
  const fs::path owner_data = base / "owner-data";
  const testing_support::Environment other{{"HOME", home.string()},
                                           {"XDG_DATA_HOME", (base / "other-data").string()},
                                           {"TUVEK_TEST_ACCEPT_PAUSE_MS", std::nullopt}};
  const testing_support::InvokeCall open{"set_root_path", {{"path", root.string()}}};
  const testing_support::InvokeCall set_aside{"set_aside_interrupted_accept", {{"id", "p"}}};
  const testing_support::InvokeCall anyway{"set_aside_interrupted_accept", {{"id", "p"}, {"anyway", true}}};
  // The owner's window, opening the project: what it told the page.
  auto owner_opens = [&] {
    const testing_support::ScopedEnv owner_home("HOME", home.string());
    const testing_support::ScopedEnv owner_registry("XDG_DATA_HOME", owner_data.string());
    testing_support::CommandClient window;
    EXPECT_EQ(window.call("set_root_path", {{"path", root.string()}}), "ok:null");
    std::vector<std::string> told;
    for (const auto& [name, payload] : window.app().events()) {
      if (name == "accept-set-aside-elsewhere") told.push_back(payload);
    }
    return told;
  };
  auto registered = [&] { return entries_starting(owner_data / "tuvek/accepts", "").size(); };

  {
    SCOPED_TRACE("the other computer before the staging folder arrives, then anyway");
    kill_half_way(input, home, root, owner_data);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const std::vector<std::string> changed = notes_changed(root);
    fs::rename(staging / "p", in_transit);
    // The owner file the killed accept left goes with the first owner who
    // takes it after, as ever.
    auto tree = [&] {
      auto files = testing_support::snapshot_tree(root);
      files.erase(".tuvek_staging/p.owner");
      return files;
    };
    const auto half = tree();
    auto refused = testing_support::run_invoke({open, set_aside}, other);
    EXPECT_EQ(refused.replies,
              (std::vector<std::string>{"ok:null", "err:" + std::string(commands::accept::NOT_ARRIVED_TEXT)}))
        << refused.errors;
    EXPECT_TRUE(tree() == half) << "something was set aside or kept";

    // Every note the journal backs up, the deleted and the two moved ones
    // too.
    auto let_go = testing_support::run_invoke({open, anyway}, other);
    const commands::SetAsideAccept none_kept{{}, {"notes/new.md"}, kEdits + 3};
    EXPECT_EQ(let_go.replies, (std::vector<std::string>{"ok:null", "ok:" + json::to_compact(none_kept)}))
        << let_go.errors;
    EXPECT_FALSE(fs::exists(staging / "p.journal.json"));
    EXPECT_TRUE(drafts_kept(root).empty());

    // The folder was never renamed where it did not arrive: on the owner's
    // computer it stands under its own name, and every text is there.
    fs::rename(in_transit, staging / "p");
    fs::remove_all(root / ".tuvek.nosync");
    EXPECT_EQ(owner_opens(), std::vector<std::string>{json::to_compact(commands::SetAsideHere{"p", changed})});
    EXPECT_EQ(drafts_kept(root), changed);
    EXPECT_EQ(registered(), 0u);
  }
  {
    SCOPED_TRACE("the owner's computer before the folder set aside arrives");
    fs::remove_all(staging);
    kill_half_way(input, home, root, owner_data);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const std::vector<std::string> changed = notes_changed(root);
    auto done = testing_support::run_invoke({open, set_aside}, other);
    EXPECT_EQ(done.replies[1],
              "ok:" + json::to_compact(commands::SetAsideAccept{changed, {"notes/new.md"}, 0}))
        << done.errors;
    const auto folders = entries_starting(staging, "p.corrupt.");
    ASSERT_EQ(folders.size(), 1u);
    fs::rename(folders[0], in_transit);
    fs::remove_all(root / ".tuvek.nosync");
    EXPECT_TRUE(owner_opens().empty());
    EXPECT_EQ(registered(), 1u);

    // Arrived, but for one backup.
    const fs::path one = in_transit / ".tuvek_backup/1";
    const std::string held = TempDir::read(one);
    fs::remove(one);
    fs::rename(in_transit, folders[0]);
    EXPECT_TRUE(owner_opens().empty());
    EXPECT_EQ(registered(), 1u);
    EXPECT_TRUE(drafts_kept(root).empty());

    TempDir::write_file(folders[0] / ".tuvek_backup/1", held);
    EXPECT_EQ(owner_opens(), std::vector<std::string>{json::to_compact(commands::SetAsideHere{"p", changed})});
    EXPECT_EQ(drafts_kept(root), changed);
    EXPECT_EQ(registered(), 0u);
    EXPECT_TRUE(owner_opens().empty());
  }
}

}  // namespace
