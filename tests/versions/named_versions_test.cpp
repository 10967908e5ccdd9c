// Named versions through the commands, and what a damaged tags file does
// to them and to pruning.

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
#include "versions/file_versions.h"
#include "versions/named_versions.h"
#include "versions/version_fixtures.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ok_reply;
using testing_support::ProjectClient;
using testing_support::TempDir;

std::string field(const json::Value& record, std::string_view key) {
  const json::Value* value = record.find(key);
  return value && value->is_string() ? value->as_string() : "<none>";
}

// Keeps the order of the reply, so the comparisons below check the order of the listing as well as
// its contents.
std::vector<std::string> names(const std::string& reply) {
  std::vector<std::string> out;
  const json::Value list = ok_reply(reply);
  for (const auto& tag : list.as_array()) out.push_back(field(tag, "name"));
  return out;
}

// Each test gets a new project with two files and one version of each, so the oldest version of
// notes/a.md is `a` throughout.
class Tags : public ::testing::Test {
 protected:
  // The files are written first, since the snapshots pass only a path and a trigger and leave the
  // text to be read from the project. ASSERT stops the setup if the project does not open.
  void SetUp() override {
    project.write("notes/a.md", "a");
    project.write("notes/b.md", "b");
    ASSERT_EQ(project.open(), "ok:null");
    a = snapshot("notes/a.md");
    b = snapshot("notes/b.md");
  }

  std::string snapshot(const std::string& path) {
    return field(ok_reply(project.call("create_file_version", {{"filePath", path}, {"trigger", "direct_edit"}})),
                 "version_id");
  }

  // Returns the raw reply, so callers can compare the exact "err:" text or pass it to ok_reply.
  // Members of `extra`, such as a label or color, are added after the three required arguments.
  std::string create(const std::string& path, const std::string& version, const std::string& name,
                     json::Object extra = {}) {
    json::Object args{{"filePath", path}, {"versionId", version}, {"name", name}};
    for (auto& member : extra) args.push_back(std::move(member));
    return project.call("create_named_version", std::move(args));
  }

  fs::path tags_file() { return project / ".tuvek.nosync/named_versions.json"; }

  ProjectClient project;
  std::string a, b;
};

// One continuous story: later steps use the tags that earlier ones left behind, so adding, moving
// or dropping a create changes the lists and counts further down.
TEST_F(Tags, NamesAreUniquePerFileAndEveryTextIsExact) {
  auto final_tag = ok_reply(create("notes/a.md", a, "Final", {{"color", "tag-red"}}));
  EXPECT_EQ(field(final_tag, "file_path"), "notes/a.md");
  EXPECT_EQ(field(final_tag, "version_id"), a);
  // A label that was not given is still present in the reply, as null; a missing member would make
  // this a null dereference.
  EXPECT_TRUE(final_tag.find("label")->is_null());
  EXPECT_TRUE(std::regex_match(field(final_tag, "id"), std::regex("[0-9a-f]{7}")));
  auto event = versions::activity::load_activity_feed(project.root()).events.front();
  EXPECT_EQ(event.description, "Created named version 'Final' for notes/a.md");
  EXPECT_EQ(event.version_id, a);

  EXPECT_EQ(create("notes/a.md", a, "Final"), "err:Named version 'Final' already exists for file 'notes/a.md'");
  // Names are compared with case, so "final" may stand beside "Final" on one file. The next line
  // shows that another file may use "Final" too.
  auto lower = ok_reply(create("notes/a.md", a, "final"));
  ok_reply(create("notes/b.md", b, "Final", {{"label", "second text"}}));
  EXPECT_EQ(create("notes/a.md", "zzzzzzz", "Other"), "err:Version not found: zzzzzzz");
  // Version `a` exists, but under notes/a.md: a version is looked up in the history of the given
  // path only.
  EXPECT_EQ(create("notes/none.md", a, "Other"), "err:Version not found: " + a);

  const std::string id = field(lower, "id");
  EXPECT_EQ(project.call("update_named_version", {{"id", id}, {"name", "Final"}}),
            "err:Named version 'Final' already exists for this file");
  // Giving a tag the name it already has is no clash, as the check for duplicates must leave out
  // the tag being updated.
  EXPECT_EQ(field(ok_reply(project.call("update_named_version", {{"id", id}, {"name", "final"}})), "name"), "final");
  EXPECT_EQ(project.call("update_named_version", {{"id", "nope"}, {"name", "x"}}), "err:Named version not found: nope");
  // A colour can be replaced, never removed.
  EXPECT_EQ(field(ok_reply(project.call("update_named_version", {{"id", id}, {"color", "tag-blue"}})), "color"), "tag-blue");
  // The null color is ignored while the new name in the same call takes effect.
  auto renamed = ok_reply(project.call("update_named_version", {{"id", id}, {"name", "Draft"}, {"color", nullptr}}));
  EXPECT_EQ(field(renamed, "name"), "Draft");
  EXPECT_EQ(field(renamed, "color"), "tag-blue");

  using Names = std::vector<std::string>;
  EXPECT_EQ(names(project.call("get_named_versions")), (Names{"Final", "Draft", "Final"}));
  // This shows that the newest tag comes first: "Final" was made before the tag now called
  // "Draft". The list of three above would read the same in either order.
  EXPECT_EQ(names(project.call("get_named_versions", {{"filePath", "notes/a.md"}})), (Names{"Draft", "Final"}));
  // A null path means the same as no path: the tags of all files.
  EXPECT_EQ(names(project.call("get_named_versions", {{"filePath", nullptr}})).size(), 3u);
  EXPECT_EQ(project.call("get_named_versions", {{"filePath", "notes/none.md"}}), "ok:[]");

  const std::string text = TempDir::read(tags_file());
  // Fixes the written form: indented by two spaces, with no newline after the last brace.
  EXPECT_TRUE(text.starts_with("{\n  \"named_versions\": [\n    {\n      \"id\": \"")) << text;
  EXPECT_TRUE(text.ends_with("\n    }\n  ]\n}")) << text;
  EXPECT_NE(text.find("\"label\": \"second text\""), std::string::npos);

  EXPECT_EQ(project.call("delete_named_version", {{"id", "nope"}}), "ok:false");
  // A delete that finds nothing leaves the file's bytes as they were.
  EXPECT_EQ(TempDir::read(tags_file()), text);
  EXPECT_EQ(project.call("delete_named_version", {{"id", id}}), "ok:true");
  EXPECT_EQ(names(project.call("get_named_versions", {{"filePath", "notes/a.md"}})), (Names{"Final"}));

  // Tags follow their file; a second move of the same path moves nothing.
  EXPECT_EQ(versions::named_versions::migrate_named_versions_for_file(project.root(), "notes/a.md", "notes/c.md"), 1u);
  EXPECT_EQ(project.call("get_named_versions", {{"filePath", "notes/a.md"}}), "ok:[]");
  EXPECT_EQ(names(project.call("get_named_versions", {{"filePath", "notes/c.md"}})), (Names{"Final"}));
  // Sets the file's time to the epoch, so that any rewrite would show even if it produced the same
  // bytes. The move below matches no tag, and the time read back must still be 0.
  testing_support::set_modification_time(tags_file(), std::chrono::system_clock::time_point{});
  EXPECT_EQ(versions::named_versions::migrate_named_versions_for_file(project.root(), "notes/a.md", "notes/c.md"), 0u);
  struct stat info{};
  ASSERT_EQ(::stat(tags_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 0);

  // In a project that has no data folder yet, a delete that finds nothing must not create one.
  ProjectClient fresh;
  ASSERT_EQ(fresh.open(), "ok:null");
  EXPECT_EQ(fresh.call("delete_named_version", {{"id", "nope"}}), "ok:false");
  EXPECT_FALSE(fs::exists(fresh / ".tuvek.nosync"));
}

// With every window and the cap at 0, only the newest version of a file and the protected ones
// survive. The size limit stays far above these tiny texts, so it plays no part in the results.
const json::Object kPruneEverything{
    {"preferences", json::Object{{"version_pruning", json::Object{{"enabled", true},
                                                                  {"recent_hours", 0},
                                                                  {"daily_retention_days", 0},
                                                                  {"weekly_retention_weeks", 0},
                                                                  {"max_versions_per_file", 0},
                                                                  {"max_total_size_mb", 100}}}}}};

// A tags file that cannot be read is never replaced, and nothing is pruned
// without it: the next save would otherwise drop every tag, and the next
// prune every tagged version.
TEST_F(Tags, AnUnreadableTagsFileStopsEveryChangeAndEveryPrune) {
  // The history of notes/a.md becomes `a`, v2 and a newest one. If the tags were taken as empty, a
  // prune would delete both `a` and v2.
  const std::string v2 = snapshot("notes/a.md");
  snapshot("notes/a.md");
  // Written on one line, unlike the store's own indented form, so even a rewrite that kept the tag
  // would change the bytes compared at the end.
  const std::string unreadable =
      R"({"named_versions":[{"id":"t000001","file_path":"notes/a.md","version_id":")" + v2 +
      "\",\"name\":\"Keep\",\"label\":\"x\",\"color\":null,\"created_at\":\"2025-03-04T09:15:02Z\"}]}";
  TempDir::write_file(tags_file(), unreadable);
  ASSERT_EQ(project.call("save_preferences", kPruneEverything), "ok:null");

  const std::string error = "Failed to read named versions: Resource temporarily unavailable (os error 11)";
  {
    // Holds the file unreadable until the end of this block; the comparisons after it need to read
    // the file again.
    testing_support::ScopedUnreadableFile held(tags_file());
    testing::internal::CaptureStderr();
    EXPECT_EQ(create("notes/a.md", a, "New"), "err:" + error);
    EXPECT_EQ(project.call("prune_versions_manual"), "err:" + error);
    // This id is in the file, so the error comes from the failed read and not from a search that
    // found nothing.
    EXPECT_EQ(project.call("update_named_version", {{"id", "t000001"}, {"name", "x"}}), "err:" + error);
    EXPECT_EQ(project.call("delete_named_version", {{"id", "t000001"}}), "err:" + error);
    EXPECT_EQ(versions::named_versions::migrate_named_versions_for_file(project.root(), "notes/a.md", "x.md").error(),
              error);
    EXPECT_EQ(versions::named_versions::get_protected_version_ids(project.root()).error(), error);
    // Listing is the exception: it answers with an empty list where the changes and the prune
    // report the error.
    EXPECT_EQ(project.call("get_named_versions"), "ok:[]");
    testing::internal::GetCapturedStderr();
  }

  EXPECT_EQ(TempDir::read(tags_file()), unreadable);
  auto history = versions::file_versions::load_file_version_index(project.root(), "notes/a.md");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->versions.size(), 3u);
  // Histories run newest first, so the middle one of the three is v2.
  EXPECT_EQ(history->versions[1].version_id, v2);
}

// A corrupt tags file is set aside and reads as no tags; but until tags
// are saved again no pruning runs, as the tags in the backup still say
// which versions the user wants kept.
TEST_F(Tags, ACorruptTagsFileIsSetAsideAndKeepsPruningOff) {
  // A second version makes `a` one that pruning would delete; a file's only version is kept under
  // any settings.
  snapshot("notes/a.md");
  project.write(".tuvek.nosync/named_versions.json", "not json");
  ASSERT_EQ(project.call("save_preferences", kPruneEverything), "ok:null");

  testing::internal::CaptureStderr();
  // This read is what sets the file aside, so it has to come before the search for the backup.
  EXPECT_EQ(project.call("get_named_versions"), "ok:[]");
  std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(warning.starts_with("Warning: Corrupt named versions at " + tags_file().string())) << warning;
  std::string backup;
  for (const auto& name : testing_support::names_in(project / ".tuvek.nosync")) {
    if (std::regex_match(name, std::regex(R"(named_versions\.json\.corrupt\.\d+)"))) backup = name;
  }
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(TempDir::read(project / ".tuvek.nosync" / backup), "not json");
  EXPECT_FALSE(fs::exists(tags_file()));

  testing::internal::CaptureStderr();
  const std::string refusal = project.call("prune_versions_manual");
  warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusal, "err:Failed to read named versions: named_versions.json was set aside as " + backup +
                         " after it was found corrupt; versions are not pruned until named versions are saved again");
  // Dropping the four characters of "err:" leaves the message, which the warning must repeat word
  // for word.
  EXPECT_EQ(warning, "Warning: " + refusal.substr(4) + "\n");
  EXPECT_EQ(versions::file_versions::load_file_version_index(project.root(), "notes/a.md")->versions.size(), 2u);

  // The next save of the tags ends it.
  ok_reply(create("notes/a.md", a, "Kept"));
  // Saving starts from an empty set, so the new tag is the only one.
  EXPECT_EQ(names(project.call("get_named_versions")), std::vector<std::string>{"Kept"});
  auto pruned = ok_reply(project.call("prune_versions_manual"));
  EXPECT_EQ(pruned.find("versions_remaining")->as_u64(), 3u);  // a (tagged), b, the newest of a
  EXPECT_EQ(pruned.find("versions_deleted")->as_u64(), 0u);
}

// Tags saved after a corrupt file was set aside hold none of its tags; the
// versions the copy still names stay protected all the same, as far as its
// damage lets them be read.
TEST_F(Tags, VersionsTaggedInASetAsideFileStayProtectedOnceTagsAreSavedAgain) {
  // With `a` from the setup, notes/a.md now has five versions: a, v2, v3, v4 and the newest.
  const std::string v2 = snapshot("notes/a.md");
  const std::string v3 = snapshot("notes/a.md");
  const std::string v4 = snapshot("notes/a.md");
  const std::string newest = snapshot("notes/a.md");
  // Written as the store writes it, then damaged: a byte that is not UTF-8,
  // and cut off within the third tag's id.
  project.write(".tuvek.nosync/named_versions.json",
                "{\n  \"named_versions\": [\n    {\n      \"id\": \"t000001\",\n      \"file_path\": \"notes/a.md\",\n"
                "      \"version_id\": \"" + v2 + "\",\n      \"name\": \"Draft\"\n    },\n"
                "    {\"id\":\"t000002\",\"version_id\":\"" + v3 + "\",\"name\":\"\xFF\"},\n"
                "    {\"id\":\"t000003\",\"version_id\":\"" + v4.substr(0, 3));
  // A folder that once stood at the tags file's name, set aside: no tags.
  fs::create_directory(project / ".tuvek.nosync/named_versions.json.corrupt.1");
  ASSERT_EQ(project.call("save_preferences", kPruneEverything), "ok:null");
  testing::internal::CaptureStderr();
  // Reading the tags sets the damaged file aside; the create that follows writes a new one and so
  // allows pruning again.
  EXPECT_EQ(project.call("get_named_versions"), "ok:[]");
  testing::internal::GetCapturedStderr();
  ok_reply(create("notes/a.md", a, "Kept"));

  ok_reply(project.call("prune_versions_manual"));
  auto history = versions::file_versions::load_file_version_index(project.root(), "notes/a.md");
  ASSERT_TRUE(history);
  std::vector<std::string> kept;
  for (const auto& version : history->versions) kept.push_back(version.version_id);
  // The newest stays by rule and `a` by its new tag. The copy still protects v2, whose record is
  // whole, and v3, whose id can be read despite the bad byte in its name. Only v4 goes, as three
  // characters of its id are not enough to name it.
  EXPECT_EQ(kept, (std::vector<std::string>{newest, v3, v2, a}));
}

}  // namespace
