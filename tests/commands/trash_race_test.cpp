// The write paths that move files to the Trash or around the project on
// behalf of another program (an accepted proposal) or of the user (a
// deletion, a file restored from a checkpoint), while a folder of the
// project keeps being exchanged with a link to a folder outside: nothing
// outside is created, changed, moved or sent to the Trash, and each call
// either works inside the project or fails with a text.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    testing_support::PathSwapper swapper(project / "sub", project / "swap");
    const auto start = std::chrono::steady_clock::now();
    // On a busy machine every try of one kind may meet the swapped folder for
    // a while: the race goes on until each kind has also succeeded once.
    auto each_succeeded = [&] {
      return outcomes.contains("accept ok") && outcomes.contains("delete ok") && outcomes.contains("restore ok");
    };
    for (int n = 1; swapper.keep_racing(start, std::chrono::seconds(3), each_succeeded()); ++n) {
      const std::string id = "p" + std::to_string(n);
      // Written beside the root, which is never swapped.
      project.write(".tuvek_proposals.json", proposal(id, n));
      note("accept", project.call("accept_proposal", {{"id", id}}));
      const std::string x = "sub/x-" + std::to_string(n) + ".md";
      note("write", project.call("write_file", {{"path", x}, {"content", "inside"}}));
      note("delete", project.call("delete_item", {{"path", x}}));
      const std::string y = "sub/y-" + std::to_string(n) + ".md";
      note("write", project.call("write_file", {{"path", y}, {"content", "inside"}}));
      note("restore", project.call("restore_file_from_checkpoint", {{"checkpointId", checkpoint}, {"filePath", y}}));
    }
    if (swapper.stop() == 0) out += "no swap happened\n";
    for (const auto& [what, count] : outcomes) out += what + " " + std::to_string(count) + "\n";
    TempDir::write_file(report, out);
  });
  ASSERT_EQ(child.wait(), 0);
  const std::string said = TempDir::read(report);
  std::printf("%s", said.c_str());
  EXPECT_EQ(said.find("answered"), std::string::npos) << said;
  EXPECT_EQ(said.find("no swap"), std::string::npos) << said;
  EXPECT_NE(said.find("accept ok"), std::string::npos) << said;
  EXPECT_NE(said.find("delete ok"), std::string::npos) << said;
  EXPECT_NE(said.find("restore ok"), std::string::npos) << said;
  EXPECT_EQ(testing_support::snapshot_tree(outside), before);
  EXPECT_EQ(trashed_outside(data_home / "Trash"), "");
}

}  // namespace
