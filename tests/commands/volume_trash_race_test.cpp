// A project on another file system than the home folder's Trash (here the
// project on /dev/shm, the home on the disk the tests run from): deleted
// items and the files an accepted proposal deletes go to that file system's
// own Trash, found from the folder they were checked in, with the record the
// file manager restores them by. While a folder of the project keeps being
// exchanged with a link to a folder outside, nothing outside is changed or
// sent to any Trash.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "support/path_swapper.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

constexpr std::string_view kOutside = "OUTSIDE";
const fs::path kOtherFileSystem = "/dev/shm";

std::string quoted(const std::string& text) { return json::to_compact(text); }

// A proposal that creates sub/new-<n>.md and deletes the one the proposal
// before it created.
std::string proposal(const std::string& id, int n) {
  return "{\"proposals\": {" + quoted(id) + ": {\"id\": " + quoted(id) +
         ", \"description\": \"d\", \"timestamp\": \"2025-03-01T08:00:00Z\", \"status\": \"pending\", \"changes\": ["
         "{\"file_path\": \"sub/new-" + std::to_string(n) + ".md\", \"operation\": \"create\", \"description\": \"c\", "
         "\"new_content\": \"inside\"}, "
         "{\"file_path\": \"sub/new-" + std::to_string(n - 1) + ".md\", \"operation\": \"delete\", \"description\": "
         "\"d\"}]}}}";
}

dev_t device_of(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// The records of `trash` (a Trash folder) whose path starts with `prefix`,
// each with what its item holds.
std::map<std::string, std::string> records_below(const fs::path& trash, const std::string& prefix) {
  std::map<std::string, std::string> found;
  if (!fs::exists(trash / "info")) return found;
  for (const auto& entry : fs::directory_iterator(trash / "info")) {
    const std::string record = TempDir::read(entry.path());
    const auto at = record.find("\nPath=" + prefix);
    if (at == std::string::npos) continue;
    const std::string path = record.substr(at + 6, record.find('\n', at + 6) - at - 6);
    const fs::path item = trash / "files" / entry.path().stem();
    found[path] = fs::is_regular_file(item) ? TempDir::read(item) : "<missing>";
  }
  return found;
}

// Removes this test's items from a Trash shared with the rest of the machine.
void remove_records_below(const fs::path& trash, const std::string& prefix) {
  if (!fs::exists(trash / "info")) return;
  for (const auto& entry : fs::directory_iterator(trash / "info")) {
    if (TempDir::read(entry.path()).find("\nPath=" + prefix) == std::string::npos) continue;
    std::error_code ignored;
    fs::remove_all(trash / "files" / entry.path().stem(), ignored);
    fs::remove(entry.path(), ignored);
  }
}

TEST(VolumeTrashRace, ItemsOnAnotherFileSystemGoToItsTrashAndNeverLeaveTheProject) {
  TempDir base;
  if (!fs::is_directory(kOtherFileSystem) || ::access(kOtherFileSystem.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no writable " << kOtherFileSystem << " here";
  }
  if (device_of(kOtherFileSystem) == device_of(base.path())) {
    GTEST_SKIP() << kOtherFileSystem << " and " << base.path() << " lie on one file system";
  }
  const fs::path data_home = base / "data";
  const fs::path report = base / "report.txt";
  const fs::path volume_trash = kOtherFileSystem / (".Trash-" + std::to_string(::geteuid()));
  const bool trash_was_there = fs::exists(volume_trash);

  auto child = testing_support::ChildProcess::fork([&] {
    // The project, its home folder and the outside all on the other file
    // system; the home Trash stays on this one. GLib reads the folder once,
    // in this child.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    setenv("TMPDIR", kOtherFileSystem.c_str(), 1);
    std::string out;
    ProjectClient project;
    const fs::path outside = project.outside() / "elsewhere";
    const std::string prefix = project.root().lexically_relative(kOtherFileSystem).string() + "/";
    for (const char* name : {"new-0.md", "keep.md"}) TempDir::write_file(outside / name, std::string(kOutside));
    for (int n = 1; n < 2000; ++n) {
      TempDir::write_file(outside / ("x-" + std::to_string(n) + ".md"), std::string(kOutside));
    }
    const auto before = testing_support::snapshot_tree(outside);
    project.write("sub/new-0.md", "inside");
    fs::create_directory_symlink(outside, project / "swap");
    if (project.open() != "ok:null") out += "the project did not open\n";

    std::map<std::string, int> outcomes;
    auto note = [&](const std::string& what, const std::string& reply) {
      if (!reply.starts_with("ok:") && !reply.starts_with("err:")) out += what + " answered " + reply + "\n";
      ++outcomes[what + (reply.starts_with("ok:") ? " ok" : " err")];
    };
    testing_support::PathSwapper swapper(project / "sub", project / "swap");
    const auto start = std::chrono::steady_clock::now();
    auto each_succeeded = [&] { return outcomes.contains("accept ok") && outcomes.contains("delete ok"); };
    // Every other round is made with the swapping held, so each kind also
    // succeeds on a busy machine, while the rounds between still race.
    for (int n = 1; n < 2000 && swapper.keep_racing(start, std::chrono::seconds(3), each_succeeded()); ++n) {
      const bool calm = n % 2 == 0;
      if (calm) swapper.pause();
      const std::string id = "p" + std::to_string(n);
      project.write(".tuvek_proposals.json", proposal(id, n));
      note("accept", project.call("accept_proposal", {{"id", id}}));
      const std::string x = "sub/x-" + std::to_string(n) + ".md";
      note("write", project.call("write_file", {{"path", x}, {"content", "inside"}}));
      note("delete", project.call("delete_item", {{"path", x}}));
      if (calm) swapper.resume();
    }
    if (swapper.stop() == 0) out += "no swap happened\n";
    for (const auto& [what, count] : outcomes) out += what + " " + std::to_string(count) + "\n";
    if (testing_support::snapshot_tree(outside) != before) out += "the outside folder changed\n";

    // What went to the volume's Trash: only the project's own items, each
    // with its record; nothing went to the home Trash.
    const auto trashed = records_below(volume_trash, prefix);
    int deleted = 0;
    for (const auto& [path, content] : trashed) {
      if (content != "inside") out += "trashed " + path + ": " + content + "\n";
      if (path.starts_with(prefix + "sub/x-")) ++deleted;
    }
    if (deleted == 0) out += "no deleted item in the volume's Trash\n";
    if (fs::exists(data_home / "Trash/files") && !fs::is_empty(data_home / "Trash/files")) {
      out += "something went to the home Trash\n";
    }
    remove_records_below(volume_trash, prefix);
    TempDir::write_file(report, out);
  });
  ASSERT_EQ(child.wait(), 0);
  if (!trash_was_there) {
    std::error_code ignored;
    for (const char* part : {"files", "info", ""}) fs::remove(volume_trash / part, ignored);  // only when empty
  }
  const std::string said = TempDir::read(report);
  std::printf("%s", said.c_str());
  for (const char* wrong : {"answered", "no swap", "changed", "trashed ", "no deleted item", "home Trash",
                            "did not open"}) {
    EXPECT_EQ(said.find(wrong), std::string::npos) << said;
  }
  EXPECT_NE(said.find("accept ok"), std::string::npos) << said;
  EXPECT_NE(said.find("delete ok"), std::string::npos) << said;
}

}  // namespace
