/*
 * Renames the open project's folder through the command and checks each place that holds its path:
 * the disk, the root of the running state, the config file and the preferences. RenameFixture
 * opens the folder first, because the command takes only a new name and works on the open project,
 * then saves preferences that mention it. The refusal tests start from the same state and check
 * that it is still there afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "state/app_state.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

// Quotes and escapes a path with the same codec as the replies, so expected texts can be put
// together around it.
std::string json_text(std::string_view text) { return json::to_compact(std::string(text)); }

// A project `notes` opened and listed among the recent projects, with
// another project's entry beside it.
struct RenameFixture {
  // Declared before notes, which is initialised from it; members are built in the order they are
  // declared.
  ProjectClient project;
  fs::path notes;
  fs::path preferences_file;

  RenameFixture() : notes(project.outside() / "notes") {
    fs::create_directories(notes);
    fs::create_directories(project.outside() / "Archive");
    // EXPECT, since gtest's ASSERT macros return from the function and can't be used in a
    // constructor; after a failure here the test still runs on.
    EXPECT_EQ(project.call("set_root_path", {{"path", json::Value(notes.string())}}), "ok:null");
    // Both entries are named "notes" and differ only in path, so a rename that matched entries by
    // name would change the wrong one as well.
    std::string saved = project.call(
        "save_preferences",
        {{"preferences",
          json::Value(json::Object{
              {"recent_projects",
               json::Value(json::Array{
                   json::Value(json::Object{{"path", json::Value(notes.string())},
                                            {"name", json::Value("notes")},
                                            {"last_opened", json::Value("2024-05-01T10:00:00Z")}}),
                   json::Value(json::Object{{"path", json::Value("/elsewhere/notes")},
                                            {"name", json::Value("notes")},
                                            {"last_opened", json::Value("2024-04-01T10:00:00Z")}})})},
              {"last_project_path", json::Value(notes.string())}})}});
    EXPECT_EQ(saved, "ok:null");
    preferences_file = project.home() / ".tuvek/preferences.json";
  }

  std::string rename(std::string_view name) {
    return project.call("rename_project_folder", {{"newName", json::Value(name)}});
  }
};

TEST(RenameProjectFolder, EverythingThatRemembersTheProjectFollows) {
  RenameFixture fixture;
  auto& project = fixture.project;
  fs::path chapters = project.outside() / "Chapters";
  // The name is trimmed, and the reply is the new full path, in the same parent folder.
  EXPECT_EQ(fixture.rename("  Chapters  "), "ok:" + json_text(chapters.string()));
  EXPECT_TRUE(fs::is_directory(chapters));
  EXPECT_FALSE(fs::exists(fixture.notes));
  EXPECT_EQ(project.call("get_root_path"), "ok:" + json_text(chapters.string()));
  EXPECT_EQ(TempDir::read(project.home() / ".tuvek/config.json"),
            "{\n  \"root_path\": " + json_text(chapters.string()) + "\n}");

  auto preferences = json::parse(TempDir::read(fixture.preferences_file));
  ASSERT_TRUE(preferences);
  // Path and name of the first entry follow the rename; its last_opened, the order of the list and
  // the other "notes" entry stay as they were.
  EXPECT_EQ(json::to_compact_text(*preferences->find("recent_projects")),
            "[{\"path\":" + json_text(chapters.string()) +
                ",\"name\":\"Chapters\",\"last_opened\":\"2024-05-01T10:00:00Z\"},"
                "{\"path\":\"/elsewhere/notes\",\"name\":\"notes\",\"last_opened\":\"2024-04-01T10:00:00Z\"}]");
  EXPECT_EQ(preferences->find("last_project_path")->as_string(), chapters.string());
}

TEST(RenameProjectFolder, RefusalsChangeNothing) {
  RenameFixture fixture;
  std::string preferences_before = TempDir::read(fixture.preferences_file);
  struct Case {
    std::string name;
    std::string reply;
  };
  // White space is trimmed before the other checks: " .. " is refused as "..", and the padded
  // Archive collides with the existing folder and is quoted without its padding. The explicit
  // length 3 keeps the NUL byte, at which the string would otherwise end as "a".
  const std::vector<Case> cases = {
      {"a/b", "err:Name cannot contain path separators"},
      {"a\\b", "err:Name cannot contain path separators"},
      {".", "err:Invalid folder name"},
      {" .. ", "err:Invalid folder name"},
      {"  ", "err:Name cannot be empty"},
      // No-break and ideographic spaces are white space too.
      {"\u00a0\u3000", "err:Name cannot be empty"},
      {std::string("a\0b", 3), "err:Name contains invalid characters"},
      {"Archive", "err:A folder named 'Archive' already exists"},
      {"\u3000Archive\u00a0", "err:A folder named 'Archive' already exists"},
      // The current name: the current path, nothing moved or written.
      {"notes", "ok:" + json_text(fixture.notes.string())},
  };
  // The cases share one fixture, so a name wrongly accepted would also upset the cases after it
  // and the checks below.
  for (const auto& c : cases) EXPECT_EQ(fixture.rename(c.name), c.reply) << c.name;
  EXPECT_TRUE(fs::is_directory(fixture.notes));
  EXPECT_EQ(fixture.project.call("get_root_path"), "ok:" + json_text(fixture.notes.string()));
  EXPECT_EQ(TempDir::read(fixture.preferences_file), preferences_before);
}

TEST(RenameProjectFolder, NeverReplacesAnythingAtTheNewName) {
  RenameFixture fixture;
  // A link to nothing stands at the name: it is something, and stays.
  fs::create_symlink(fixture.project.outside() / "nowhere", fixture.project.outside() / "Dangling");
  EXPECT_EQ(fixture.rename("Dangling"), "err:A folder named 'Dangling' already exists");
  // is_symlink looks at the link itself; fs::exists would follow it and report nothing there.
  EXPECT_TRUE(fs::is_symlink(fixture.project.outside() / "Dangling"));
  EXPECT_TRUE(fs::is_directory(fixture.notes));
}

TEST(RenameProjectFolder, NoProjectOpen) {
  ProjectClient project;
  // ProjectClient creates its project folder but does not open it, so even a valid name is
  // refused.
  EXPECT_EQ(project.call("rename_project_folder", {{"newName", "x"}}), "err:No project is open");
}

}  // namespace
