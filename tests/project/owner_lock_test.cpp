// An owner file tells another process whether a piece of work is still
// alive: held while its holder lives, free once it has died, and never a
// way out of the project's data through a link at its name.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "project/data_folder.h"
#include "project/owner_lock.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using project::OwnerLock;
using testing_support::ChildProcess;
using testing_support::TempDir;

project::DataFolder data_folder(const TempDir& project) {
  auto folder = project::DataFolder::open(project.path(), project::Create::yes);
  EXPECT_TRUE(folder) << folder.error();
  return std::move(*folder);
}

TEST(OwnerLock, HeldWhileItsHolderLivesAndGoneAfter) {
  TempDir project;
  auto folder = data_folder(project);
  EXPECT_EQ(OwnerLock::look(folder, "work.owner"), OwnerLock::Seen::missing);
  {
    auto taken = OwnerLock::take(folder, "work.owner");
    ASSERT_TRUE(taken && *taken) << (taken ? "" : taken.error());
    EXPECT_EQ(OwnerLock::look(folder, "work.owner"), OwnerLock::Seen::held);
    // A second take, in this process or another, is refused while it is held.
    auto second = OwnerLock::take(folder, "work.owner");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
  }
  // Its holder removes the file as it lets go.
  EXPECT_EQ(OwnerLock::look(folder, "work.owner"), OwnerLock::Seen::missing);
  EXPECT_FALSE(fs::exists(project / ".tuvek.nosync/work.owner"));
}

TEST(OwnerLock, AHolderThatDiedLeavesTheFileFree) {
  TempDir project;
  auto folder = data_folder(project);
  // A child takes the lock and is killed holding it: the file stays behind.
  ChildProcess child = ChildProcess::fork([&] {
    auto taken = OwnerLock::take(folder, "work.owner");
    if (!taken || !*taken) _exit(1);
    TempDir::write_file(project / "held", "");
    ::pause();
  });
  while (!fs::exists(project / "held")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(OwnerLock::look(folder, "work.owner"), OwnerLock::Seen::held);
  child.kill(SIGKILL);
  child.wait();
  EXPECT_TRUE(fs::exists(project / ".tuvek.nosync/work.owner"));
  EXPECT_EQ(OwnerLock::look(folder, "work.owner"), OwnerLock::Seen::free);
  auto taken = OwnerLock::take(folder, "work.owner");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
}

TEST(OwnerLock, ALinkAtTheNameIsNeitherFollowedNorLocked) {
  TempDir project;
  TempDir outside;
  outside.write("target", "kept");
  auto folder = data_folder(project);
  fs::create_symlink(outside / "target", project / ".tuvek.nosync/work.owner");
  EXPECT_FALSE(OwnerLock::take(folder, "work.owner"));
  EXPECT_EQ(OwnerLock::look(folder, "work.owner"), OwnerLock::Seen::unopenable);
  EXPECT_EQ(TempDir::read(outside / "target"), "kept");
}

}  // namespace
