// The Trash takes the item from the folder it was checked in, also the first
// time, when the Trash and the folders above it do not exist yet: left to
// GIO, that first item would go by its path, which a folder swapped for a
// link meanwhile redirects.

#include "platform/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace
