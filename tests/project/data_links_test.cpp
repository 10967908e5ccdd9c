// A project folder made by someone else (cloned, downloaded, unzipped) may
// hold a link where the program keeps its data: the data folder itself, one
// of its folders or files, a lock directory, the staging folder. Whatever
// the program does with such a project, the place the link leads to stays
// exactly as it was, and each use of the linked store either works without
// it or fails with its own text.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "graph/upkeep.h"
#include "json/reader.h"
#include "semantic/embedder.h"
#include "semantic/semantic_support.h"
#include "support/path_swapper.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

constexpr std::string_view kLinkText = "Project data folder entry is a link, not used: ";

// Sets a link's own times, not those of what it leads to.
void age_link(const fs::path& link) {
  const timespec old_time{std::time(nullptr) - 3600, 0};
  const timespec times[2] = {old_time, old_time};
  ::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// An outside folder holding what the program would make in the place the
// link takes: a history folder named like a project file, the semantic
// store's earlier folders, an index, a checkpoint, an old temporary file.
void fill_bait(const fs::path& bait) {
  TempDir::write_file(bait / "Documents/index.json", R"({"versions":[]})");
  TempDir::write_file(bait / "Documents/letter.txt", "the user's letter");
  TempDir::write_file(bait / "chunks/a.txt", "chunk");
  TempDir::write_file(bait / "embeddings/a.bin", "1234");
  TempDir::write_file(bait / "index.json", R"({"entries":{"img/p.png":{"w":1}}})");
  TempDir::write_file(bait / "abc1234.json", "{}");
  TempDir::write_file(bait / "p/keep.txt", "keep");
  auto temp = TempDir::write_file(bait / "index.json.tmp.123.4", "temporary");
  testing_support::set_modification_time(temp, std::chrono::system_clock::now() - std::chrono::hours(1));
}

std::string proposal_moving(std::string_view from, std::string_view to) {
  return R"({"proposals": {"p": {"id": "p", "description": "Move", "timestamp": "2025-03-01T08:00:00Z", )"
         R"("status": "pending", "changes": [{"file_path": ")" +
         std::string(from) + R"(", "operation": "move", "new_path": ")" + std::string(to) +
         R"(", "description": "move"}]}}})";
}

// A text member of an "ok:" reply's object.
std::optional<std::string> field_of(const std::string& reply, std::string_view name) {
  if (!reply.starts_with("ok:")) return std::nullopt;
  auto parsed = json::parse(reply.substr(3));
  const json::Value* member = parsed ? parsed->find(name) : nullptr;
  if (!member || !member->is_string()) return std::nullopt;
  return member->as_string();
}

// Runs every kind of work on a project whose `entry` is a link to `bait`,
// in this process (the caller forks: the Trash must be the test's own).
// The replies, one per line.
std::string use_the_project(const fs::path& outside_home, const std::string& entry, bool entry_is_file) {
  ProjectClient project;
  auto provider = std::make_shared<semantic_test::FakeProvider>();
  semantic::embedder::ScopedEmbedder scoped(provider);
  semantic_test::install_model_files(project.home());
  project.write("Documents", "the project's Documents file");
  project.write("a.md", "# A\n\nSee [[b]] and [c](c.md).");
  project.write("b.md", "# B\n\nBack to [[a]].");
  project.write("c.md", "# C");
  project.write("d.md", "# D");
  project.write("img/p.png", "png");
  fs::create_directories(project / ".tuvek.nosync/semantic");
  fs::create_directories(project / ".tuvek_staging");

  const fs::path bait = outside_home / "bait";
  fill_bait(bait);
  const fs::path link = project / entry;
  fs::remove_all(link);
  fs::create_directories(link.parent_path());
  if (entry_is_file) {
    fs::create_symlink(bait / "index.json", link);
  } else {
    fs::create_directory_symlink(bait, link);
  }
  if (entry.ends_with(".lock")) age_link(link);

  std::string replies;
  auto call = [&](std::string name, json::Object args = {}) {
    std::string reply = project.call(name, std::move(args));
    replies += name + " " + reply + "\n";
    return reply;
  };
  call("set_root_path", {{"path", project.root().string()}});
  call("write_file", {{"path", "a.md"}, {"content", "# A\n\nSee [[b]] and [[d]]."}});
  std::string version = call("create_file_version", {{"filePath", "Documents"}, {"trigger", "direct_edit"}});
  call("create_file_version", {{"filePath", "a.md"}, {"trigger", "direct_edit"}});
  if (auto id = field_of(version, "version_id")) {
    call("create_named_version", {{"filePath", "Documents"}, {"versionId", *id}, {"name", "First"}});
  }
  std::string checkpoint = call("create_checkpoint", {{"trigger", "manual"}});
  call("rename_item", {{"oldPath", "Documents"}, {"newPath", "Papers"}});
  call("rename_item", {{"oldPath", "b.md"}, {"newPath", "sub/b.md"}});
  call("rename_item", {{"oldPath", "img/p.png"}, {"newPath", "img/q.png"}});
  call("delete_item", {{"path", "c.md"}});
  if (auto id = field_of(checkpoint, "id")) {
    call("restore_file_from_checkpoint", {{"checkpointId", *id}, {"filePath", "c.md"}});
    call("restore_to_checkpoint", {{"checkpointId", *id}});
    json::Array restored{json::Value("c.md")};
    call("log_restore_event", {{"checkpointId", *id}, {"filesRestored", json::Value(std::move(restored))}});
  }
  call("rebuild_graph_index");
  call("start_graph_rebuild");
  project.state().graph_upkeep->wait_for_rebuilds();
  call("rebuild_semantic_index");
  semantic_test::wait_idle(project.state());
  call("prune_versions_manual");
  call("prune_checkpoints_manual");
  call("prune_proposals_manual");
  project.write(".tuvek_proposals.json", proposal_moving("d.md", "moved/d.md"));
  call("accept_proposal", {{"id", "p"}});
  call("get_activity_feed");
  call("get_restore_events");
  call("clear_root_path");
  return replies;
}

struct Outcome {
  std::map<std::string, std::string> bait_before;
  std::map<std::string, std::string> bait_after;
  std::string replies;
  std::string said;  // standard error
};

Outcome run_case(const std::string& entry, bool entry_is_file) {
  TempDir base;
  const fs::path home = base / "home";
  const fs::path output = base / "replies.txt";
  const fs::path errors = base / "stderr.txt";
  fs::create_directories(home / ".local/share");
  Outcome outcome;
  // Made once for the snapshot before: the child makes its own the same way.
  fill_bait(base / "before");
  outcome.bait_before = testing_support::snapshot_tree(base / "before");
  auto child = testing_support::ChildProcess::fork([&] {
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDERR_FILENO);
    TempDir::write_file(output, use_the_project(home, entry, entry_is_file));
  });
  EXPECT_EQ(child.wait(), 0);
  outcome.bait_after = testing_support::snapshot_tree(home / "bait");
  outcome.replies = TempDir::read(output);
  outcome.said = TempDir::read(errors);
  return outcome;
}

// Lines of `text` that begin with `start`.
std::size_t lines_starting(std::string_view text, std::string_view start) {
  std::size_t count = text.starts_with(start) ? 1 : 0;
  for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    count += text.substr(at + 1).starts_with(start);
  }
  return count;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(DataFolderLinks, ALinkedStoreNeverLeadsTheProgramOutside) {
  // How the program meets the link, said once however many times the store
  // was asked for: a linked folder is reported and left; a linked record
  // file is set aside like a corrupt one (the link moved as it is); a linked
  // lock is only removed as a stale lock or replaced by a save.
  constexpr std::string_view kReported = kLinkText;
  constexpr std::string_view kSetAside = "Warning: Corrupt ";
  constexpr std::string_view kUnsaid = "";
  struct Case {
    std::string entry;
    bool is_file;
    std::string_view said;
  };
  const std::vector<Case> cases = {
      {".tuvek.nosync", false, kReported},
      {".tuvek.nosync/versions", false, kReported},
      {".tuvek.nosync/content", false, kReported},
      {".tuvek.nosync/semantic", false, kReported},
      {".tuvek.nosync/checkpoints", false, kReported},
      {".tuvek.nosync/graph_index.json", true, kSetAside},
      {".tuvek.nosync/graph_index.json.lock", false, kUnsaid},
      {".tuvek.nosync/semantic/index.json.lock", false, kUnsaid},
      {".tuvek.nosync/activity.json", true, kSetAside},
      {".tuvek.nosync/named_versions.json", true, kSetAside},
      {".tuvek.nosync/image_cache", false, kReported},
      {".tuvek.nosync/restore_events.json", true, kSetAside},
      {".tuvek_staging", false, kReported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Outcome outcome = run_case(c.entry, c.is_file);
    EXPECT_EQ(outcome.bait_after, outcome.bait_before) << outcome.replies;
    // Every call answered, with its result or its own failure text.
    EXPECT_EQ(count_of(outcome.replies, " ok:") + count_of(outcome.replies, " err:"), count_of(outcome.replies, "\n"))
        << outcome.replies;
    for (std::string_view start : {kReported, kSetAside}) {
      EXPECT_EQ(lines_starting(outcome.said, start), start == c.said ? 1u : 0u) << outcome.said;
    }
  }
}

}  // namespace

// One thread keeps exchanging a folder of the data with a link to an outside
// folder (both names always exist) while versions are made, a file with a
// history is renamed back and forth, checkpoints are taken and everything is
// pruned. Whatever the timing, the outside folder stays as it was.
TEST(DataFolderLinks, SwappingADataFolderForALinkNeverLeadsOutside) {
  for (const std::string folder : {"versions", "content", "checkpoints"}) {
    SCOPED_TRACE(folder);
    ProjectClient project;
    const fs::path bait = project.outside() / "bait";
    fill_bait(bait);
    const auto before = testing_support::snapshot_tree(bait);
    project.write("Documents", "the project's Documents file");
    ASSERT_EQ(project.open(), "ok:null");
    ASSERT_TRUE(project.call("create_file_version", {{"filePath", "Documents"}, {"trigger", "direct_edit"}})
                    .starts_with("ok:"));
    ASSERT_TRUE(project.call("create_checkpoint", {{"trigger", "manual"}}).starts_with("ok:"));
    fs::create_directory_symlink(bait, project / ".tuvek.nosync/swap");

    testing_support::PathSwapper swapper(project / ".tuvek.nosync" / folder, project / ".tuvek.nosync/swap");
    long successes = 0;
    std::string name = "Documents";
    const auto start = std::chrono::steady_clock::now();
    while (swapper.keep_racing(start, std::chrono::seconds(2), successes > 0)) {
      const std::string other = name == "Documents" ? "Papers" : "Documents";
      for (auto reply : {project.call("create_file_version", {{"filePath", name}, {"trigger", "direct_edit"}}),
                         project.call("rename_item", {{"oldPath", name}, {"newPath", other}}),
                         project.call("create_checkpoint", {{"trigger", "manual"}}),
                         project.call("prune_versions_manual"), project.call("prune_checkpoints_manual")}) {
        EXPECT_TRUE(reply.starts_with("ok:") || reply.starts_with("err:")) << reply;
        successes += reply.starts_with("ok:");
      }
      if (fs::exists(project / other)) name = other;
    }
    EXPECT_GT(swapper.stop(), 0);
    EXPECT_GT(successes, 0);
    EXPECT_EQ(testing_support::snapshot_tree(bait), before);
  }
}
