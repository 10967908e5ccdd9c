// Every store of the project's data follows one rule for a file it cannot
// take as its record: the file is set aside whole beside it as
// "<name>.corrupt.<seconds>", and the store goes on from empty, so the next
// write succeeds. Two programs on one project (the window and tuvek-invoke)
// change the stores under their lock directories and lose nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "json/reader.h"
#include "state/checkpoints.h"
#include "support/invoke.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "versions/types.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

std::string field(const std::string& reply, std::string_view name) {
  if (!reply.starts_with("ok:")) return "";
  auto parsed = json::parse(reply.substr(3));
  const json::Value* member = parsed ? parsed->find(name) : nullptr;
  return member && member->is_string() ? member->as_string() : "";
}

// Files beside `file` whose names begin with its name and ".corrupt.".
std::vector<fs::path> backups_of(const fs::path& file) {
  std::vector<fs::path> found;
  const std::string prefix = file.filename().string() + ".corrupt.";
  if (!fs::exists(file.parent_path())) return found;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// Each store of the project's data: its file, a write to it, and the
// command that lists what it holds.
struct Store {
  std::string name;
  std::string file;  // relative to the project
  //! Readies the project, then returns the write to try.
  std::function<std::function<std::string()>(ProjectClient&)> ready;
  std::string list;
  json::Object list_args = {};
};

std::string snapshot(ProjectClient& p) {
  return p.call("create_file_version", {{"filePath", "a.md"}, {"trigger", "direct_edit"}});
}

std::vector<Store> stores() {
  return {
      {"version index", ".tuvek.nosync/versions/a.md/index.json",
       [](ProjectClient& p) -> std::function<std::string()> {
         snapshot(p);
         return [&] { return snapshot(p); };
       },
       "get_file_versions",
       {{"filePath", "a.md"}}},
      {"checkpoint index", ".tuvek.nosync/checkpoints/index.json",
       [](ProjectClient& p) -> std::function<std::string()> {
         p.call("create_checkpoint", {{"trigger", "manual"}});
         return [&] { return p.call("create_checkpoint", {{"trigger", "manual"}}); };
       },
       "get_all_checkpoints"},
      {"restore log", ".tuvek.nosync/restore_events.json",
       [](ProjectClient& p) -> std::function<std::string()> {
         std::string id = field(p.call("create_checkpoint", {{"trigger", "manual"}}), "id");
         json::Array restored{json::Value("a.md")};
         p.call("log_restore_event", {{"checkpointId", id}, {"filesRestored", json::Value(restored)}});
         return [&p, id, restored] {
           return p.call("log_restore_event", {{"checkpointId", id}, {"filesRestored", json::Value(restored)}});
         };
       },
       "get_restore_events"},
      {"named versions", ".tuvek.nosync/named_versions.json",
       [](ProjectClient& p) -> std::function<std::string()> {
         std::string id = field(snapshot(p), "version_id");
         p.call("create_named_version", {{"filePath", "a.md"}, {"versionId", id}, {"name", "First"}});
         return [&p, id] {
           return p.call("create_named_version", {{"filePath", "a.md"}, {"versionId", id}, {"name", "Second"}});
         };
       },
       "get_named_versions"},
      {"activity feed", ".tuvek.nosync/activity.json",
       [](ProjectClient& p) -> std::function<std::string()> {
         snapshot(p);
         return [&] { return snapshot(p); };
       },
       "get_activity_feed"},
      {"proposals", ".tuvek_proposals.json",
       [](ProjectClient& p) -> std::function<std::string()> {
         std::string id = field(p.call("create_checkpoint", {{"trigger", "manual"}}), "id");
         p.write("a.md", "changed since");
         p.call("restore_to_checkpoint", {{"checkpointId", id}});
         return [&p, id] { return p.call("restore_to_checkpoint", {{"checkpointId", id}}); };
       },
       "get_all_proposals"},
  };
}

TEST(StoreRecovery, ACorruptStoreIsSetAsideAndTheNextWriteSucceeds) {
  const std::vector<Store> stores = ::stores();
  const std::vector<std::pair<std::string, std::string>> corruptions = {
      {"empty", ""},
      {"truncated", "{\"versions\": [{\"version_id\": \"a"},
      {"bad UTF-8", "{\"x\": \"caf\xE9\"}"},
      {"wrong types", "{\"versions\": 3, \"checkpoints\": \"no\", \"events\": 1, \"named_versions\": {}, "
                      "\"proposals\": [], \"baseline_checkpoint_id\": 5}"},
      {"a folder in its place", ""},
  };
  for (const auto& store : stores) {
    for (const auto& [kind, bytes] : corruptions) {
      SCOPED_TRACE(store.name + ", " + kind);
      ProjectClient project;
      project.write("a.md", "text");
      ASSERT_EQ(project.open(), "ok:null");
      auto write = store.ready(project);
      const fs::path file = project / store.file;
      ASSERT_TRUE(fs::exists(file));
      fs::remove(file);
      if (kind == "a folder in its place") {
        project.write(store.file + "/inside.txt", "kept");
      } else {
        project.write(store.file, bytes);
      }

      testing::internal::CaptureStderr();
      std::string reply = write();
      std::string said = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(reply.starts_with("ok:")) << reply;
      EXPECT_NE(said.find("Warning: Corrupt "), std::string::npos) << said;
      ASSERT_TRUE(fs::is_regular_file(file));
      EXPECT_TRUE(json::parse(TempDir::read(file))) << TempDir::read(file);
      auto backups = backups_of(file);
      ASSERT_EQ(backups.size(), 1u);
      if (kind == "a folder in its place") {
        EXPECT_EQ(TempDir::read(backups[0] / "inside.txt"), "kept");
      } else {
        EXPECT_EQ(TempDir::read(backups[0]), bytes);
      }
    }
  }
}

// How many entries a list command's reply holds; none when it failed.
std::optional<std::size_t> entries_in(const std::string& reply) {
  if (!reply.starts_with("ok:")) return std::nullopt;
  auto parsed = json::parse(reply.substr(3));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return parsed->as_array().size();
}

// A link (to a record outside the project, or to nothing) or a FIFO in the
// place of a store's file holds no record either: it is set aside as it
// stands, never followed nor opened (a FIFO would hang its reader), with the
// one warning of a corrupt file, whether a write or a read meets it first;
// the store then starts afresh.
TEST(StoreRecovery, ALinkOrAFifoInAStoresPlaceIsSetAsideAndTheStoreStartsAfresh) {
  enum class Entry { LinkOutside, DanglingLink, Fifo };
  const std::pair<Entry, std::string> entries[] = {
      {Entry::LinkOutside, "a link to a record outside"},
      {Entry::DanglingLink, "a link to nothing"},
      {Entry::Fifo, "a FIFO"},
  };
  for (const auto& store : stores()) {
    for (const auto& [entry, kind] : entries) {
      for (bool read_first : {false, true}) {
        SCOPED_TRACE(store.name + ", " + kind + (read_first ? ", read first" : ", written first"));
        ProjectClient project;
        project.write("a.md", "text");
        ASSERT_EQ(project.open(), "ok:null");
        auto write = store.ready(project);
        const fs::path file = project / store.file;
        // What the link leads to is a record the store would take.
        TempDir elsewhere;
        const fs::path outside = elsewhere.write("record.json", TempDir::read(file));
        const fs::path nowhere = elsewhere / "gone.json";
        const auto outside_before = testing_support::snapshot_tree(elsewhere.path());
        fs::remove(file);
        if (entry == Entry::Fifo) {
          ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        } else {
          fs::create_symlink(entry == Entry::LinkOutside ? outside : nowhere, file);
        }

        testing::internal::CaptureStderr();
        if (read_first) {
          const std::string listing = project.call(store.list, store.list_args);
          EXPECT_EQ(entries_in(listing), 0u) << listing;
        }
        std::string reply = write();
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(reply.starts_with("ok:")) << reply;
        EXPECT_TRUE(said.starts_with("Warning: Corrupt ")) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

        auto backups = backups_of(file);
        ASSERT_EQ(backups.size(), 1u);
        if (entry == Entry::Fifo) {
          EXPECT_TRUE(fs::is_fifo(fs::symlink_status(backups[0])));
        } else {
          EXPECT_EQ(fs::read_symlink(backups[0]), entry == Entry::LinkOutside ? outside : nowhere);
        }
        EXPECT_EQ(testing_support::snapshot_tree(elsewhere.path()), outside_before);
        // The fresh file holds the one entry the write added.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        const std::string listing = project.call(store.list, store.list_args);
        EXPECT_EQ(entries_in(listing), 1u) << listing;
      }
    }
  }
}

// A corrupt file that cannot be set aside (here every backup name of this
// second is taken already, and a backup never replaces another) is the only
// copy of what it held: it is not replaced by a fresh record.
TEST(StoreRecovery, ACorruptStoreThatCannotBeSetAsideIsNotReplaced) {
  util::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  util::ScopedClock scoped_clock(clock);
  const std::string bytes = "{\"versions\": [{\"version_id\": \"a";
  for (const auto& store : stores()) {
    SCOPED_TRACE(store.name);
    ProjectClient project;
    project.write("a.md", "text");
    ASSERT_EQ(project.open(), "ok:null");
    auto write = store.ready(project);
    project.write(store.file, bytes);
    const std::string backup = store.file + ".corrupt.1700000000";
    project.write(backup, "older");
    for (int suffix = 1; suffix < 1000; ++suffix) project.write(backup + "." + std::to_string(suffix), "older");

    testing::internal::CaptureStderr();
    (void)write();
    testing::internal::GetCapturedStderr();
    // The bytes are still in the file, or in a backup made once a name was
    // free (a write that retries waits into the next second).
    bool kept = TempDir::read(project / store.file) == bytes;
    for (const auto& each : backups_of(project / store.file)) kept = kept || TempDir::read(each) == bytes;
    EXPECT_TRUE(kept);
    EXPECT_EQ(TempDir::read(project / backup), "older");
  }
}

// Several tuvek-invoke processes work on one project at once: each saves and
// snapshots a shared note and a note of its own, renames its own note back
// and forth (its history moving with it) and takes checkpoints. Every
// version and checkpoint any of them was told it made is in its index in
// the end, and no lock directory is left behind.
TEST(StoreRecovery, SeveralProgramsOnOneProjectLoseNoVersionAndNoCheckpoint) {
  constexpr int kPrograms = 4;
  constexpr int kRounds = 40;
  TempDir home;
  TempDir project;
  project.write("shared.md", "shared");
  for (int p = 0; p < kPrograms; ++p) project.write("own" + std::to_string(p) + ".md", "own");

  std::vector<testing_support::InvokeRun> runs(kPrograms);
  std::vector<std::thread> programs;
  for (int p = 0; p < kPrograms; ++p) {
    programs.emplace_back([&, p] {
      std::vector<testing_support::InvokeCall> calls;
      calls.push_back({"set_root_path", {{"path", project.path().string()}}});
      const std::string own = "own" + std::to_string(p);
      for (int round = 0; round < kRounds; ++round) {
        const std::string text = "program " + std::to_string(p) + " round " + std::to_string(round);
        const std::string from = own + (round % 2 ? "-renamed" : "") + ".md";
        const std::string to = own + (round % 2 ? "" : "-renamed") + ".md";
        calls.push_back({"write_file", {{"path", "shared.md"}, {"content", text}}});
        calls.push_back({"create_file_version", {{"filePath", "shared.md"}, {"trigger", "direct_edit"}}});
        calls.push_back({"write_file", {{"path", from}, {"content", text}}});
        calls.push_back({"create_file_version", {{"filePath", from}, {"trigger", "auto_interval"}}});
        calls.push_back({"rename_item", {{"oldPath", from}, {"newPath", to}}});
        calls.push_back({"create_checkpoint", {{"trigger", "manual"}}});
      }
      runs[p] = testing_support::run_invoke(calls, {{"HOME", home.path().string()}});
    });
  }
  for (auto& program : programs) program.join();

  std::map<std::string, std::set<std::string>> acknowledged;  // index file -> version ids
  std::set<std::string> checkpoints;
  for (int p = 0; p < kPrograms; ++p) {
    const auto& replies = runs[p].replies;
    ASSERT_EQ(replies.size(), 1u + 6u * kRounds) << runs[p].errors;
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t at = 1 + 6 * static_cast<std::size_t>(round);
      const std::string own = "own" + std::to_string(p) + (round % 2 ? "-renamed" : "") + ".md";
      for (std::size_t call : {at + 1, at + 3}) {
        EXPECT_TRUE(replies[call].starts_with("ok:")) << replies[call];
        if (auto id = field(replies[call], "version_id"); !id.empty()) {
          // An own note's history ends up under the name it has last.
          acknowledged[call == at + 1 ? "shared.md" : "own" + std::to_string(p) + ((kRounds % 2) ? "-renamed" : "") +
                                                        ".md"]
              .insert(id);
        }
      }
      EXPECT_EQ(replies[at + 4], "ok:null") << own;
      EXPECT_TRUE(replies[at + 5].starts_with("ok:")) << replies[at + 5];
      if (auto id = field(replies[at + 5], "id"); !id.empty()) checkpoints.insert(id);
    }
  }

  for (const auto& [file, ids] : acknowledged) {
    auto index = json::from_text<versions::types::FileVersionIndex>(
        TempDir::read(project / ".tuvek.nosync/versions" / file / "index.json"));
    ASSERT_TRUE(index) << file;
    std::set<std::string> held;
    for (const auto& version : index->versions) held.insert(version.version_id);
    for (const auto& id : ids) EXPECT_TRUE(held.contains(id)) << file << " lost " << id;
  }
  auto index = json::from_text<state::CheckpointIndex>(TempDir::read(project / ".tuvek.nosync/checkpoints/index.json"));
  ASSERT_TRUE(index);
  std::set<std::string> listed;
  for (const auto& entry : index->checkpoints) listed.insert(entry.id);
  EXPECT_EQ(checkpoints.size(), static_cast<std::size_t>(kPrograms * kRounds));
  for (const auto& id : checkpoints) EXPECT_TRUE(listed.contains(id)) << "lost checkpoint " << id;

  for (const auto& entry : fs::recursive_directory_iterator(project.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".lock")) << entry.path();
  }
}

}  // namespace
