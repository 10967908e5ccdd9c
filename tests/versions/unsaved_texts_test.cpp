// Text that auto-save does not write is kept by the page in the data
// folder's "unsaved/" (keep_unsaved_text), in its process's own folder, and
// becomes a snapshot when the project is opened next, once that process
// has ended. What lies in that folder is outside input: a crafted entry is
// set aside and never followed, read through or acted on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "json/reader.h"
#include "platform/rename.h"
#include "support/invoke.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/unreadable_file.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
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

// Every name below a folder, at any depth (links not followed), by path below it.
std::vector<std::string> all_below(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(fs::symlink_status(folder)) || fs::is_symlink(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  std::ranges::sort(names);
  return names;
}

// The kept texts wherever they lie below "unsaved/": file path → text.
std::map<std::string, std::string> kept_texts(const ProjectClient& project) {
  std::map<std::string, std::string> texts;
  for (const auto& name : all_below(unsaved(project))) {
    const fs::path at = unsaved(project) / name;
    if (!name.ends_with(".json") || !fs::is_regular_file(fs::symlink_status(at))) continue;
    const auto kept = json::parse(TempDir::read(at));
    EXPECT_TRUE(kept) << name;
    if (kept) texts[kept->find("file_path")->as_string()] = kept->find("content")->as_string();
  }
  return texts;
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
  EXPECT_EQ(kept_texts(project), (std::map<std::string, std::string>{{"a.md", "On disk. Typed, never saved, and more."}}));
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
  EXPECT_TRUE(kept_texts(project).empty());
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
  EXPECT_TRUE(kept_texts(project).empty());
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_TRUE(kept_events(project).empty());
}

// A text typed in a tab that gave way to another file's, whose version could
// not be made then, is kept beside the path's own kept text: two texts of
// one path, each reaching the history at the next opening, and nothing the
// page drops (its "Don't Save" included) removes the displaced one.
TEST(UnsavedTexts, ADisplacedTextIsKeptBesideThePathsOwnAndBothReachTheHistory) {
  constexpr std::string_view kDisplaced = "Unsaved text, kept when another file took its name";
  struct Case {
    std::string what;
    std::vector<std::string> displaced;
    std::optional<std::string> own;
    bool dont_save;
    std::string next_opening;
  };
  const std::vector<Case> cases = {
      {"one displaced text and the path's own", {"Typed before the rename."}, "Typed after it.", false, "set_root_path"},
      {"two displaced texts of one path", {"Typed before the first rename.", "Typed before the second."},
       "Typed after both.", false, "set_root_path"},
      {"\"Don't Save\" drops the path's own, never the displaced one", {"Typed before the rename."},
       "Typed after it.", true, "set_root_path"},
      {"a page loaded again takes it as well", {"Typed before the rename."}, std::nullopt, false,
       "snapshot_unsaved_texts"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    ProjectClient project;
    project.write("a.md", "The file that took the name.");
    ASSERT_EQ(project.open(), "ok:null");
    if (each.own) ASSERT_EQ(keep(project, "a.md", *each.own), "ok:null");
    for (const auto& text : each.displaced) {
      ASSERT_EQ(project.call("keep_unsaved_text", {{"filePath", "a.md"}, {"content", text}, {"displaced", true}}),
                "ok:null");
    }
    // The path's own text is kept as before, and a keep or a drop of it
    // leaves the displaced ones alone.
    if (each.own) {
      ASSERT_EQ(keep(project, "a.md", *each.own), "ok:null");
      for (const auto& name : all_below(unsaved(project))) {
        const std::string text = TempDir::read(unsaved(project) / name);
        if (name.ends_with(".json") && text.find(*each.own) != std::string::npos) {
          EXPECT_EQ(text.find("displaced"), std::string::npos) << text;
        }
      }
    }
    if (each.dont_save) {
      ASSERT_EQ(project.call("keep_unsaved_text", {{"filePath", "a.md"}, {"content", nullptr}}), "ok:null");
    }
    std::multiset<std::vector<std::string>> expected;
    for (const auto& text : each.displaced) expected.insert({"session_end", std::string(kDisplaced), text});
    if (each.own && !each.dont_save) expected.insert({"session_end", std::string(kDescription), *each.own});

    if (each.next_opening == "set_root_path") {
      ASSERT_EQ(project.open(), "ok:null");
    } else {
      ASSERT_TRUE(project.call(each.next_opening).starts_with("ok:"));
    }
    const auto versions = history(project, "a.md");
    EXPECT_EQ(std::multiset<std::vector<std::string>>(versions.begin(), versions.end()), expected);
    EXPECT_TRUE(kept_texts(project).empty());
    EXPECT_EQ(TempDir::read(project / "a.md"), "The file that took the name.");
    // Taken once: the next opening finds nothing more.
    ASSERT_EQ(project.open(), "ok:null");
    EXPECT_EQ(history(project, "a.md").size(), expected.size());
  }
  ProjectClient project;
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("keep_unsaved_text", {{"filePath", "a.md"}, {"displaced", true}}),
            "err:A displaced text is kept with its content");
  EXPECT_EQ(project.call("keep_unsaved_text", {{"filePath", "../a.md"}, {"content", "x"}, {"displaced", true}}),
            "err:Path escapes project root");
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
  // A link where a process keeps its own folder leads nowhere either.
  fs::create_directory_symlink(outside, folder / "k3x9ended");
  const auto outside_before = testing_support::snapshot_tree(outside);

  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_TRUE(kept_events(project).empty());
  // Each was claimed, then set aside where the claim took it.
  const auto left = all_below(folder);
  for (const auto& each : crafted) {
    SCOPED_TRACE(each.what);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / each.name)));
    EXPECT_EQ(std::ranges::count_if(left, [&](const std::string& name) {
                return fs::path(name).filename().string().starts_with(each.name + ".corrupt.");
              }), 1);
  }
  // The link was set aside as the link it is.
  for (const auto& name : left) {
    if (fs::path(name).filename().string().starts_with("a.md.json.corrupt.")) {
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

// The text of the newest version of a file; none without one.
std::string newest_text(ProjectClient& project, const std::string& path) {
  const std::string reply = project.call("get_file_versions", {{"filePath", path}, {"limit", 1}});
  const auto versions = json::parse(reply.substr(3));
  if (!versions || !versions->is_array() || versions->as_array().empty()) return {};
  const std::string id = versions->as_array()[0].find("version_id")->as_string();
  const std::string text = project.call("get_version_content", {{"filePath", path}, {"versionId", id}});
  return text.starts_with("ok:") ? json::parse(text.substr(3))->as_string() : text;
}

TEST(UnsavedTexts, AnotherProcessLeavesTheTextsOfALiveWindowAndTakesThemOnceItHasEnded) {
  using testing_support::InvokeSession;
  struct Ending {
    std::string how;
    std::function<void(InvokeSession&)> end;
  };
  const std::vector<Ending> endings = {
      {"its window closed", [](InvokeSession& first) { EXPECT_EQ(first.finish(), 0); }},
      {"killed", [](InvokeSession& first) {
         first.process().kill(SIGKILL);
         first.process().wait();
       }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.how);
    ProjectClient project;
    project.write("a.md", "A on disk.");
    project.write("notes/b.md", "B on disk.");
    // The first window: a process of its own, with a home of its own.
    TempDir first_home;
    InvokeSession first({{"HOME", first_home.path().string()}});
    ASSERT_EQ(first.call({"set_root_path", {{"path", project.root().string()}}}), "ok:null");
    ASSERT_EQ(first.call({"keep_unsaved_text", {{"filePath", "a.md"}, {"content", "A, typed in the first window."}}}),
              "ok:null");
    ASSERT_EQ(first.call({"keep_unsaved_text", {{"filePath", "notes/b.md"}, {"content", "B, typed there."}}}),
              "ok:null");
    const auto kept = kept_texts(project);
    ASSERT_EQ(kept.size(), 2u);

    // This process opens the project, and its page is loaded again: the
    // first window is open, its texts stay its own.
    ASSERT_EQ(project.open(), "ok:null");
    EXPECT_EQ(project.call("snapshot_unsaved_texts"), "ok:[]");
    EXPECT_TRUE(kept_events(project).empty());
    EXPECT_EQ(kept_texts(project), kept);
    EXPECT_TRUE(history(project, "a.md").empty());

    ending.end(first);
    ASSERT_EQ(project.open(), "ok:null");
    EXPECT_EQ(kept_events(project), (std::vector<std::vector<std::string>>{{"a.md", "notes/b.md"}}));
    EXPECT_EQ(history(project, "a.md"), (std::vector<std::vector<std::string>>{
                                            {"session_end", std::string(kDescription), "A, typed in the first window."}}));
    EXPECT_EQ(history(project, "notes/b.md"),
              (std::vector<std::vector<std::string>>{{"session_end", std::string(kDescription), "B, typed there."}}));
    EXPECT_TRUE(kept_texts(project).empty());
    // The ended window's folder is gone; the one left is this process's own.
    EXPECT_EQ(names_in(unsaved(project)).size(), 1u);
  }
}

TEST(UnsavedTexts, AKeepRacingAPassOfTheReloadedPageIsNeverLost) {
  ProjectClient project;
  ASSERT_EQ(project.open(), "ok:null");
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    // A document kept, then typed into again while a pass takes what is
    // kept; the page hands one file's texts one after the other.
    const std::string path = "draft-" + std::to_string(round) + ".md";
    const std::string later = "Typed later, round " + std::to_string(round) + ".";
    ASSERT_EQ(keep(project, path, "Typed first."), "ok:null");
    auto pass = project.send("snapshot_unsaved_texts");
    auto kept = project.send("keep_unsaved_text", {{"filePath", path}, {"content", later}});
    ASSERT_TRUE(pass.get().starts_with("ok:"));
    ASSERT_EQ(kept.get(), "ok:null");
    // Kept still, or the newest snapshot: never neither.
    const auto left = kept_texts(project);
    const bool still_kept = left.contains(path) && left.at(path) == later;
    ASSERT_TRUE(still_kept || newest_text(project, path) == later) << "the text of round " << round << " is lost";
  }
  ASSERT_TRUE(project.call("snapshot_unsaved_texts").starts_with("ok:"));
  EXPECT_TRUE(kept_texts(project).empty());
  // No text went into the history twice.
  for (int round = 0; round < kRounds; ++round) {
    std::set<std::string> texts;
    for (const auto& version : history(project, "draft-" + std::to_string(round) + ".md")) {
      EXPECT_TRUE(texts.insert(version[2]).second) << round << ": " << version[2];
    }
  }
}

// Where the file system refuses no-replace renames (NFS, SMB, many FUSE
// mounts answer EINVAL), every kept text still reaches the history, and a
// claim never replaces what its claimed folder holds: a text whose snapshot
// failed waits there, and one claimed to its name waits where it was.
TEST(UnsavedTexts, WithoutNoReplaceRenamesEveryKeptTextReachesTheHistoryAndNoneReplacesAnother) {
  platform::ScopedNoReplaceRenameUnsupported without;
  ProjectClient project;
  for (const char* path : {"a.md", "b.md", "c.md"}) project.write(path, "On disk.");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("create_file_version", {{"filePath", "b.md"}, {"trigger", "direct_edit"}}).starts_with("ok:"));
  TempDir::write_file(unsaved(project) / "a.md.json", kept_json("a.md", "A, ownerless."));
  TempDir::write_file(unsaved(project) / "b.md.json", kept_json("b.md", "B, ownerless."));
  TempDir::write_file(unsaved(project) / "ended/owner", "");
  TempDir::write_file(unsaved(project) / "ended/c.md.json", kept_json("c.md", "C, of a window that ended."));
  ASSERT_EQ(keep(project, "b.md", "B, typed here."), "ok:null");
  const auto own = [&] {
    for (const auto& name : names_in(unsaved(project))) {
      if (name != "ended" && !name.ends_with(".json")) return name;
    }
    return std::string();
  }();
  ASSERT_FALSE(own.empty());

  {
    // b.md's history cannot be read: the snapshot of this window's text
    // fails and the text stays claimed, so the ownerless one of the same
    // name cannot be claimed after it.
    testing_support::ScopedUnreadableFile held(project / ".tuvek.nosync/versions/b.md/index.json");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(project.call("snapshot_unsaved_texts").starts_with("ok:"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Warning: Failed to take " + (unsaved(project) / "b.md.json").string() +
                        ": File exists (os error 17)"),
              std::string::npos)
        << said;
  }
  EXPECT_EQ(TempDir::read(unsaved(project) / "b.md.json"), kept_json("b.md", "B, ownerless."));
  EXPECT_NE(TempDir::read(unsaved(project) / own / "claimed/b.md.json").find("B, typed here."), std::string::npos);
  EXPECT_EQ(newest_text(project, "a.md"), "A, ownerless.");
  EXPECT_EQ(newest_text(project, "c.md"), "C, of a window that ended.");

  testing::internal::CaptureStderr();
  ASSERT_TRUE(project.call("snapshot_unsaved_texts").starts_with("ok:"));
  testing::internal::GetCapturedStderr();
  std::set<std::string> texts;
  for (const auto& version : history(project, "b.md")) texts.insert(version[2]);
  EXPECT_EQ(texts, (std::set<std::string>{"On disk.", "B, typed here.", "B, ownerless."}));
  EXPECT_TRUE(kept_texts(project).empty());
}

TEST(UnsavedTexts, APassLogsItsSnapshotsInTheFeedAsLoggingEachOneWould) {
  namespace activity = versions::activity;
  ProjectClient project;
  for (int i = 0; i < 6; ++i) project.write("n" + std::to_string(i) + ".md", "On disk " + std::to_string(i) + ".");
  project.write("same.md", "Saved.");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("create_file_version", {{"filePath", "n0.md"}, {"trigger", "direct_edit"}}).starts_with("ok:"));
  // Every kind of kept text a pass takes: an ownerless one, those of a
  // process that ended (and one it had claimed when it died), this
  // window's own, and one that equals its file (no snapshot, no event).
  TempDir::write_file(unsaved(project) / "n1.md.json", kept_json("n1.md", "Kept 1."));
  TempDir::write_file(unsaved(project) / "ended/owner", "");
  TempDir::write_file(unsaved(project) / "ended/n2.md.json", kept_json("n2.md", "Kept 2."));
  TempDir::write_file(unsaved(project) / "ended/claimed/n5.md.json", kept_json("n5.md", "Kept 5."));
  EXPECT_EQ(keep(project, "n3.md", "Kept 3."), "ok:null");
  EXPECT_EQ(keep(project, "n4.md", "Kept 4."), "ok:null");
  EXPECT_EQ(keep(project, "same.md", "Saved."), "ok:null");
  const std::string feed_before = TempDir::read(project / ".tuvek.nosync/activity.json");

  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_EQ(project.app().events().size(), 1u);
  std::vector<versions::types::FileVersion> made;
  const auto snapshots = json::parse(project.app().events()[0].second);
  for (const auto& each : snapshots->as_array()) {
    auto version = versions::file_versions::get_version_by_id(project.root(), each.find("file_path")->as_string(),
                                                              each.find("version_id")->as_string());
    ASSERT_TRUE(version && *version);
    made.push_back(**version);
  }
  ASSERT_EQ(made.size(), 5u);
  std::ranges::sort(made, {}, [](const auto& version) { return version.timestamp.instant; });

  // The same snapshots logged one by one, as they were made, onto the feed as it was.
  TempDir alone;
  TempDir::write_file(alone / ".tuvek.nosync/activity.json", feed_before);
  for (const auto& version : made) {
    ASSERT_TRUE(activity::log_version_created(alone.path(), version.file_path, version.version_id,
                                              versions::types::local_user(), versions::unsaved_texts::SNAPSHOT_DESCRIPTION));
  }
  auto expected = activity::load_activity_feed(alone.path());
  const auto actual = activity::load_activity_feed(project.root());
  ASSERT_EQ(actual.events.size(), expected.events.size());
  // Alike but for each new event's own id and time, and those newest first.
  for (std::size_t i = 0; i < made.size(); ++i) {
    expected.events[i].id = actual.events[i].id;
    expected.events[i].timestamp = actual.events[i].timestamp;
    EXPECT_GE(actual.events[i].timestamp.instant, actual.events[i + 1].timestamp.instant);
  }
  EXPECT_EQ(json::to_pretty(actual), json::to_pretty(expected));
}

}  // namespace
