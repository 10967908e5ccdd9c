// The Trash takes the item from the folder it was checked in, also the first
// time, when the Trash and the folders above it do not exist yet: left to
// GIO, that first item would go by its path, which a folder swapped for a
// link meanwhile redirects.

#include "platform/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>
#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(Trash, TheFirstItemIsTakenFromItsFolderIntoANewTrash) {
  TempDir base;
  TempDir::write_file(base / "project/item.md", "checked");
  // What the item's path names by the time it is trashed (a swapped folder).
  TempDir::write_file(base / "elsewhere/item.md", "outside");
  const fs::path data_home = base / "no/data/yet";
  const fs::path report = base / "report.txt";

  auto child = testing_support::ChildProcess::fork([&] {
    // GLib reads the folder once, in this child.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    int folder = ::open((base / "project").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto trashed = platform::move_to_trash_at(folder, "item.md", base / "elsewhere/item.md");
    ::close(folder);
    TempDir::write_file(report, trashed ? "ok" : trashed.error());
  });
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(TempDir::read(report), "ok");
  EXPECT_FALSE(fs::exists(base / "project/item.md"));
  EXPECT_EQ(TempDir::read(base / "elsewhere/item.md"), "outside");
  EXPECT_EQ(TempDir::read(data_home / "Trash/files/item.md"), "checked");
  EXPECT_TRUE(fs::exists(data_home / "Trash/info/item.md.trashinfo"));
}

// Which Trash a volume offers, by the layout's rules, from its top folder
// (a folder of the test stands for it): the shared ".Trash" only when it is
// a real, sticky folder, with this user's own folder in it; otherwise this
// user's ".Trash-<uid>", made when missing; none when that cannot be had.
TEST(Trash, AVolumesTrashFollowsTheLayout) {
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    std::string chosen;  // "" when the volume offers no Trash
  };
  const std::vector<Case> cases = {
      {"nothing yet", [](const fs::path&) {}, ".Trash-" + uid},
      {"a sticky shared Trash",
       [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 01777);
       },
       ".Trash/" + uid},
      {"a shared Trash without the sticky bit",
       [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 0777);
       },
       ".Trash-" + uid},
      {"a shared Trash that is a link",
       [](const fs::path& top) {
         fs::create_directory(top / "elsewhere");
         ::chmod((top / "elsewhere").c_str(), 01777);
         fs::create_directory_symlink("elsewhere", top / ".Trash");
       },
       ".Trash-" + uid},
      {"this user's Trash is a link",
       [&](const fs::path& top) {
         fs::create_directory(top / "elsewhere");
         fs::create_directory_symlink("elsewhere", top / (".Trash-" + uid));
       },
       ""},
      {"this user's Trash is open to everyone",
       [&](const fs::path& top) {
         fs::create_directory(top / (".Trash-" + uid));
         ::chmod((top / (".Trash-" + uid)).c_str(), 0777);
       },
       ""},
  };
  for (const Case& c : cases) {
    TempDir top;
    c.prepare(top.path());
    int folder = ::open(top.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto trash = platform::open_volume_trash(folder);
    ::close(folder);
    if (c.chosen.empty()) {
      EXPECT_FALSE(trash) << c.what;
      if (!trash) {
        EXPECT_TRUE(trash.error().starts_with("Cannot use the Trash of this volume: ")) << trash.error();
      }
      EXPECT_FALSE(fs::exists(top / "elsewhere/files")) << c.what;
      continue;
    }
    ASSERT_TRUE(trash) << c.what << ": " << trash.error();
    EXPECT_EQ(trash->folder, c.chosen) << c.what;
    for (const char* part : {"files", "info"}) {
      struct stat info{};
      ASSERT_EQ(::lstat((top / c.chosen / part).c_str(), &info), 0) << c.what << " " << part;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
      EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
    }
  }
}

}  // namespace
