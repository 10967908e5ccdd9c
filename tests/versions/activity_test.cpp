// The activity feed: its events, the command that reads it, migration, and
// what happens to a feed that cannot be read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "support/temp_dir.h"
#include "support/unreadable_file.h"
#include "versions/activity.h"
#include "versions/version_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace va = versions::activity;
using testing_support::ChosenIds;
using testing_support::FixedTime;
using testing_support::ProjectClient;
using testing_support::TempDir;
using versions::types::local_user;

// These tests log events into a project's activity feed and read them back, both through the feed
// functions and through the command that the front end calls. The feed is one JSON file at this
// path under the project root, newest event first, and logging or migrating reads the stored
// events before saving them again. That is why the last test separates a feed that cannot be read,
// which must stay untouched, from one that is corrupt, which is set aside.
fs::path feed_file(const fs::path& root) { return root / ".tuvek.nosync/activity.json"; }

TEST(ActivityFeed, LogsEachKindNewestFirst) {
  TempDir root;
  // Time and ids are fixed so that the whole JSON can be compared as text. Since the four events
  // share one timestamp, their order can come only from the order of logging, not from sorting by
  // time.
  FixedTime time("2025-03-05T15:07:00Z");
  ChosenIds ids({"e000001", "e000002", "e000003", "e000004"});

  ASSERT_TRUE(va::log_version_created(root.path(), "notes/a.md", "v000001", local_user(), "Before edits"));
  // Two versions are involved: the one restored from, 1a2b3c4, goes into the description, while
  // the one the restore made, v000002, becomes the event's version_id.
  ASSERT_TRUE(va::log_file_restored(root.path(), "notes/a.md", "1a2b3c4", "v000002", local_user()));
  ASSERT_TRUE(va::log_named_version_created(root.path(), "notes/a.md", "1a2b3c4", "Final", local_user()));
  // A proposal event belongs to no single file, so its file_path and version_id are written as
  // null rather than left out.
  ASSERT_TRUE(va::log_proposal_accepted(root.path(), "p1", "Accepted: Fix",
                                        versions::types::VersionSource::ai("claude", "Claude")));

  const std::string user = R"("source":{"type":"human","id":"local-user","name":"User"})";
  EXPECT_EQ(json::to_compact(va::load_activity_feed(root.path()).events),
            R"([{"id":"e000004","activity_type":"proposal_accepted","timestamp":"2025-03-05T15:07:00Z",)"
            R"("file_path":null,"version_id":null,"proposal_id":"p1","source":{"type":"ai","id":"claude","name":"Claude"},)"
            R"("description":"Accepted: Fix"},)"
            R"({"id":"e000003","activity_type":"named_version_created","timestamp":"2025-03-05T15:07:00Z",)"
            R"("file_path":"notes/a.md","version_id":"1a2b3c4","proposal_id":null,)" + user +
                R"(,"description":"Created named version 'Final' for notes/a.md"},)"
                R"({"id":"e000002","activity_type":"file_restored","timestamp":"2025-03-05T15:07:00Z",)"
                R"("file_path":"notes/a.md","version_id":"v000002","proposal_id":null,)" + user +
                R"(,"description":"Restored notes/a.md to version 1a2b3c4"},)"
                R"({"id":"e000001","activity_type":"version_created","timestamp":"2025-03-05T15:07:00Z",)"
                R"("file_path":"notes/a.md","version_id":"v000001","proposal_id":null,)" + user +
                R"(,"description":"Before edits"}])");
  // The file: pretty, no final newline.
  std::string text = TempDir::read(feed_file(root.path()));
  // The newest id comes first in the file as well, so the order is stored, not made on reading.
  EXPECT_TRUE(text.starts_with("{\n  \"events\": [\n    {\n      \"id\": \"e000004\",")) << text;
  EXPECT_TRUE(text.ends_with("\n    }\n  ]\n}")) << text;
}

TEST(ActivityFeed, TheCommandAnswersTheNewestEvents) {
  ProjectClient project;
  EXPECT_EQ(project.call("get_activity_feed"), "err:No root path set");
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("get_activity_feed"), "ok:[]");
  // Reading an absent feed answers empty and must not create the file.
  EXPECT_FALSE(fs::exists(project / ".tuvek.nosync/activity.json"));
  ChosenIds ids({"e000001", "e000002", "e000003"});
  for (const char* version : {"v1", "v2", "v3"}) {
    ASSERT_TRUE(va::log_version_created(project.root(), "a.md", version, local_user(), "Version saved"));
  }
  auto ids_of = [&](const std::string& reply) {
    std::vector<std::string> found;
    // The raw string needs its own delimiter because the pattern itself contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    std::regex id(R"re("id":"(e00000\d)")re");
    for (std::sregex_iterator it(reply.begin(), reply.end(), id), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids_of(project.call("get_activity_feed")), (Ids{"e000003", "e000002", "e000001"}));
  // The limit counts from the newest end. Zero is a real limit and gives nothing, one above the
  // number of events gives them all, null acts like no limit given, and a negative number is
  // refused as a bad argument.
  EXPECT_EQ(ids_of(project.call("get_activity_feed", {{"limit", 2}})), (Ids{"e000003", "e000002"}));
  EXPECT_EQ(project.call("get_activity_feed", {{"limit", 0}}), "ok:[]");
  EXPECT_EQ(ids_of(project.call("get_activity_feed", {{"limit", 10}})), (Ids{"e000003", "e000002", "e000001"}));
  EXPECT_EQ(ids_of(project.call("get_activity_feed", {{"limit", nullptr}})).size(), 3u);
  EXPECT_TRUE(project.call("get_activity_feed", {{"limit", -1}}).starts_with("err:invalid args `limit`"));
}

TEST(ActivityFeed, MigratesTheEventsOfOneExactPath) {
  TempDir root;
  // The middle path starts with the one to be moved, so a migration that matched by prefix would
  // move three events instead of two.
  for (const char* path : {"notes/a.md", "notes/a.md.bak", "notes/a.md"}) {
    ASSERT_TRUE(va::log_version_created(root.path(), path, "v", local_user(), "d"));
  }
  ASSERT_TRUE(va::log_proposal_accepted(root.path(), "p1", "d", local_user()));
  EXPECT_EQ(va::migrate_activity_for_file(root.path(), "notes/a.md", "notes/b.md"), 2u);
  std::vector<std::optional<std::string>> paths;
  for (const auto& event : va::load_activity_feed(root.path()).events) paths.push_back(event.file_path);
  // Newest first: the proposal without a path, then the three files in reverse order of logging.
  // Migration changes paths in place and keeps the order.
  EXPECT_EQ(paths, (std::vector<std::optional<std::string>>{std::nullopt, "notes/b.md", "notes/a.md.bak", "notes/b.md"}));

  // Nothing left to move: the file is not rewritten.
  testing_support::set_modification_time(feed_file(root.path()), std::chrono::system_clock::time_point{});
  // The first call left no event under the old path, so this one counts zero.
  EXPECT_EQ(va::migrate_activity_for_file(root.path(), "notes/a.md", "notes/b.md"), 0u);
  struct stat info{};
  ASSERT_EQ(::stat(feed_file(root.path()).c_str(), &info), 0);
  // The modification time was set back to the epoch, so a save, even of identical content, would
  // show here as a current time.
  EXPECT_EQ(info.st_mtime, 0);
}

TEST(ActivityFeed, KeepsEventsItDoesNotWriteAndFilesItCannotRead) {
  TempDir root;
  // An event kind this program never writes is kept as it stands.
  const std::string rejected =
      R"({"id":"r000001","activity_type":"proposal_rejected","timestamp":"2025-03-04T09:15:02Z","file_path":null,)"
      R"("version_id":null,"proposal_id":"p9","source":{"type":"ai","id":"c","name":"C"},"description":"Rejected"})";
  root.write(".tuvek.nosync/activity.json", R"({"events":[)" + rejected + "]}");
  ASSERT_TRUE(va::log_version_created(root.path(), "a.md", "v", local_user(), "d"));
  auto events = va::load_activity_feed(root.path()).events;
  ASSERT_EQ(events.size(), 2u);
  // The new event went in front, so the old one is at index 1. Comparing its full JSON shows that
  // the round trip through a load and a save lost no field.
  EXPECT_EQ(json::to_compact(events[1]), rejected);

  // A feed that cannot be read is never replaced: every event it holds
  // would be lost to the save.
  const std::string held = R"({"events":[)" + rejected + "]}";
  root.write(".tuvek.nosync/activity.json", held);
  {
    testing_support::ScopedUnreadableFile unreadable(feed_file(root.path()));
    testing::internal::CaptureStderr();
    // Logging must fail here rather than treat the unreadable feed as empty. Both calls return the
    // error and each also prints it once as a warning, hence the two identical lines expected
    // below.
    auto logged = va::log_version_created(root.path(), "a.md", "v", local_user(), "d");
    auto migrated = va::migrate_activity_for_file(root.path(), "a.md", "b.md");
    std::string warnings = testing::internal::GetCapturedStderr();
    const std::string error = "Failed to read activity feed: Resource temporarily unavailable (os error 11)";
    EXPECT_EQ(logged.error(), error);
    EXPECT_EQ(migrated.error(), error);
    EXPECT_EQ(warnings, "Warning: " + error + "\n" + "Warning: " + error + "\n");
  }
  // Checked after the scope has ended, when the file can be read again.
  EXPECT_EQ(TempDir::read(feed_file(root.path())), held);
  fs::remove(feed_file(root.path()));

  // A corrupt feed (bytes that are not JSON, or not even UTF-8) is moved
  // aside, and the next event starts a new one.
  root.write(".tuvek.nosync/activity.json", "not json");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(va::log_version_created(root.path(), "a.md", "v", local_user(), "d"));
  std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(warning.starts_with("Warning: Corrupt activity feed at ")) << warning;
  // The new feed holds just the event logged now; nothing is carried over from the corrupt text.
  EXPECT_EQ(va::load_activity_feed(root.path()).events.size(), 1u);
  bool backed_up = false;
  for (const auto& name : testing_support::names_in(root / ".tuvek.nosync")) {
    // The backup's name ends in digits that the test cannot predict, so it is found by pattern and
    // then recognised by its content.
    if (std::regex_match(name, std::regex(R"(activity\.json\.corrupt\.\d+)"))) {
      backed_up = TempDir::read(root / ".tuvek.nosync" / name) == "not json";
    }
  }
  EXPECT_TRUE(backed_up);
}

}  // namespace
