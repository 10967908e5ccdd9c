/*
 * Checks deleting, creating and renaming items in a project, and how the records kept about them
 * follow. Text replies are tested through ProjectClient, while delete_item_in and rename_item_in
 * take a table of follow-up functions that FollowUpRecorder fills, so the order and arguments of
 * the calls can be compared as text. A follow-up belongs after the disk change: if the trashing or
 * the rename fails, none may run, and if a follow-up fails, the rename still answers "ok". Some
 * tests hold the graph lock in a second thread or swap folders for links during calls, to show
 * that commands neither wait nor leave the project. The last test calls the image cache's rekeying
 * functions directly on an index file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/image_cache.h"
#include "commands/items.h"
#include "commands/project_client.h"
#include "platform/rename.h"
#include "state/app_state.h"
#include "support/path_swapper.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trash_project.h"

namespace {

namespace fs = std::filesystem;
using commands::ItemFollowUps;
using testing_support::ProjectClient;
using testing_support::TempDir;
using testing_support::TrashProject;

// Records every follow-up call as one line, "name(arguments)", in order.
// `fail` names a follow-up that fails every time; `versioned` is what the
// version store lists.
struct FollowUpRecorder {
  std::vector<std::string> calls;
  // Compared with the names given in follow_ups(), such as "versions" or "proposals"; left empty,
  // it matches none of them.
  std::string fail;
  // A Result, so a test can also store a failure here and make the listing itself fail.
  util::Result<std::vector<std::string>> versioned = std::vector<std::string>{};

  // The call is noted before the failure is decided, so a follow-up that fails still shows in
  // `calls`.
  util::Status record(const std::string& name, const std::string& arguments) {
    calls.push_back(name + "(" + arguments + ")");
    if (name == fail) return util::fail("failed on purpose");
    return {};
  }

  // The functions handed out keep a pointer to this recorder, so it must outlive them and stay
  // where it is. Three small makers cover the follow-ups that differ in name alone; the others are
  // written out because they take a folder flag or return a list.
  ItemFollowUps follow_ups() {
    ItemFollowUps f;
    // The inner function copies `name`, because the maker's parameter is gone once the maker
    // returns.
    auto move = [this](std::string name) {
      return [this, name](ItemFollowUps::Root, const std::string& from, const std::string& to) {
        return record(name, from + ", " + to);
      };
    };
    auto drop = [this](std::string name) {
      return [this, name](ItemFollowUps::Root, const std::string& path) { return record(name, path); };
    };
    // Same line format as `move`, for the follow-ups that take the application state as an extra
    // first argument.
    auto index_move = [this](std::string name) {
      return [this, name](state::AppState&, ItemFollowUps::Root, const std::string& from, const std::string& to) {
        return record(name, from + ", " + to);
      };
    };
    // Does not go through record(), so `fail` has no effect here; a failing listing is set through
    // `versioned`.
    f.list_versioned_files = [this](ItemFollowUps::Root) {
      calls.push_back("list_versioned_files()");
      return versioned;
    };
    f.migrate_file_version_history = move("versions");
    f.migrate_named_versions_for_file = move("named_versions");
    f.migrate_activity_for_file = move("activity");
    f.migrate_reads_entry = move("reads");
    // The folder flag is written out as a word, so a test also sees which kind of item the command
    // took it for.
    f.follow_move_in_proposals = [this](state::AppState&, const std::string& from, const std::string& to, bool folder) {
      return record("proposals", from + ", " + to + (folder ? ", folder" : ", file"));
    };
    f.remove_graph_entries = [this](state::AppState&, ItemFollowUps::Root, const std::string& path, bool folder) {
      return record("graph_remove", path + (folder ? ", folder" : ", file"));
    };
    f.migrate_graph_entries = [this](state::AppState&, ItemFollowUps::Root, const std::string& from,
                                     const std::string& to, bool folder) {
      return record("graph_migrate", from + ", " + to + (folder ? ", folder" : ", file"));
    };
    f.invalidate_cache_entry = drop("invalidate_cache_entry");
    f.invalidate_cache_entries_under_prefix = drop("invalidate_cache_entries_under_prefix");
    f.migrate_cache_entry = move("migrate_cache_entry");
    f.migrate_cache_entries_under_prefix = move("migrate_cache_entries_under_prefix");
    f.migrate_semantic_entry = index_move("migrate_semantic_entry");
    f.migrate_semantic_entries_under_prefix = index_move("migrate_semantic_entries_under_prefix");
    f.migrate_image_cache_entry = move("migrate_image_cache_entry");
    f.migrate_image_cache_entries_under_prefix = move("migrate_image_cache_entries_under_prefix");
    return f;
  }
};

// Like a client's reply but without a value after "ok", since a Status carries none.
std::string reply(const util::Status& status) { return status ? "ok" : "err:" + status.error(); }

// Ends each line with a newline, so a list without calls becomes an empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(DeleteItem, MovesToTheTrashAndDropsGraphAndCacheEntries) {
  TempDir base;
  TrashProject project(base.path());
  base.write("my project é/docs/x.md", "x");
  base.write("my project é/docs/sub/y.md", "y");
  base.write("my project é/a.md", "a");
  // A relative link to a.md, which is deleted later in the same test; trashing the link must not
  // take a.md along.
  fs::create_symlink("a.md", project / "ln");

  // The recorder lives inside the callback, so replies and recorded calls leave it as one text,
  // replies first.
  std::string output = project.in_child([&](state::AppState& state) {
    FollowUpRecorder recorder;
    auto follow_ups = recorder.follow_ups();
    std::string out = reply(commands::delete_item_in(state, "docs", follow_ups)) + "\n";
    // Makes "docs" anew so that its second deletion meets a name the Trash already holds.
    fs::create_directories(project / "docs");
    std::FILE* again = std::fopen((project / "docs/again.md").c_str(), "wb");
    std::fclose(again);
    out += reply(commands::delete_item_in(state, "docs", follow_ups)) + "\n";
    out += reply(commands::delete_item_in(state, "ln", follow_ups)) + "\n";
    // A rebuild holding the graph does not hold the deletion up.
    std::promise<void> held;
    std::promise<void> release;
    // Takes the graph lock, says so through `held`, and keeps it until `release`. Waiting for
    // `held` before the deletion makes sure the lock really is taken by then.
    std::thread holder([&] {
      auto lock = state.graph_index->lock();
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    // Uses the command's own follow-ups, so it adds a fourth "ok" but no recorded line. If it
    // waited for the graph, the test would hang, because the lock is released only after it
    // returns.
    out += reply(commands::delete_item(state, "a.md")) + "\n";
    // Must come before join(): the holder waits for this signal, so joining first would never end.
    release.set_value();
    holder.join();
    return out + joined(recorder.calls);
  });
  // A folder gets the prefix form of the cache call, a file the single form. The link counts as a
  // file, whatever it points to.
  EXPECT_EQ(output,
            "ok\nok\nok\nok\n"
            "graph_remove(docs, folder)\ninvalidate_cache_entries_under_prefix(docs)\n"
            "graph_remove(docs, folder)\ninvalidate_cache_entries_under_prefix(docs)\n"
            "graph_remove(ln, file)\ninvalidate_cache_entry(ln)\n");

  // The freedesktop layout: the item under files/, its original path
  // percent-encoded under info/, a second "docs" as "docs.2".
  EXPECT_EQ(TempDir::read(project.trash() / "files/docs/sub/y.md"), "y");
  EXPECT_EQ(TempDir::read(project.trash() / "files/docs/x.md"), "x");
  EXPECT_TRUE(fs::exists(project.trash() / "files/docs.2/again.md"));
  std::string info = TempDir::read(project.trash() / "info/docs.trashinfo");
  // A space becomes %20 and é its two UTF-8 bytes, %C3%A9, while slashes stay. The base path is
  // inserted as it is, so it must hold nothing that needs encoding.
  std::string encoded = base.path().string() + "/my%20project%20%C3%A9/docs";
  EXPECT_NE(info.find("Path=" + encoded + "\n"), std::string::npos) << info;
  // The link went, not the file it names.
  EXPECT_TRUE(fs::is_symlink(project.trash() / "files/ln"));
  EXPECT_FALSE(fs::exists(project / "docs"));
  // symlink_status looks at the link itself. By now a.md is in the Trash too, so a check that
  // follows the link would report it missing even if the link were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project / "ln")));
  EXPECT_TRUE(fs::exists(project.trash() / "files/a.md"));
}

// A Trash that cannot be made (here the home Trash's "files" is a file)
// fails the deletion with the reason: the item stays, no follow-up runs,
// and nothing goes anywhere by its path instead.
TEST(DeleteItem, TrashFailureLeavesTheItemAndSkipsFollowUps) {
  TempDir base;
  TrashProject project(base.path());
  TempDir::write_file(project / "a.md", "kept");
  // With a plain file in the place of the "files" folder, nothing can be put below it, which gives
  // error 20, "Not a directory".
  TempDir::write_file(project.trash() / "files", "not a folder");

  std::string output = project.in_child([&](state::AppState& state) {
    FollowUpRecorder recorder;
    std::string out = reply(commands::delete_item_in(state, "a.md", recorder.follow_ups()));
    return out + "\n" + joined(recorder.calls);
  });
  // Only the start is compared, because the recorded calls would follow the reply in the same
  // text.
  EXPECT_TRUE(output.starts_with("err:Failed to delete: Not a directory (os error 20)")) << output;
  // graph_remove is the first follow-up of a deletion, as the test above shows, so its absence
  // means they were not begun.
  EXPECT_EQ(output.find("graph_remove"), std::string::npos);
  EXPECT_EQ(TempDir::read(project / "a.md"), "kept");
}

// What each of the three commands refuses, with nothing changed on disk.
TEST(ItemCommands, RefusalsChangeNothing) {
  ProjectClient project;
  project.write("notes.md", "notes");
  project.write("a.md", "a");
  project.write("d/x.md", "x");
  project.write("real/r.md", "r");
  // Written beside the project folder, so project.outside() is the root's parent and this file
  // lies beyond the project.
  project.write("../outside/o.md", "o");
  fs::create_directory_symlink("real", project / "linked");
  fs::create_directory_symlink(project.outside() / "outside", project / "out");
  fs::create_symlink("a.md", project / "ln.md");
  // A link outside that leads back to the project folder: reached through
  // "out", it names the root, but trashing it would take a file outside.
  fs::create_directory_symlink(project.root(), project.outside() / "outside/back");
  ASSERT_EQ(project.open(), "ok:null");
  // The root lies below this folder, so one snapshot covers both the project and its surroundings.
  // It is taken after opening, so that anything opening creates does not count as a change.
  auto before = testing_support::snapshot_tree(project.outside());

  struct Case {
    std::string command;
    json::Object args;
    std::string reply;
  };
  auto path = [](std::string p) { return json::Object{{"path", json::Value(std::move(p))}}; };
  auto move = [](std::string from, std::string to) {
    return json::Object{{"oldPath", json::Value(std::move(from))}, {"newPath", json::Value(std::move(to))}};
  };
  // The length 6 keeps the zero byte and the "x" after it; cut at the zero byte, the path would
  // name the existing a.md. "d/.." must be recognized as the root. Deleting through "out" is an
  // escape, whereas creating below it fails because the parent is a link. A taken target is
  // reported by its last part alone, 'x.md' for d/x.md. Moving "d" into itself is left to the
  // rename, which answers with error 22.
  const std::vector<Case> cases = {
      {"delete_item", path(""), "err:Cannot delete the project folder"},
      {"delete_item", path("."), "err:Cannot delete the project folder"},
      {"delete_item", path("d/.."), "err:Cannot delete the project folder"},
      {"delete_item", path("missing.md"), "err:Invalid path: No such file or directory (os error 2)"},
      {"delete_item", path("out/o.md"), "err:Path escape attempt detected"},
      {"delete_item", path("out"), "err:Path escape attempt detected"},
      {"delete_item", path("out/back"), "err:Path escape attempt detected"},
      {"delete_item", path("../outside/o.md"), "err:Path escape attempt detected"},
      {"delete_item", path(std::string("a.md\0x", 6)), "err:Invalid path"},
      {"create_folder", path("a/b"), "err:Failed to create folder: No such file or directory (os error 2)"},
      {"create_folder", path("d"), "err:Failed to create folder: File exists (os error 17)"},
      {"create_folder", path("linked/new"), "err:Symlinks are not allowed"},
      {"create_folder", path("out/new"), "err:Symlinks are not allowed"},
      {"create_folder", path("/"), "err:Invalid path"},
      {"create_folder", path("../escaped"), "err:Path escape attempt detected"},
      {"rename_item", move("ln.md", "b.md"), "err:Symlinks are not allowed"},
      {"rename_item", move("a.md", "notes.md"), "err:A file or folder named 'notes.md' already exists"},
      {"rename_item", move("a.md", "d/x.md"), "err:A file or folder named 'x.md' already exists"},
      {"rename_item", move("a.md", "nope/a.md"),
       "err:Invalid target parent: No such file or directory (os error 2)"},
      {"rename_item", move("missing.md", "b.md"), "err:Invalid source path: No such file or directory (os error 2)"},
      {"rename_item", move("d", "d/e"), "err:Failed to rename: Invalid argument (os error 22)"},
      {"rename_item", move("a.md", "/"), "err:Invalid target path"},
      {"rename_item", move("a.md", "linked/a.md"), "err:Symlinks are not allowed"},
      {"rename_item", move("a.md", "../a.md"), "err:Path escape attempt detected"},
      {"rename_item", move("out/o.md", "o.md"), "err:Path escape attempt detected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project.call(c.command, c.args), c.reply)
        << c.command << " " << json::to_compact_text(json::Value(c.args));
  }
  EXPECT_EQ(testing_support::snapshot_tree(project.outside()), before);

  // Onto itself: answered, nothing moved.
  EXPECT_EQ(project.call("rename_item", move("a.md", "a.md")), "ok:null");
  EXPECT_EQ(testing_support::snapshot_tree(project.outside()), before);
}

TEST(ItemCommands, CreateFolderMakesOneFolderInside) {
  ProjectClient project;
  project.write("real/r.md", "r");
  fs::create_directory_symlink("real", project / "linked");
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("create_folder", {{"path", "new"}}), "ok:null");
  // Relies on "new" from the call before, because create_folder makes no missing parents: "a/b" is
  // refused in the test above.
  EXPECT_EQ(project.call("create_folder", {{"path", "new/inner"}}), "ok:null");
  // A link higher up that stays inside is allowed; only the parent itself
  // may not be one.
  EXPECT_EQ(project.call("create_folder", {{"path", "linked/../real/made"}}), "ok:null");
  EXPECT_TRUE(fs::is_directory(project / "new/inner"));
  EXPECT_TRUE(fs::is_directory(project / "real/made"));
  // umask can be read only by setting it, so it is set to 0 for a moment and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The folder gets full permissions less the mask: with a mask of 022 that is 0755.
  EXPECT_EQ(fs::status(project / "new").permissions() & fs::perms::all,
            fs::perms::all & ~static_cast<fs::perms>(mask));
}

// One thread keeps swapping the project folder "sub" with a link to a
// folder outside (both names always exist) while folders are made, renamed
// and imported into "sub/". Whatever the timing, nothing lands outside:
// each call succeeds inside the project or fails with a text.
TEST(ItemCommands, SwappingAFolderForALinkNeverRedirectsACall) {
  ProjectClient project;
  TempDir ext;
  auto imported = ext.write("imported.md", "imported");
  fs::path outside = project.outside() / "elsewhere";
  fs::create_directory(outside);
  fs::create_directories(project / "sub");
  fs::create_directory_symlink(outside, project / "swap");
  ASSERT_EQ(project.open(), "ok:null");

  testing_support::PathSwapper swapper(project / "sub", project / "swap");
  long successes = 0;
  // Accepts either outcome, since the timing decides it. "err:" is four characters long, so a
  // longer reply means that a reason was given.
  auto check = [&](const std::string& reply, std::string_view what) {
    if (reply.starts_with("ok:")) {
      ++successes;
    } else {
      EXPECT_TRUE(reply.starts_with("err:") && reply.size() > 4) << what << ": " << reply;
    }
  };
  const auto start = std::chrono::steady_clock::now();
  // keep_racing is told whether a call has succeeded yet, because rounds in which each call was
  // refused would prove little.
  for (int round = 0; swapper.keep_racing(start, std::chrono::seconds(2), successes > 0); ++round) {
    // The round number gives fresh names, so a folder left by an earlier round does not make this
    // one fail.
    std::string made = "sub/made-" + std::to_string(round);
    check(project.call("create_folder", {{"path", json::Value(made)}}), "create_folder");
    check(project.call("rename_item", {{"oldPath", json::Value(made)}, {"newPath", json::Value(made + "-renamed")}}),
          "rename_item");
    // The same file is imported in each round; names already taken in "sub" lead to numbered
    // copies.
    check(project.call("import_external_files",
                       {{"sourcePaths", json::Value(json::Array{json::Value(imported.string())})},
                        {"destFolder", "sub"}}),
          "import_external_files");
  }
  swapper.stop();
  // The message is evaluated only when the check fails, so the iterator is not dereferenced on an
  // empty folder.
  EXPECT_TRUE(fs::is_empty(outside)) << fs::directory_iterator(outside)->path();
  EXPECT_GT(successes, 0);
}

// A folder move carries every record over, in the fixed order: version
// records once per versioned file under it (never chapters-old.md), then
// proposals, graph, text cache, semantic index, image cache.
TEST(RenameItem, FollowUpsRunInOrderAndFailuresStopNone) {
  ProjectClient project;
  project.write("chapters/x.md", "x");
  project.write("chapters/y/z.md", "z");
  project.write("chapters-old.md", "old");
  // The new parent must exist beforehand, as a rename into a missing folder is refused.
  fs::create_directory(project / "archive");
  ASSERT_EQ(project.open(), "ok:null");

  FollowUpRecorder recorder;
  // chapters-old.md shares the leading text but not the folder, so it must be passed over. The
  // entry "chapters" equals the moved path itself and must be carried over too.
  recorder.versioned = std::vector<std::string>{"chapters/x.md", "chapters-old.md", "chapters/y/z.md", "chapters"};
  // Fails for each of the three matching entries; the expected calls show activity and reads still
  // running after it, and the later steps as well.
  recorder.fail = "named_versions";
  EXPECT_EQ(reply(commands::rename_item_in(project.state(), "chapters", "archive/chapters", recorder.follow_ups())),
            "ok");
  // The new path is the new folder plus the rest of the old one: chapters/y/z.md becomes
  // archive/chapters/y/z.md. The four version steps finish for one file before the next begins, in
  // the order of the listing.
  EXPECT_EQ(joined(recorder.calls),
            "list_versioned_files()\n"
            "versions(chapters/x.md, archive/chapters/x.md)\n"
            "named_versions(chapters/x.md, archive/chapters/x.md)\n"
            "activity(chapters/x.md, archive/chapters/x.md)\n"
            "reads(chapters/x.md, archive/chapters/x.md)\n"
            "versions(chapters/y/z.md, archive/chapters/y/z.md)\n"
            "named_versions(chapters/y/z.md, archive/chapters/y/z.md)\n"
            "activity(chapters/y/z.md, archive/chapters/y/z.md)\n"
            "reads(chapters/y/z.md, archive/chapters/y/z.md)\n"
            "versions(chapters, archive/chapters)\n"
            "named_versions(chapters, archive/chapters)\n"
            "activity(chapters, archive/chapters)\n"
            "reads(chapters, archive/chapters)\n"
            "proposals(chapters, archive/chapters, folder)\n"
            "graph_migrate(chapters, archive/chapters, folder)\n"
            "migrate_cache_entries_under_prefix(chapters, archive/chapters)\n"
            "migrate_semantic_entries_under_prefix(chapters, archive/chapters)\n"
            "migrate_image_cache_entries_under_prefix(chapters, archive/chapters)\n");
  EXPECT_EQ(TempDir::read(project / "archive/chapters/y/z.md"), "z");

  // A version store that cannot be listed skips only the version step; a
  // file gets its own forms.
  recorder.calls.clear();
  recorder.versioned = util::fail("Failed to read versions directory: broken");
  recorder.fail = "proposals";
  EXPECT_EQ(reply(commands::rename_item_in(project.state(), "chapters-old.md", "old.md", recorder.follow_ups())),
            "ok");
  // No list_versioned_files line appears: for a file the version steps run on its own path,
  // whatever `versioned` holds. The cache and index steps use the single-entry forms, and the
  // failing proposals step stops none of those after it.
  EXPECT_EQ(joined(recorder.calls),
            "versions(chapters-old.md, old.md)\nnamed_versions(chapters-old.md, old.md)\n"
            "activity(chapters-old.md, old.md)\nreads(chapters-old.md, old.md)\n"
            "proposals(chapters-old.md, old.md, file)\ngraph_migrate(chapters-old.md, old.md, file)\n"
            "migrate_cache_entry(chapters-old.md, old.md)\nmigrate_semantic_entry(chapters-old.md, old.md)\n"
            "migrate_image_cache_entry(chapters-old.md, old.md)\n");

  // A history that could not follow is reported; the reply stays.
  recorder.fail = "versions";
  // Continues from the rename above, which left the file at old.md. Capturing starts here so that
  // just this rename's warnings are read.
  testing::internal::CaptureStderr();
  EXPECT_EQ(reply(commands::rename_item_in(project.state(), "old.md", "newest.md", recorder.follow_ups())), "ok");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Warning: Failed to move the version history of old.md to newest.md: failed on purpose\n"),
            std::string::npos);
}

// An item made at the new name after the checks is never replaced, also on
// a file system without no-replace renames.
TEST(RenameItem, ATargetMadeAfterTheChecksStays) {
  for (bool no_replace_renames : {true, false}) {
    SCOPED_TRACE(no_replace_renames ? "with no-replace renames" : "without no-replace renames");
    // An optional lets the guard exist in the second run alone and last until the end of that run,
    // covering the rename.
    std::optional<platform::ScopedNoReplaceRenameUnsupported> without;
    if (!no_replace_renames) without.emplace();
    ProjectClient project;
    project.write("a.md", "source");
    ASSERT_EQ(project.open(), "ok:null");
    FollowUpRecorder recorder;
    auto follow_ups = recorder.follow_ups();
    // Runs between the command's checks and the rename itself, the moment at which another program
    // could take the name.
    follow_ups.before_rename = [&] { project.write("b.md", "made meanwhile"); };
    // The text comes from the rename. Had the earlier check found b.md, the reply would be "A file
    // or folder named 'b.md' already exists".
    EXPECT_EQ(reply(commands::rename_item_in(project.state(), "a.md", "b.md", follow_ups)),
              "err:Failed to rename: File exists (os error 17)");
    EXPECT_EQ(TempDir::read(project / "a.md"), "source");
    EXPECT_EQ(TempDir::read(project / "b.md"), "made meanwhile");
    // The rename did not happen, so no record may be moved to the new name.
    EXPECT_TRUE(recorder.calls.empty());
  }
}

// Through the command surface with the subsystems' own follow-ups, while a
// rebuild holds the graph: the rename neither waits nor fails, and the
// image cache follows.
TEST(RenameItem, RealFollowUpsDoNotWaitForTheGraph) {
  ProjectClient project;
  project.write("media/p.png", "png");
  project.write(".tuvek.nosync/image_cache/index.json", R"({"entries":{"media/p.png":1}})");
  ASSERT_EQ(project.open(), "ok:null");
  std::promise<void> held;
  std::promise<void> release;
  // Holds the graph lock until `release` is set, which happens after the command has replied; a
  // rename that waited for the graph would hang here.
  std::thread holder([&] {
    auto lock = project.state().graph_index->lock();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_EQ(project.call("rename_item", {{"oldPath", "media"}, {"newPath", "assets"}}), "ok:null");
  release.set_value();
  holder.join();
  // The key moved from media/p.png to assets/p.png and kept its value; the file is written back
  // indented by two spaces.
  EXPECT_EQ(TempDir::read(project / ".tuvek.nosync/image_cache/index.json"),
            "{\n  \"entries\": {\n    \"assets/p.png\": 1\n  }\n}");
}

// Through the command surface with the records the other subsystems keep:
// the version history, the named version and the graph entry of a file in a
// moved folder all answer under the new path, and none under the old one.
TEST(RenameItem, TheBuiltRecordsFollowThroughTheCommand) {
  ProjectClient project;
  project.write("chapters/x.md", "# X\n\nSee [[old]].\n");
  project.write("old.md", "old");
  fs::create_directory(project / "archive");
  ASSERT_EQ(project.open(), "ok:null");
  // Makes the first of three records for the old path. Its id is needed for the named version, and
  // the graph is built after both, so all three exist before the move.
  std::string version = project.call("create_file_version", {{"filePath", "chapters/x.md"}, {"trigger", "direct_edit"}});
  ASSERT_TRUE(version.starts_with("ok:")) << version;
  std::string id = json::parse(version.substr(3))->find("version_id")->as_string();
  ASSERT_TRUE(project.call("create_named_version", {{"filePath", "chapters/x.md"}, {"versionId", json::Value(id)},
                                                    {"name", "Draft"}})
                  .starts_with("ok:"));
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  EXPECT_EQ(project.call("rename_item", {{"oldPath", "chapters"}, {"newPath", "archive/chapters"}}), "ok:null");
  EXPECT_EQ(project.call("has_file_versions", {{"filePath", "archive/chapters/x.md"}}), "ok:true");
  // Asking under the old path as well shows that the records were moved, not copied.
  EXPECT_EQ(project.call("has_file_versions", {{"filePath", "chapters/x.md"}}), "ok:false");
  std::string named = project.call("get_named_versions", {{"filePath", "archive/chapters/x.md"}});
  EXPECT_NE(named.find("\"Draft\""), std::string::npos) << named;
  EXPECT_EQ(project.call("get_named_versions", {{"filePath", "chapters/x.md"}}), "ok:[]");
  auto graph = json::parse(project.call("get_graph_index").substr(3));
  // An assertion rather than an expectation: the lines below use the parsed value and cannot go on
  // without it.
  ASSERT_TRUE(graph) << graph.error();
  EXPECT_TRUE(graph->find("files")->find("archive/chapters/x.md"));
  EXPECT_FALSE(graph->find("files")->find("chapters/x.md"));
}

TEST(ImageCache, RekeysAndRewritesInByteOrder) {
  TempDir root;
  fs::path index = root / ".tuvek.nosync/image_cache/index.json";
  // The keys stand out of order on purpose, "zeta" before "entries" and "w" before "h", to show
  // that writing sorts them at each level. "chapters-old/q.png" must stay, because the prefix
  // matches whole folder names.
  root.write(".tuvek.nosync/image_cache/index.json",
             R"({"zeta":1,"entries":{"chapters/p.png":{"w":1,"h":2},"chapters-old/q.png":2}})");
  commands::migrate_image_cache_entries_under_prefix(root.path(), "chapters", "archive/chapters");
  EXPECT_EQ(TempDir::read(index),
            "{\n  \"entries\": {\n    \"archive/chapters/p.png\": {\n      \"h\": 2,\n      \"w\": 1\n    },\n"
            "    \"chapters-old/q.png\": 2\n  },\n  \"zeta\": 1\n}");
  // index.json must be the one entry left in its folder, so no helper file from the rewrite may
  // stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(index.parent_path()), fs::directory_iterator()), 1);

  // A file onto a key that exists: one key left, with the moved value.
  root.write(".tuvek.nosync/image_cache/index.json", R"({"entries":{"a.png":"A","b.png":"B"}})");
  // The moved value "A" wins over the "B" that stood under b.png, just as the file moved there
  // would be the current one.
  commands::migrate_image_cache_entry(root.path(), "a.png", "b.png");
  EXPECT_EQ(TempDir::read(index), "{\n  \"entries\": {\n    \"b.png\": \"A\"\n  }\n}");

  // A moved entry replaces the one under its new key; the others keep
  // theirs, wherever they stood in the file.
  root.write(".tuvek.nosync/image_cache/index.json",
             R"({"entries":{"z.png":0,"media/b.png":3,"assets/a.png":2,"media/a.png":1,"assets/c.png":4}})");
  // media/a.png with value 1 lands on assets/a.png and replaces its 2, media/b.png becomes a new
  // key with 3, and assets/c.png and z.png are not touched.
  commands::migrate_image_cache_entries_under_prefix(root.path(), "media", "assets");
  EXPECT_EQ(TempDir::read(index),
            "{\n  \"entries\": {\n    \"assets/a.png\": 1,\n    \"assets/b.png\": 3,\n    \"assets/c.png\": 4,\n"
            "    \"z.png\": 0\n  }\n}");

  // Left untouched, byte for byte: not JSON, no entries, nothing matched.
  for (std::string text : {"{", R"({"other":{}})", R"({"entries":[]})", R"({ "entries" : {"x.png":1} })"}) {
    // The last text has entries, but none that match, and spacing that a rewrite would change, so
    // equality shows that the file was not written back.
    root.write(".tuvek.nosync/image_cache/index.json", text);
    commands::migrate_image_cache_entry(root.path(), "a.png", "c.png");
    commands::migrate_image_cache_entries_under_prefix(root.path(), "media", "assets");
    EXPECT_EQ(TempDir::read(index), text);
  }

  // No index: none is made.
  TempDir bare;
  commands::migrate_image_cache_entry(bare.path(), "a.png", "b.png");
  commands::migrate_image_cache_entries_under_prefix(bare.path(), "a", "b");
  // Not even the folder for the index may be created.
  EXPECT_FALSE(fs::exists(bare / ".tuvek.nosync"));
}

}  // namespace
