#include "state/data_dir.h"

#include "project/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "platform/rename.h"
#include "support/temp_dir.h"
#include "support/unreadable_file.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> attribute(const fs::path& path, const char* name) {
  char value[64];
  ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<size_t>(size));
}

bool supports_user_attributes(const fs::path& folder) {
  return ::setxattr(folder.c_str(), "user.tuvek.probe", "1", 1, 0) == 0;
}

TEST(EnsureTuvekDirTest, CreatesOrMovesTheDataFolder) {
  struct Case {
    const char* name;
    bool old_folder;
    bool new_folder;
    bool migrates;
  };
  const Case cases[] = {
      {"fresh project", false, false, false},
      {"only the old folder", true, false, true},
      {"both folders", true, true, false},
      {"only the new folder", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    if (c.old_folder) root.write(".tuvek/graph_index.json", "old");
    if (c.new_folder) root.write(".tuvek.nosync/graph_index.json", "new");

    testing::internal::CaptureStderr();
    auto data = project::DataFolder::open(root.path(), project::Create::yes);
    std::string first = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    auto again = project::DataFolder::open(root.path(), project::Create::yes);
    std::string second = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(data) << data.error();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(data->path(), root / ".tuvek.nosync");
    EXPECT_EQ(again->path(), data->path());
    EXPECT_TRUE(fs::is_directory(data->path()));
    EXPECT_EQ(first, c.migrates ? "Migrating " + (root / ".tuvek").string() + " → " + data->path().string() + "\n" : "");
    EXPECT_EQ(second, "");
    EXPECT_EQ(fs::exists(root / ".tuvek"), c.old_folder && !c.migrates);
    if (c.old_folder || c.new_folder) {
      EXPECT_EQ(TempDir::read(data->path() / "graph_index.json"), c.new_folder ? "new" : "old");
    }
  }
}

TEST(EnsureTuvekDirTest, RefusesAMissingRootAndReportsACreateFailure) {
  TempDir dir;
  auto missing = dir / "gone";
  auto data = project::DataFolder::open(missing, project::Create::yes);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), "Root path does not exist: " + missing.string());
  EXPECT_FALSE(fs::exists(missing));

  auto file = dir.write("not-a-folder", "x");
  data = project::DataFolder::open(file, project::Create::yes);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), "Failed to create .tuvek.nosync directory: Not a directory (os error 20)");
}

TEST(EnsureTuvekDirTest, MarksTheFolderOnEveryCall) {
  TempDir root;
  if (!supports_user_attributes(root.path())) GTEST_SKIP() << "no user attributes on this file system";
  const char* ignore = "user.com.apple.fileprovider.ignore#P";
  const char* exclude = "user.com.apple.metadata:com_apple_backup_excludeItem";
  ASSERT_TRUE(project::DataFolder::open(root.path(), project::Create::yes));
  auto data = root / ".tuvek.nosync";
  EXPECT_EQ(attribute(data, ignore), "1");
  EXPECT_EQ(attribute(data, exclude), "com.apple.backupd");
  ::removexattr(data.c_str(), ignore);
  ::removexattr(data.c_str(), exclude);
  ASSERT_TRUE(project::DataFolder::open(root.path(), project::Create::yes));
  EXPECT_EQ(attribute(data, ignore), "1");
  EXPECT_EQ(attribute(data, exclude), "com.apple.backupd");
}

struct Sample {
  std::string name;
  std::int64_t count = 0;
  static constexpr std::string_view json_name = "Sample";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &Sample::name), json::field("count", &Sample::count)};
  }
};

class RecoveryTest : public testing::Test {
 protected:
  std::optional<Sample> parse(const fs::path& file, std::string* said = nullptr) {
    testing::internal::CaptureStderr();
    auto folder = project::DataFolder::project_root(file.parent_path());
    EXPECT_TRUE(folder) << folder.error();
    auto parsed = state::parse_json_with_recovery<Sample>(*folder, file.filename().native(), "graph index");
    std::string output = testing::internal::GetCapturedStderr();
    if (said) *said = output;
    return parsed;
  }

  std::string corrupt_line(const fs::path& file, std::string_view text) {
    return "Warning: Corrupt graph index at " + file.string() + " (" + json::from_text<Sample>(text).error() +
           "). Backing up and starting fresh.\n";
  }

  TempDir dir;
  util::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  util::ScopedClock scoped_clock{clock};
  std::string backup_name = "graph_index.json.corrupt.1700000000";
};

TEST_F(RecoveryTest, ReadsAValidFileAndLeavesIt) {
  auto file = dir.write("graph_index.json", R"({"name":"x","count":3})");
  std::string said;
  auto parsed = parse(file, &said);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "x");
  EXPECT_EQ(parsed->count, 3);
  EXPECT_EQ(said, "");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(RecoveryTest, MovesACorruptFileAsideKeepingEveryBackup) {
  const std::string texts[] = {"{", R"({"name":"x","count":"3"})", R"({"name":"x"})", R"({"name":"x","count":3} x)"};
  std::vector<std::string> backups;
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    auto file = dir.write("graph_index.json", texts[i]);
    std::string said;
    EXPECT_FALSE(parse(file, &said));
    EXPECT_EQ(said, corrupt_line(file, texts[i]));
    EXPECT_FALSE(fs::exists(file));
    // Every corruption here falls in the same second: none may overwrite another's backup.
    backups.push_back(backup_name + (i == 0 ? "" : "." + std::to_string(i)));
  }
  for (size_t i = 0; i < backups.size(); ++i) EXPECT_EQ(TempDir::read(dir / backups[i]), texts[i]) << backups[i];
}

TEST_F(RecoveryTest, CorruptFileStaysWhenNoBackupCanBeMade) {
  // The backup name is longer than a file name may be.
  auto file = dir.write(std::string(240, 'g') + ".json", "{");
  std::string said;
  EXPECT_FALSE(parse(file, &said));
  EXPECT_EQ(said, corrupt_line(file, "{") +
                      "Warning: Failed to back up corrupt file: File name too long (os error 36)\n");
  EXPECT_EQ(TempDir::read(file), "{");
}

TEST_F(RecoveryTest, WhatIsNoRecordIsSetAsideAndWhatCannotBeReadIsLeftAlone) {
  // Bytes that are not UTF-8, and whatever stands in the file's place that
  // is no regular file, hold no record: each is moved aside whole, like any
  // corrupt file. A link is moved as the link it is, what it leads to left
  // alone; a FIFO is moved without being opened (a reader would hang).
  TempDir elsewhere;
  auto target = elsewhere.write("graph.json", R"({"name":"x","count":3})");
  fs::create_directory(dir / "folder.json");
  dir.write("folder.json/inside.txt", "kept");
  auto latin1 = dir.write("latin1.json", "{\"name\":\"caf\xE9\",\"count\":1}");
  fs::create_symlink(target, dir / "linked.json");
  fs::create_symlink(elsewhere / "gone.json", dir / "dangling.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {latin1, "stream did not contain valid UTF-8"},
      {dir / "folder.json", "Is a directory (os error 21)"},
      {dir / "linked.json", "Is a link, not followed"},
      {dir / "dangling.json", "Is a link, not followed"},
      {dir / "fifo.json", "Not a regular file"},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file.filename().string());
    std::string said;
    EXPECT_FALSE(parse(file, &said));
    EXPECT_EQ(said, "Warning: Corrupt graph index at " + file.string() + " (" + reason +
                        "). Backing up and starting fresh.\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  }
  EXPECT_EQ(TempDir::read(dir / "latin1.json.corrupt.1700000000"), "{\"name\":\"caf\xE9\",\"count\":1}");
  EXPECT_EQ(TempDir::read(dir / "folder.json.corrupt.1700000000/inside.txt"), "kept");
  EXPECT_EQ(fs::read_symlink(dir / "linked.json.corrupt.1700000000"), target);
  EXPECT_EQ(TempDir::read(target), R"({"name":"x","count":3})");
  EXPECT_EQ(fs::read_symlink(dir / "dangling.json.corrupt.1700000000"), elsewhere / "gone.json");
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.json.corrupt.1700000000"));

  // A file that is there but cannot be read is reported and stays: nobody
  // has seen what it holds.
  auto held = dir.write("held.json", R"({"name":"x","count":3})");
  {
    testing_support::ScopedUnreadableFile unreadable(held);
    std::string said;
    EXPECT_FALSE(parse(held, &said));
    EXPECT_EQ(said, "Warning: Failed to read graph index: Resource temporarily unavailable (os error 11)\n");
  }
  EXPECT_EQ(TempDir::read(held), R"({"name":"x","count":3})");

  // No file is the empty record, silently.
  std::string said;
  EXPECT_FALSE(parse(dir / "missing.json", &said));
  EXPECT_EQ(said, "");
}

// Where the file system refuses no-replace renames (NFS, SMB, many FUSE
// mounts answer EINVAL), what is moved aside still never takes the name of
// a backup already there: a FIFO renamed plainly onto an earlier backup
// would put an end to its content, and a link onto a dangling link would
// pass for a free name.
TEST_F(RecoveryTest, WithoutNoReplaceRenamesAMovedEntryNeverTakesABackupsName) {
  platform::ScopedNoReplaceRenameUnsupported no_flag;
  dir.write(backup_name, "an earlier backup");
  fs::create_symlink("nowhere", dir / (backup_name + ".1"));
  const fs::path file = dir / "graph_index.json";

  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_FALSE(parse(file));
  fs::create_symlink("graph.json", file);
  EXPECT_FALSE(parse(file));

  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{backup_name, backup_name + ".1", backup_name + ".2",
                                                            backup_name + ".3"}));
  EXPECT_EQ(TempDir::read(dir / backup_name), "an earlier backup");
  EXPECT_EQ(fs::read_symlink(dir / (backup_name + ".1")), "nowhere");
  EXPECT_TRUE(fs::is_fifo(dir / (backup_name + ".2")));
  EXPECT_EQ(fs::read_symlink(dir / (backup_name + ".3")), "graph.json");
}

// Records changed under their files' locks, on a clock at the present, so
// that the locks this program makes are not dated ahead of it.
class RecordLockTest : public testing::Test {
 protected:
  Sample read(std::string_view relative) {
    return json::from_text<Sample>(TempDir::read(dir / std::string(relative))).value_or(Sample{"unreadable", -1});
  }
  // Dates the lock of `relative` past the stale age, as if its holder had stopped.
  void stall(std::string_view relative) {
    testing_support::set_modification_time(dir / (std::string(relative) + ".lock"), clock.wall_now() - 16s);
  }

  static constexpr state::RecordTexts kTexts{"sample", "Failed to read sample", "Failed to write sample",
                                             "Failed to create sample folder"};
  TempDir dir;
  util::FakeClock clock;
  util::ScopedClock scoped_clock{clock};
  project::DataFolder folder = project::DataFolder::project_root(dir.path()).value();
};

// A writer stalled past the stale age, whose lock a second writer took and
// saved under, writes nothing of what it read before: it reads again under
// the lock taken afresh, so both changes are kept. It gives up after a few.
TEST_F(RecordLockTest, AWriterWhoseLockWasTakenStartsAgainFromAFreshRead) {
  for (bool lost_every_time : {false, true}) {
    SCOPED_TRACE(lost_every_time);
    dir.write("sample.json", R"({"name":"","count":0})");
    int runs = 0;
    testing::internal::CaptureStderr();
    auto done = state::update_record<Sample>(folder, "sample.json", kTexts, [&](Sample& sample) -> util::Result<bool> {
      if (++runs == 1 || lost_every_time) {
        stall("sample.json");
        EXPECT_TRUE(state::update_record<Sample>(folder, "sample.json", kTexts, [](Sample& other) -> util::Result<bool> {
          other.name += "second;";
          return true;
        }));
      }
      sample.name += "first;";
      ++sample.count;
      return true;
    });
    testing::internal::GetCapturedStderr();
    if (lost_every_time) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "Failed to write sample: Lock on " + (dir / "sample.json").string() +
                                  " was taken by another writer");
      EXPECT_EQ(runs, 1 + file_locking::LOCK_LOST_RESTARTS);
      EXPECT_EQ(read("sample.json").name, "second;second;second;second;");
    } else {
      EXPECT_TRUE(done) << done.error();
      EXPECT_EQ(runs, 2);
      EXPECT_EQ(read("sample.json").name, "second;first;");
      EXPECT_EQ(read("sample.json").count, 1);
    }
    EXPECT_FALSE(fs::exists(dir / "sample.json.lock"));
  }
}

// Two records changed together: the target written, the source emptied
// away; what reached the source before the locks were taken moves too.
TEST_F(RecordLockTest, APairMovesFromSourceToTargetUnderBothLocks) {
  auto move_all = [](Sample& from, Sample& to) -> util::Result<bool> {
    if (from.count == 0) return false;
    to.name += from.name;
    to.count += from.count;
    from = Sample{};
    return true;
  };
  dir.write("a/sample.json", R"({"name":"a;","count":2})");
  dir.write("b/sample.json", R"({"name":"b;","count":3})");
  ASSERT_TRUE(state::update_record_pair<Sample>(folder, "b/sample.json", "a/sample.json", kTexts, move_all));
  EXPECT_EQ(read("a/sample.json").name, "a;b;");
  EXPECT_EQ(read("a/sample.json").count, 5);
  EXPECT_FALSE(fs::exists(dir / "b/sample.json"));

  // Nothing to move: the target's folder, made for its lock, goes again.
  ASSERT_TRUE(state::update_record_pair<Sample>(folder, "b/sample.json", "d/sample.json", kTexts, move_all));
  EXPECT_FALSE(fs::exists(dir / "d"));

  // A source left holding something is replaced, not removed; the locks go.
  dir.write("c/sample.json", R"({"name":"c;","count":1})");
  ASSERT_TRUE(state::update_record_pair<Sample>(folder, "c/sample.json", "a/sample.json", kTexts,
                                                [](Sample& from, Sample& to) -> util::Result<bool> {
                                                  to.count += from.count;
                                                  from.count = 0;
                                                  return true;
                                                }));
  EXPECT_EQ(read("a/sample.json").count, 6);
  EXPECT_EQ(read("c/sample.json").name, "c;");
  EXPECT_EQ(names_in(dir / "a"), std::vector<std::string>{"sample.json"});

  // The source's lock taken while the change stood still: nothing is
  // written, and the run again moves what the other writer added as well.
  dir.write("c/sample.json", R"({"name":"c;","count":1})");
  int runs = 0;
  testing::internal::CaptureStderr();
  auto done = state::update_record_pair<Sample>(folder, "c/sample.json", "a/sample.json", kTexts,
                                                [&](Sample& from, Sample& to) -> util::Result<bool> {
                                                  if (++runs == 1) {
                                                    stall("c/sample.json");
                                                    EXPECT_TRUE(state::update_record<Sample>(
                                                        folder, "c/sample.json", kTexts,
                                                        [](Sample& other) -> util::Result<bool> {
                                                          other.count += 10;
                                                          return true;
                                                        }));
                                                    EXPECT_EQ(from.count, 1);
                                                  }
                                                  return move_all(from, to);
                                                });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(read("a/sample.json").count, 17);
  EXPECT_FALSE(fs::exists(dir / "c/sample.json"));
}

}  // namespace
