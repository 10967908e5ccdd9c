// The write paths that move files to the Trash or around the project on
// behalf of another program (an accepted proposal) or of the user (a
// deletion, a file restored from a checkpoint), while a folder of the
// project keeps being exchanged with a link to a folder outside: nothing
// outside is created, changed, moved or sent to the Trash, and each call
// either works inside the project or fails with a text. An accept's reply
// tells the truth about the folder: "ok" means every change is there, "All
// changes have been rolled back" means every original is back, and a reply
// naming files not put back means those alone differ, until the next open
// puts them back too; no project file is ever lost.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "commands/project_client.h"
#include "json/codec.h"
#include "json/reader.h"
#include "support/path_swapper.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

constexpr std::string_view kOutside = "OUTSIDE";

std::string json_text(const std::string& text) { return json::to_compact(text); }

std::string proposal(const std::string& id, int n) {
  const std::string i = std::to_string(n);
  const std::string before = std::to_string(n - 1);
  return "{\"proposals\": {" + json_text(id) + ": {\"id\": " + json_text(id) +
         ", \"description\": \"d\", \"timestamp\": \"2025-03-01T08:00:00Z\", \"status\": \"pending\", \"changes\": ["
         "{\"file_path\": \"sub/new-" + i + ".md\", \"operation\": \"create\", \"description\": \"c\", "
         "\"new_content\": \"inside " + i + "\"}, "
         "{\"file_path\": \"sub/e.md\", \"operation\": \"edit\", \"description\": \"e\", \"new_content\": \"inside " +
         i + "\"}, "
         "{\"file_path\": \"sub/new-" + before + ".md\", \"operation\": \"delete\", \"description\": \"d\"}, "
         "{\"file_path\": \"sub/m-" + before + ".md\", \"operation\": \"move\", \"description\": \"m\", "
         "\"new_path\": \"sub/m-" + i + ".md\"}]}}}";
}

// The files of a folder open as `folder` with their bytes, whatever name
// the folder has at the moment (it keeps being exchanged with a link).
std::map<std::string, std::string> files_in(int folder) {
  std::map<std::string, std::string> files;
  DIR* listing = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!listing) return files;
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    files[name] = fd >= 0 ? bytes : "(not a file)";
  }
  ::closedir(listing);
  return files;
}

// The folder after accept `n` applied every change to `before`: a create, an
// edit, a delete and a move, the last two only of files that were there.
std::map<std::string, std::string> applied(std::map<std::string, std::string> files, int n) {
  const std::string i = std::to_string(n);
  const std::string previous = std::to_string(n - 1);
  files["new-" + i + ".md"] = "inside " + i;
  files["e.md"] = "inside " + i;
  files.erase("new-" + previous + ".md");
  if (auto moved = files.find("m-" + previous + ".md"); moved != files.end()) {
    files["m-" + i + ".md"] = moved->second;
    files.erase(moved);
  }
  return files;
}

// The names whose files differ between two states of the folder, each after
// a blank.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, bytes] : a) {
    if (auto other = b.find(name); other == b.end() || other->second != bytes) out += " " + name;
  }
  for (const auto& [name, bytes] : b) {
    if (!a.contains(name)) out += " " + name;
  }
  return out;
}

// What every trashed item holds: the outside files all say OUTSIDE.
std::string trashed_outside(const fs::path& trash) {
  std::string found;
  if (!fs::exists(trash)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(trash)) {
    if (entry.is_regular_file() && TempDir::read(entry.path()).starts_with(kOutside)) {
      found += entry.path().string() + "\n";
    }
  }
  return found;
}

TEST(TrashRace, SwappingAFolderForALinkNeverLeadsAcceptsDeletionsOrRestoresOutside) {
  TempDir base;
  const fs::path data_home = base / "data";
  const fs::path outside = base / "elsewhere";
  const fs::path report = base / "report.txt";
  for (const char* name : {"e.md", "new-0.md", "m-0.md", "x.md", "y.md", "keep.md"}) {
    TempDir::write_file(outside / name, std::string(kOutside) + " " + name);
  }
  const auto before = testing_support::snapshot_tree(outside);

  auto child = testing_support::ChildProcess::fork([&] {
    // The Trash is the test's own: GLib reads the folder once, in this child.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    std::string out;
    ProjectClient project;
    project.write("sub/e.md", "inside");
    project.write("sub/new-0.md", "inside");
    project.write("sub/m-0.md", "inside");
    fs::create_directory_symlink(outside, project / "swap");
    if (project.open() != "ok:null") out += "the project did not open\n";
    std::string checkpoint;
    if (auto made = json::parse(project.call("create_checkpoint", {{"trigger", "manual"}}).substr(3))) {
      checkpoint = made->find("id")->as_string();
    }

    std::map<std::string, int> outcomes;
    auto note = [&](const std::string& what, const std::string& reply) {
      if (!reply.starts_with("ok:") && !reply.starts_with("err:")) out += what + " answered " + reply + "\n";
      ++outcomes[what + (reply.starts_with("ok:") ? " ok" : " err")];
    };
    // The real folder, whatever its name at the moment.
    const int sub = ::open((project / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::optional<testing_support::PathSwapper> swapper;
    swapper.emplace(project / "sub", project / "swap");
    long swaps = 0;
    const auto start = std::chrono::steady_clock::now();
    // On a busy machine every try of one kind may meet the swapped folder
    // for minutes: every other round is made with the swapping held, so each
    // kind also succeeds, while the rounds between still race.
    auto each_succeeded = [&] {
      return outcomes.contains("accept ok") && outcomes.contains("delete ok") && outcomes.contains("restore ok");
    };
    for (int n = 1; swapper->keep_racing(start, std::chrono::seconds(3), each_succeeded()); ++n) {
      const bool calm = n % 2 == 0;
      if (calm) swapper->pause();
      const std::string id = "p" + std::to_string(n);
      // Written beside the root, which is never swapped.
      project.write(".tuvek_proposals.json", proposal(id, n));
      const auto before = files_in(sub);
      const std::string reply = project.call("accept_proposal", {{"id", id}});
      const auto after = files_in(sub);
      note("accept", reply);
      constexpr std::string_view not_back = "These files could not be put back as they were: ";
      if (reply.starts_with("ok:")) {
        if (after != applied(before, n)) out += id + " answered ok but changed:" + differences(after, before) + "\n";
      } else if (reply.find(not_back) == std::string::npos) {
        if (after != before) out += id + " answered " + reply + " but changed:" + differences(after, before) + "\n";
      } else {
        ++outcomes["accept partly undone"];
        // Only the files it names differ ...
        std::istringstream changed(differences(after, before));
        for (std::string name; changed >> name;) {
          if (reply.find("/sub/" + name) == std::string::npos) out += id + " did not name " + name + "\n";
        }
        // ... and the next open puts them back.
        swaps += swapper->stop();
        swapper.reset();
        if (fs::is_symlink(project / "sub")) {
          ::renameat2(AT_FDCWD, (project / "sub").c_str(), AT_FDCWD, (project / "swap").c_str(), RENAME_EXCHANGE);
        }
        if (project.open() != "ok:null") out += "the project did not open again\n";
        if (files_in(sub) != before) out += id + " was not put back on the next open:" + differences(files_in(sub), before) + "\n";
        swapper.emplace(project / "sub", project / "swap");
      }
      const std::string x = "sub/x-" + std::to_string(n) + ".md";
      note("write", project.call("write_file", {{"path", x}, {"content", "inside"}}));
      note("delete", project.call("delete_item", {{"path", x}}));
      const std::string y = "sub/y-" + std::to_string(n) + ".md";
      note("write", project.call("write_file", {{"path", y}, {"content", "inside"}}));
      note("restore", project.call("restore_file_from_checkpoint", {{"checkpointId", checkpoint}, {"filePath", y}}));
      if (calm) swapper->resume();
    }
    if (swaps + swapper->stop() == 0) out += "no swap happened\n";
    for (const auto& [what, count] : outcomes) out += what + " " + std::to_string(count) + "\n";
    TempDir::write_file(report, out);
  });
  ASSERT_EQ(child.wait(), 0);
  const std::string said = TempDir::read(report);
  std::printf("%s", said.c_str());
  EXPECT_EQ(said.find("answered"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not name"), std::string::npos) << said;
  EXPECT_EQ(said.find("not put back"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not open"), std::string::npos) << said;
  EXPECT_EQ(said.find("no swap"), std::string::npos) << said;
  EXPECT_NE(said.find("accept ok"), std::string::npos) << said;
  EXPECT_NE(said.find("delete ok"), std::string::npos) << said;
  EXPECT_NE(said.find("restore ok"), std::string::npos) << said;
  EXPECT_EQ(testing_support::snapshot_tree(outside), before);
  EXPECT_EQ(trashed_outside(data_home / "Trash"), "");
}

}  // namespace
