/*
 * Tests the file commands of a project: reading, writing, listing, path conversion, and opening or
 * closing the root. Tests prepare files through ProjectClient, send commands by name with JSON
 * arguments and compare the reply string: "ok:" with JSON, "bytes:" with raw content or "err:"
 * with a message. Where a command writes, or must refuse to, they look at the disk as well, since
 * a right reply could hide a wrong side effect. Opening a project also clears out stale locks and
 * old temporary files, so leftovers are planted before it. Small builders assemble the expected
 * JSON for listings and trees.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/files.h"
#include "commands/project_client.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

std::string json_text(std::string_view text) { return json::to_compact(std::string(text)); }

// Writes raw bytes to a full path and makes the parent folders first; used here for files outside
// the project.
fs::path put(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::FILE* out = std::fopen(file.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
  return file;
}

// Every way a project-relative path can try to leave the project, and the
// ordinary names that must keep working, for reading and for writing.
TEST(FileCommands, PathsStayInsideTheProject) {
  ProjectClient project;
  project.write("notes/a.md", "note");
  project.write("my notes/é ü.md", "unicode");
  auto secret = put(project.outside() / "secret.md", "secret");
  put(project.outside() / "dir/x.md", "outside");
  fs::create_directory_symlink(project.outside() / "dir", project / "out");
  fs::create_symlink(secret, project / "escape.md");
  fs::create_symlink("notes/a.md", project / "inside.md");
  fs::create_symlink("missing-folder", project / "dangling");
  // The path of a FIFO lies properly inside the project, so only a check of the file's kind can
  // refuse it.
  ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(project.open(), "ok:null");

  // One path with its replies for reading and writing. An empty `read_bytes` means that the binary
  // read fails with the same text as `read`.
  struct Case {
    std::string path;
    std::string read;
    std::string write;  // of the content "new"
    std::string read_bytes = {};  // of read_file_binary when it fails otherwise
  };
  // A path that climbs above the root is an escape, as notes/../../secret.md does by one level.
  // Two dots elsewhere are refused as characters, even though notes/../a.md would stay inside and
  // one..two.md is a plain name. Reading needs the whole path to exist, so out/new/deeper.md fails
  // on the missing folder, while writing finds that the existing part of the path leads out.
  const std::vector<Case> cases = {
      {secret.string(), "err:Absolute paths not allowed", "err:Absolute paths not allowed"},
      {"\\x.md", "err:Absolute paths not allowed", "err:Absolute paths not allowed"},
      {"../secret.md", "err:Path escapes project root", "err:Path escapes project root"},
      {"notes/../../secret.md", "err:Path escapes project root", "err:Path escapes project root"},
      {"notes/../a.md", "err:Invalid path characters", "err:Invalid path characters"},
      {"one..two.md", "err:Invalid path characters", "err:Invalid path characters"},
      // A link inside the project that leads out, as a folder and as a file.
      {"out/x.md", "err:Path escape attempt detected", "err:Path escape attempt detected"},
      {"out/new/deeper.md", "err:Invalid path: No such file or directory (os error 2)",
       "err:Path escape attempt detected"},
      {"escape.md", "err:Path escape attempt detected", "err:Path escapes root directory (symlink detected)"},
      // A link to a file inside is followed.
      {"inside.md", "ok:\"note\"", "ok:null"},
      {"my notes/é ü.md", "ok:\"unicode\"", "ok:null"},
      {"./my notes//é ü.md", "ok:\"unicode\"", "ok:null"},
      // The root itself: a folder fails its first read, and its parent,
      // where the file would go, lies outside.
      {"", "err:Failed to check file: Failed to read file: Is a directory (os error 21)",
       "err:Path escape attempt detected", "err:Failed to read file: Is a directory (os error 21)"},
      {".", "err:Failed to check file: Failed to read file: Is a directory (os error 21)",
       "err:Path escape attempt detected", "err:Failed to read file: Is a directory (os error 21)"},
      {"missing.md", "err:Invalid path: No such file or directory (os error 2)", "ok:null"},
      // A file where a folder would have to be.
      {"notes/a.md/new.md", "err:Invalid path: Not a directory (os error 20)",
       "err:Failed to open file for writing: Not a directory (os error 20)"},
      {"notes/a.md/sub/new.md", "err:Invalid path: Not a directory (os error 20)",
       "err:Failed to create directory: Not a directory (os error 20)"},
      // A link to nothing where a folder would have to be made.
      {"dangling/new.md", "err:Invalid path: No such file or directory (os error 2)",
       "err:Failed to create directory: File exists (os error 17)"},
      // A FIFO would block the command thread for good.
      {"pipe", "err:Failed to check file: Failed to read file: Not a regular file",
       "err:Failed to open file for writing: Not a regular file", "err:Failed to read file: Not a regular file"},
  };
  // The reads come before the writes, because a successful write changes later answers: inside.md
  // would read "new" and missing.md would exist.
  for (const auto& c : cases) {
    EXPECT_EQ(project.call("read_file", {{"path", c.path}}), c.read) << "read " << json_text(c.path);
    // On success the binary reply has another form, with "bytes:" in front, so only failures are
    // compared here.
    if (c.read.starts_with("err:")) {
      EXPECT_EQ(project.call("read_file_binary", {{"path", c.path}}), c.read_bytes.empty() ? c.read : c.read_bytes)
          << "read bytes " << json_text(c.path);
    }
  }
  for (const auto& c : cases) {
    EXPECT_EQ(project.call("write_file", {{"path", c.path}, {"content", "new"}}), c.write)
        << "write " << json_text(c.path);
  }

  EXPECT_EQ(TempDir::read(secret), "secret");
  EXPECT_EQ(TempDir::read(project.outside() / "dir/x.md"), "outside");
  // Had folders been made before the path was checked, dir/new would now exist outside the
  // project.
  EXPECT_FALSE(fs::exists(project.outside() / "dir/new"));
  // Writing through the link changes the file behind it and leaves the link in place.
  EXPECT_TRUE(fs::is_symlink(project / "inside.md"));
  EXPECT_EQ(TempDir::read(project / "notes/a.md"), "new");
  EXPECT_EQ(TempDir::read(project / "my notes/é ü.md"), "new");
  EXPECT_EQ(project.call("list_files", {{"subpath", "out"}}), "err:Path escape attempt detected");
  EXPECT_EQ(project.call("list_files_tree", {{"subpath", ".."}}), "err:Path escape attempt detected");
}

TEST(FileCommands, ReadingDecodesByKindAndWritingKeepsBytes) {
  ProjectClient project;
  const std::string cp1252 = "caf\xE9 \x80";
  // The length is given because the text contains zero bytes: two bytes for the byte-order mark
  // and two for each of the two characters make 6.
  const std::string utf16le("\xFF\xFEh\0\xE9\0", 6);
  const std::string utf16be("\xFE\xFF\0h\0\xE9", 6);
  const std::string pdf = "%PDF-1.4\n\xE2\xE3\xCF\xD3\n";
  project.write("bom.md", "\xEF\xBB\xBFhi");
  project.write("utf16le.txt", utf16le);
  project.write("utf16be.txt", utf16be);
  project.write("cp1252.txt", cp1252);
  project.write("cp1252.md", cp1252);
  project.write("utf16.md", utf16le);
  // Every second byte is zero, and there is neither a byte-order mark nor an extension to mark
  // this as text.
  project.write("data", std::string("a\0b\0c\0d\0e\0", 10));
  project.write("doc.pdf", pdf);
  ASSERT_EQ(project.open(), "ok:null");

  // Mixes CRLF and LF endings and a letter outside ASCII, so that a conversion on the way to disk
  // would show.
  const std::string text = "# Título\r\nline 2\n\n";
  EXPECT_EQ(project.call("write_file", {{"path", "drafts/new/deeper/file.md"}, {"content", text}}), "ok:null");
  EXPECT_EQ(TempDir::read(project / "drafts/new/deeper/file.md"), text);  // no BOM, line endings kept
  EXPECT_EQ(project.call("write_file", {{"path", "empty.md"}, {"content", ""}}), "ok:null");
  EXPECT_TRUE(fs::is_regular_file(project / "empty.md"));

  const std::string invalid_utf8 = "err:Failed to read file: stream did not contain valid UTF-8";
  // The extension decides how bytes are read. A .txt file may be UTF-16 with a byte-order mark or
  // Windows-1252, so cp1252.txt gives "café €"; the same bytes under .md, where only UTF-8 is
  // accepted, are an error.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"drafts/new/deeper/file.md", "ok:" + json_text(text)},
      {"bom.md", "ok:\"\xEF\xBB\xBFhi\""},  // Markdown keeps its byte-order mark
      {"utf16le.txt", "ok:\"hé\""},
      {"utf16be.txt", "ok:\"hé\""},
      {"cp1252.txt", "ok:\"café €\""},
      {"cp1252.md", invalid_utf8},
      {"utf16.md", invalid_utf8},
      {"doc.pdf", invalid_utf8},
      {"data", "err:Cannot open binary file as text"},
      {"empty.md", "ok:\"\""},
  };
  for (const auto& [path, reply] : reads) EXPECT_EQ(project.call("read_file", {{"path", path}}), reply) << path;

  EXPECT_EQ(project.call("read_file_binary", {{"path", "doc.pdf"}}), "bytes:" + pdf);
  EXPECT_EQ(project.call("read_file_binary", {{"path", "utf16le.txt"}}), "bytes:" + utf16le);
  EXPECT_EQ(project.call("read_file_binary", {{"path", "empty.md"}}), "bytes:");
}

// The old content stays when the new one cannot be written whole. A file
// size limit makes the write fail part way, even for root.
TEST(FileCommands, FailedWriteLeavesTheOldDocument) {
  ProjectClient project;
  project.write("doc.md", "old content");
  ASSERT_EQ(project.open(), "ok:null");

  // Declared outside the block so that the limit object is gone before the checks run, which may
  // have to write output themselves.
  std::string reply;
  {
    // The new content of 10000 bytes crosses the limit of 4096, so the write breaks off after it
    // has begun.
    testing_support::ScopedFileSizeLimit limit(4096);
    reply = project.call("write_file", {{"path", "doc.md"}, {"content", std::string(10000, 'x')}});
  }

  EXPECT_EQ(reply, "err:Failed to write file: File too large (os error 27)");
  EXPECT_EQ(TempDir::read(project / "doc.md"), "old content");
  // The folder must hold the old document alone: a temporary file left by the broken write would
  // show up here.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(project.root())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"doc.md"});
}

std::string file_node(std::string_view path, bool editable, bool viewable) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the name of a top-level file is
  // its whole path.
  auto name = path.substr(path.rfind('/') + 1);
  // A file has an empty children array; null is kept for folders whose contents were not listed.
  return "{\"path\":" + json_text(path) + ",\"name\":" + json_text(name) +
         ",\"is_directory\":false,\"is_editable\":" + (editable ? "true" : "false") +
         ",\"is_viewable\":" + (viewable ? "true" : "false") + ",\"children\":[]}";
}

// A folder node; `children` is the JSON of its children, or "null".
std::string folder_node(std::string_view path, const std::string& children) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return "{\"path\":" + json_text(path) + ",\"name\":" + json_text(name) +
         ",\"is_directory\":true,\"is_editable\":false,\"is_viewable\":false,\"children\":" + children + "}";
}

// The opening bracket makes the size 1, so a comma goes before each item but the first: a and b
// give [a,b].
std::string array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

TEST(FileCommands, TreeListsVisibleEntriesInOrderAndEndsOnLinkLoops) {
  ProjectClient project;
  // Entries that start with a dot must be absent from the tree, while node_modules is listed like
  // an ordinary folder.
  project.write(".git/config", "");
  project.write(".tuvek.nosync/graph_index.json", "{}");
  project.write(".hidden.md", "");
  project.write("node_modules/pkg/index.js", "");
  project.write("Notes/b.md", "");
  project.write("Notes/Deep/leaf.txt", "");
  project.write("Notes/Deep/Deeper/x.md", "");
  project.write("a.md", "");
  project.write("photo.png", "");
  project.write("README", "");
  project.write("tool.exe", "");
  // Followed without a check, this link would lead from Notes to the project folder and into Notes
  // again without end.
  fs::create_directory_symlink("..", project / "Notes/loop");  // back to the project folder
  // A link to nothing is still listed, as a file with the same flags as README.
  fs::create_symlink("missing", project / "Notes/broken");
  ASSERT_EQ(project.open(), "ok:null");

  // The order ignores case: by byte values README would come before a.md. The flags cover three
  // kinds: text that can be edited, an image that can only be viewed, and a program that can be
  // neither.
  const std::string top_files = file_node("a.md", true, true) + "," + file_node("photo.png", false, true) + "," +
                                file_node("README", true, true) + "," + file_node("tool.exe", false, false);
  constexpr std::uint32_t NO_LIMIT = 100;
  // The expected tree when folders below `depth` levels are listed: the
  // children of a folder at level `at`, or null beyond the limit.
  auto tree = [&](std::uint32_t depth) {
    // With depth 1, Notes at level 0 shows its children (1 > 0), while Notes/Deep at level 1 gets
    // null (1 > 1 is false).
    auto level = [&](std::uint32_t at, const std::string& children) { return depth > at ? children : "null"; };
    auto deeper = folder_node("Notes/Deep/Deeper", level(2, array({file_node("Notes/Deep/Deeper/x.md", true, true)})));
    auto deep = folder_node("Notes/Deep", level(1, array({deeper, file_node("Notes/Deep/leaf.txt", true, true)})));
    // The link back to the project folder is never listed inside itself.
    auto notes = folder_node("Notes", level(0, array({deep, folder_node("Notes/loop", "null"),
                                                      file_node("Notes/b.md", true, true),
                                                      file_node("Notes/broken", true, true)})));
    auto pkg = folder_node("node_modules/pkg", level(1, array({file_node("node_modules/pkg/index.js", true, true)})));
    auto modules = folder_node("node_modules", level(0, array({pkg})));
    return array({modules, notes, top_files});
  };
  // A depth of 0 still lists the entries of the starting folder; the folders among them carry
  // null.
  EXPECT_EQ(project.call("list_files_tree", {{"maxDepth", 0}}), "ok:" + tree(0));
  EXPECT_EQ(project.call("list_files_tree", {{"maxDepth", 1}}), "ok:" + tree(1));
  EXPECT_EQ(project.call("list_files_tree", {{"maxDepth", 2}}), "ok:" + tree(2));
  EXPECT_EQ(project.call("list_files_tree", {{"subpath", nullptr}}), "ok:" + tree(NO_LIMIT));
  // Depth counts from the subpath, but the paths in the reply stay relative to the project.
  EXPECT_EQ(project.call("list_files_tree", {{"subpath", "Notes/Deep"}, {"maxDepth", 0}}),
            "ok:" + array({folder_node("Notes/Deep/Deeper", "null"), file_node("Notes/Deep/leaf.txt", true, true)}));
}

TEST(FileCommands, ListFilesOrderAndErrors) {
  ProjectClient project;
  for (auto name : {"b.md", "a.md", "Z.md", "Émile.md", ".DS_Store", "A/inner.md", "c/x.txt"}) project.write(name, "");
  ASSERT_EQ(project.open(), "ok:null");

  auto info = [](std::string_view path, bool folder) {
    return "{\"path\":" + json_text(path) + ",\"name\":" + json_text(path.substr(path.rfind('/') + 1)) +
           ",\"is_directory\":" + (folder ? "true" : "false") + "}";
  };
  // Folders come first, then files, both without regard to case, so Z.md follows b.md. É sorts
  // after Z, not beside E, and .DS_Store is left out.
  const std::string root_listing =
      "ok:" + array({info("A", true), info("c", true), info("a.md", false), info("b.md", false), info("Z.md", false),
                     info("Émile.md", false)});
  EXPECT_EQ(project.call("list_files"), root_listing);
  EXPECT_EQ(project.call("list_files", {{"subpath", nullptr}}), root_listing);
  EXPECT_EQ(project.call("list_files", {{"subpath", ""}}), root_listing);
  EXPECT_EQ(project.call("list_files", {{"subpath", "A"}}), "ok:" + array({info("A/inner.md", false)}));
  // The subpath is normalised before it goes into the reply: "./A//" yields the same paths as "A".
  EXPECT_EQ(project.call("list_files", {{"subpath", "./A//"}}), "ok:" + array({info("A/inner.md", false)}));
  EXPECT_EQ(project.call("list_files", {{"subpath", "missing \"x\""}}),
            "err:Path does not exist: \"" + project.root().string() + "/missing \\\"x\\\"\"");
  EXPECT_EQ(project.call("list_files", {{"subpath", "b.md"}}),
            "err:Failed to read directory: Not a directory (os error 20)");
}

// The project folder moved away behind the program's back: every command
// fails with a text that says so, and nothing is created anywhere.
TEST(FileCommands, RootMovedAway) {
  ProjectClient project;
  project.write("a.md", "");
  ASSERT_EQ(project.open(), "ok:null");
  fs::rename(project.root(), project.outside() / "moved");

  const std::string root = project.root().string();
  const std::string missing = "No such file or directory (os error 2)";
  struct Case {
    std::string name;
    json::Object args;
    std::string reply;
  };
  // In list_files an empty subpath is still joined to the root, which leaves a slash at the end of
  // the reported path; list_files_tree reports the root without it. Writing fails on the root
  // first, so not even new/b.md, whose folder would otherwise be made, brings the root back.
  const std::vector<Case> cases = {
      {"list_files", {}, "err:Path does not exist: " + json_text(root)},
      {"list_files", {{"subpath", ""}}, "err:Path does not exist: " + json_text(root + "/")},
      {"list_files_tree", {{"subpath", ""}}, "err:Path does not exist: " + json_text(root)},
      {"read_file", {{"path", "a.md"}}, "err:Invalid path: " + missing},
      {"write_file", {{"path", "a.md"}, {"content", "x"}}, "err:Invalid root: " + missing},
      {"write_file", {{"path", "new/b.md"}, {"content", "x"}}, "err:Invalid root: " + missing},
  };
  for (const auto& c : cases) EXPECT_EQ(project.call(c.name, c.args), c.reply) << c.name << " " << json::to_compact_text(c.args);
  EXPECT_FALSE(fs::exists(project.root()));
}

// The arguments of the file commands are typed: a value of another type or
// out of range rejects the call, naming the key, before anything runs.
TEST(FileCommands, ArgumentsOutOfTypeAreRejected) {
  ProjectClient project;
  ASSERT_EQ(project.open(), "ok:null");
  struct Case {
    std::string name;
    json::Object args;
    std::string key;
  };
  // maxDepth has to be a whole number that fits 32 bits without a sign: 4294967296 is one more
  // than the largest. A missing required key is refused the same way as a wrong type, and one bad
  // element rejects the whole array.
  const std::vector<Case> cases = {
      {"list_files_tree", {{"maxDepth", -1}}, "maxDepth"},
      {"list_files_tree", {{"maxDepth", 4294967296LL}}, "maxDepth"},
      {"list_files_tree", {{"maxDepth", 1.5}}, "maxDepth"},
      {"list_files", {{"subpath", 3}}, "subpath"},
      {"read_file", {{"path", 3}}, "path"},
      {"write_file", {{"path", "a.md"}}, "content"},
      {"get_absolute_paths", {{"relativePaths", json::Array{"a.md", 1}}}, "relativePaths"},
      {"write_file_binary", {{"path", (project / "x.bin").string()}, {"data", json::Array{1.5}}}, "data"},
  };
  for (const auto& c : cases) {
    // Only the beginning is compared, since the rest of the message is not the same for each kind
    // of mistake.
    EXPECT_TRUE(project.call(c.name, c.args).starts_with("err:invalid args `" + c.key + "` for command `" + c.name + "`"))
        << c.name << " " << json::to_compact_text(c.args);
  }
  EXPECT_FALSE(fs::exists(project / "a.md"));
  EXPECT_FALSE(fs::exists(project / "x.bin"));
}

TEST(FileCommands, OpeningAndClosingTheProject) {
  ProjectClient project;
  // The four commands get the same arguments; relativePaths concerns get_absolute_paths alone and
  // does not disturb the others.
  for (auto [name, reply] : std::vector<std::pair<std::string, std::string>>{
           {"get_root_path", "ok:null"},
           {"list_files", "err:No root path set"},
           {"list_files_tree", "err:No root path set"},
           {"get_absolute_paths", "err:No workspace open"},
       }) {
    EXPECT_EQ(project.call(name, {{"relativePaths", json::Array{}}}), reply) << name;
  }
  EXPECT_EQ(project.call("read_file", {{"path", "a.md"}}), "err:No root path set");
  EXPECT_EQ(project.call("write_file", {{"path", "a.md"}, {"content", ""}}), "err:No root path set");
  EXPECT_EQ(project.call("set_root_path", {{"path", (project.outside() / "missing").string()}}),
            "err:Path does not exist");
  project.write("file.md", "");
  EXPECT_EQ(project.call("set_root_path", {{"path", (project / "file.md").string()}}), "err:Path is not a directory");

  // What a crashed run left behind: a stale lock and an old temporary file;
  // beside them a file of the user's that only looks like one.
  auto old = std::chrono::system_clock::now() - std::chrono::minutes(5);
  // A lock is a folder, named after the file it guards with .lock added.
  fs::create_directories(project / ".tuvek.nosync/graph_index.json.lock");
  testing_support::set_modification_time(project / ".tuvek.nosync/graph_index.json.lock", old);
  // This file and the next are equally old, so age alone cannot decide: the name has to match as
  // well.
  testing_support::set_modification_time(project.write(".tuvek_reads.json.tmp.4242.7", "half"), old);
  testing_support::set_modification_time(project.write("notes.md.tmp.4242.7", "mine"), old);
  // Has the same name pattern but was just written, so it could belong to a write in progress and
  // has to stay.
  project.write(".tuvek_reads.json.tmp.4242.8", "in flight");

  ASSERT_EQ(project.open(), "ok:null");
  using Events = std::vector<std::pair<std::string, std::string>>;
  // The event names the guarded file, without .lock, and does not mention the removed temporary
  // file.
  EXPECT_EQ(project.app().events(), (Events{{"stale-locks-cleaned", "[\"graph_index.json\"]"}}));
  EXPECT_FALSE(fs::exists(project / ".tuvek.nosync/graph_index.json.lock"));
  EXPECT_FALSE(fs::exists(project / ".tuvek_reads.json.tmp.4242.7"));
  EXPECT_TRUE(fs::exists(project / "notes.md.tmp.4242.7"));
  EXPECT_TRUE(fs::exists(project / ".tuvek_reads.json.tmp.4242.8"));
  EXPECT_EQ(project.call("get_root_path"), "ok:" + json_text(project.root().string()));
  // Relative paths are put under the root whether or not the file exists; an absolute path comes
  // back unchanged.
  EXPECT_EQ(project.call("get_absolute_paths", {{"relativePaths", json::Array{"a.md", "/abs/x.md", "dir/é.md"}}}),
            "ok:" + array({json_text((project / "a.md").string()), "\"/abs/x.md\"", json_text((project / "dir/é.md").string())}));
  EXPECT_EQ(project.call("get_absolute_paths", {{"relativePaths", json::Array{}}}), "ok:[]");
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.app().events().size(), 1u);  // nothing stale the second time

  EXPECT_EQ(project.call("clear_root_path"), "ok:null");
  EXPECT_EQ(project.call("get_root_path"), "ok:null");
  EXPECT_EQ(project.call("list_files"), "err:No root path set");
  // Closing is also stored on disk, in the home folder, with null for the root.
  EXPECT_EQ(TempDir::read(project.home() / ".tuvek/config.json"), "{\n  \"root_path\": null\n}");

  project.state().startup_stale_locks.set({"config.json"});
  // Reading this list empties it, so the second call returns nothing.
  EXPECT_EQ(project.call("get_startup_stale_locks"), "ok:[\"config.json\"]");
  EXPECT_EQ(project.call("get_startup_stale_locks"), "ok:[]");
}

TEST(FileCommands, BinaryWritesStayInsideTheProjectOrAPickedPath) {
  ProjectClient project;
  // This command takes full paths, unlike write_file, so the project boundary has to be checked
  // against the absolute location.
  const auto outside = (project.outside() / "export.docx").string();
  const auto inside = (project / "export.docx").string();
  EXPECT_EQ(project.call("write_file_binary", {{"path", inside}, {"data", json::Array{1}}}), "err:No root path set");
  ASSERT_EQ(project.open(), "ok:null");

  EXPECT_EQ(project.call("write_file_binary", {{"path", inside}, {"data", json::Array{0, 1, 255}}}), "ok:null");
  EXPECT_EQ(TempDir::read(inside), std::string("\0\1\xFF", 3));
  EXPECT_EQ(project.call("write_file_binary", {{"path", outside}, {"data", json::Array{1}}}),
            "err:Path escape attempt detected");
  // Missing parent folders are an error here, whereas write_file makes them.
  EXPECT_EQ(project.call("write_file_binary", {{"path", (project / "nope/x.docx").string()}, {"data", json::Array{}}}),
            "err:Parent directory does not exist: " + (project / "nope").string());
  fs::create_directory(project / "folder");
  EXPECT_EQ(project.call("write_file_binary", {{"path", (project / "folder").string()}, {"data", json::Array{}}}),
            "err:Failed to write file: Is a directory (os error 21)");
  // 256 does not fit a byte. The 1 before it is valid, but the whole array is checked before
  // anything is written, so the old three bytes remain.
  EXPECT_EQ(project.call("write_file_binary", {{"path", inside}, {"data", json::Array{1, 256}}}),
            "err:invalid args `data` for command `write_file_binary`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(TempDir::read(inside), std::string("\0\1\xFF", 3));
  EXPECT_FALSE(fs::exists(outside));

  // A path the user picked in a save dialog is writable, that path only.
  project.state().save_dialog_picks.lock()->insert(outside);
  EXPECT_EQ(project.call("write_file_binary", {{"path", outside}, {"data", json::Array{'P', 'K'}}}), "ok:null");
  EXPECT_EQ(TempDir::read(outside), "PK");
  // A pick is matched as a whole path: with one more letter at the end it is refused.
  EXPECT_EQ(project.call("write_file_binary", {{"path", outside + "x"}, {"data", json::Array{1}}}),
            "err:Path escape attempt detected");
}

}  // namespace
