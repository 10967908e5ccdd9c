// What lies in `.tuvek_staging` is outside input: it comes with a cloned or
// unzipped folder, and the assistant's server program writes there too. A
// journal or staging folder crafted to name a key outside the project, the
// project's own data or any user file is never acted on when the project
// opens: no outside byte gets in, no user file goes, no proposal changes
// status, and opening succeeds. A journal that is not well formed is set
// aside with its staging folder; a well-formed one that this user's program
// did not register is left as it stands, with its staging folder.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accept_registry.h"
#include "commands/accept_changes.h"
#include "commands/accept_set_aside.h"
#include "commands/project_client.h"
#include "json/codec.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"
#include "versions/types.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

constexpr std::string_view kSecret = "SECRET-KEY-BYTES";
constexpr std::string_view kProposals =
    "{\"proposals\": {\"p\": {\"id\": \"p\", \"description\": \"d\", \"timestamp\": "
    "\"2025-03-01T08:00:00Z\", \"status\": \"pending\", \"changes\": [{\"file_path\": \"notes/a.md\", "
    "\"operation\": \"edit\", \"description\": \"e\", \"new_content\": \"edited\"}]}}}";

std::string quoted(const std::string& text) { return json::to_compact(text); }

struct CraftedBackup {
  std::string path;
  std::string kept = "null";  // JSON: a name, or null
  std::string placed = "null";
  std::string change = "null";
};

// `nonce_file`: written by a build whose staging folders carry their nonce.
std::string journal_text(const std::string& id, const std::string& nonce, const std::string& phase,
                         const std::vector<CraftedBackup>& backups, bool nonce_file = false) {
  std::string list;
  for (const auto& b : backups) {
    list += (list.empty() ? "" : ", ") + std::string("{\"path\": ") + quoted(b.path) + ", \"kept\": " + b.kept +
            ", \"change\": " + b.change + ", \"placed\": " + b.placed + "}";
  }
  return "{\"proposal_id\": " + quoted(id) + ", \"nonce\": " + quoted(nonce) + ", \"phase\": " + quoted(phase) +
         ", \"backups\": [" + list + "]" + (nonce_file ? ", \"nonce_file\": true" : "") + "}";
}

// Every file of the project with its bytes, the staging area aside (never
// entered: a crafted backup there may be vast).
std::map<std::string, std::string> project_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".tuvek_staging") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = TempDir::read(it->path());
  }
  return files;
}

bool holds_secret(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_symlink() && entry.is_regular_file() && entry.file_size() < (1 << 20) &&
        TempDir::read(entry.path()).find(kSecret) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class AcceptJournalTest : public testing::Test {
 protected:
  void SetUp() override {
    project.write("notes/a.md", "the user's own text\n");
    project.write("notes/b.md", "another note\n");
    project.write(".tuvek_reads.json", "{}");
    project.write(".tuvek_proposals.json", kProposals);
    project.write(".tuvek.nosync/activity.json", "{\"events\": []}");
    project.write("../outside/id_rsa", std::string(kSecret));
    ASSERT_EQ(project.open(), "ok:null");
  }

  fs::path root() const { return project.root(); }
  fs::path staging() const { return root() / ".tuvek_staging"; }
  std::string secret() const { return (project.outside() / "outside/id_rsa").string(); }
  std::string climbing_secret() const {
    std::string up;
    const fs::path backups = fs::relative(root() / ".tuvek_staging/p/.tuvek_backup", "/");
    for (auto part = backups.begin(); part != backups.end(); ++part) up += "../";
    return up + (project.outside() / "outside/id_rsa").relative_path().string();
  }
  std::string identity_of(const std::string& relative) const {
    struct stat info{};
    ::stat((root() / relative).c_str(), &info);
    return "{\"device\": " + std::to_string(info.st_dev) + ", \"inode\": " + std::to_string(info.st_ino) + "}";
  }
  std::string registered(const std::string& id) { return accept_registry::register_accept(root(), id).value(); }

  ProjectClient project;
};

TEST_F(AcceptJournalTest, NoCraftedJournalOrStagingFolderIsActedOnWhenTheProjectOpens) {
  enum class End { SetAside, Left };
  struct Case {
    std::string name;
    std::function<void()> craft;
    //! The journal in the staging area, "" for none.
    std::string journal;
    //! The staging folder beside it (made when the case makes none), "" for
    //! none.
    std::string folder;
    End end;
  };
  auto write_journal = [&](const std::string& name, const std::string& text) {
    TempDir::write_file(staging() / name, text);
  };
  const std::string unknown_nonce(32, 'a');
  const std::vector<Case> cases = {
      {"an absolute kept name in an applying journal",
       [&] { write_journal("p.journal.json", journal_text("p", unknown_nonce, "applying", {{"notes/a.md", quoted(secret())}})); },
       "p.journal.json", "p", End::SetAside},
      {"a climbing kept name",
       [&] {
         write_journal("p.journal.json",
                       journal_text("p", unknown_nonce, "applying", {{"notes/a.md", quoted(climbing_secret())}}));
       },
       "p.journal.json", "p", End::SetAside},
      {"an applied journal for a pending proposal, its backup outside",
       [&] {
         write_journal("p.journal.json", journal_text("p", unknown_nonce, "applied",
                                                      {{"notes/a.md", quoted(secret()), "null", quoted("notes/a.md")}}));
       },
       "p.journal.json", "p", End::SetAside},
      {"nothing-stood-here entries on user files and the shared files, for a proposal that does not exist",
       [&] {
         write_journal("ghost.journal.json",
                       journal_text("ghost", unknown_nonce, "applying",
                                    {{"notes/a.md"}, {".tuvek_proposals.json"}, {".tuvek.nosync/activity.json"}}));
       },
       "ghost.journal.json", "ghost", End::SetAside},
      {"the id ..",
       [&] { write_journal("..journal.json", journal_text("..", unknown_nonce, "applying", {{"notes/a.md"}})); },
       "..journal.json", "", End::SetAside},
      {"a path with a NUL",
       [&] {
         write_journal("p.journal.json",
                       journal_text("p", unknown_nonce, "applying", {{std::string("notes/a.md\0x", 12)}}));
       },
       "p.journal.json", "p", End::SetAside},
      {"a nonce in no form this program draws",
       [&] { write_journal("p.journal.json", journal_text("p", "../../x", "applying", {{"notes/a.md"}})); },
       "p.journal.json", "p", End::SetAside},
      {"a journal that names another proposal",
       [&] { write_journal("p.journal.json", journal_text("q", unknown_nonce, "applying", {{"notes/a.md"}})); },
       "p.journal.json", "p", End::SetAside},
      {"a journal that does not parse", [&] { write_journal("p.journal.json", "{\"proposal_id\": \"p\""); },
       "p.journal.json", "p", End::SetAside},
      {"a journal of 17 MiB",
       [&] {
         write_journal("p.journal.json",
                       journal_text("p", unknown_nonce, "applying", {{"notes/" + std::string(17 << 20, 'x')}}));
       },
       "p.journal.json", "p", End::SetAside},
      {"a staging folder without a journal",
       [&] { TempDir::write_file(staging() / "p/.tuvek_backup/0", "someone's copy"); }, "", "p", End::Left},
      // Well formed, but registered by no program of this user's: an accept
      // that another computer or user began. Left as it stands, never read
      // further.
      {"the recorded device and inode of an existing file",
       [&] {
         write_journal("p.journal.json", journal_text("p", unknown_nonce, "applying",
                                                      {{"notes/a.md", "null", identity_of("notes/a.md")}}));
       },
       "p.journal.json", "p", End::Left},
      {"a sparse backup of 64 GiB",
       [&] {
         fs::create_directories(staging() / "p/.tuvek_backup");
         std::ofstream(staging() / "p/.tuvek_backup/0").close();
         fs::resize_file(staging() / "p/.tuvek_backup/0", std::uintmax_t{64} << 30);
         write_journal("p.journal.json", journal_text("p", unknown_nonce, "applying", {{"notes/a.md", "\"0\""}}));
       },
       "p.journal.json", "p", End::Left},
      {"a journal registered for another proposal",
       [&] { write_journal("p.journal.json", journal_text("p", registered("q"), "applying", {{"notes/a.md"}})); },
       "p.journal.json", "p", End::Left},
      // Registered, so the nonce holds; what the journal names must still be
      // in this program's own form.
      {"a registered journal with an absolute kept name",
       [&] { write_journal("p.journal.json", journal_text("p", registered("p"), "applying", {{"notes/a.md", quoted(secret())}})); },
       "p.journal.json", "p", End::SetAside},
      {"a registered journal naming the shared files and the data folder",
       [&] {
         TempDir::write_file(staging() / "p/.tuvek_backup/0", "planted");
         write_journal("p.journal.json",
                       journal_text("p", registered("p"), "applying",
                                    {{".tuvek_proposals.json"}, {".tuvek.nosync/activity.json", "\"0\""}}));
       },
       "p.journal.json", "p", End::SetAside},
      {"a registered journal climbing out of the project",
       [&] { write_journal("p.journal.json", journal_text("p", registered("p"), "applying", {{"../outside/id_rsa"}})); },
       "p.journal.json", "p", End::SetAside},
      {"a registered journal whose backup is a link to the key",
       [&] {
         fs::create_directories(staging() / "p/.tuvek_backup");
         fs::create_symlink(secret(), staging() / "p/.tuvek_backup/0");
         write_journal("p.journal.json", journal_text("p", registered("p"), "applying", {{"notes/a.md", "\"0\""}}));
       },
       "p.journal.json", "p", End::Left},
  };

  const auto before = project_files(root());
  auto names_aside = [&](const std::string& name) {
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(staging())) {
      if (entry.path().filename().string().starts_with(name + ".corrupt.")) aside.push_back(entry.path());
    }
    return aside;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    c.craft();
    // The test's own mark in the staging folder, to find it where it goes.
    if (!c.folder.empty()) TempDir::write_file(staging() / c.folder / ".tuvek_backup/mark", "the test's mark");
    testing::internal::CaptureStderr();
    EXPECT_EQ(project.open(), "ok:null");
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(project_files(root()) == before) << warnings;
    EXPECT_FALSE(holds_secret(root()));
    EXPECT_EQ(TempDir::read(project.outside() / "outside/id_rsa"), kSecret);
    for (const auto& name : {c.journal, c.folder}) {
      if (name.empty()) continue;
      SCOPED_TRACE(name);
      if (c.end == End::Left) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(staging() / name)));
        EXPECT_TRUE(names_aside(name).empty());
        continue;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(staging() / name)));
      ASSERT_EQ(names_aside(name).size(), 1u);
      EXPECT_NE(warnings.find("Warning: Corrupt accept " + std::string(name == c.journal ? "journal" : "staging folder") +
                              " at " + (staging() / name).string()),
                std::string::npos)
          << warnings;
    }
    if (c.end == End::SetAside && !c.folder.empty()) {
      EXPECT_EQ(TempDir::read(names_aside(c.folder)[0] / ".tuvek_backup/mark"), "the test's mark");
    }
  }
  // The staging folder without a journal is still there as it was.
  fs::remove_all(staging());
  TempDir::write_file(staging() / "p/.tuvek_backup/0", "someone's copy");
  EXPECT_EQ(project.open(), "ok:null");
  EXPECT_EQ(TempDir::read(staging() / "p/.tuvek_backup/0"), "someone's copy");
}

// A well-formed journal that another computer or user wrote holds its
// proposal back: the page hears of it when the project opens, an accept or
// a reject is refused and changes nothing, and only "Set Aside" moves the
// journal and its staging folder out of the way, after which the proposal
// can be accepted. Before that, each earlier text its backups keep that
// differs from the file now becomes a version of that file, read only as
// the accept reads its own backups: a backup that is a link, one over the
// cap, and a path that leads out through a link are skipped, and no file
// of the project changes.
TEST_F(AcceptJournalTest, AnAcceptBegunElsewhereHoldsItsProposalUntilTheUserSetsItAside) {
  fs::remove_all(staging());
  const fs::path backups = staging() / "p/.tuvek_backup";
  TempDir::write_file(backups / "0", "the user's own text\n");
  TempDir::write_file(backups / "1", "another note\n");
  fs::create_symlink(secret(), backups / "2");
  { std::ofstream(backups / "3").flush(); }
  fs::resize_file(backups / "3", commands::accept::ORIGINAL_CAP + 1);
  TempDir::write_file(backups / "4", "a text beyond the link\n");
  TempDir::write_file(backups / "5", "a note the accept deleted\n");
  fs::create_symlink(project.outside() / "outside", root() / "out");
  project.write("../outside/x.md", "outside");
  project.write("notes/c.md", "c now\n");
  project.write("notes/d.md", "d now\n");
  project.write("notes/new.md", "made by the accept\n");
  TempDir::write_file(staging() / "p.journal.json",
                      journal_text("p", std::string(32, 'a'), "applying",
                                   {{"notes/a.md", "\"0\"", "null", "\"notes/a.md\""},
                                    {"notes/b.md", "\"1\""},
                                    {"notes/c.md", "\"2\""},
                                    {"notes/d.md", "\"3\""},
                                    {"out/x.md", "\"4\""},
                                    {"notes/gone.md", "\"5\""},
                                    {"notes/new.md"},
                                    {"notes/a.md", "\"0\""}}));
  project.write("notes/a.md", "half way through another computer's accept\n");
  const auto before = testing_support::snapshot_tree(root());
  const std::string refused = "err:" + std::string(commands::accept::ELSEWHERE_TEXT);
  auto set_aside = [&](const std::string& id) { return project.call("set_aside_interrupted_accept", {{"id", id}}); };

  EXPECT_EQ(project.open(), "ok:null");
  int told = 0;
  for (const auto& [name, payload] : project.app().events()) {
    if (name == "accept-interrupted-elsewhere") {
      ++told;
      EXPECT_EQ(payload, "[\"p\"]");
    }
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(project.call("accept_proposal", {{"id", "p"}}), refused);
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}}), refused);
  EXPECT_EQ(set_aside("../p"), "err:Invalid proposal id: ../p");
  {
    util::UniqueFd held(::open((staging() / "p.owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(set_aside("p"), "err:" + std::string(commands::accept::BUSY_TEXT));
    fs::remove(staging() / "p.owner");
  }
  EXPECT_TRUE(testing_support::snapshot_tree(root()) == before);

  const auto files_before = project_files(root());
  EXPECT_EQ(set_aside("p"),
            R"(ok:{"changed_files":["notes/a.md","notes/gone.md"],"created_files":["notes/new.md"],"not_kept":0})");
  auto history = [&](const std::string& path) {
    std::vector<std::string> out;
    auto versions = json::from_text<std::vector<versions::types::FileVersion>>(
        project.call("get_file_versions", {{"filePath", path}}).substr(3));
    for (const auto& version : versions.value()) {
      auto text = project.call("get_version_content", {{"filePath", path}, {"versionId", version.version_id}});
      out.push_back(std::string(json::Codec<versions::types::VersionTrigger>::name_of(version.trigger)) + " / " +
                    version.description.value_or("") + " / " + text);
    }
    return out;
  };
  const std::string kept = "external_change / Earlier text, kept when an interrupted accept was set aside / ok:";
  EXPECT_EQ(history("notes/a.md"), std::vector<std::string>{kept + "\"the user's own text\\n\""});
  EXPECT_EQ(history("notes/gone.md"), std::vector<std::string>{kept + "\"a note the accept deleted\\n\""});
  for (const auto* path : {"notes/b.md", "notes/c.md", "notes/d.md", "notes/new.md", "out/x.md"}) {
    EXPECT_TRUE(history(path).empty()) << path;
  }
  EXPECT_FALSE(holds_secret(root()));
  EXPECT_TRUE(project_files(root()).contains(".tuvek.nosync/activity.json"));
  auto without_data = [](std::map<std::string, std::string> files) {
    std::erase_if(files, [](const auto& file) { return file.first.starts_with(".tuvek.nosync"); });
    return files;
  };
  EXPECT_TRUE(without_data(project_files(root())) == without_data(files_before)) << "a project file changed";

  EXPECT_FALSE(fs::exists(staging() / "p.journal.json"));
  EXPECT_FALSE(fs::exists(staging() / "p"));
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(staging())) aside.push_back(entry.path().filename().string());
  ASSERT_EQ(aside.size(), 2u);
  std::ranges::sort(aside);
  EXPECT_TRUE(aside[0].starts_with("p.corrupt.")) << aside[0];
  EXPECT_TRUE(aside[1].starts_with("p.journal.json.corrupt.")) << aside[1];
  EXPECT_EQ(TempDir::read(staging() / aside[0] / ".tuvek_backup/0"), "the user's own text\n");
  // Nothing left to set aside.
  EXPECT_EQ(set_aside("p"), R"(ok:{"changed_files":[],"created_files":[],"not_kept":0})");

  EXPECT_EQ(project.call("accept_proposal", {{"id", "p"}}), "ok:null");
  EXPECT_EQ(TempDir::read(root() / "notes/a.md"), "edited");
}

// A staging folder of the staging area: its nonce file (when given) and its
// backups, by name.
void put_folder(const fs::path& folder, const std::optional<std::string>& nonce,
                const std::map<std::string, std::string>& backups) {
  fs::create_directories(folder);
  if (nonce) TempDir::write_file(folder / ".tuvek_nonce", *nonce);
  for (const auto& [name, text] : backups) TempDir::write_file(folder / ".tuvek_backup" / name, text);
}

// The texts an accept that another computer or user began kept, and the
// files it left half way.
const std::map<std::string, std::string> kBackups = {{"0", "the user's own text\n"}, {"1", "another note\n"}};
const std::vector<CraftedBackup> kJournalBackups = {
    {"notes/a.md", "\"0\"", "null", "\"notes/a.md\""}, {"notes/b.md", "\"1\""}, {"notes/new.md"}};

std::string set_aside_reply(const std::vector<std::string>& changed, const std::vector<std::string>& created,
                            std::uint64_t not_kept) {
  return "ok:" + json::to_compact(commands::SetAsideAccept{changed, created, not_kept});
}

// A proposal with `changes` (JSON objects), as the proposals file holds it.
std::string proposals_with(const std::string& changes) {
  return "{\"proposals\": {\"p\": {\"id\": \"p\", \"description\": \"d\", \"timestamp\": "
         "\"2025-03-01T08:00:00Z\", \"status\": \"pending\", \"changes\": [" +
         changes + "]}}}";
}

// The proposal of kJournalBackups, whose accept was cut short elsewhere.
const std::string kBothEdited = proposals_with(
    R"({"file_path": "notes/a.md", "operation": "edit", "description": "e", "new_content": "edited a\n"}, )"
    R"({"file_path": "notes/b.md", "operation": "edit", "description": "e", "new_content": "edited b\n"}, )"
    R"({"file_path": "notes/new.md", "operation": "create", "description": "c", "new_content": "made\n"})");

// A synced folder may bring another computer's journal before its staging
// folder, or beside the folder of an earlier accept of the same proposal
// under the same name: "Set Aside" keeps nothing and sets nothing aside
// until every backup the journal names is in the folder that carries its
// nonce, unless the user says to go on anyway.
TEST_F(AcceptJournalTest, SetAsideWaitsForEveryBackupItsJournalNamesUnlessTheUserSaysAnyway) {
  const std::string nonce(32, 'b');
  const std::string not_arrived = "err:" + std::string(commands::accept::NOT_ARRIVED_TEXT);
  const std::vector<std::string> both = {"notes/a.md", "notes/b.md"};
  struct Case {
    std::string name;
    std::function<void()> folder;
    bool anyway;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"no staging folder", [] {}, false, not_arrived},
      {"an earlier accept's folder under its name",
       [&] { put_folder(staging() / "p", std::string(32, 'c'), {{"0", "older\n"}, {"1", "older\n"}}); }, false,
       not_arrived},
      {"its folder, its nonce not there yet", [&] { put_folder(staging() / "p", std::nullopt, kBackups); }, false,
       not_arrived},
      {"its folder, a backup not there yet", [&] { put_folder(staging() / "p", nonce, {*kBackups.begin()}); }, false,
       not_arrived},
      {"its folder whole", [&] { put_folder(staging() / "p", nonce, kBackups); }, false,
       set_aside_reply(both, {"notes/new.md"}, 0)},
      {"anyway, a backup not there", [&] { put_folder(staging() / "p", nonce, {*kBackups.begin()}); }, true,
       set_aside_reply({"notes/a.md"}, {"notes/new.md"}, 1)},
      {"anyway, no staging folder", [] {}, true, set_aside_reply({}, {"notes/new.md"}, 2)},
  };
  // The accept had reached both notes (a backup that did not arrive counts
  // only then).
  project.write(".tuvek_proposals.json", kBothEdited);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    fs::remove_all(root() / ".tuvek.nosync/versions");
    TempDir::write_file(staging() / "p.journal.json", journal_text("p", nonce, "applying", kJournalBackups, true));
    c.folder();
    project.write("notes/a.md", "edited a\n");
    project.write("notes/b.md", "edited b\n");
    project.write("notes/new.md", "made by the accept\n");
    const auto before = testing_support::snapshot_tree(root());
    json::Object args{{"id", "p"}};
    if (c.anyway) args.emplace_back("anyway", true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(project.call("set_aside_interrupted_accept", args), c.reply);
    testing::internal::GetCapturedStderr();
    if (c.reply.starts_with("err:")) {
      EXPECT_TRUE(testing_support::snapshot_tree(root()) == before) << "something was set aside or kept";
      EXPECT_EQ(project.call("accept_proposal", {{"id", "p"}}), "err:" + std::string(commands::accept::ELSEWHERE_TEXT));
      continue;
    }
    EXPECT_FALSE(fs::exists(staging() / "p.journal.json"));
    EXPECT_FALSE(fs::exists(staging() / "p"));
    // What the computer that began it reads to stop waiting for the rest.
    EXPECT_EQ(fs::exists(staging() / ("p.set_aside_anyway." + nonce)), c.anyway);
    // The earlier text of notes/a.md is kept when its backup was there.
    const auto first = json::from_text<std::vector<versions::types::FileVersion>>(
        project.call("get_file_versions", {{"filePath", "notes/a.md"}}).substr(3));
    ASSERT_TRUE(first);
    if (c.reply.find("notes/a.md") == std::string::npos) {
      EXPECT_TRUE(first->empty());
      continue;
    }
    ASSERT_EQ(first->size(), 1u);
    const json::Object version{{"filePath", "notes/a.md"}, {"versionId", first->front().version_id}};
    EXPECT_EQ(project.call("get_version_content", version), "ok:\"the user's own text\\n\"");
  }
}

// "Set Aside Anyway" counts as not kept only the earlier texts the accept
// had replaced, judged from its proposal as the files stand: a file holds
// the new text of a change naming it, a delete took effect, or a move did
// (its source is gone, or its target holds the moved text); a move that had
// nothing to move never ran. A file it never reached still holds its
// earlier text. Nothing is read through a link, and a FIFO is not waited
// on. Without its proposal, nothing tells them apart.
TEST_F(AcceptJournalTest, SetAsideAnywayCountsOnlyTheEarlierTextsTheAcceptHadReplaced) {
  const std::string nonce(32, 'r');
  const std::string changes =
      R"({"file_path": "notes/e1.md", "operation": "edit", "description": "e", "new_content": "E1 new\n"}, )"
      R"({"file_path": "./notes//e2.md", "operation": "edit", "description": "e", "new_content": "E2 new\n"}, )"
      R"({"file_path": "notes/d.md", "operation": "delete", "description": "d"}, )"
      R"({"file_path": "notes/never.md", "operation": "move", "description": "n", "new_path": "notes/e2.md"}, )"
      R"({"file_path": "notes/m.md", "operation": "move", "description": "m", "new_path": "notes/t.md", )"
      R"("old_content": "M text\n"})";
  const std::vector<CraftedBackup> backups = {{"notes/e1.md", "\"0\"", "null", "\"notes/e1.md\""},
                                              {"notes/e2.md", "\"1\"", "null", "\"./notes//e2.md\""},
                                              {"notes/d.md", "\"2\"", "null", "\"notes/d.md\""},
                                              {"notes/m.md", "\"3\"", "null", "\"notes/m.md\""},
                                              {"notes/t.md", "\"4\""}};
  auto edited = [&] { project.write("notes/e1.md", "E1 new\n"); };
  auto both_edited = [&] {
    edited();
    project.write("notes/e2.md", "E2 new\n");
  };
  auto deleted = [&] { fs::remove(root() / "notes/d.md"); };
  auto moved = [&] {
    fs::remove(root() / "notes/m.md");
    project.write("notes/t.md", "M text\n");
  };
  struct Case {
    std::string name;
    std::function<void()> left;
    std::uint64_t not_kept;
    bool proposal = true;
  };
  const std::vector<Case> cases = {
      {"nothing reached yet", [] {}, 0},
      {"the first edit", edited, 1},
      {"both edits", both_edited, 2},
      {"the delete", deleted, 1},
      {"the move", moved, 2},
      {"the move, its old name taken again",
       [&] {
         moved();
         project.write("notes/m.md", "another\n");
       },
       2},
      {"everything",
       [&] {
         both_edited();
         deleted();
         moved();
       },
       5},
      {"a link to the new text in an edited note's place",
       [&] {
         project.write("../outside/e1.md", "E1 new\n");
         fs::remove(root() / "notes/e1.md");
         fs::create_symlink(project.outside() / "outside/e1.md", root() / "notes/e1.md");
       },
       0},
      {"a FIFO in an edited note's place",
       [&] {
         fs::remove(root() / "notes/e1.md");
         ASSERT_EQ(::mkfifo((root() / "notes/e1.md").c_str(), 0600), 0);
       },
       0},
      {"the proposal gone", [] {}, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    fs::remove_all(root() / "notes");
    fs::remove_all(root() / ".tuvek.nosync/versions");
    project.write(".tuvek_proposals.json", c.proposal ? proposals_with(changes) : R"({"proposals": {}})");
    for (const auto& [path, text] : std::map<std::string, std::string>{
             {"e1", "E1 old\n"}, {"e2", "E2 old\n"}, {"d", "D\n"}, {"m", "M text\n"}, {"t", "T old\n"}}) {
      project.write("notes/" + path + ".md", text);
    }
    // The accept's staging folder has not arrived.
    TempDir::write_file(staging() / "p.journal.json", journal_text("p", nonce, "applying", backups, true));
    c.left();
    testing::internal::CaptureStderr();
    const std::string reply = project.call("set_aside_interrupted_accept", {{"id", "p"}, {"anyway", true}});
    testing::internal::GetCapturedStderr();
    auto found = json::from_text<commands::SetAsideAccept>(reply.substr(3));
    ASSERT_TRUE(reply.starts_with("ok:") && found) << reply;
    EXPECT_EQ(found->not_kept, c.not_kept);
    EXPECT_FALSE(fs::exists(staging() / "p.journal.json"));
  }
}

// Something that is no regular file at the name of the note that tells the
// program that began an accept its missing backups were let go (another
// program's, a crafted project's) is set aside as it stands, never
// followed, and "Set Aside Anyway" goes on.
TEST_F(AcceptJournalTest, SetAsideAnywayPutsAsideWhatStandsAtItsNotesName) {
  const std::string nonce(32, 's');
  const std::string note = "p.set_aside_anyway." + nonce;
  project.write("../outside/target.md", "outside");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> put;
    fs::file_type type;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }, fs::file_type::directory},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, fs::file_type::fifo},
      {"a link", [&](const fs::path& at) { fs::create_symlink(project.outside() / "outside/target.md", at); },
       fs::file_type::symlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    TempDir::write_file(staging() / "p.journal.json", journal_text("p", nonce, "applying", kJournalBackups, true));
    c.put(staging() / note);
    testing::internal::CaptureStderr();
    EXPECT_EQ(project.call("set_aside_interrupted_accept", {{"id", "p"}, {"anyway", true}}).substr(0, 3), "ok:");
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(staging() / "p.journal.json"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staging() / note)));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(staging())) {
      if (entry.path().filename().string().starts_with(note + ".corrupt.")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.type);
    EXPECT_EQ(TempDir::read(project.outside() / "outside/target.md"), "outside");
  }
}

// The program that began an accept that was set aside elsewhere keeps its
// earlier texts, and tells the page, only once the staging folder that
// carries its nonce (under any name) holds every backup its journal names;
// until then it keeps its registration and says nothing. A note that the
// missing backups were let go ends the wait. A journal of an older build,
// whose folder carries no nonce, finds its folder as that build did.
TEST_F(AcceptJournalTest, AnAcceptSetAsideElsewhereIsToldOnceItsBackupsAreAllThere) {
  const fs::path registry = accept_registry::folder().value();
  struct Case {
    std::string name;
    //! The staging area beside the journal set aside, for its nonce.
    std::function<void(const std::string&)> put;
    //! The paths told, or none while it waits.
    std::optional<std::vector<std::string>> told;
    bool nonce_file = true;
  };
  const std::vector<std::string> both = {"notes/a.md", "notes/b.md"};
  const std::vector<Case> cases = {
      {"no staging folder", [](const std::string&) {}, std::nullopt},
      {"its folder lacking a backup",
       [&](const std::string& nonce) { put_folder(staging() / "p.corrupt.200", nonce, {*kBackups.begin()}); },
       std::nullopt},
      {"an earlier accept's folder set aside with it",
       [&](const std::string&) { put_folder(staging() / "p.corrupt.200", std::string(32, 'c'), kBackups); },
       std::nullopt},
      {"its folder, renamed long before the journal",
       [&](const std::string& nonce) { put_folder(staging() / "p.corrupt.5", nonce, kBackups); }, both},
      {"its folder, not renamed yet", [&](const std::string& nonce) { put_folder(staging() / "p", nonce, kBackups); },
       both},
      {"no staging folder, the missing backups let go",
       [&](const std::string& nonce) { TempDir::write_file(staging() / ("p.set_aside_anyway." + nonce), "[]"); },
       std::vector<std::string>{}},
      {"an older build's journal, its folder set aside with it",
       [&](const std::string&) { put_folder(staging() / "p.corrupt.190", std::nullopt, kBackups); }, both, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    fs::remove_all(registry);
    fs::remove_all(root() / ".tuvek.nosync/versions");
    project.write("notes/a.md", "half way a\n");
    project.write("notes/b.md", "half way b\n");
    const std::string nonce = registered("p");
    TempDir::write_file(staging() / "p.journal.json.corrupt.200",
                        journal_text("p", nonce, "applying", kJournalBackups, c.nonce_file));
    c.put(nonce);
    auto open = [&] {
      const std::size_t seen = project.app().events().size();
      testing::internal::CaptureStderr();
      EXPECT_EQ(project.open(), "ok:null");
      testing::internal::GetCapturedStderr();
      std::vector<std::string> told;
      const auto events = project.app().events();
      for (std::size_t i = seen; i < events.size(); ++i) {
        if (events[i].first == "accept-set-aside-elsewhere") told.push_back(events[i].second);
      }
      return told;
    };
    auto kept = [&](const std::string& path) {
      auto reply = project.call("get_file_versions", {{"filePath", path}});
      return reply != "ok:[]";
    };
    if (!c.told) {
      EXPECT_TRUE(open().empty());
      EXPECT_TRUE(fs::exists(registry / (nonce + ".json")));
      EXPECT_FALSE(kept("notes/a.md"));
      // Then everything arrives.
      fs::remove_all(staging() / "p.corrupt.200");
      put_folder(staging() / "p.corrupt.200", nonce, kBackups);
    }
    const auto told = c.told.value_or(both);
    EXPECT_EQ(open(), std::vector<std::string>{json::to_compact(commands::SetAsideHere{"p", told})});
    EXPECT_FALSE(fs::exists(registry / (nonce + ".json")));
    for (const auto& path : both) EXPECT_EQ(kept(path), !told.empty()) << path;
    EXPECT_TRUE(open().empty());
  }
}

// A registration that lost its journal goes at the next open or accept of
// its project, unless a live accept holds it; one of another project, found
// or not, is kept and that project is not looked at.
TEST_F(AcceptJournalTest, ARegistrationWithoutItsJournalGoesAtTheNextOpenOrAcceptOfItsProject) {
  const fs::path registry = accept_registry::folder().value();
  struct Case {
    std::string name;
    //! Leaves a registration behind: its nonce.
    std::function<std::string()> leave;
    std::string call;
    bool removed;
  };
  util::UniqueFd held;
  const std::vector<Case> cases = {
      {"its journal set aside, not in this program's form",
       [&] {
         std::string nonce = registered("p");
         TempDir::write_file(staging() / "p.journal.json",
                             journal_text("p", nonce, "applying", {{".tuvek_proposals.json"}}));
         return nonce;
       },
       "set_root_path", true},
      {"a crash between the registration and the journal", [&] { return registered("p"); }, "set_root_path", true},
      {"the same, met by an accept", [&] { return registered("p"); }, "accept_proposal", true},
      {"its journal set aside by another program",
       [&] {
         std::string nonce = registered("p");
         TempDir::write_file(staging() / "p.journal.json.corrupt.1",
                             journal_text("p", nonce, "applying", {{"notes/a.md"}}));
         return nonce;
       },
       "set_root_path", true},
      {"its journal written over by another accept's",
       [&] {
         std::string nonce = registered("p");
         TempDir::write_file(staging() / "p.journal.json", journal_text("p", registered("p"), "staging", {}));
         return nonce;
       },
       "set_root_path", true},
      {"a registration of a proposal id no journal can have",
       [&] { return registered(".."); }, "set_root_path", true},
      {"a live accept that has not written its journal yet",
       [&] {
         fs::create_directories(staging());
         held.reset(::open((staging() / "p.owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
         EXPECT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
         return registered("p");
       },
       "set_root_path", false},
      {"a registration of another project",
       [&] {
         TempDir::write_file(project.outside() / "other/notes.md", "x");
         return accept_registry::register_accept(project.outside() / "other", "p").value();
       },
       "set_root_path", false},
      {"a registration of a project that cannot be found",
       [&] {
         fs::create_directories(project.outside() / "gone");
         std::string nonce = accept_registry::register_accept(project.outside() / "gone", "p").value();
         fs::remove_all(project.outside() / "gone");
         return nonce;
       },
       "set_root_path", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    fs::remove_all(registry);
    const std::string nonce = c.leave();
    ASSERT_TRUE(fs::exists(registry / (nonce + ".json")));
    if (c.call == "set_root_path") {
      EXPECT_EQ(project.open(), "ok:null");
    } else {
      EXPECT_EQ(project.call(c.call, {{"id", "p"}}), "ok:null");
      project.write("notes/a.md", "the user's own text\n");
      project.write(".tuvek_proposals.json", kProposals);
    }
    EXPECT_EQ(fs::exists(registry / (nonce + ".json")), !c.removed);
    held.reset();
  }
}

}  // namespace
