#include "commands/accept_proposal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accept_registry.h"
#include "commands/accept_changes.h"
#include "commands/project_client.h"
#include "json/codec.h"
#include "project/data_folder.h"
#include "state/app_state.h"
#include "state/proposals.h"
#include "state/reads.h"
#include "support/invoke.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trash_project.h"
#include "util/clock.h"
#include "versions/file_versions.h"
#include "versions/storage.h"
#include "versions/types.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;
using testing_support::TrashProject;

std::string json_text(std::string_view text) { return json::to_compact(std::string(text)); }

// One change in the file's form; `extra` holds its optional members.
std::string change(std::string_view operation, std::string_view path, std::string_view extra = "") {
  return "{\"file_path\": " + json_text(path) + ", \"operation\": \"" + std::string(operation) +
         "\", \"description\": \"" + std::string(operation) + " " + std::string(path) + "\"" +
         (extra.empty() ? "" : ", " + std::string(extra)) + "}";
}

std::string content(std::string_view text) { return "\"new_content\": " + json_text(text); }
std::string destination(std::string_view path) { return "\"new_path\": " + json_text(path); }

std::string proposals_file(std::string_view id, const std::vector<std::string>& changes,
                           std::string_view source = "") {
  std::string list;
  for (const auto& c : changes) list += (list.empty() ? "" : ", ") + c;
  return "{\"proposals\": {" + json_text(id) + ": {\"id\": " + json_text(id) +
         ", \"description\": \"The proposal\", \"timestamp\": \"2025-03-01T08:00:00Z\", \"status\": \"pending\", " +
         (source.empty() ? "" : "\"source\": " + std::string(source) + ", ") + "\"changes\": [" + list + "]}}}";
}

// The project's files, without the staging folder's own entry (it stays
// once made).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  auto tree = testing_support::snapshot_tree(root);
  tree.erase(".tuvek_staging");
  return tree;
}

std::string status_in(const fs::path& file, const std::string& id) {
  auto table = json::from_text<state::ProposalsState>(TempDir::read(file));
  if (!table) return table.error();
  auto found = table->proposals.find(id);
  if (found == table->proposals.end()) return "missing";
  return std::string(json::Codec<state::ProposalStatus>::name_of(found->second.status));
}

std::string random_bytes(std::size_t size) {
  std::mt19937 rng(11);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(rng());
  return bytes;
}

class AcceptTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(project.open(), "ok:null"); }
  fs::path root() const { return project.root(); }
  fs::path proposals() const { return root() / ".tuvek_proposals.json"; }
  std::string accept(std::string_view id) { return project.call("accept_proposal", {{"id", std::string(id)}}); }
  std::string at(std::string_view relative) const { return (root() / relative).string(); }
  // Accepts `id` while the history cannot take the texts it replaced: the
  // decision is made, and the texts wait with the accept's backups.
  void accept_with_texts_kept_for_later(std::string_view id) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(accept(id), "ok:null");
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("is kept with the accept's backups until its history can take it"), std::string::npos)
        << warnings;
    EXPECT_EQ(status_in(proposals(), std::string(id)), "accepted");
  }

  ProjectClient project;
};

// ---- the whole road, through the command surface, with the real Trash ----

TEST(AcceptThroughTheSurface, AppliesEveryChangeAndRecordsTheDecision) {
  TempDir base;
  TrashProject desk(base.path());
  base.write("my project é/e.md", "old e\n");
  base.write("my project é/d.md", "doomed\n");
  base.write("my project é/m.md", "moving\n");
  base.write("my project é/.tuvek_reads.json",
             "{\"d.md\": {\"read_at\": \"t\", \"content_hash\": \"h\", \"content\": \"doomed\\n\"},"
             " \"m.md\": {\"read_at\": \"t\", \"content_hash\": \"h\", \"content\": \"moving\\n\"}}");
  base.write("my project é/.tuvek_proposals.json",
             proposals_file("p", {change("create", "n.md", content("new n\n")), change("edit", "e.md", content("new e\n")),
                                  change("delete", "d.md"), change("move", "m.md", destination("sub/m.md"))}));

  auto run = testing_support::run_invoke(
      {{"set_root_path", {{"path", json::Value(desk.root().string())}}},
       {"accept_proposal", {{"id", json::Value("p")}}},
       {"accept_proposal", {{"id", json::Value("p")}}}},
      {{"HOME", desk.home().string()}, {"XDG_DATA_HOME", desk.data_home().string()}});
  ASSERT_EQ(run.replies.size(), 3u) << run.errors;
  EXPECT_EQ(run.replies[1], "ok:null") << run.errors;
  EXPECT_EQ(run.replies[2], "err:Proposal is not pending");

  EXPECT_EQ(TempDir::read(desk / "n.md"), "new n\n");
  EXPECT_EQ(TempDir::read(desk / "e.md"), "new e\n");
  EXPECT_FALSE(fs::exists(desk / "d.md"));
  EXPECT_EQ(TempDir::read(desk.trash() / "files/d.md"), "doomed\n");
  EXPECT_TRUE(fs::exists(desk.trash() / "info/d.md.trashinfo"));
  EXPECT_FALSE(fs::exists(desk / "m.md"));
  EXPECT_EQ(TempDir::read(desk / "sub/m.md"), "moving\n");
  EXPECT_TRUE(fs::is_directory(desk / ".tuvek_staging"));
  EXPECT_TRUE(fs::is_empty(desk / ".tuvek_staging"));
  EXPECT_EQ(status_in(desk / ".tuvek_proposals.json", "p"), "accepted");

  auto reads = json::from_text<state::ReadsTable>(TempDir::read(desk / ".tuvek_reads.json")).value();
  std::map<std::string, std::string> contents;
  for (const auto& [path, entry] : reads) contents[path] = entry.content;
  EXPECT_EQ(contents, (std::map<std::string, std::string>{
                          {"n.md", "new n\n"}, {"e.md", "new e\n"}, {"sub/m.md", "moving\n"}}));
}

// ---- the follow-ups, with a recorder in place of the version store ----

struct Recorder {
  std::vector<std::string> calls;
  int versions = 0;

  static std::string source_text(const versions::types::VersionSource& source) {
    return std::string(source.type == versions::types::VersionSource::Kind::Human ? "human" : "ai") + ":" +
           source.id + ":" + source.name;
  }

  commands::AcceptFollowUps follow_ups() {
    using Root = commands::AcceptFollowUps::Root;
    using Source = commands::AcceptFollowUps::Source;
    commands::AcceptFollowUps f;
    f.create_version = [this](Root, const std::string& path, const std::string& text, Source source,
                              const std::string& description, const std::string& id) -> util::Result<std::string> {
      calls.push_back("create_version " + path + " " + json_text(text) + " " + source_text(source) + " " +
                      json_text(description) + " " + id);
      return "v" + std::to_string(++versions);
    };
    f.create_proposal_version = [this](Root root, const std::string& path,
                                       const versions::storage::StreamedText& streamed, const std::string& after,
                                       Source source, const std::string& description,
                                       const std::string& id) -> util::Result<std::string> {
      // The text before is in the version store by the time it is named.
      auto before = versions::storage::load_content(root, streamed.hash);
      calls.push_back("create_proposal_version " + path + " " + json_text(before.value_or(before.error())) + " " +
                      json_text(after) + " " + source_text(source) + " " + json_text(description) + " " + id);
      return "v" + std::to_string(++versions);
    };
    f.log_version_created = [this](Root, const std::string& path, const std::string& version, Source source,
                                   const std::string& description) {
      calls.push_back("log_version_created " + path + " " + version + " " + source_text(source) + " " +
                      json_text(description));
    };
    f.migrate_file_version_history = [this](Root, const std::string& from, const std::string& to) {
      calls.push_back("migrate_file_version_history " + from + " " + to);
    };
    f.migrate_named_versions_for_file = [this](Root, const std::string& from, const std::string& to) {
      calls.push_back("migrate_named_versions_for_file " + from + " " + to);
    };
    f.migrate_activity_for_file = [this](Root, const std::string& from, const std::string& to) {
      calls.push_back("migrate_activity_for_file " + from + " " + to);
    };
    f.invalidate_cache_entry = [this](Root, const std::string& path) { calls.push_back("invalidate_cache_entry " + path); };
    f.log_proposal_accepted = [this](Root, const std::string& id, const std::string& description, Source source) {
      calls.push_back("log_proposal_accepted " + id + " " + json_text(description) + " " + source_text(source));
    };
    f.auto_prune_if_enabled = [this](Root, const versions::types::VersionPruningSettings& settings) {
      calls.push_back("auto_prune_if_enabled " + std::to_string(settings.max_versions_per_file));
    };
    return f;
  }
};

TEST(AcceptFollowUps, EachChangeIsFollowedUpInOrderForEverySourceWithAndWithoutSnapshots) {
  struct Case {
    std::string source_json;
    std::string source;
    bool snapshot;
  };
  const Case cases[] = {
      {"", "ai:claude:Claude", true},
      {"{\"type\": \"user\", \"identifier\": \"ana\"}", "human:ana:User", true},
      {"{\"type\": \"collaborator\", \"identifier\": \"kim\"}", "ai:kim:Collaborator", true},
      {"{\"type\": \"user\", \"identifier\": \"ana\"}", "human:ana:User", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + (c.snapshot ? " with snapshots" : " without snapshots"));
    TempDir base;
    TrashProject desk(base.path());
    base.write("home/.tuvek/preferences.json",
               std::string("{\"auto_versioning\": {\"snapshot_on_proposal\": ") + (c.snapshot ? "true" : "false") +
                   "}, \"version_pruning\": {\"enabled\": true, \"recent_hours\": 24, \"daily_retention_days\": 7, "
                   "\"weekly_retention_weeks\": 4, \"max_versions_per_file\": 9, \"max_total_size_mb\": 100}}");
    base.write("my project é/e.md", "old e\n");
    base.write("my project é/d.md", "doomed\n");
    base.write("my project é/m.md", "moving\n");
    base.write("my project é/bin.dat", "\xff\xfe binary");
    base.write("my project é/.tuvek_proposals.json",
               proposals_file("p",
                              {change("create", "n.md", content("new n\n")), change("edit", "e.md", content("new e\n")),
                               change("edit", "bin.dat", content("text now")), change("delete", "d.md"),
                               change("delete", "gone.md"), change("move", "m.md", destination("sub/m.md")),
                               change("move", "away.md", destination("b.md")), change("edit", "x.md"),
                               change("move", "y.md")},
                              c.source_json));
    std::string output = desk.in_child([&](state::AppState& state) {
      Recorder recorder;
      auto accepted = commands::accept_proposal_in(state, "p", recorder.follow_ups());
      std::string out = accepted ? "ok\n" : "err:" + accepted.error() + "\n";
      for (const auto& call : recorder.calls) out += call + "\n";
      return out;
    });

    const std::string& s = c.source;
    std::string expected = "ok\n";
    if (c.snapshot) {
      expected += "create_version n.md \"new n\\n\" " + s + " \"create n.md\" p\n";
      expected += "create_proposal_version e.md \"old e\\n\" \"new e\\n\" " + s + " \"edit e.md\" p\n";
      expected += "log_version_created e.md v2 " + s + " \"edit e.md\"\n";
      // bin.dat had no text before: no version.
      expected += "create_proposal_version d.md \"doomed\\n\" \"\" " + s + " \"delete d.md\" p\n";
    }
    expected += "invalidate_cache_entry d.md\n";
    expected += "invalidate_cache_entry gone.md\n";
    if (c.snapshot) {
      expected += "create_proposal_version m.md \"moving\\n\" \"\" " + s + " \"Moved to sub/m.md\" p\n";
      expected += "create_version sub/m.md \"moving\\n\" " + s + " \"Moved from m.md\" p\n";
    }
    expected += "migrate_file_version_history m.md sub/m.md\nmigrate_named_versions_for_file m.md sub/m.md\n"
                "migrate_activity_for_file m.md sub/m.md\n";
    // A move whose source is missing is not applied, but its records follow.
    expected += "migrate_file_version_history away.md b.md\nmigrate_named_versions_for_file away.md b.md\n"
                "migrate_activity_for_file away.md b.md\n";
    expected += "log_proposal_accepted p \"The proposal\" " + s + "\nauto_prune_if_enabled 9\n";
    EXPECT_EQ(output, expected);
    EXPECT_EQ(TempDir::read(desk / "bin.dat"), "text now");
  }
}

// ---- refusals before anything is written ----

TEST_F(AcceptTest, PathsThatLeaveOrNameTheProjectOrItsOwnFilesAreRefusedBeforeAnythingIsWritten) {
  project.write("keep.md", "keep");
  project.write("folder/inside.md", "inside");
  struct Case {
    std::string id;
    std::string change;
    std::string error;
  };
  const Case cases[] = {
      {"p", change("edit", "../x.md", content("x")), "Path escapes project root: ../x.md"},
      {"p", change("edit", "a/../b.md", content("x")), "Invalid path characters in proposal: a/../b.md"},
      {"p", change("edit", "notes..md", content("x")), "Invalid path characters in proposal: notes..md"},
      {"p", change("edit", "/etc/x", content("x")), "Absolute path not allowed in proposal: /etc/x"},
      {"p", change("edit", ".tuvek_reads.json", content("x")), "Cannot modify Tuvek system files via proposals"},
      {"p", change("edit", "./.tuvek_reads.json", content("x")), "Cannot modify Tuvek system files via proposals"},
      {"p", change("edit", "keep.md", content("x") + ", " + destination(".tuvek.nosync/x")),
       "Cannot move files to Tuvek system paths"},
      {"p", change("move", "keep.md", destination("../out.md")), "Move destination escapes project root: ../out.md"},
      {"p", change("move", "keep.md", destination("/tmp/out.md")), "Absolute path not allowed in move destination: /tmp/out.md"},
      {"../p", change("edit", "keep.md", content("x")), "Invalid proposal id: ../p"},
      {"", change("edit", "keep.md", content("x")), "Invalid proposal id: "},
      {"p", change("edit", "", content("x")), "Proposal path names the project folder: "},
      {"p", change("create", "./", content("x")), "Proposal path names the project folder: ./"},
      {"p", change("edit", "folder", content("x")), "Proposal changes must name files, not folders: folder"},
      {"p", change("move", "keep.md", destination("folder")), "Proposal changes must name files, not folders: folder"},
      // Its journal could keep a description this long for a version the
      // history cannot take yet: more than a journal may hold.
      {"p",
       "{\"file_path\": \"keep.md\", \"operation\": \"edit\", \"description\": \"" + std::string(17 << 20, 'd') +
           "\", \"new_content\": \"x\"}",
       "Proposal too large to accept: its journal would pass 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change.substr(0, 200) + " as " + c.id);
    // A good change first: refusing a later one must undo its staging too.
    project.write(".tuvek_proposals.json", proposals_file(c.id, {change("create", "ok.md", content("ok")), c.change}));
    auto before = tree_of(root());
    EXPECT_EQ(accept(c.id), "err:" + c.error);
    EXPECT_EQ(tree_of(root()), before);
    if (!c.id.empty()) EXPECT_FALSE(fs::exists(root() / ".tuvek_staging" / c.id));
  }

  // Names that only look like the program's own are the user's.
  project.write(".tuvek_proposals.json", proposals_file("p", {change("create", ".TUVEK_notes.md", content("a")),
                                                              change("create", "sub/.tuvek_x.md", content("b"))}));
  EXPECT_EQ(accept("p"), "ok:null");
  EXPECT_EQ(TempDir::read(root() / ".TUVEK_notes.md"), "a");
  EXPECT_EQ(TempDir::read(root() / "sub/.tuvek_x.md"), "b");
}

TEST_F(AcceptTest, TheStagingFolderMustBeARealFolderOfItsOwn) {
  // A staging folder linked out of the project, holding what looks like
  // this proposal's folder, is never written to nor cleaned up.
  project.write("../elsewhere/p/keep.txt", "keep");
  fs::create_directory_symlink(project.outside() / "elsewhere", root() / ".tuvek_staging");
  project.write(".tuvek_proposals.json", proposals_file("p", {change("create", "n.md", content("n"))}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(accept("p"), "err:Failed to create staging directory: Project data folder entry is a link, not used: " +
                             (root() / ".tuvek_staging").string());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(TempDir::read(project.outside() / "elsewhere/p/keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(root() / "n.md"));

  // A proposal folder that no journal stands for (left by an earlier build,
  // or by the other program) may hold the only copies of someone's files:
  // it is set aside whole, and the accept goes on beside it.
  fs::remove(root() / ".tuvek_staging");
  project.write(".tuvek_staging/p/.tuvek_backup/0", "the original");
  testing::internal::CaptureStderr();
  EXPECT_EQ(accept("p"), "ok:null");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Corrupt accept staging folder at " + (root() / ".tuvek_staging/p").string() +
                " (no accept journal stands for it). Backing up and starting fresh.\n");
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(root() / ".tuvek_staging")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].filename().string().starts_with("p.corrupt."));
  EXPECT_EQ(TempDir::read(aside[0] / ".tuvek_backup/0"), "the original");
  EXPECT_EQ(TempDir::read(root() / "n.md"), "n");
  EXPECT_EQ(status_in(proposals(), "p"), "accepted");
}

// Something that is no regular file where an accept's owner file goes (a
// crafted project, or another program) could never be held: it is set
// aside as it stands, never followed, and the accept, the reject or the
// set aside goes on.
TEST_F(AcceptTest, AnOwnerEntryThatIsNoRegularFileIsSetAsideAsItStands) {
  const fs::path staging = root() / ".tuvek_staging";
  const fs::path owner = staging / "p.owner";
  const fs::path outside = project.write("../owner-target", "not the program's");
  struct Case {
    std::string kind;
    std::function<void()> make;
    //! What the entry set aside is.
    fs::file_type type;
    std::string call;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { project.write(".tuvek_staging/p.owner/inside", "x"); }, fs::file_type::directory,
       "accept_proposal", "ok:null"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(owner.c_str(), 0600), 0); }, fs::file_type::fifo, "accept_proposal",
       "ok:null"},
      {"a link", [&] { fs::create_symlink(outside, owner); }, fs::file_type::symlink, "accept_proposal", "ok:null"},
      {"a FIFO met by a reject", [&] { ASSERT_EQ(::mkfifo(owner.c_str(), 0600), 0); }, fs::file_type::fifo,
       "reject_proposal", "ok:null"},
      {"a folder met by a set aside", [&] { fs::create_directories(owner); }, fs::file_type::directory,
       "set_aside_interrupted_accept", R"(ok:{"changed_files":[],"created_files":[],"not_kept":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + ", " + c.call);
    fs::remove_all(staging);
    fs::create_directories(staging);
    project.write("n.md", "before\n");
    project.write(".tuvek_proposals.json", proposals_file("p", {change("edit", "n.md", content("after\n"))}));
    c.make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(project.call(c.call, {{"id", "p"}}), c.reply);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("Warning: Corrupt accept owner file at " + owner.string() + " (it is no regular file)"),
              std::string::npos)
        << warnings;
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(staging)) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("p.owner.corrupt.")) << aside[0];
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.type);
    if (c.type == fs::file_type::symlink) {
      EXPECT_EQ(fs::read_symlink(aside[0]), outside);
    }
    if (c.kind == "a folder") {
      EXPECT_EQ(TempDir::read(aside[0] / "inside"), "x");
    }
    EXPECT_EQ(TempDir::read(outside), "not the program's");
    EXPECT_EQ(TempDir::read(root() / "n.md"), c.call == "accept_proposal" ? "after\n" : "before\n");
    EXPECT_EQ(status_in(proposals(), "p"),
              c.call == "accept_proposal" ? "accepted" : c.call == "reject_proposal" ? "rejected" : "pending");
  }
}

// Processes that meet such an entry at the same moment: one sets it aside,
// and exactly one of them owns the accept.
TEST(AcceptOwner, ProcessesRacingOnAnOwnerEntryThatIsNoRegularFileNeverBothOwnIt) {
  TempDir base;
  const fs::path root = base / "project";
  const fs::path staging = root / ".tuvek_staging";
  fs::create_directories(staging);
  constexpr int kProcesses = 6;
  constexpr int kRounds = 15;
  testing::internal::CaptureStderr();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(::mkfifo((staging / "p.owner").c_str(), 0600), 0);
    // All start at once (their "go" ends together); each says what it got
    // ('o' owner, 'n' none, 'e' an error) and holds it until "done" ends.
    int go[2], told[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<testing_support::ChildProcess> children;
    for (int i = 0; i < kProcesses; ++i) {
      children.push_back(testing_support::ChildProcess::fork([&] {
        ::close(go[1]);
        ::close(done[1]);
        char byte = 0;
        (void)::read(go[0], &byte, 1);
        auto area = project::DataFolder::project_root(root)->folder(project::STAGING_DIR_NAME, project::Create::no);
        std::optional<commands::accept::Owner> held;
        char got = 'e';
        if (auto owner = commands::accept::Owner::take(*area, "p")) {
          got = *owner ? 'o' : 'n';
          held = std::move(*owner);
        }
        (void)::write(told[1], &got, 1);
        (void)::read(done[0], &byte, 1);
      }));
    }
    for (int fd : {go[0], told[1], done[0]}) ::close(fd);
    ::close(go[1]);
    std::string got;
    for (char byte = 0; got.size() < kProcesses && ::read(told[0], &byte, 1) == 1;) got.push_back(byte);
    ::close(done[1]);
    ::close(told[0]);
    for (auto& child : children) EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(std::ranges::count(got, 'o'), 1) << got;
    EXPECT_EQ(std::ranges::count(got, 'n'), kProcesses - 1) << got;
    int fifos = 0;
    for (const auto& entry : fs::directory_iterator(staging)) {
      if (entry.path().filename().string().starts_with("p.owner.corrupt.")) {
        EXPECT_EQ(fs::symlink_status(entry.path()).type(), fs::file_type::fifo);
        ++fifos;
      }
    }
    EXPECT_EQ(fifos, round + 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "p.owner")));
  }
  testing::internal::GetCapturedStderr();
}

// ---- all or nothing ----

TEST_F(AcceptTest, AFailureLeavesEveryFileAsItWasAndTheProposalPending) {
  project.write("a.md", "a before");
  project.write("c.md", "c before");
  project.write("blocker.md", "a file, not a folder");
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("edit", "a.md", content("a after")), change("create", "b.md", content("b")),
                                     change("edit", "c.md", content("c first")),
                                     change("edit", "c.md", content("c second")),
                                     change("create", "blocker.md/x.md", content("x"))}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(accept("p"), "err:Proposal failed: Failed to create directory for " + at("blocker.md/x.md") +
                             ": Not a directory (os error 20). All changes have been rolled back.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Proposal p failed after 4 operations, rolling back...\n");
  EXPECT_EQ(TempDir::read(root() / "a.md"), "a before");
  EXPECT_EQ(TempDir::read(root() / "c.md"), "c before");
  EXPECT_FALSE(fs::exists(root() / "b.md"));
  EXPECT_EQ(status_in(proposals(), "p"), "pending");
  EXPECT_FALSE(fs::exists(root() / ".tuvek.nosync/versions"));
  EXPECT_FALSE(fs::exists(root() / ".tuvek_reads.json"));
  EXPECT_TRUE(fs::is_empty(root() / ".tuvek_staging"));
}

TEST_F(AcceptTest, RollbackPutsBackEveryByteOfFilesThatAreNotText) {
  const std::string image = random_bytes(4'000);
  const std::string latin1 = "caf\xe9 cr\xe8me\n";
  project.write("img.bin", image);
  project.write("a.md", "a");
  project.write("blocker.md", "a file, not a folder");
  project.write("old.txt", latin1);
  project.write("../outside/x.md", "outside");
  fs::create_directory_symlink(project.outside() / "outside", root() / "linked");
  fs::permissions(root() / "old.txt", fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    std::string name;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"a binary file moved away", {change("move", "img.bin", destination("pics/img.bin"))}},
      {"a file that is not UTF-8 replaced by a move", {change("move", "a.md", destination("old.txt"))}},
      {"a file that is not UTF-8 replaced by an edit", {change("edit", "old.txt", content("utf-8 now"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changes = c.changes;
    // A create whose folder is a file fails, after everything else was
    // applied.
    changes.push_back(change("create", "z.md", content("x")));
    changes.push_back(change("create", "blocker.md/z.md", content("y")));
    project.write(".tuvek_proposals.json", proposals_file("p", changes));
    fs::remove_all(root() / "pics");
    auto before = tree_of(root());
    testing::internal::CaptureStderr();
    EXPECT_EQ(accept("p"), "err:Proposal failed: Failed to create directory for " + at("blocker.md/z.md") +
                               ": Not a directory (os error 20). All changes have been rolled back.");
    testing::internal::GetCapturedStderr();
    auto after = tree_of(root());
    after.erase("pics");  // a folder made for a move may stay
    EXPECT_TRUE(after == before);
    EXPECT_EQ(TempDir::read(root() / "img.bin"), image);
    EXPECT_EQ(TempDir::read(root() / "old.txt"), latin1);
    EXPECT_EQ(fs::status(root() / "old.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }

  // A link among the folders of a path is refused while planning, before
  // anything is written: it cannot be told apart from a folder swapped for
  // one, behind which a file may stand that a later rollback would miss.
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("edit", "old.txt", content("x")),
                                     change("create", "linked/new.md", content("x"))}));
  auto before = tree_of(root());
  EXPECT_EQ(accept("p"), "err:Security: symlink detected in parent of " + at("linked/new.md"));
  EXPECT_TRUE(tree_of(root()) == before);
  EXPECT_EQ(TempDir::read(project.outside() / "outside/x.md"), "outside");
  EXPECT_FALSE(fs::exists(project.outside() / "outside/new.md"));
}

TEST(AcceptLinks, NeitherALinkNorWhatItLeadsToIsDeleted) {
  TempDir base;
  TrashProject desk(base.path());
  base.write("my project é/real.md", "real");
  fs::create_symlink("real.md", desk / "link.md");
  base.write("my project é/.tuvek_proposals.json", proposals_file("p", {change("delete", "link.md")}));
  std::string output = desk.in_child([&](state::AppState& state) {
    auto accepted = commands::accept_proposal(state, "p");
    return accepted ? std::string("ok") : accepted.error();
  });
  EXPECT_EQ(output, "Proposal failed: Security: symlink detected at delete target " + (desk / "link.md").string() +
                        ". All changes have been rolled back.");
  EXPECT_EQ(TempDir::read(desk / "real.md"), "real");
  EXPECT_EQ(fs::read_symlink(desk / "link.md"), "real.md");
  EXPECT_FALSE(fs::exists(desk.trash()));
}

// ---- the replaced text reaches the history ----

// A file's history as the History panel reads it: each version's
// description, with the text before it for a proposal snapshot.
std::vector<std::string> history_of(ProjectClient& project, const std::string& path) {
  std::vector<std::string> out;
  auto reply = project.call("get_file_versions", {{"filePath", path}});
  auto versions = json::from_text<std::vector<versions::types::FileVersion>>(reply.substr(3));
  if (!reply.starts_with("ok:") || !versions) return {reply};
  for (const auto& version : *versions) {
    std::string line = version.description.value_or("");
    if (version.before_content_hash) {
      auto before = json::from_text<std::optional<std::string>>(
          project.call("get_version_before_content", {{"filePath", path}, {"versionId", version.version_id}}).substr(3));
      line += " (before: " + (before && *before ? **before : std::string("?")) + ")";
    }
    out.push_back(line);
  }
  return out;
}

TEST_F(AcceptTest, ALongJapanesePathHasAHistoryThatKeepsTheTextAProposalReplaced) {
  // Each character is nine bytes percent-encoded: far past one folder name.
  std::string path = "ノート/";
  for (int i = 0; i < 6; ++i) path += "長い題名の";
  path += ".md";
  project.write(path, "the first draft");
  EXPECT_TRUE(project.call("create_file_version", {{"filePath", path}, {"trigger", "direct_edit"},
                                                   {"description", "by hand"}})
                  .starts_with("ok:"));
  // Its history is found again by the path its index names.
  EXPECT_EQ(project.call("get_files_needing_versioning"), "ok:[]");

  project.write(".tuvek_proposals.json", proposals_file("p", {change("edit", path, content("the revision"))}));
  EXPECT_EQ(accept("p"), "ok:null");
  EXPECT_EQ(history_of(project, path),
            (std::vector<std::string>{"edit " + path + " (before: the first draft)", "by hand"}));
  EXPECT_EQ(project.call("get_files_needing_versioning"), "ok:[]");
}

TEST_F(AcceptTest, ATextTheHistoryCannotTakeDuringTheAcceptReachesItOnTheNextOpen) {
  project.write("e.md", "the edited note's only copy");
  project.write("d.md", "the deleted note's only copy");
  project.write("m.md", "the moved note's text");
  // A plain file where each history folder goes.
  for (const char* folder : {"e.md", "d.md", "m.md"}) project.write(std::string(".tuvek.nosync/versions/") + folder, "");
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("edit", "e.md", content("new e")), change("delete", "d.md"),
                                     change("move", "m.md", destination("moved/m.md"))}));
  accept_with_texts_kept_for_later("p");
  EXPECT_EQ(TempDir::read(root() / "e.md"), "new e");
  EXPECT_TRUE(fs::exists(root() / ".tuvek_staging/p.journal.json"));

  // Still blocked: the next open leaves the texts where they are.
  testing::internal::CaptureStderr();
  EXPECT_EQ(project.open(), "ok:null");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(root() / ".tuvek_staging/p.journal.json"));

  for (const char* folder : {"e.md", "d.md", "m.md"}) fs::remove(root() / ".tuvek.nosync/versions" / folder);
  EXPECT_EQ(project.open(), "ok:null");
  EXPECT_EQ(history_of(project, "e.md"), std::vector<std::string>{"edit e.md (before: the edited note's only copy)"});
  EXPECT_EQ(history_of(project, "d.md"), std::vector<std::string>{"delete d.md (before: the deleted note's only copy)"});
  EXPECT_EQ(history_of(project, "moved/m.md"),
            (std::vector<std::string>{"Moved from m.md", "Moved to moved/m.md (before: the moved note's text)"}));
  EXPECT_FALSE(fs::exists(root() / ".tuvek_staging/p.journal.json"));
  EXPECT_FALSE(fs::exists(root() / ".tuvek_staging/p"));
}

// Another writer holds the history's index, alive, through the whole
// accept: the accept waits its while for the lock, never takes it, and keeps
// the replaced text until an open finds the history free.
TEST_F(AcceptTest, ATextWhoseHistoryAnotherWriterHoldsReachesItOnceTheLockIsFree) {
  project.write("e.md", "the edited note's only copy");
  project.write(".tuvek_proposals.json", proposals_file("p", {change("edit", "e.md", content("new e"))}));
  util::FakeClock clock;
  util::ScopedClock in_force(clock);
  // Dated a little ahead of now, so the lock stays fresh through every wait.
  const fs::path lock = root() / ".tuvek.nosync/versions/e.md/index.json.lock";
  fs::create_directories(lock);
  testing_support::set_modification_time(lock, clock.wall_now() + std::chrono::seconds(14));
  accept_with_texts_kept_for_later("p");
  EXPECT_EQ(TempDir::read(root() / "e.md"), "new e");
  EXPECT_TRUE(fs::is_directory(lock));
  EXPECT_TRUE(fs::exists(root() / ".tuvek_staging/p.journal.json"));

  fs::remove(lock);
  EXPECT_EQ(project.open(), "ok:null");
  EXPECT_EQ(history_of(project, "e.md"), std::vector<std::string>{"edit e.md (before: the edited note's only copy)"});
  EXPECT_FALSE(fs::exists(root() / ".tuvek_staging/p.journal.json"));
}

// An accept whose changes are applied but whose decision the proposals
// file cannot take yet (the other program holds its lock throughout, or the
// project folder cannot be written) keeps its journal and backups through
// every open that cannot record it either: an accept of the proposal then
// answers that it waits, and nothing backs up over the texts it replaced.
// The open that can record it does, with the "before" version.
TEST_F(AcceptTest, AnAcceptWhoseDecisionCannotBeRecordedWaitsWithItsBackupsUntilAnOpenRecordsIt) {
  util::FakeClock clock;
  util::ScopedClock in_force(clock);
  const fs::path lock = root() / ".tuvek_proposals.json.lock";
  struct Way {
    std::string name;
    std::function<void()> block;
    std::function<void()> unblock;
    bool needs_permissions;
  };
  const std::vector<Way> ways = {
      // Dated a little ahead of now before each step, so it stays fresh
      // through every wait of that step.
      {"the other program holds the proposals file's lock",
       [&] {
         fs::create_directories(lock);
         testing_support::set_modification_time(lock, clock.wall_now() + std::chrono::seconds(14));
       },
       [&] { fs::remove(lock); }, false},
      {"the project folder is read-only",
       [&] { fs::permissions(root(), fs::perms::owner_write, fs::perm_options::remove); },
       [&] { fs::permissions(root(), fs::perms::owner_write, fs::perm_options::add); }, true},
  };
  const fs::path staging = root() / ".tuvek_staging";
  const fs::path journal = staging / "p.journal.json";
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    if (way.needs_permissions && ::geteuid() == 0) {
      std::printf("skipped \"%s\": no permission stops root\n", way.name.c_str());
      continue;
    }
    // What the accept writes lies in folders of the project (those of the
    // program's own data made beforehand), never in the root itself.
    for (const auto& folder : {staging, root() / ".tuvek.nosync"}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    project.write("notes/e.md", "the only copy of the first draft");
    project.write(".tuvek_proposals.json", proposals_file("p", {change("edit", "notes/e.md", content("new e"))}));
    way.block();
    EXPECT_EQ(accept("p").substr(0, 4), "err:");
    EXPECT_EQ(TempDir::read(root() / "notes/e.md"), "new e");
    const std::string journaled = TempDir::read(journal);
    ASSERT_NE(journaled.find("\"applied\""), std::string::npos) << journaled;

    way.block();
    EXPECT_EQ(project.open(), "ok:null");
    way.block();
    EXPECT_EQ(accept("p"), "err:" + std::string(commands::accept::KEPT_TEXT));
    // Nor can it be rejected: finishing the accept later would turn the
    // rejection into an accept.
    EXPECT_EQ(project.call("reject_proposal", {{"id", std::string("p")}}),
              "err:" + std::string(commands::accept::KEPT_TEXT));
    EXPECT_EQ(TempDir::read(journal), journaled);
    EXPECT_EQ(TempDir::read(staging / "p/.tuvek_backup/0"), "the only copy of the first draft");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(staging)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"p", "p.journal.json"})) << "nothing set aside, nothing new";
    EXPECT_EQ(status_in(proposals(), "p"), "pending");

    way.unblock();
    EXPECT_EQ(project.open(), "ok:null");
    EXPECT_EQ(status_in(proposals(), "p"), "accepted");
    EXPECT_EQ(history_of(project, "notes/e.md"),
              std::vector<std::string>{"edit notes/e.md (before: the only copy of the first draft)"});
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(staging / "p"));
  }
}

// A prune beside the accept may take a replaced text that an old version
// once held, having found it old and named by none, just as the accept's
// snapshot comes to name it: the snapshot streams it in again from the
// accept's backup.
TEST_F(AcceptTest, ASnapshotKeepsTheTextItReplacedWhenAPruneTakesItMeanwhile) {
  // Past the few mebibytes read at once: streamed, never held whole.
  const std::string large = std::string(std::size_t{5} << 20, 'x') + "\n";
  project.write("e.md", large);
  const std::string hash = versions::storage::compute_content_hash(large);
  const fs::path stored = versions::storage::content_file_path(root(), hash);
  ASSERT_TRUE(versions::storage::store_content(root(), hash, large));
  testing_support::set_modification_time(stored, std::chrono::system_clock::now() - std::chrono::minutes(2));
  project.write(".tuvek_proposals.json", proposals_file("p", {change("edit", "e.md", content("new e"))}));
  std::atomic<int> taken{0};
  versions::file_versions::ScopedAfterHistoryWrite prune([&] { taken += fs::remove(stored) ? 1 : 0; });
  EXPECT_EQ(accept("p"), "ok:null");
  EXPECT_EQ(taken, 1);
  auto history = versions::file_versions::load_file_version_index(root(), "e.md");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->versions.size(), 1u);
  EXPECT_EQ(history->versions[0].before_content_hash, hash);
  auto before = versions::storage::load_content(root(), hash);
  ASSERT_TRUE(before) << before.error();
  EXPECT_TRUE(*before == large);
}

TEST_F(AcceptTest, SkippedChangesTouchNoFileButTheirRecordsStillFollow) {
  project.write(".tuvek_reads.json",
                "{\"gone.md\": {\"read_at\": \"t\", \"content_hash\": \"h\", \"content\": \"x\"}}");
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("delete", "gone.md"), change("create", "empty.md")}));
  auto before = tree_of(root());
  EXPECT_EQ(accept("p"), "ok:null");
  auto after = tree_of(root());
  EXPECT_EQ(after[".tuvek_reads.json"], "{}");
  for (auto* changed : {".tuvek_reads.json", ".tuvek_proposals.json", ".tuvek.nosync", ".tuvek.nosync/activity.json"}) {
    before.erase(changed);
    after.erase(changed);
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(status_in(proposals(), "p"), "accepted");

  project.write(".tuvek_proposals.json", proposals_file("none", {}));
  EXPECT_EQ(accept("none"), "ok:null");
  EXPECT_EQ(accept("none"), "err:Proposal is not pending");
  EXPECT_EQ(accept("nope"), "err:Proposal not found");
}

// An accept cut short on another computer and set aside there leaves some
// of its changes applied. Those are neither out of date nor applied again,
// while a file the user changed is still out of date.
TEST_F(AcceptTest, ChangesTheFilesAlreadyShowDoneAreNeitherStaleNorAppliedAgain) {
  project.write("done.md", "new one\n");
  project.write("done-crlf.md", "new two\r\n");
  project.write("todo.md", "old three\n");
  project.write("user.md", "the user's own words\n");
  project.write("moved/there.md", "old five\n");
  auto based_on = [](std::string_view text) { return "\"old_content\": " + json_text(text); };
  auto edit = [&](std::string_view path, std::string_view before, std::string_view after) {
    return change("edit", path, content(after) + ", " + based_on(before));
  };
  project.write(".tuvek_proposals.json",
                proposals_file("p", {edit("done.md", "old one\n", "new one\n"),
                                     edit("done-crlf.md", "old two\n", "new two\n"),
                                     edit("todo.md", "old three\n", "new three\n"),
                                     edit("user.md", "old four\n", "new four\n"),
                                     change("delete", "deleted.md", based_on("old gone\n")),
                                     change("move", "here.md", destination("moved/there.md") + ", " + based_on("old five\n"))}));
  EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), R"(ok:{"is_stale":true,"stale_files":["user.md"]})");

  project.write("user.md", "old four\n");
  EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), R"(ok:{"is_stale":false,"stale_files":[]})");
  struct stat done_before{};
  ASSERT_EQ(::stat(at("done.md").c_str(), &done_before), 0);
  // The move done already is not made again.
  EXPECT_EQ(accept("p"), R"(ok:{"moves_not_made":[5]})");
  EXPECT_EQ(status_in(proposals(), "p"), "accepted");
  struct stat done_after{};
  ASSERT_EQ(::stat(at("done.md").c_str(), &done_after), 0);
  EXPECT_EQ(done_after.st_ino, done_before.st_ino) << "done.md was written again";
  EXPECT_EQ(TempDir::read(root() / "done-crlf.md"), "new two\r\n");
  EXPECT_EQ(TempDir::read(root() / "todo.md"), "new three\n");
  EXPECT_EQ(TempDir::read(root() / "user.md"), "new four\n");
  EXPECT_FALSE(fs::exists(root() / "deleted.md"));
  EXPECT_FALSE(fs::exists(root() / "here.md"));
  EXPECT_EQ(TempDir::read(root() / "moved/there.md"), "old five\n");
  // Only the edits applied now have a text they replaced in their history.
  auto versions_of = [&](const std::string& path) {
    auto reply = project.call("get_file_versions", {{"filePath", path}});
    auto list = json::from_text<std::vector<versions::types::FileVersion>>(reply.substr(3));
    return list ? list->size() : 99;
  };
  for (const auto* path : {"done.md", "done-crlf.md"}) EXPECT_EQ(versions_of(path), 0u) << path;
  for (const auto* path : {"todo.md", "user.md"}) EXPECT_EQ(versions_of(path), 1u) << path;
}

// ---- a proposal in its own order ----

std::string based_on(std::string_view text) { return "\"old_content\": " + json_text(text); }

// Each change is judged and applied against what the earlier changes of the
// proposal leave at its paths: the stale check and the accept agree, and a
// proposal that fails part way leaves nothing of itself behind.
TEST_F(AcceptTest, AProposalIsJudgedAndAppliedInItsOwnOrder) {
  const std::string same_text =
      " start from the same text, so accepting both would lose the first change. Ask Claude to suggest them again as "
      "one.";
  // A create whose folder is a file: it fails in the application, after
  // the changes before it are in place.
  const std::string failing = change("create", "blocker.md/x.md", content("never"));
  const std::string rolled_back = "All changes have been rolled back.";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> changes;
    std::string stale;
    std::string reply;
    //! The files afterwards (the staging folder and the data files aside).
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"chained edits",
       {{"a.md", "O"}},
       {change("edit", "a.md", content("E") + ", " + based_on("O")), change("edit", "a.md", content("F") + ", " + based_on("E"))},
       "[]", "ok:null", {{"a.md", "F"}}},
      {"two edits on one text",
       {{"a.md", "O"}},
       {change("edit", "a.md", content("E") + ", " + based_on("O")), change("edit", "./a.md", content("F") + ", " + based_on("O"))},
       "[]", "err:Two changes of ./a.md" + same_text, {{"a.md", "O"}}},
      {"create then edit",
       {},
       {change("create", "n.md", content("N")), change("edit", "n.md", content("M") + ", " + based_on("N"))},
       "[]", "ok:null", {{"n.md", "M"}}},
      {"create then move",
       {},
       {change("create", "n.md", content("N")), change("move", "n.md", destination("m.md"))},
       "[]", "ok:null", {{"m.md", "N"}}},
      {"move then move",
       {{"a.md", "A"}},
       {change("move", "a.md", destination("b.md") + ", " + based_on("A")),
        change("move", "b.md", destination("c.md") + ", " + based_on("A"))},
       "[]", "ok:null", {{"c.md", "A"}}},
      {"a text restored",
       {{"a.md", "A"}},
       {change("edit", "a.md", content("B") + ", " + based_on("A")), change("edit", "a.md", content("A") + ", " + based_on("B"))},
       "[]", "ok:null", {{"a.md", "A"}}},
      {"an edit after two moves onto its path",
       {{"a.md", "A"}, {"b.md", "B"}},
       {change("move", "b.md", destination("c.md")), change("move", "a.md", destination("b.md")),
        change("edit", "b.md", content("A2") + ", " + based_on("A"))},
       "[]", "ok:null", {{"b.md", "A2"}, {"c.md", "B"}}},
      {"two stale edits on different texts",
       {{"a.md", "now"}},
       {change("edit", "a.md", content("E") + ", " + based_on("O1")), change("edit", "a.md", content("F") + ", " + based_on("O2"))},
       R"(["a.md","a.md"])", "ok:null", {{"a.md", "F"}}},
      {"a delete after a move onto its path",
       {{"a.md", "A"}, {"b.md", "B"}},
       {change("move", "b.md", destination("a.md") + ", " + based_on("B")), change("delete", "a.md", based_on("A"))},
       R"(["a.md"])", "ok:null", {}},
      {"an edit done by hand, then a move based on the text before it",
       {{"a.md", "E"}},
       {change("edit", "a.md", content("E") + ", " + based_on("O")), change("move", "a.md", destination("b.md") + ", " + based_on("O"))},
       "[]", "ok:null", {{"b.md", "E"}}},
      {"create, edit, then a failure",
       {{"blocker.md", "x"}},
       {change("create", "n.md", content("N")), change("edit", "n.md", content("M")), failing},
       "[]", "rolled back", {{"blocker.md", "x"}}},
      {"edit, move, then a failure",
       {{"a.md", "O"}, {"blocker.md", "x"}},
       {change("edit", "a.md", content("E") + ", " + based_on("O")), change("move", "a.md", destination("n.md") + ", " + based_on("E")),
        failing},
       "[]", "rolled back", {{"a.md", "O"}, {"blocker.md", "x"}}},
      {"create, move, then a failure",
       {{"blocker.md", "x"}},
       {change("create", "n.md", content("N")), change("move", "n.md", destination("m/n.md")), failing},
       "[]", "rolled back", {{"blocker.md", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
    for (const auto& [path, text] : c.files) project.write(path, text);
    project.write(".tuvek_proposals.json", proposals_file("p", c.changes));
    EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}),
              "ok:{\"is_stale\":" + std::string(c.stale == "[]" ? "false" : "true") + ",\"stale_files\":" + c.stale + "}");
    testing::internal::CaptureStderr();
    const std::string reply = accept("p");
    testing::internal::GetCapturedStderr();
    if (c.reply == "rolled back") {
      EXPECT_TRUE(reply.starts_with("err:Proposal failed: ") && reply.ends_with(rolled_back)) << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(status_in(proposals(), "p"), c.reply == "ok:null" ? "accepted" : "pending");
    std::map<std::string, std::string> after;
    for (const auto& [path, held] : tree_of(root())) {
      if (!path.starts_with(".tuvek")) after.emplace(path, held);
    }
    // Folders a move made stay, as a plain move leaves them.
    std::erase_if(after, [](const auto& entry) { return entry.second == "<dir>"; });
    EXPECT_EQ(after, c.after);
  }
}

// An edit, then a move of the edited file: the moved file, its read record
// and its history hold the edited text, whichever text the move was based
// on; created, then moved twice, a note's history is where it ends.
TEST_F(AcceptTest, WhatAnEarlierChangeLeftIsWhatALaterOneRecords) {
  for (const char* moved_on : {"E\n", "O\n"}) {
    SCOPED_TRACE(moved_on);
    for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
    project.write("z.md", "O\n");
    project.write(".tuvek_proposals.json",
                  proposals_file("p", {change("edit", "z.md", content("E\n") + ", " + based_on("O\n")),
                                       change("move", "z.md", destination("done/z.md") + ", " + based_on(moved_on))}));
    EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), R"(ok:{"is_stale":false,"stale_files":[]})");
    EXPECT_EQ(accept("p"), "ok:null");
    EXPECT_EQ(TempDir::read(root() / "done/z.md"), "E\n");
    auto reads = json::from_text<state::ReadsTable>(TempDir::read(root() / ".tuvek_reads.json")).value();
    ASSERT_TRUE(reads.contains("done/z.md"));
    EXPECT_EQ(reads.at("done/z.md").content, "E\n");
    EXPECT_FALSE(reads.contains("z.md"));
    EXPECT_EQ(history_of(project, "done/z.md"),
              (std::vector<std::string>{"Moved from z.md", "Moved to done/z.md (before: E\n)", "edit z.md (before: O\n)"}));
  }

  for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("create", "n.md", content("N\n")), change("move", "n.md", destination("m.md")),
                                     change("move", "m.md", destination("k.md"))}));
  EXPECT_EQ(accept("p"), "ok:null");
  EXPECT_EQ(TempDir::read(root() / "k.md"), "N\n");
  EXPECT_FALSE(fs::exists(root() / "n.md"));
  EXPECT_FALSE(fs::exists(root() / "m.md"));
  EXPECT_EQ(history_of(project, "k.md"),
            (std::vector<std::string>{"Moved from m.md", "Moved to k.md (before: N\n)", "Moved from n.md",
                                      "Moved to m.md (before: N\n)", "create n.md"}));
  EXPECT_EQ(history_of(project, "n.md"), std::vector<std::string>{});
}

// An edit of line ends only is a change like any other: written, with its
// version, whether or not it says what it was based on.
TEST_F(AcceptTest, AnEditOfLineEndsOnlyIsWritten) {
  struct Case {
    std::string before;
    std::string after;
    bool based;
  };
  const Case cases[] = {{"one\r\ntwo\r\n", "one\ntwo\n", true},
                        {"one\ntwo\n", "one\r\ntwo\r\n", true},
                        {"one\r\ntwo\r\n", "one\ntwo\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after + (c.based ? " based" : ""));
    for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
    project.write("a.md", c.before);
    project.write(".tuvek_proposals.json",
                  proposals_file("p", {change("edit", "a.md", content(c.after) + (c.based ? ", " + based_on(c.before) : ""))}));
    EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), R"(ok:{"is_stale":false,"stale_files":[]})");
    EXPECT_EQ(accept("p"), "ok:null");
    EXPECT_EQ(TempDir::read(root() / "a.md"), c.after);
    EXPECT_EQ(history_of(project, "a.md").size(), 1u);
  }
}

// An accept that an older build cut short after its changes were applied
// left a journal that names each backup's change by its path only: the
// next open finishes it, each change's earlier text found by its path.
TEST_F(AcceptTest, AnAppliedJournalOfAnOlderBuildIsFinishedByItsPaths) {
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("edit", "a.md", content("E")), change("move", "m.md", destination("n.md"))}));
  project.write("a.md", "E");
  project.write("n.md", "M");
  project.write(".tuvek_staging/p/.tuvek_backup/0", "O");
  project.write(".tuvek_staging/p/.tuvek_backup/1", "M");
  const std::string nonce = accept_registry::register_accept(root(), "p").value();
  project.write(".tuvek_staging/p.journal.json",
                R"({"proposal_id": "p", "nonce": ")" + nonce + R"(", "phase": "applied", "backups": [)"
                R"({"path": "a.md", "kept": "0", "change": "a.md", "placed": null},)"
                R"({"path": "m.md", "kept": "1", "change": "m.md", "placed": null},)"
                R"({"path": "n.md", "kept": null, "change": null, "placed": null}]})");
  EXPECT_EQ(project.open(), "ok:null");
  EXPECT_EQ(status_in(proposals(), "p"), "accepted");
  EXPECT_EQ(history_of(project, "a.md"), std::vector<std::string>{"edit a.md (before: O)"});
  EXPECT_EQ(history_of(project, "n.md"), (std::vector<std::string>{"Moved from m.md", "Moved to n.md (before: M)"}));
  EXPECT_FALSE(fs::exists(root() / ".tuvek_staging/p.journal.json"));
}

// The page follows only the moves the accept made: the reply names those it
// did not make, and is empty when it made every one.
TEST_F(AcceptTest, TheReplyNamesTheMovesNotMade) {
  project.write("b.md", "the user's b");
  project.write("c.md", "C");
  project.write("done.md", "D");
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("move", "a.md", destination("b.md")), change("edit", "c.md", content("C2")),
                                     change("move", "gone.md", destination("done.md") + ", " + based_on("D")),
                                     change("move", "c.md", destination("c2.md"))}));
  EXPECT_EQ(accept("p"), R"(ok:{"moves_not_made":[0,2]})");
  EXPECT_EQ(TempDir::read(root() / "b.md"), "the user's b");
  EXPECT_EQ(TempDir::read(root() / "c2.md"), "C2");

  project.write(".tuvek_proposals.json", proposals_file("q", {change("delete", "nothing.md")}));
  EXPECT_EQ(accept("q"), "ok:null");
}

// The stale check reads what it can match and no more: a link, a FIFO or a
// folder at a change's path is neither read nor counted, whatever it leads
// to, and a file larger than any text it could match is out of date.
TEST_F(AcceptTest, TheStaleCheckReadsOnlyWhatItCanMatch) {
  fs::create_symlink("/dev/zero", root() / "zero.md");
  ASSERT_EQ(::mkfifo((root() / "fifo.md").c_str(), 0644), 0);
  fs::create_directory(root() / "folder.md");
  project.write("large.md", std::string(1000, 'x'));
  project.write("moved.md", "T");
  fs::create_symlink("/dev/zero", root() / "target.md");
  for (const char* path : {"zero.md", "fifo.md", "folder.md"}) {
    for (const auto& each : {change("edit", path, content("new") + ", " + based_on("old")),
                             change("delete", path, based_on("old")),
                             change("move", path, destination("elsewhere.md") + ", " + based_on("old"))}) {
      SCOPED_TRACE(each);
      project.write(".tuvek_proposals.json", proposals_file("p", {each}));
      EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), R"(ok:{"is_stale":false,"stale_files":[]})");
    }
  }
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("edit", "large.md", content("x") + ", " + based_on("x")),
                                     change("move", "gone.md", destination("target.md") + ", " + based_on("T"))}));
  EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), R"(ok:{"is_stale":true,"stale_files":["large.md","gone.md"]})");
}

TEST(AcceptWithoutProject, NothingIsFound) {
  ProjectClient project;
  EXPECT_EQ(project.call("accept_proposal", {{"id", "p"}}), "err:Proposal not found");
  EXPECT_EQ(project.call("accept_proposal"),
            "err:invalid args `id` for command `accept_proposal`: command accept_proposal missing required key id");
}

// ---- with the peer holding the shared files' locks ----

TEST_F(AcceptTest, ADecisionWaitsOutTheLockWithoutLosingWhatThePeerAdded) {
  project.write(".tuvek_proposals.json", proposals_file("p", {change("create", "n.md", content("n"))}));
  auto peer = testing_support::ChildProcess::spawn(
      {testing_support::peer_program(), "add", proposals().string(), "q",
       "{\"id\": \"q\", \"description\": \"d\", \"timestamp\": \"2025-03-01T09:00:00Z\", \"status\": \"pending\", "
       "\"changes\": []}",
       // Held past the 10 s wait with room for the accept's sync of its
       // staging before it asks, yet under the 15 s after which a lock
       // counts as stale and is taken.
       "14"});
  ASSERT_EQ(peer.read_line(), "locked");
  testing::internal::CaptureStderr();
  EXPECT_EQ(accept("p"), "ok:null");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: could not acquire proposals lock (Timed out waiting for lock on " + proposals().string() +
                " (waited 10s)), falling back to write_with_recovery\n");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(status_in(proposals(), "p"), "accepted");
  EXPECT_EQ(status_in(proposals(), "q"), "pending");
}

TEST_F(AcceptTest, ReadRecordsHeldByThePeerStayAsTheyWereAndTheAcceptSucceeds) {
  project.write("e.md", "old");
  auto reads = project.write(".tuvek_reads.json", "{}");
  project.write(".tuvek_proposals.json",
                proposals_file("p", {change("create", "n.md", content("n")), change("edit", "e.md", content("new"))}));
  auto peer = testing_support::ChildProcess::spawn({testing_support::peer_program(), "hold", reads.string(), "3"});
  ASSERT_EQ(peer.read_line(), "locked");
  testing::internal::CaptureStderr();
  EXPECT_EQ(accept("p"), "ok:null");
  // The records of both changes are one write, which gives way once.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Could not write " + reads.string() + " (locked), will retry later\n");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(TempDir::read(reads), "{}");
  EXPECT_EQ(TempDir::read(root() / "e.md"), "new");
  EXPECT_EQ(status_in(proposals(), "p"), "accepted");
}

}  // namespace
