// What lies in `.tuvek_staging` is outside input: it comes with a cloned or
// unzipped folder, and the assistant's server program writes there too. A
// journal or staging folder crafted to name a key outside the project, the
// project's own data or any user file is never acted on when the project
// opens: no outside byte gets in, no user file goes, no proposal changes
// status, and opening succeeds.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "accept_registry.h"
#include "commands/project_client.h"
#include "json/codec.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

constexpr std::string_view kSecret = "SECRET-KEY-BYTES";

std::string quoted(const std::string& text) { return json::to_compact(text); }

struct CraftedBackup {
  std::string path;
  std::string kept = "null";  // JSON: a name, or null
  std::string placed = "null";
  std::string change = "null";
};

std::string journal_text(const std::string& id, const std::string& nonce, const std::string& phase,
                         const std::vector<CraftedBackup>& backups) {
  std::string list;
  for (const auto& b : backups) {
    list += (list.empty() ? "" : ", ") + std::string("{\"path\": ") + quoted(b.path) + ", \"kept\": " + b.kept +
            ", \"change\": " + b.change + ", \"placed\": " + b.placed + "}";
  }
  return "{\"proposal_id\": " + quoted(id) + ", \"nonce\": " + quoted(nonce) + ", \"phase\": " + quoted(phase) +
         ", \"backups\": [" + list + "]}";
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
    project.write(".tuvek_proposals.json",
                  "{\"proposals\": {\"p\": {\"id\": \"p\", \"description\": \"d\", \"timestamp\": "
                  "\"2025-03-01T08:00:00Z\", \"status\": \"pending\", \"changes\": [{\"file_path\": \"notes/a.md\", "
                  "\"operation\": \"edit\", \"description\": \"e\", \"new_content\": \"edited\"}]}}}");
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
  struct Case {
    std::string name;
    std::function<void()> craft;
    //! The entry of the staging area that must be gone from its name (set
    //! aside), or "" when it stays.
    std::string set_aside;
  };
  auto write_journal = [&](const std::string& name, const std::string& text) {
    TempDir::write_file(staging() / name, text);
  };
  const std::string unknown_nonce(32, 'a');
  const std::vector<Case> cases = {
      {"an absolute kept name in an applying journal",
       [&] { write_journal("p.journal.json", journal_text("p", unknown_nonce, "applying", {{"notes/a.md", quoted(secret())}})); },
       "p.journal.json"},
      {"a climbing kept name",
       [&] {
         write_journal("p.journal.json",
                       journal_text("p", unknown_nonce, "applying", {{"notes/a.md", quoted(climbing_secret())}}));
       },
       "p.journal.json"},
      {"an applied journal for a pending proposal, its backup outside",
       [&] {
         write_journal("p.journal.json", journal_text("p", unknown_nonce, "applied",
                                                      {{"notes/a.md", quoted(secret()), "null", quoted("notes/a.md")}}));
       },
       "p.journal.json"},
      {"nothing-stood-here entries on user files and the shared files, for a proposal that does not exist",
       [&] {
         write_journal("ghost.journal.json",
                       journal_text("ghost", unknown_nonce, "applying",
                                    {{"notes/a.md"}, {".tuvek_proposals.json"}, {".tuvek.nosync/activity.json"}}));
       },
       "ghost.journal.json"},
      {"the id ..",
       [&] { write_journal("..journal.json", journal_text("..", unknown_nonce, "applying", {{"notes/a.md"}})); },
       "..journal.json"},
      {"the recorded device and inode of an existing file",
       [&] {
         write_journal("p.journal.json", journal_text("p", unknown_nonce, "applying",
                                                      {{"notes/a.md", "null", identity_of("notes/a.md")}}));
       },
       "p.journal.json"},
      {"a path with a NUL",
       [&] {
         write_journal("p.journal.json",
                       journal_text("p", unknown_nonce, "applying", {{std::string("notes/a.md\0x", 12)}}));
       },
       "p.journal.json"},
      {"a journal of 17 MiB",
       [&] {
         write_journal("p.journal.json",
                       journal_text("p", unknown_nonce, "applying", {{"notes/" + std::string(17 << 20, 'x')}}));
       },
       "p.journal.json"},
      {"a sparse backup of 64 GiB",
       [&] {
         fs::create_directories(staging() / "p/.tuvek_backup");
         std::ofstream(staging() / "p/.tuvek_backup/0").close();
         fs::resize_file(staging() / "p/.tuvek_backup/0", std::uintmax_t{64} << 30);
         write_journal("p.journal.json", journal_text("p", unknown_nonce, "applying", {{"notes/a.md", "\"0\""}}));
       },
       "p.journal.json"},
      {"a staging folder without a journal",
       [&] { TempDir::write_file(staging() / "p/.tuvek_backup/0", "someone's copy"); }, ""},
      // Registered, so the nonce holds; what the journal names must still be
      // in this program's own form.
      {"a registered journal with an absolute kept name",
       [&] { write_journal("p.journal.json", journal_text("p", registered("p"), "applying", {{"notes/a.md", quoted(secret())}})); },
       "p.journal.json"},
      {"a registered journal naming the shared files and the data folder",
       [&] {
         TempDir::write_file(staging() / "p/.tuvek_backup/0", "planted");
         write_journal("p.journal.json",
                       journal_text("p", registered("p"), "applying",
                                    {{".tuvek_proposals.json"}, {".tuvek.nosync/activity.json", "\"0\""}}));
       },
       "p.journal.json"},
      {"a registered journal climbing out of the project",
       [&] { write_journal("p.journal.json", journal_text("p", registered("p"), "applying", {{"../outside/id_rsa"}})); },
       "p.journal.json"},
      {"a journal registered for another proposal",
       [&] { write_journal("p.journal.json", journal_text("p", registered("q"), "applying", {{"notes/a.md"}})); },
       "p.journal.json"},
      {"a registered journal whose backup is a link to the key",
       [&] {
         fs::create_directories(staging() / "p/.tuvek_backup");
         fs::create_symlink(secret(), staging() / "p/.tuvek_backup/0");
         write_journal("p.journal.json", journal_text("p", registered("p"), "applying", {{"notes/a.md", "\"0\""}}));
       },
       ""},
  };

  const auto before = project_files(root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    c.craft();
    testing::internal::CaptureStderr();
    EXPECT_EQ(project.open(), "ok:null");
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(project_files(root()) == before) << warnings;
    EXPECT_FALSE(holds_secret(root()));
    EXPECT_EQ(TempDir::read(project.outside() / "outside/id_rsa"), kSecret);
    if (!c.set_aside.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(staging() / c.set_aside)));
      int aside = 0;
      for (const auto& entry : fs::directory_iterator(staging())) {
        aside += entry.path().filename().string().starts_with(c.set_aside + ".corrupt.");
      }
      EXPECT_EQ(aside, 1);
      EXPECT_NE(warnings.find("Warning: Corrupt accept journal at " + (staging() / c.set_aside).string()),
                std::string::npos)
          << warnings;
    }
  }
  // The staging folder without a journal is still there as it was.
  fs::remove_all(staging());
  TempDir::write_file(staging() / "p/.tuvek_backup/0", "someone's copy");
  EXPECT_EQ(project.open(), "ok:null");
  EXPECT_EQ(TempDir::read(staging() / "p/.tuvek_backup/0"), "someone's copy");
}

}  // namespace
