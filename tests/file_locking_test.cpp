/*
 * Tests lock directories, atomic and staged writes, retried writes, read-modify-write turns and
 * the sweep of old temporary files. A file's lock is a directory beside it with ".lock" added to
 * the name, and its modification time decides whether it is stale. Most tests install a fake clock
 * that records pauses, so timeouts of many seconds pass at once and the number of tries can be
 * read from the pauses. The last tests use real processes and real time. Stderr is captured in
 * many tests because the exact warnings are part of what is checked.
 */
#include "file_locking.h"

#include "project/data_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::TempDir;

// Directory iteration has no defined order, so the names are sorted before they are compared. Lock
// directories and hidden names are listed too, which is how a leftover temporary file shows up in
// the tests below.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every test runs on a fake clock unless it starts a real peer process.
class FileLockingTest : public testing::Test {
 protected:
  // A lock directory for `file` whose time lies `age` before the fake clock's now.
  fs::path make_lock(const fs::path& file, std::chrono::nanoseconds age) {
    auto lock = file_locking::lock_path_for(file);
    fs::create_directory(lock);
    // The time is set after the directory is made, because creation stamps it from the system's
    // clock and not the fake one. A negative age dates the lock ahead of now.
    testing_support::set_modification_time(lock, clock.wall_now() - age);
    return lock;
  }

  TempDir dir;
  util::FakeClock clock;
  // Must stay declared after clock: members are built in order and destroyed in reverse, so the
  // fake clock outlives its installation.
  util::ScopedClock scoped_clock{clock};
};

TEST_F(FileLockingTest, LockIsStaleOnlyWhenDatedStrictlyMoreThanTheLimitFromNow) {
  struct Case {
    std::chrono::nanoseconds age;
    bool removed;
  };
  // The rows sit one millisecond either side of the limit in both directions: 15,000 ms is kept
  // and 15,001 ms is removed, whether the lock is dated before or after now.
  const Case cases[] = {
      {15'000ms, false},
      {15'001ms, true},
      {5s, false},
      {-15'000ms, false},  // a clock a little behind another's
      {-15'001ms, true},
      {-24h * 365, true},  // dated a year ahead: it would never age
  };
  auto file = dir / "graph_index.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    auto lock = make_lock(file, c.age);
    testing::internal::CaptureStderr();
    EXPECT_EQ(file_locking::clean_stale_lock(file, file_locking::STALE_LOCK_AGE), c.removed);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::exists(lock), !c.removed);
    EXPECT_EQ(said, c.removed ? "Detected stale lock on " + lock.string() + ", removing\n" : "");
    // For a removed row the lock is already gone; fs::remove then returns false without throwing,
    // so one line serves both outcomes.
    fs::remove(lock);
  }
}

TEST_F(FileLockingTest, StaleSweepNamesTheFilesWhoseLocksItRemoved) {
  std::vector<fs::path> files = {dir / "config.json", dir / "preferences.json", dir / "desktop_status.json",
                                 dir / "bad\xff.json"};
  make_lock(files[0], 16s);
  make_lock(files[1], 5s);
  make_lock(files[3], 20s);
  testing::internal::CaptureStderr();
  auto names = file_locking::clean_stale_locks_for_files(files, 15s);
  testing::internal::GetCapturedStderr();
  // The result holds bare file names in the order the files were given. The third file had no lock
  // and the second's was only 5 s old, so neither is named. The byte 0xFF is not valid UTF-8 and
  // comes back as the replacement character, EF BF BD.
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "bad\xEF\xBF\xBD.json"}));
  EXPECT_TRUE(file_locking::is_file_locked(files[1]));
}

TEST_F(FileLockingTest, GuardHoldsTheLockUntilItEnds) {
  auto file = dir / ".tuvek_proposals.json";
  {
    auto guard = file_locking::acquire_file_lock(file);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_TRUE(fs::is_directory(dir / ".tuvek_proposals.json.lock"));
    auto moved = std::move(*guard);  // the moved-from guard must not release
    EXPECT_TRUE(file_locking::is_file_locked(file));
  }
  // Both guards ended with the block. Only the moved-to one still owned the lock, so its end is
  // what released it.
  EXPECT_FALSE(file_locking::is_file_locked(file));
  EXPECT_TRUE(file_locking::remove_lock(file_locking::lock_path_for(file)));  // already gone counts as removed
  // A free lock is taken on the first try, without a pause.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(FileLockingTest, AcquireGivesUpAfterTenSecondsOfPolling) {
  auto file = dir / ".tuvek_proposals.json";
  // The lock starts with age zero and the wait adds at most 10.2 s, so it stays below the stale
  // age and the acquire has to run into its timeout.
  auto lock = make_lock(file, 0s);
  auto guard = file_locking::acquire_file_lock(file);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "Timed out waiting for lock on " + file.string() + " (waited 10s)");
  auto sleeps = clock.sleeps();
  std::chrono::nanoseconds waited{};
  for (auto pause : sleeps) {
    EXPECT_EQ(pause, 200ms);
    waited += pause;
  }
  // With pauses of 200 ms these two bounds allow exactly 51 of them: 50 make 10 s, which is not
  // yet more than the limit, and 51 make 10.2 s.
  EXPECT_GT(waited, 10s);
  EXPECT_LE(waited, 10s + 200ms);
  EXPECT_TRUE(fs::exists(lock));  // another writer's lock is never taken away while fresh
}

TEST_F(FileLockingTest, AcquireRemovesALockLeftByADeadPeer) {
  auto file = dir / ".tuvek_proposals.json";
  // The peer has exited before the acquire begins, so no living process will release this lock. A
  // failed peer stops the test here, before a missing lock could be mistaken for a cleared one.
  ASSERT_EQ(testing_support::run_peer({"stale-lock", file.string(), "20"}), 0);
  testing::internal::CaptureStderr();
  auto guard = file_locking::acquire_file_lock(file);
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_EQ(said, "Detected stale lock on " + file.string() + ".lock, removing\n");
  // The stale lock is cleared and taken within the first try; nothing waits for the next poll.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(FileLockingTest, LockFailuresCarryTheSystemText) {
  // The lock directory belongs beside the file, so a missing parent makes its creation fail. That
  // is reported with the system's text and not as a timeout, since waiting could not help.
  auto missing = dir / "no-such-folder" / "config.json";
  auto guard = file_locking::acquire_file_lock(missing);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(),
            "Failed to acquire lock on " + missing.string() + ": No such file or directory (os error 2)");

  // A lock directory that someone filled cannot be released; the guard only warns.
  auto file = dir / "config.json";
  testing::internal::CaptureStderr();
  {
    auto held = file_locking::acquire_file_lock(file);
    ASSERT_TRUE(held);
    dir.write("config.json.lock/stray", "x");
  }
  std::string said = testing::internal::GetCapturedStderr();
  auto lock = file_locking::lock_path_for(file).string();
  // The text is nested: the guard's warning wraps the error of the removal, so the lock's path
  // appears twice. A guard ends in a destructor and has no result to return, which leaves stderr
  // as the place to report this. Error 39 is Linux's number for a directory that is not empty.
  EXPECT_EQ(said, "Warning: failed to release lock " + lock + ": Failed to remove stale lock " + lock +
                      ": Directory not empty (os error 39)\n");
}

TEST_F(FileLockingTest, AtomicWriteReplacesTheFileAndKeepsItsPermissions) {
  auto file = dir.write("config.json", "old");
  // Owner-only access differs from what a newly made file usually gets, so the check below shows
  // that the mode was carried over from the replaced file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // The counter is shared by the whole process and other tests move it too, so only the difference
  // is compared.
  auto before = file_locking::WRITE_COUNTER.load();
  ASSERT_TRUE(file_locking::atomic_write(file, "new content"));
  ASSERT_TRUE(file_locking::atomic_write(dir / "fresh.json", "{}"));
  EXPECT_EQ(TempDir::read(file), "new content");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(file_locking::WRITE_COUNTER.load(), before + 2);  // each write had its own temporary name
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "fresh.json"}));
}

// The temporary name is predictable, so a project may hold something there
// already: a link planted towards another file, or a crashed run's leftover.
TEST_F(FileLockingTest, AtomicWriteNeverWritesThroughWhatSitsAtItsTemporaryName) {
  TempDir elsewhere;
  auto victim = elsewhere.write("authorized_keys", "mine");
  auto file = dir.write("README.md", "old");
  // Rebuilds the name the next write will use: target, ".tmp.", process id, ".", counter. With
  // process 42 and counter 7 that is README.md.tmp.42.7. It reads the counter without moving it,
  // so it must be called just before the write it is meant for, and again for the next one.
  auto next_temp = [&] {
    fs::path temp = file;
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(file_locking::WRITE_COUNTER.load());
    return temp;
  };
  fs::create_symlink(victim, next_temp());
  ASSERT_TRUE(file_locking::atomic_write(file, "through a link?"));
  // The leftover is longer than the new content on purpose: if it were reused without being
  // emptied, its tail would follow "short" in the target.
  dir.write(next_temp().filename().string(), "a much longer leftover of a crashed run");
  ASSERT_TRUE(file_locking::atomic_write(file, "short"));

  EXPECT_EQ(TempDir::read(victim), "mine");
  // A planted link that was merely renamed into place would leave the target itself as a link.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(TempDir::read(file), "short");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"README.md"});
}

TEST_F(FileLockingTest, FailedAtomicWriteLeavesTargetAndFolderAsTheyWere) {
  fs::create_directories(dir / "folder" / "inside");
  struct Case {
    fs::path target;
    std::string error;
  };
  // The two rows fail at different steps. Without its parent folder the temporary file cannot be
  // made at all. With a folder standing at the target the temporary file is written, but the
  // rename over the folder is refused, so the write has to delete that file again; the listings
  // below would show it.
  const Case cases[] = {
      {dir / "missing" / "config.json", "Failed to write temp file: No such file or directory (os error 2)"},
      {dir / "folder", "Failed to rename temp file: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto written = file_locking::atomic_write(c.target, "data");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(names_in(dir / "folder"), std::vector<std::string>{"inside"});
}

// Through a folder's descriptor, the name is one entry of that folder: a
// zero byte would cut it (and the temporary name) short onto another file,
// a '/' would reach elsewhere. A name at the length limit still saves: its
// temporary name is cut, its ending kept.
TEST_F(FileLockingTest, AtomicWriteThroughAFolderTakesOneWholeName) {
  dir.write("keep", "mine");
  // O_PATH gives a descriptor that only marks the folder's place. It cannot read the folder, but
  // calls that resolve a name relative to a descriptor accept it.
  int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The explicit length 9 (four letters, the zero byte, ".tmp") keeps the zero byte inside the
  // string. Without it the constructor would stop at "keep" and the case would name the existing
  // file.
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("sub/keep"),
                           std::string("keep\0.tmp", 9)}) {
    auto written = file_locking::atomic_write(folder, name, "lost");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), "Failed to write temp file: Invalid argument (os error 22)") << name;
  }
  // The same zero byte inside a full path, again with its length given: four letters, the zero and
  // "x" make 6.
  auto by_path = file_locking::atomic_write(dir / std::string("keep\0x", 6), "lost");
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error(), "Failed to write temp file: Invalid argument (os error 22)");
  // 255 bytes is the usual Linux limit for one name, so adding a temporary suffix to the full name
  // would be refused.
  const std::string longest(255, 'n');
  EXPECT_TRUE(file_locking::atomic_write(folder, longest, "saved"));
  ::close(folder);
  EXPECT_EQ(TempDir::read(dir / "keep"), "mine");
  EXPECT_EQ(TempDir::read(dir / longest), "saved");
  // Only "keep" and the long name remain, so neither the refused writes nor the saved one left a
  // temporary file.
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

// A batch puts no file in place before all are forced to disk, keeps each
// file's permissions, and leaves no temporary file behind: neither of what
// it published nor of what it never did.
TEST_F(FileLockingTest, StagedWritesTakeTheirPlaceOnlyAfterTheSync) {
  auto one = dir.write("one.md", "old one");
  fs::permissions(one, fs::perms::owner_read | fs::perms::owner_write);
  dir.write("two.md", "old two");
  // Opens a new descriptor for each call, so every stage gets one of its own and the test has none
  // to close.
  auto folder = [&] { return util::UniqueFd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); };
  {
    file_locking::StagedWrites batch("t0k3n");
    auto first = batch.stage(folder(), "one.md", "new one");
    auto second = batch.stage(folder(), "two.md", "new two");
    // One refused file does not spoil the batch: the two staged before it are still published
    // below.
    auto refused = batch.stage(folder(), "sub/two.md", "lost");
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to write temp file: Invalid argument (os error 22)");
    // The two files, and their staged copies under hidden names that carry
    // the batch's token.
    auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 4u);
    for (const auto& name : names) {
      if (name == "one.md" || name == "two.md") continue;
      EXPECT_TRUE(file_locking::is_staged_name(name, "t0k3n")) << name;
      // The token must match as a whole; "t0k3" is only the beginning of "t0k3n" and must not
      // claim the batch's files.
      EXPECT_FALSE(file_locking::is_staged_name(name, "t0k3")) << name;
    }
    // Publishing before sync is refused and leaves the target alone, but the staged copy stays
    // usable: the same handle is published after the sync.
    auto early = batch.publish(*first);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "Failed to rename temp file: Invalid argument (os error 22)");
    EXPECT_EQ(TempDir::read(one), "old one");

    ASSERT_TRUE(batch.sync());
    EXPECT_TRUE(batch.publish(*first));
    EXPECT_TRUE(batch.publish(*second));
    // The earlier sync does not cover a file staged after it, so this one cannot be published. Its
    // copy is deleted when the batch ends, as the listing after the block shows.
    auto late = batch.stage(folder(), "two.md", "unsynced");
    ASSERT_TRUE(late);
    EXPECT_FALSE(batch.publish(*late));
  }
  EXPECT_EQ(TempDir::read(one), "new one");
  EXPECT_EQ(TempDir::read(dir / "two.md"), "new two");
  EXPECT_EQ(fs::status(one).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"one.md", "two.md"}));

  {
    // Synced but never published: the end of the block must delete the staged copy and leave the
    // target with its earlier content.
    file_locking::StagedWrites abandoned("t0k3n");
    ASSERT_TRUE(abandoned.stage(folder(), "one.md", "never"));
    ASSERT_TRUE(abandoned.sync());
  }
  EXPECT_EQ(TempDir::read(one), "new one");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"one.md", "two.md"}));
}

TEST_F(FileLockingTest, WriteWithRecoveryGivesWayThenGivesUp) {
  struct Case {
    const char* name;
    bool critical;
    bool locked;  // else the target's folder is missing, so every write fails
    std::optional<std::string> error;
    std::string warning;  // {} stands for the path
    size_t pauses;
    std::chrono::milliseconds pause;
  };
  const std::string write_error = "Failed to write temp file: No such file or directory (os error 2)";
  // A critical write makes 20 tries with 19 pauses of 500 ms, 9.5 s in all, and then returns an
  // error. A lenient one makes 3 tries with 2 pauses of 100 ms, prints a warning and returns
  // success. A caller of the lenient form therefore cannot tell from the result that nothing was
  // written.
  const Case cases[] = {
      {"critical, locked", true, true, std::string(file_locking::BUSY_MESSAGE), "", 19, 500ms},
      {"lenient, locked", false, true, std::nullopt, "Warning: Could not write {} (locked), will retry later\n", 2,
       100ms},
      {"critical, failing", true, false, write_error, "", 19, 500ms},
      {"lenient, failing", false, false, std::nullopt,
       "Warning: Could not write {} after 3 attempts: " + write_error + "\n", 2, 100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    util::FakeClock fake;
    // Takes over from the fixture's clock for this row, so the pauses counted below belong to this
    // row alone.
    util::ScopedClock use_fake(fake);
    fs::path file = c.locked ? scratch.write("preferences.json", "old") : scratch / "gone" / "preferences.json";
    if (c.locked) fs::create_directory(file_locking::lock_path_for(file));

    testing::internal::CaptureStderr();
    auto written = file_locking::write_with_recovery(file, "new", c.critical);
    std::string said = testing::internal::GetCapturedStderr();

    if (c.error) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), *c.error);
    } else {
      EXPECT_TRUE(written);
    }
    std::string warning = c.warning;
    // The scratch folder's path is not known when the table is built, so it is filled in here.
    if (auto at = warning.find("{}"); at != std::string::npos) warning.replace(at, 2, file.string());
    EXPECT_EQ(said, warning);
    // Builds a list of equal pauses, so one comparison checks both how many there were and how
    // long each lasted.
    EXPECT_EQ(fake.sleeps(), std::vector<std::chrono::nanoseconds>(c.pauses, c.pause));
    if (c.locked) {
      EXPECT_EQ(TempDir::read(file), "old");
    }
  }
}

TEST_F(FileLockingTest, WriteWithRecoveryClearsAStaleLockAndWrites) {
  auto file = dir.write("config.json", "old");
  auto lock = make_lock(file, 16s);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(file_locking::write_with_recovery(file, "new", true));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(TempDir::read(file), "new");
  // Covers two removals: the stale lock was cleared to make way, and the lock taken for the write
  // itself was released.
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(clock.sleeps().empty());
}

// A fake clock whose first sleep runs `step`: what another writer does
// while a retried write waits between its tries.
class ClockStepping final : public util::Clock {
 public:
  explicit ClockStepping(std::function<void()> step) : m_step(std::move(step)) {}
  std::chrono::system_clock::time_point wall_now() override { return m_clock.wall_now(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return m_clock.monotonic_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    m_clock.sleep_for(duration);
    // The step is taken out of the member before it runs, so it runs once and later sleeps only
    // move the time. The time has already moved when it is called.
    if (auto step = std::exchange(m_step, nullptr)) step();
  }

 private:
  util::FakeClock m_clock;
  std::function<void()> m_step;
};

// A write whose writer must know whether it reached the disk: a try that
// failed is the result unless a later try wrote the file, also when the
// later tries only met another writer's lock. A lock held from the start
// is that writer's write, and no failure.
TEST(WriteWithRecoveryOrFail, AFailedTryStandsUnlessALaterTryWrites) {
  const std::string rename_error = "Failed to rename temp file: Is a directory (os error 21)";
  struct Case {
    const char* name;
    bool fails_first;      // a folder stands at the file's name
    bool locked_first;     // the lock folder is there from the start
    bool locked_after;     // the lock folder is made after the first try
    bool cleared_after;    // the folder in the way is gone after the first try
    std::optional<std::string> error;
    std::string warning;   // {} stands for the path
  };
  // Row one fails at the rename, and its later tries meet only the lock, so the rename error is
  // the result. In row two the folder vanishes during the first pause and the second try writes,
  // which cancels the earlier failure. In row three no try got as far as writing, so it counts as
  // success with a warning.
  const Case cases[] = {
      {"fails, then locked", true, false, true, false, rename_error,
       "Warning: Could not write {} after 3 attempts: " + rename_error + "\n"},
      {"fails, then written", true, false, false, true, std::nullopt, ""},
      {"locked throughout", false, true, false, false, std::nullopt,
       "Warning: Could not write {} (locked), will retry later\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "index.json";
    const fs::path lock = file_locking::lock_path_for(file);
    if (c.fails_first) fs::create_directory(file);
    if (c.locked_first) fs::create_directory(lock);
    ClockStepping clock([&] {
      if (c.locked_after) fs::create_directory(lock);
      if (c.cleared_after) fs::remove(file);
    });
    util::ScopedClock use(clock);
    util::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    testing::internal::CaptureStderr();
    // The write goes through the descriptor and the bare name, while the messages show the full
    // path. get() only lends the descriptor, so folder must outlive the call.
    auto written = file_locking::write_with_recovery_or_fail(file_locking::FileAt::in(folder.get(), "index.json", file),
                                                             R"({"version":1})");
    std::string said = testing::internal::GetCapturedStderr();

    std::string warning = c.warning;
    if (auto at = warning.find("{}"); at != std::string::npos) warning.replace(at, 2, file.string());
    EXPECT_EQ(said, warning);
    if (c.error) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), *c.error);
    } else {
      EXPECT_TRUE(written) << written.error();
    }
    // True only for the row whose second try wrote: a failed row still has the folder at that
    // name, and a locked one has nothing there.
    EXPECT_EQ(fs::is_regular_file(file), !c.error && !c.locked_first);
  }
}

// A read-modify-write holds the lock from its read to its write, try by try.
TEST_F(FileLockingTest, ModifyWithRecoveryRunsEachTurnUnderTheLock) {
  using file_locking::Modification;
  struct Case {
    const char* name;
    bool critical;
    enum class Lock { Free, Held, Stale } lock;
    // What every turn of the row returns. A Modification tells the helper to write, to leave the
    // file or to try again; a failed result is the turn's own refusal and ends the call.
    util::Result<Modification> turn;
    std::optional<std::string> error;  // none: success
    std::string warning;               // {} stands for the path
    int turns;
    std::string content;  // of the file afterwards
    size_t pauses;
  };
  using Lock = Case::Lock;
  const std::string busy(file_locking::BUSY_MESSAGE);
  // The turn count separates the outcomes. A held lock gives no turns, because a turn runs only
  // under the lock. An unreadable file is tried again, for 20 turns with 19 pauses when critical
  // and 3 turns with 2 when lenient. A refusal ends after one turn even in a critical call, and
  // its text is passed on unchanged.
  const Case cases[] = {
      {"write", true, Lock::Free, Modification::write("new"), std::nullopt, "", 1, "new", 0},
      {"stale lock swept", false, Lock::Stale, Modification::write("new"), std::nullopt,
       "Detected stale lock on {}.lock, removing\n", 1, "new", 0},
      {"unchanged", true, Lock::Free, Modification::unchanged(), std::nullopt, "", 1, "old", 0},
      {"held, critical", true, Lock::Held, Modification::write("new"), busy, "", 0, "old", 19},
      {"held, lenient", false, Lock::Held, Modification::write("new"), std::nullopt,
       "Warning: Could not write {} (locked), will retry later\n", 0, "old", 2},
      {"unreadable, critical", true, Lock::Free, Modification::unreadable("cannot read"), "cannot read", "", 20, "old",
       19},
      {"unreadable, lenient", false, Lock::Free, Modification::unreadable("cannot read"), std::nullopt,
       "Warning: Could not write {} after 3 attempts: cannot read\n", 3, "old", 2},
      {"decided against", true, Lock::Free, util::fail("Proposal not found"), "Proposal not found", "", 1, "old", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    util::FakeClock fake;
    util::ScopedClock use_fake(fake);
    auto file = scratch.write("shared.json", "old");
    auto lock = file_locking::lock_path_for(file);
    if (c.lock != Lock::Free) {
      fs::create_directory(lock);
      // 16 s is past the stale age and 1 s is well within it, so the first lock is swept and the
      // second is respected.
      testing_support::set_modification_time(lock, fake.wall_now() - (c.lock == Lock::Stale ? 16s : 1s));
    }
    int turns = 0;
    // Checks from inside that the lock exists while the turn runs. Each turn must also still find
    // "old", since a turn that leads to a write is the last one.
    auto turn = [&]() -> util::Result<Modification> {
      ++turns;
      EXPECT_TRUE(fs::is_directory(lock));
      EXPECT_EQ(TempDir::read(file), "old");
      return c.turn;
    };

    testing::internal::CaptureStderr();
    auto done = file_locking::modify_with_recovery(file, turn, c.critical);
    std::string said = testing::internal::GetCapturedStderr();

    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *c.error);
    } else {
      EXPECT_TRUE(done) << done.error();
    }
    std::string warning = c.warning;
    if (auto at = warning.find("{}"); at != std::string::npos) warning.replace(at, 2, file.string());
    EXPECT_EQ(said, warning);
    EXPECT_EQ(turns, c.turns);
    EXPECT_EQ(TempDir::read(file), c.content);
    // Only the other writer's lock may remain. One the helper took itself must be released on
    // every way out, the refusal included.
    EXPECT_EQ(fs::exists(lock), c.lock == Lock::Held);
    EXPECT_EQ(fake.sleeps().size(), c.pauses);
  }
}

TEST_F(FileLockingTest, ModifyUnderLockWaitsTenSecondsForTheLockAndNeverWritesWhatItCouldNotRead) {
  using file_locking::Modification;
  auto file = dir.write("shared.json", "old");
  // One second old plus at most 10.2 s of waiting stays under the stale age, so the lock is not
  // swept and the wait must time out.
  auto lock = make_lock(file, 1s);
  int turns = 0;
  auto write_new = [&]() -> util::Result<Modification> {
    ++turns;
    return Modification::write("new");
  };
  auto timed_out = file_locking::modify_under_lock(file, write_new);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "Timed out waiting for lock on " + file.string() + " (waited 10s)");
  // The turn was not run at all: without the lock, even its read could see a file that is being
  // changed.
  EXPECT_EQ(turns, 0);

  fs::remove(lock);
  auto unreadable = file_locking::modify_under_lock(file, [] { return Modification::unreadable("cannot read"); });
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "cannot read");
  EXPECT_EQ(TempDir::read(file), "old");

  // The same turn now goes through, which also shows that the unreadable attempt before it had
  // released the lock.
  EXPECT_TRUE(file_locking::modify_under_lock(file, write_new));
  EXPECT_EQ(TempDir::read(file), "new");
  EXPECT_FALSE(fs::exists(lock));
}

// A holder stalled past the stale age finds its lock taken by a second
// writer: it may write nothing through it, nor remove the second's lock.
TEST_F(FileLockingTest, AHolderWhoseLockWasTakenNeitherWritesNorReleasesIt) {
  auto file = dir.write("shared.json", "old");
  auto lock = file_locking::lock_path_for(file);
  auto at = file_locking::FileAt::by_path(file);
  auto first = file_locking::acquire_file_lock(file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->still_held());

  // A long change dates its lock anew, and no writer takes it for stale.
  testing_support::set_modification_time(lock, clock.wall_now() - 10s);
  ASSERT_TRUE(first->refresh());
  // The lock is now 10 s old, counted from the refresh. Without the refresh it would be 20 s old
  // and the sweep below would remove it.
  clock.advance(10s);
  EXPECT_FALSE(file_locking::clean_stale_lock(file, file_locking::STALE_LOCK_AGE));

  // Makes the first writer's lock look abandoned while its guard still exists, so the second
  // acquire sweeps it and takes its place.
  testing_support::set_modification_time(lock, clock.wall_now() - 16s);
  testing::internal::CaptureStderr();
  {
    auto second = file_locking::acquire_file_lock(file);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(file_locking::atomic_write(*second, at, "second"));

    const std::string lost = "Lock on " + file.string() + " was taken by another writer";
    // A lock directory does exist at the path, but it is the second writer's. The guard must
    // recognise its own lock and not just find one there.
    auto refused = file_locking::atomic_write(*first, at, "first");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), lost);
    EXPECT_FALSE(first->still_held());
    EXPECT_EQ(first->check().error(), lost);
    EXPECT_EQ(first->refresh().error(), lost);
    EXPECT_EQ(TempDir::read(file), "second");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"shared.json", "shared.json.lock"}));

    { auto ended = std::move(*first); }
    // The first guard has just ended while the second still holds the lock. That end must come
    // inside this block, or there would be no foreign lock for it to leave alone.
    EXPECT_TRUE(second->still_held());
  }
  std::string said = testing::internal::GetCapturedStderr();
  // The sweep by the second acquire comes first, then the warning from the first guard's end. The
  // second guard's own release prints nothing.
  EXPECT_EQ(said, "Detected stale lock on " + lock.string() + ", removing\nWarning: lock " + lock.string() +
                      " is no longer this writer's; left alone\n");
  EXPECT_FALSE(fs::exists(lock));
}

// The core's clock, where each pause first lets `on_pause` act: what a
// second writer does while the first waits for the lock.
class PausingClock final : public util::Clock {
 public:
  std::chrono::system_clock::time_point wall_now() override { return m_clock.wall_now(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return m_clock.monotonic_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    // Runs on every pause and before the time moves, so a lock released here is free when the
    // waiting writer looks again. The test for an empty function matters because calling one
    // throws.
    if (on_pause) on_pause();
    m_clock.sleep_for(duration);
  }

  std::function<void()> on_pause;

 private:
  util::FakeClock m_clock;
};

// A read-modify-write whose lock a second writer took as stale while it
// stood still writes nothing and starts again from a fresh read under the
// lock taken afresh; it gives up after a few such losses.
TEST_F(FileLockingTest, ATurnWhoseLockWasTakenStartsAgainFromAFreshRead) {
  using file_locking::FileLockGuard;
  using file_locking::Modification;
  // The three ways into a read-modify-write: one that takes the lock itself, one given a guard the
  // caller already holds, and the one that retries. All must treat a lost lock alike.
  enum class Form { UnderLock, HoldingLock, WithRecovery };
  struct Case {
    const char* name;
    Form form;
    bool lost_every_time;
  };
  const Case cases[] = {
      {"under lock", Form::UnderLock, false},      {"holding the lock", Form::HoldingLock, false},
      {"with recovery", Form::WithRecovery, false}, {"under lock, lost every time", Form::UnderLock, true},
      {"holding, lost every time", Form::HoldingLock, true}, {"recovery, lost every time", Form::WithRecovery, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    PausingClock pausing;
    util::ScopedClock use_pausing(pausing);
    auto file = scratch.write("shared.json", "old");
    auto lock = file_locking::lock_path_for(file);

    // The second writer holds its lock until the first pauses to wait for it.
    std::optional<FileLockGuard> second;
    // Stays false once the second writer has found its lock gone at any pause, which would mean
    // that the first writer had removed it.
    bool second_kept = true;
    pausing.on_pause = [&] {
      if (!second) return;
      second_kept = second_kept && second->still_held();
      // Releases the lock. Without this the first writer would go on waiting for a lock that
      // nobody gives up.
      second.reset();
    };
    int turns = 0;
    auto turn = [&]() -> util::Result<Modification> {
      // Read before the second writer acts, so it is out of date by the time the turn returns.
      // Writing it would give "old+first" and lose the second writer's change.
      std::string seen = TempDir::read(file);
      if (++turns == 1 || c.lost_every_time) {
        // Backdates the first writer's own lock past the stale age, so that the acquire on the
        // next line takes it away in the middle of the turn.
        testing_support::set_modification_time(lock, pausing.wall_now() - 16s);
        auto taken = file_locking::acquire_file_lock(file);
        EXPECT_TRUE(taken && file_locking::atomic_write(*taken, file_locking::FileAt::by_path(file),
                                                         TempDir::read(file) + "+second"));
        // Moves the guard out of the turn so that the second writer keeps the lock after the turn
        // returns. Left in the local variable, it would release the lock too early.
        if (taken) second.emplace(std::move(*taken));
      }
      return Modification::write(seen + "+first");
    };

    testing::internal::CaptureStderr();
    util::Status done;
    switch (c.form) {
      case Form::UnderLock: done = file_locking::modify_under_lock(file, turn); break;
      case Form::HoldingLock: {
        auto held = file_locking::acquire_file_lock(file);
        ASSERT_TRUE(held) << held.error();
        // The guard is passed in so that the helper can take the lock afresh through it after a
        // loss. It ends with this case's block, so its messages are still captured.
        done = file_locking::modify_holding_lock(*held, file, turn);
        break;
      }
      case Form::WithRecovery: done = file_locking::modify_with_recovery(file, turn, true); break;
    }
    // After the last permitted loss nothing pauses any more, so the second writer may still hold
    // its lock here. It must let go before the check that the lock is gone.
    second.reset();
    std::string said = testing::internal::GetCapturedStderr();

    const std::string lost = "Lock on " + file.string() + " was taken by another writer";
    // The first turn plus the permitted restarts. The four "+second" in the content expected below
    // match four turns, so the limit is 3 restarts.
    const int losses = c.lost_every_time ? 1 + file_locking::LOCK_LOST_RESTARTS : 1;
    std::string expected;
    // Each loss prints the sweep, then the notice of a new start, then the old guard's refusal to
    // remove a foreign lock. The last loss has no notice, because its error is returned instead.
    for (int loss = 1; loss <= losses; ++loss) {
      expected += "Detected stale lock on " + lock.string() + ", removing\n";
      if (loss <= file_locking::LOCK_LOST_RESTARTS) expected += "Warning: " + lost + "; starting again\n";
      expected += "Warning: lock " + lock.string() + " is no longer this writer's; left alone\n";
    }
    EXPECT_EQ(said, expected);
    EXPECT_TRUE(second_kept);
    EXPECT_FALSE(fs::exists(lock));
    if (c.lost_every_time) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), lost);
      EXPECT_EQ(turns, losses);
      EXPECT_EQ(TempDir::read(file), "old+second+second+second+second");
    } else {
      EXPECT_TRUE(done) << done.error();
      EXPECT_EQ(turns, 2);
      // The first turn's write was dropped and the second turn read "old+second", so both writers'
      // changes are in the file.
      EXPECT_EQ(TempDir::read(file), "old+second+first");
    }
  }
}

TEST_F(FileLockingTest, OrphanSweepDeletesOnlyOldTemporaryFilesOfItsFolders) {
  auto now = clock.wall_now();
  struct Entry {
    const char* relative;
    std::chrono::nanoseconds age;
    bool deleted;
  };
  // Age alone does not decide. In the project's top folder the old .tuvek_proposals.json.tmp.1.2
  // goes while the equally old config.json.tmp.123.4 stays. The ages of 2 minutes, 30 seconds and
  // an hour ahead cover old, recent and future files.
  const Entry entries[] = {
      {".tuvek_proposals.json.tmp.1.2", 2min, true},
      {".tuvek_staging/p1.journal.json.tmp.1.2", 2min, true},  // an accept cut short
      {".tuvek.nosync/graph_index.json.tmp.77.0", 2min, true},
      {"fresh.json.tmp.123.5", 30s, false},
      {".tuvek.nosync/future.json.tmp.1.2", -1h, false},  // dated ahead: never taken for old
      {".tuvek.nosync/semantic/embeddings.bin.tmp.1.2", 2min, true},  // the semantic stores' folder
      {".tuvek.nosync/checkpoints/ab12cd3.json.tmp.1.2", 2min, true},  // and the checkpoints'
      {".tuvek.nosync/unsaved/a.md.json.tmp.1.2", 2min, true},          // kept texts with no owner
      {".tuvek.nosync/unsaved/k3x9/a.md.json.tmp.1.2", 2min, true},     // and those of each process
      {".tuvek.nosync/versions/index.json.tmp.1.2", 2min, false},      // other sub-folders are not visited
      {"notes/draft.md.tmp.1.2", 2min, false},
      {"report.tmp.draft.md", 2min, false},  // the user's own files
      {"report.tmp.2024.12", 2min, false},
      {"config.json.tmp.123.4", 2min, false},
      {".tuvek_staging/p1/.tuvek_backup/a.md.tmp.1.2", 2min, false},
      {"report.tmp.12", 2min, false},
      {"report.tmp.1.2x", 2min, false},
      {"report.tmp..2", 2min, false},
  };
  // The time is set after the write, which would otherwise stamp the file from the system's clock.
  for (const auto& e : entries) testing_support::set_modification_time(dir.write(e.relative, "x"), now - e.age);

  testing::internal::CaptureStderr();
  project::clean_orphaned_temp_files(dir.path());
  std::string said = testing::internal::GetCapturedStderr();

  std::string expected_lines;
  // The expected lines follow the table's order, so the rows marked as deleted must stand in the
  // order in which the sweep reaches their folders. A new row put elsewhere would fail the
  // comparison of the whole text.
  for (const auto& e : entries) {
    EXPECT_EQ(fs::exists(dir / e.relative), !e.deleted) << e.relative;
    if (e.deleted) expected_lines += "Cleaned orphaned temp file: " + (dir / e.relative).string() + "\n";
  }
  EXPECT_EQ(said, expected_lines);
}

// The peer emulator plays the MCP server program on the real clock.
class FileLockingPeerTest : public testing::Test {
 protected:
  ChildProcess start_peer(std::vector<std::string> args) {
    args.insert(args.begin(), testing_support::peer_program());
    auto peer = ChildProcess::spawn(args);
    // Blocks until the peer reports that it holds the lock, so the test body cannot get there
    // first.
    EXPECT_EQ(peer.read_line(), "locked");
    return peer;
  }

  TempDir project;
  // Uses project in its initialiser and so must stay declared after it.
  fs::path proposals = project.write(".tuvek_proposals.json", "{\"old\":true}");
};

TEST_F(FileLockingPeerTest, CriticalWriteWaitsForThePeerToRelease) {
  auto peer = start_peer({"hold", proposals.string(), "2"});
  // The critical form can pause for 9.5 s in all, which outlasts the peer's hold.
  ASSERT_TRUE(file_locking::write_with_recovery(proposals, "{\"new\":true}", true));
  EXPECT_EQ(peer.wait(), 0);  // the write went in only after the peer let go
  EXPECT_EQ(TempDir::read(proposals), "{\"new\":true}");
  EXPECT_FALSE(file_locking::is_file_locked(proposals));
}

TEST_F(FileLockingPeerTest, LenientWriteGivesUpWhileThePeerHoldsTheLock) {
  auto peer = start_peer({"hold", proposals.string(), "2"});
  testing::internal::CaptureStderr();
  auto written = file_locking::write_with_recovery(proposals, "{\"new\":true}", false);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(written);
  EXPECT_EQ(said, "Warning: Could not write " + proposals.string() + " (locked), will retry later\n");
  // Asked before waiting for the peer: two pauses of 100 ms end well within its hold, and giving
  // up must leave its lock in place.
  EXPECT_TRUE(file_locking::is_file_locked(proposals));
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(TempDir::read(proposals), "{\"old\":true}");
}

TEST_F(FileLockingPeerTest, LockHolderSeesWhatThePeerWroteUnderItsLock) {
  auto peer = start_peer({"write", proposals.string(), "{\"peer\":true}", "1"});
  auto guard = file_locking::acquire_file_lock(proposals);
  ASSERT_TRUE(guard) << guard.error();
  // The acquire returns only after the peer has released the lock, so a read made under the guard
  // sees the finished write and not the earlier content.
  EXPECT_EQ(TempDir::read(proposals), "{\"peer\":true}");
  EXPECT_EQ(peer.wait(), 0);
}

// The peer tries to add a key while a turn runs: it must wait for the turn's
// write, then add its key to what the turn wrote.
TEST_F(FileLockingPeerTest, APeerWritesOnlyBetweenTurnsNeverInsideOne) {
  using file_locking::Modification;
  // Gives both helpers one signature, so the same scenario runs through each.
  const std::vector<std::pair<const char*, std::function<util::Status(const file_locking::Modify&)>>> helpers = {
      {"with recovery", [&](const auto& modify) { return file_locking::modify_with_recovery(proposals, modify, true); }},
      {"under lock", [&](const auto& modify) { return file_locking::modify_under_lock(proposals, modify); }},
  };
  for (const auto& [name, run] : helpers) {
    SCOPED_TRACE(name);
    // Starts each pass from an empty object, since the pass before left both keys in the file.
    project.write(".tuvek_proposals.json", "{}");
    std::optional<ChildProcess> peer;
    auto turn = [&]() -> util::Result<Modification> {
      std::string seen = TempDir::read(proposals);
      // The peer is started while this turn holds the lock. Its "locked" line must not be read
      // here: it comes only after the turn has ended, so waiting for it would block both sides.
      peer.emplace(ChildProcess::spawn({testing_support::peer_program(), "add", proposals.string(), "q", "1"}));
      // Real time for the peer to start and reach the lock. The next check then shows that it
      // changed nothing meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(TempDir::read(proposals), seen);
      return Modification::write("{\"proposals\": {\"mine\": 2}}");
    };
    ASSERT_TRUE(run(turn));
    EXPECT_EQ(peer->read_line(), "locked");
    EXPECT_EQ(peer->wait(), 0);
    // The peer writes the object back indented. "mine" survives beside "q" only if the peer read
    // the file after the turn's write.
    EXPECT_EQ(TempDir::read(proposals), "{\n  \"proposals\": {\n    \"mine\": 2,\n    \"q\": 1\n  }\n}");
  }
}

// A writer killed at any moment leaves the old or the new content, whole.
TEST(AtomicWriteCrashTest, KilledWriterNeverLeavesATornFile) {
  TempDir dir;
  auto target = dir / "graph_index.json";
  // The contents differ in letter and in length, 1,048,576 and 1,572,864 bytes, so a shortened
  // file or a mixture of the two equals neither. The size also makes it likely that a kill lands
  // inside a write.
  const std::string contents[2] = {std::string(1 << 20, 'a'), std::string(3 << 19, 'b')};
  // A writer killed before its first rename must still leave something whole to find.
  ASSERT_TRUE(file_locking::atomic_write(target, contents[0]));

  std::random_device seed_source;
  // Kept so that a failure message can print it; the same seed repeats the delays, though not the
  // exact moment of each kill.
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  for (int round = 0; round < 200; ++round) {
    auto writer = ChildProcess::fork([&] {
      // The loop has no end of its own; the child stops only when it is killed.
      for (size_t i = 0;; ++i) (void)file_locking::atomic_write(target, contents[i % 2]);
    });
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    writer.kill(SIGKILL);
    // The negative signal number shows that the writer died from the kill and had not ended
    // earlier by itself. The wait also makes sure that nothing is still writing when the target is
    // read.
    ASSERT_EQ(writer.wait(), -SIGKILL);
    std::string found = TempDir::read(target);
    ASSERT_TRUE(found == contents[0] || found == contents[1])
        << "round " << round << " (seed " << seed << "): " << found.size() << " bytes";
  }
}

}  // namespace
