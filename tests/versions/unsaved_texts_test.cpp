// Text that auto-save does not write is kept by the page in the data
// folder's "unsaved/" (keep_unsaved_text) and becomes a snapshot when the
// project is opened next. What lies in that folder is outside input: a
// crafted entry is set aside and never followed, read through or acted on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "json/reader.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "versions/unsaved_texts.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

constexpr std::string_view kDescription = "Unsaved changes when Tuvek was closed";

std::string keep(ProjectClient& project, const std::string& path, const std::string& text) {
  return project.call("keep_unsaved_text", {{"filePath", path}, {"content", text}});
}

fs::path unsaved(const ProjectClient& project) { return project / ".tuvek.nosync/unsaved"; }

// The names in a folder, sorted; none when it is missing.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(fs::symlink_status(folder)) || fs::is_symlink(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The history of a file as the command lists it: [trigger, description, text] per version, newest first.
std::vector<std::vector<std::string>> history(ProjectClient& project, const std::string& path) {
  std::vector<std::vector<std::string>> list;
  const std::string reply = project.call("get_file_versions", {{"filePath", path}});
  EXPECT_TRUE(reply.starts_with("ok:")) << reply;
  auto versions = json::parse(reply.substr(3));
  if (!versions || !versions->is_array()) return list;
  for (const auto& version : versions->as_array()) {
    const std::string id = version.find("version_id")->as_string();
    const json::Value* description = version.find("description");
    const std::string text = project.call("get_version_content", {{"filePath", path}, {"versionId", id}});
    list.push_back({version.find("trigger")->as_string(), description->is_string() ? description->as_string() : "",
                    text.starts_with("ok:") ? json::parse(text.substr(3))->as_string() : text});
  }
  return list;
}

// The events "unsaved-texts-kept" so far: the paths each one names.
std::vector<std::vector<std::string>> kept_events(ProjectClient& project) {
  std::vector<std::vector<std::string>> found;
  for (const auto& [name, payload] : project.app().events()) {
    if (name != "unsaved-texts-kept") continue;
    std::vector<std::string> paths;
    const auto parsed = json::parse(payload);
    for (const auto& each : parsed->as_array()) paths.push_back(each.find("file_path")->as_string());
    found.push_back(paths);
  }
  return found;
}

TEST(UnsavedTexts, KeptWhileAnotherWriterHoldsTheHistoryLockAndMadeASnapshotAtTheNextOpening) {
  ProjectClient project;
  project.write("a.md", "On disk.");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("create_file_version", {{"filePath", "a.md"}, {"trigger", "direct_edit"}}).starts_with("ok:"));
  const fs::path index = project / ".tuvek.nosync/versions/a.md/index.json";
  const fs::path lock = index.string() + ".lock";
  auto peer = testing_support::ChildProcess::spawn({testing_support::peer_program(), "hold", index.string(), "14"});
  ASSERT_EQ(peer.read_line(), "locked");

  // The keep does not wait for the history's lock: the other writer still holds it.
  EXPECT_EQ(keep(project, "a.md", "On disk. Typed, never saved."), "ok:null");
  EXPECT_EQ(keep(project, "a.md", "On disk. Typed, never saved, and more."), "ok:null");
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(names_in(unsaved(project)), std::vector<std::string>{"a.md.json"});
  // The writer ends (killed, its lock removed by whoever cleans up after it).
  peer.kill(SIGKILL);
  peer.wait();
  fs::remove_all(lock);

  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(TempDir::read(project / "a.md"), "On disk.");
  const auto versions = history(project, "a.md");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0], (std::vector<std::string>{"session_end", std::string(kDescription),
                                                   "On disk. Typed, never saved, and more."}));
  EXPECT_EQ(kept_events(project), (std::vector<std::vector<std::string>>{{"a.md"}}));
  EXPECT_TRUE(names_in(unsaved(project)).empty());
  const std::string feed = project.call("get_activity_feed", {{"limit", 1}});
  EXPECT_NE(feed.find(kDescription), std::string::npos) << feed;

  // Made once: the next opening finds nothing kept.
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(history(project, "a.md").size(), 2u);
  EXPECT_EQ(kept_events(project).size(), 1u);
}

TEST(UnsavedTexts, AFileGoneKeepsItsSnapshotUnderItsPathAndOnlyTextsThatDifferFromTheDiskCount) {
  ProjectClient project;
  project.write("gone.md", "Before.");
  project.write("notes/same.md", "Saved at the end.");
  project.write("dropped.md", "Disk.");
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(keep(project, "gone.md", "Typed into a file another program deleted."), "ok:null");
  // The last save wrote it, and the program ended before the kept copy went.
  EXPECT_EQ(keep(project, "notes/same.md", "Saved at the end."), "ok:null");
  // Saved, reloaded or discarded: the page removes the kept copy.
  EXPECT_EQ(keep(project, "dropped.md", "Discarded."), "ok:null");
  EXPECT_EQ(project.call("keep_unsaved_text", {{"filePath", "dropped.md"}, {"content", nullptr}}), "ok:null");
  EXPECT_EQ(project.call("keep_unsaved_text", {{"filePath", "never-kept.md"}}), "ok:null");
  fs::remove(project / "gone.md");

  // A page loaded again over the open project asks for them as opening it would make them.
  const std::string reply = project.call("snapshot_unsaved_texts");
  ASSERT_TRUE(reply.starts_with("ok:")) << reply;
  const auto made = json::parse(reply.substr(3));
  ASSERT_EQ(made->as_array().size(), 1u);
  EXPECT_EQ(made->as_array()[0].find("file_path")->as_string(), "gone.md");
  EXPECT_FALSE(fs::exists(project / "gone.md"));
  EXPECT_EQ(history(project, "gone.md"), (std::vector<std::vector<std::string>>{
                                             {"session_end", std::string(kDescription),
                                              "Typed into a file another program deleted."}}));
  EXPECT_TRUE(history(project, "notes/same.md").empty());
  EXPECT_TRUE(history(project, "dropped.md").empty());
  EXPECT_TRUE(names_in(unsaved(project)).empty());
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_TRUE(kept_events(project).empty());
}

// A kept text in the file the page writes for `path`.
std::string kept_json(const std::string& path, const std::string& text) {
  return R"({"file_path": )" + json::to_compact(json::Value(path)) + R"(, "content": )" +
         json::to_compact(json::Value(text)) + "}";
}

TEST(UnsavedTexts, CraftedEntriesAreSetAsideNeverFollowedAndNothingOutsideIsReadOrWritten) {
  ProjectClient project;
  project.write("a.md", "A");
  const fs::path outside = project.outside() / "elsewhere";
  TempDir::write_file(outside / "secret.json", kept_json("a.md", "Read from outside the project"));
  fs::create_directory_symlink(outside, project / "out");
  const fs::path folder = unsaved(project);
  fs::create_directories(folder);
  struct Crafted {
    std::string what;
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Crafted> crafted = {
      {"a link to a file outside", "a.md.json", [&](const fs::path& at) { fs::create_symlink(outside / "secret.json", at); }},
      {"a path above the root", "..%2Fevil.md.json",
       [](const fs::path& at) { TempDir::write_file(at, kept_json("../evil.md", "x")); }},
      {"a path that leaves through a link", "out%2Fx.md.json",
       [](const fs::path& at) { TempDir::write_file(at, kept_json("out/x.md", "x")); }},
      {"a huge file", "big.md.json",
       [](const fs::path& at) {
         TempDir::write_file(at, "");
         fs::resize_file(at, versions::unsaved_texts::MAX_KEPT_BYTES + 1);
       }},
      {"not a kept text", "b.md.json", [](const fs::path& at) { TempDir::write_file(at, "{"); }},
      {"named for another file", "c.md.json", [](const fs::path& at) { TempDir::write_file(at, kept_json("d.md", "x")); }},
      {"a folder", "e.md.json", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const auto& each : crafted) each.make(folder / each.name);
  const auto outside_before = testing_support::snapshot_tree(outside);

  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_TRUE(kept_events(project).empty());
  const auto left = names_in(folder);
  for (const auto& each : crafted) {
    SCOPED_TRACE(each.what);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / each.name)));
    EXPECT_EQ(std::ranges::count_if(left, [&](const std::string& name) { return name.starts_with(each.name + ".corrupt."); }), 1);
  }
  // The link was set aside as the link it is.
  for (const auto& name : left) {
    if (name.starts_with("a.md.json.corrupt.")) {
      EXPECT_TRUE(fs::is_symlink(folder / name));
    }
  }
  EXPECT_EQ(testing_support::snapshot_tree(outside), outside_before);
  EXPECT_FALSE(fs::exists(project.outside() / "evil.md"));
  for (std::string path : {"a.md", "../evil.md", "out/x.md", "d.md"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(project.call("has_file_versions", {{"filePath", path}}), "ok:false");
  }
}

TEST(UnsavedTexts, KeepingRefusesPathsOutsideTheProjectAndALinkInPlaceOfItsFolder) {
  ProjectClient project;
  const fs::path outside = project.outside() / "elsewhere";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, project / "out");
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(keep(project, "../x.md", "x"), "err:Path escapes project root");
  EXPECT_EQ(keep(project, "/tmp/x.md", "x"), "err:Absolute paths not allowed");
  EXPECT_EQ(keep(project, "out/x.md", "x"), "err:Path escape attempt detected");
  EXPECT_EQ(keep(project, "", "x"), "err:Invalid path");

  fs::create_directories(project / ".tuvek.nosync");
  fs::create_directory_symlink(outside, unsaved(project));
  const std::string reply = keep(project, "a.md", "x");
  EXPECT_TRUE(reply.starts_with("err:Failed to keep unsaved text: Project data folder entry is a link, not used: "))
      << reply;
  TempDir::write_file(outside / "a.md.json", kept_json("a.md", "Planted outside"));
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_TRUE(kept_events(project).empty());
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"a.md.json"});
  EXPECT_EQ(project.call("has_file_versions", {{"filePath", "a.md"}}), "ok:false");
}

}  // namespace
