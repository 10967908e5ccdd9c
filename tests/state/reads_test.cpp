#include "state/reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "file_locking.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/unreadable_file.h"
#include "util/clock.h"
#include "versions/content_hash.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// 2025-01-02T03:04:05.120Z
const std::chrono::system_clock::time_point kNow{1'735'787'045'120ms};
const std::string kReadAt = "2025-01-02T03:04:05.120+00:00";

std::string entry_json(std::string_view content, std::string_view read_at = kReadAt) {
  return "{\n    \"read_at\": \"" + std::string(read_at) + "\",\n    \"content_hash\": \"" +
         versions::storage::compute_content_hash(content) + "\",\n    \"content\": " +
         json::to_compact(std::string(content)) + "\n  }";
}

class ReadsTest : public testing::Test {
 protected:
  fs::path file() const { return project / ".tuvek_reads.json"; }
  std::string error_of(const util::Status& status) { return status ? std::string() : status.error(); }
  // The file's bytes and modification time, to show that nothing wrote it.
  std::pair<std::string, fs::file_time_type> snapshot() { return {TempDir::read(file()), fs::last_write_time(file())}; }

  TempDir project;
  util::FakeClock clock{kNow};
  util::ScopedClock use_clock{clock};
};

TEST_F(ReadsTest, RecordingCreatesReplacesAndKeepsTheTextAsItWas) {
  ASSERT_EQ(error_of(state::update_reads_for_accepted_content(project.path(), "a.md", "one\r\ntwo\r\n")), "");
  EXPECT_EQ(TempDir::read(file()), "{\n  \"a.md\": " + entry_json("one\r\ntwo\r\n") + "\n}");
  // The hash ignores line ends; the content keeps them.
  EXPECT_EQ(versions::storage::compute_content_hash("one\r\ntwo\r\n"),
            versions::storage::compute_content_hash("one\ntwo\n"));

  project.write(".tuvek_reads.json",
                "{\"a.md\": {\"read_at\": \"yesterday\", \"content_hash\": \"h\", \"content\": \"old\", "
                "\"peer_key\": 1}, \"b/c.md\": {\"read_at\": \"then\", \"content_hash\": \"h2\", \"content\": \"c\", "
                "\"extra\": true}}");
  clock.advance(1s);
  ASSERT_EQ(error_of(state::update_reads_for_accepted_content(project.path(), "a.md", "new")), "");
  // The whole entry is replaced; the other entry keeps its values, though
  // keys this program does not know are not carried over.
  EXPECT_EQ(TempDir::read(file()),
            "{\n  \"a.md\": " + entry_json("new", "2025-01-02T03:04:06.120+00:00") +
                ",\n  \"b/c.md\": {\n    \"read_at\": \"then\",\n    \"content_hash\": \"h2\",\n    \"content\": "
                "\"c\"\n  }\n}");
}

TEST_F(ReadsTest, RemovingAndMovingWriteOnlyWhenThereIsSomethingToChange) {
  ASSERT_EQ(error_of(state::remove_reads_entry(project.path(), "a.md")), "");
  ASSERT_EQ(error_of(state::migrate_reads_entry(project.path(), "a.md", "b.md")), "");
  EXPECT_FALSE(fs::exists(file()));

  project.write(".tuvek_reads.json", "{\"a.md\":" + entry_json("A") + ",\"b.md\":" + entry_json("B") + "}");
  auto before = snapshot();
  clock.advance(1h);
  ASSERT_EQ(error_of(state::migrate_reads_entry(project.path(), "x.md", "y.md")), "");
  EXPECT_EQ(snapshot(), before);

  // Removing what is not there still writes the file again, pretty.
  ASSERT_EQ(error_of(state::remove_reads_entry(project.path(), "x.md")), "");
  EXPECT_EQ(TempDir::read(file()), "{\n  \"a.md\": " + entry_json("A") + ",\n  \"b.md\": " + entry_json("B") + "\n}");

  // A move keeps the entry as it was and replaces what the new path had.
  ASSERT_EQ(error_of(state::migrate_reads_entry(project.path(), "a.md", "b.md")), "");
  EXPECT_EQ(TempDir::read(file()), "{\n  \"b.md\": " + entry_json("A") + "\n}");
  ASSERT_EQ(error_of(state::remove_reads_entry(project.path(), "b.md")), "");
  EXPECT_EQ(TempDir::read(file()), "{}");
}

// An entry without `content` makes the whole file invalid: it is set aside
// and each operation goes on from an empty table.
TEST_F(ReadsTest, AnInvalidFileIsSetAsideAndAnUnreadableOneIsLeftAlone) {
  const std::string invalid = "{\"a.md\": {\"read_at\": \"t\", \"content_hash\": \"h\"}}";
  fs::path backup = file();
  backup += ".corrupt.1735787045";
  struct Case {
    std::string name;
    std::function<util::Status()> run;
    std::optional<std::string> after;  // none: no file
  };
  const Case cases[] = {
      {"record", [&] { return state::update_reads_for_accepted_content(project.path(), "n.md", "N"); },
       "{\n  \"n.md\": " + entry_json("N") + "\n}"},
      {"remove", [&] { return state::remove_reads_entry(project.path(), "a.md"); }, "{}"},
      {"move", [&] { return state::migrate_reads_entry(project.path(), "a.md", "b.md"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project.write(".tuvek_reads.json", invalid);
    testing::internal::CaptureStderr();
    ASSERT_EQ(error_of(c.run()), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Corrupt reads at " + file().string() +
                  " (missing field `content` at line 1 column 46). Backing up and starting fresh.\n");
    EXPECT_EQ(TempDir::read(backup), invalid);
    EXPECT_EQ(fs::exists(file()), c.after.has_value());
    if (c.after) EXPECT_EQ(TempDir::read(file()), *c.after);
    fs::remove(backup);
  }

  // Records that cannot be read are never replaced by a table that did not
  // see them: each try fails, and the operation only warns.
  const std::string records = "{\"a.md\": " + entry_json("A") + "}";
  project.write(".tuvek_reads.json", records);
  {
    testing_support::ScopedUnreadableFile held(file());
    testing::internal::CaptureStderr();
    ASSERT_EQ(error_of(state::update_reads_for_accepted_content(project.path(), "n.md", "N")), "");
    std::string unreadable = "Failed to read reads: Resource temporarily unavailable (os error 11)";
    std::string try_warning = "Warning: " + unreadable + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), try_warning + try_warning + try_warning +
                                                           "Warning: Could not write " + file().string() +
                                                           " after 3 attempts: " + unreadable + "\n");
  }
  EXPECT_EQ(TempDir::read(file()), records);
}

// The other program holds the lock for longer than the three tries.
TEST(ReadsPeerTest, WhileThePeerHoldsTheLockTheRecordStaysAsItWas) {
  TempDir project;
  auto file = project.write(".tuvek_reads.json", "{}");
  auto peer = testing_support::ChildProcess::spawn({testing_support::peer_program(), "hold", file.string(), "2"});
  ASSERT_EQ(peer.read_line(), "locked");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(state::update_reads_for_accepted_content(project.path(), "a.md", "A"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Could not write " + file.string() + " (locked), will retry later\n");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(TempDir::read(file), "{}");
}

}  // namespace
