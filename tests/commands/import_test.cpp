/*
 * Checks what importing outside files and folders into a project copies, renames, skips and
 * refuses. Three tests go through ProjectClient, which must have a root set before an import can
 * succeed and answers "ok:" plus JSON or "err:" plus a text. The other three call
 * commands::copy_file_with_rename directly on an open folder descriptor, so that a name can be
 * taken mid-copy or a write cut short. Sources lie in one temporary folder and targets in another,
 * and lists_of reduces a reply to sorted lines free of temporary paths. The disk is checked
 * besides the reply, since a correct answer alone does not show what was written.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/import.h"
#include "commands/project_client.h"
#include "json/codec.h"
#include "json/value.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

// The reply's three lists as lines, each list sorted (a folder's files come
// in the file system's listing order): "source -> dest" with `ext` and
// `dest` shortened to "<ext>" and "<dest>", and "path: reason".
struct Lists {
  std::vector<std::string> copied;
  std::vector<std::string> skipped;
  std::vector<std::string> errors;
};

// Needs a reply that starts with "ok:": three characters are cut off and the rest is used as
// parsed JSON without a check, so callers assert the prefix first.
Lists lists_of(const std::string& reply, const std::string& ext, const std::string& dest) {
  Lists lists;
  auto value = json::parse(reply.substr(3));
  auto shorten = [&](std::string text) {
    // A plain text prefix test, replaced by a marker starting with "<", so an absolute `ext`
    // cannot match again after `dest` has. A path under neither, such as "/dev/zero", stays as it
    // is.
    if (text.starts_with(dest)) text = "<dest>" + text.substr(dest.size());
    if (text.starts_with(ext)) text = "<ext>" + text.substr(ext.size());
    return text;
  };
  for (const auto& item : value->find("copied")->as_array()) {
    lists.copied.push_back(shorten(item.find("source")->as_string()) + " -> " +
                           shorten(item.find("dest")->as_string()));
  }
  // Skipped and errors share the item form of path and reason, so one loop fills both. The pairs
  // hold pointers, so the lines land in the struct's own vectors.
  for (const auto& [key, out] : {std::pair{"skipped", &lists.skipped}, std::pair{"errors", &lists.errors}}) {
    for (const auto& item : value->find(key)->as_array()) {
      out->push_back(shorten(item.find("path")->as_string()) + ": " + item.find("reason")->as_string());
    }
  }
  // Pointers again: listing the vectors themselves would sort copies and leave the result
  // unsorted.
  for (auto* list : {&lists.copied, &lists.skipped, &lists.errors}) std::sort(list->begin(), list->end());
  return lists;
}

// Turns an unexpected success into "ok: " and its value, so a comparison with an error text fails
// readably instead of asking a success for its error.
std::string error_of(const util::Result<std::string>& result) { return result ? "ok: " + *result : result.error(); }

json::Value sources(const std::vector<std::string>& paths) {
  json::Array array;
  for (const auto& path : paths) array.emplace_back(path);
  return json::Value(std::move(array));
}

TEST(ImportExternalFiles, CopiesUnderFreeNamesAndReportsEveryItem) {
  ProjectClient project;
  TempDir ext;
  // With notes.md and its number 1 both taken, the first free name is number 2; the other three
  // have just the plain name taken and get number 1.
  for (const char* taken : {"notes.md", "notes (1).md", "README", "archive.tar.gz", ".env"}) {
    project.write(std::string("inbox/") + taken, "taken");
  }
  // A folder of the same name, even an empty one, is not merged into: the whole import goes to
  // "Assets (1)" and the files below keep their names.
  fs::create_directories(project / "inbox/Assets");
  for (const char* file : {"notes.md", "README", "archive.tar.gz", ".env"}) ext.write(file, std::string("new ") + file);
  ext.write("Assets/a.png", "png");
  ext.write("Assets/sub/b.md", "b");
  // Left out without a line in any of the three lists, as are the empty subfolder and the FIFO
  // made below.
  ext.write("Assets/.DS_Store", "ds");
  fs::create_directories(ext / "Assets/emptydir");
  ASSERT_EQ(::mkfifo((ext / "Assets/pipe").c_str(), 0600), 0);
  // From Assets/sub the target ".." is Assets itself, so following this link would walk the same
  // folder again and again.
  fs::create_directory_symlink("..", ext / "Assets/sub/up");
  ext.write("Assets2/c.md", "c");
  ext.write("Empty/.DS_Store", "ds");
  // The project is opened through a link: copies are named on the real path.
  fs::create_directory_symlink(project.root(), project.outside() / "through-link");
  ASSERT_EQ(project.call("set_root_path", {{"path", json::Value((project.outside() / "through-link").string())}}),
            "ok:null");

  // The sources mix good and bad items to show that a failing one does not stop those after it.
  // "Assets2/" still imports as Assets2 despite its slash, while "Assets/.." ends in no usable
  // folder name.
  const std::string e = ext.path().string();
  std::string reply = project.call(
      "import_external_files",
      {{"sourcePaths", sources({e + "/notes.md", e + "/README", e + "/archive.tar.gz", e + "/.env", e + "/missing.md",
                                e + "/Assets", e + "/Assets2/", e + "/Empty", e + "/Assets/.."})},
       {"destFolder", "inbox"}});
  ASSERT_TRUE(reply.starts_with("ok:")) << reply;
  // Replies name the real path, so the prefix to shorten must be canonical as well; the path
  // through the link would not match.
  std::string dest = fs::canonical(project / "inbox").string();
  Lists lists = lists_of(reply, e, dest);
  // The number goes before the last dot, hence "archive.tar (1).gz". A leading dot starts no
  // extension, hence ".env (1)". The order is by byte: "." before capitals, capitals before small
  // letters.
  EXPECT_EQ(lists.copied, (std::vector<std::string>{
                              "<ext>/.env -> <dest>/.env (1)",
                              "<ext>/Assets/a.png -> <dest>/Assets (1)/a.png",
                              "<ext>/Assets/sub/b.md -> <dest>/Assets (1)/sub/b.md",
                              "<ext>/Assets2/c.md -> <dest>/Assets2/c.md",
                              "<ext>/README -> <dest>/README (1)",
                              "<ext>/archive.tar.gz -> <dest>/archive.tar (1).gz",
                              "<ext>/notes.md -> <dest>/notes (2).md",
                          }));
  EXPECT_EQ(lists.skipped, (std::vector<std::string>{"<ext>/Assets/sub/up: Symbolic link not followed",
                                                     "<ext>/Empty: Folder is empty (created empty)"}));
  EXPECT_EQ(lists.errors, (std::vector<std::string>{"<ext>/Assets/..: Invalid folder name",
                                                    "<ext>/missing.md: File or folder does not exist"}));
  EXPECT_EQ(TempDir::read(project / "inbox/notes (2).md"), "new notes.md");
  EXPECT_EQ(TempDir::read(project / "inbox/notes.md"), "taken");
  EXPECT_EQ(TempDir::read(project / "inbox/Assets (1)/sub/b.md"), "b");
  // A source folder with nothing to copy is listed as skipped and still made, unlike the empty
  // subfolder of Assets.
  EXPECT_TRUE(fs::is_directory(project / "inbox/Empty"));
  EXPECT_TRUE(fs::is_empty(project / "inbox/Empty"));
  // Nothing hidden, no empty folder, no FIFO, and the link back up was not
  // followed.
  std::vector<std::string> assets;
  // The iterator yields folders as well as files, so an empty subfolder wrongly created would show
  // up here.
  for (const auto& entry : fs::recursive_directory_iterator(project / "inbox/Assets (1)")) {
    assets.push_back(entry.path().lexically_relative(project / "inbox/Assets (1)").string());
  }
  std::sort(assets.begin(), assets.end());
  EXPECT_EQ(assets, (std::vector<std::string>{"a.png", "sub", "sub/b.md"}));
}

// Refusals are judged by where the destination leads, not by its spelling: "out" looks like a
// plain subfolder but is a link to the project's parent.
TEST(ImportExternalFiles, BadDestinationsCopyNothing) {
  ProjectClient project;
  TempDir ext;
  auto file = ext.write("a.md", "a");
  fs::create_directories(project / "inbox");
  fs::create_directory_symlink(project.outside(), project / "out");
  ASSERT_EQ(project.open(), "ok:null");
  // The project lies inside this folder, so a file copied to "../" or through "out" would raise
  // the count.
  auto before_outside = std::distance(fs::directory_iterator(project.outside()), fs::directory_iterator());
  struct Case {
    std::string dest;
    std::string reply;
  };
  // "inbox/../.." steps from inbox to the root and then to its parent. The explicit length 7 keeps
  // the zero byte and the "x" after it; a text cut at the zero byte would name the existing inbox
  // and be accepted.
  const std::vector<Case> cases = {
      {"../", "err:Destination is outside workspace"},
      {"out", "err:Destination is outside workspace"},
      {"inbox/../..", "err:Destination is outside workspace"},
      {"nope", "err:Destination folder does not exist: nope"},
      {std::string("inbox\0x", 7), "err:Invalid path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project.call("import_external_files",
                           {{"sourcePaths", sources({file.string()})}, {"destFolder", json::Value(c.dest)}}),
              c.reply)
        << c.dest;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(project.outside()), fs::directory_iterator()), before_outside);
  EXPECT_TRUE(fs::is_empty(project / "inbox"));

  // The empty text is the root itself.
  EXPECT_EQ(project.call("import_external_files", {{"sourcePaths", sources({file.string()})}, {"destFolder", ""}}),
            "ok:" + json::to_compact_text(json::Value(json::Object{
                        {"copied", json::Value(json::Array{json::Value(json::Object{
                                       {"source", json::Value(file.string())},
                                       {"dest", json::Value((fs::canonical(project.root()) / "a.md").string())}})})},
                        {"skipped", json::Value(json::Array{})},
                        {"errors", json::Value(json::Array{})}})));
  // A client that never opened a project gets an error even with nothing to import.
  ProjectClient closed;
  EXPECT_EQ(closed.call("import_external_files", {{"sourcePaths", sources({})}, {"destFolder", ""}}),
            "err:No root path set");
}

// A name taken after it was found free is never written over: the copy
// moves on to the next number.
TEST(ImportExternalFiles, NeverOverwritesANameTakenMeanwhile) {
  TempDir dest;
  TempDir ext;
  auto source = ext.write("notes.md", "imported");
  dest.write("notes.md", "one");
  dest.write("notes (1).md", "two");
  int fd = ::open(dest.path().c_str(), O_RDONLY | O_DIRECTORY);
  // The callback receives the candidate name and acts after it was found free. Here notes.md and
  // number 1 are taken, number 2 looks free until the callback writes it, and the copy must end at
  // number 3.
  commands::ImportFolder folder{fd, dest.path(), [&](const std::string& name) {
                                  if (name == "notes (2).md") dest.write(name, "made meanwhile");
                                }};
  auto copied = commands::copy_file_with_rename(source, folder);
  ::close(fd);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, (dest / "notes (3).md").string());
  EXPECT_EQ(TempDir::read(dest / "notes (2).md"), "made meanwhile");
  EXPECT_EQ(TempDir::read(dest / "notes (3).md"), "imported");
}

TEST(ImportExternalFiles, NumberedNamesAndTheirLimit) {
  TempDir dest;
  TempDir ext;
  int fd = ::open(dest.path().c_str(), O_RDONLY | O_DIRECTORY);
  commands::ImportFolder folder{fd, dest.path()};
  struct Case {
    std::string name;
    std::string second_copy;
  };
  // The number goes before the last dot, and a name that merely starts with a dot has no extension
  // to keep. For "dot." the empty extension is dropped with its dot, giving "dot (1)".
  for (const Case& c : std::vector<Case>{{"report.pdf", "report (1).pdf"},
                                         {"archive.tar.gz", "archive.tar (1).gz"},
                                         {"README", "README (1)"},
                                         {".env", ".env (1)"},
                                         {"dot.", "dot (1)"}}) {
    auto source = ext.write(c.name, "x");
    // The first copy takes the name unchanged, which is what forces the second to be numbered. A
    // failure becomes an empty text, which equals neither path.
    ASSERT_EQ(commands::copy_file_with_rename(source, folder).value_or(""), (dest / c.name).string());
    EXPECT_EQ(commands::copy_file_with_rename(source, folder).value_or(""), (dest / c.second_copy).string());
  }
  auto source = ext.write("full.md", "x");
  dest.write("full.md", "");
  // Together with full.md this takes the plain name and numbers 1 to 999; number 1000 is not
  // tried, so the copy fails.
  for (int n = 1; n <= 999; ++n) dest.write("full (" + std::to_string(n) + ").md", "");
  EXPECT_EQ(error_of(commands::copy_file_with_rename(source, folder)), "Too many duplicate files");
  ::close(fd);
}

// A copy that fails part way is removed before its error is reported.
TEST(ImportExternalFiles, AFailedCopyLeavesNoTruncatedFile) {
  TempDir dest;
  TempDir ext;
  auto source = ext.write("big.bin", std::string(64 * 1024, 'x'));
  int fd = ::open(dest.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Declared outside the block so that the result outlives the limit, which should cover the copy
  // and nothing else.
  util::Result<std::string> copied;
  {
    // The source has 65536 bytes, sixteen times the limit, so the destination file can be created
    // and partly written before the error comes.
    testing_support::ScopedFileSizeLimit limit(4096);
    copied = commands::copy_file_with_rename(source, commands::ImportFolder{fd, dest.path()});
  }
  ::close(fd);
  EXPECT_EQ(error_of(copied), "Failed to copy file: File too large (os error 27)");
  EXPECT_TRUE(fs::is_empty(dest.path()));
}

// A folder dropped in may hold links to anywhere: none is followed, each is
// listed as skipped, and nothing it leads to is copied. A link named as a
// source is the user's choice and is followed; a device named as a source
// is an error, not silence.
TEST(ImportExternalFiles, LinksInsideFoldersAreNotFollowed) {
  ProjectClient project;
  TempDir ext;
  ext.write("home/.ssh/id_ed25519", "secret key");
  ext.write("home/notes.md", "notes");
  ext.write("Drop/a.md", "a");
  fs::create_directory_symlink(ext / "home/.ssh", ext / "Drop/keys");
  fs::create_directories(ext / "Drop/sub");
  fs::create_symlink(ext / "home/.ssh/id_ed25519", ext / "Drop/sub/key.md");
  // The target does not exist, yet the expected reason is the same as for the other links: what a
  // link leads to plays no part.
  fs::create_symlink(ext / "nowhere", ext / "Drop/dangling");
  fs::create_directory_symlink("/", ext / "Drop/root");
  fs::create_directory_symlink(ext / "home", ext / "linked-home");
  fs::create_symlink(ext / "home/notes.md", ext / "linked-notes.md");
  fs::create_directories(ext / "OnlyLinks");
  fs::create_directory_symlink(ext / "home", ext / "OnlyLinks/home");
  ASSERT_EQ(project.open(), "ok:null");

  const std::string e = ext.path().string();
  // Drop and OnlyLinks hold links inside, while the two "linked-" sources are links themselves.
  // Reading /dev/zero never reaches an end, so it has to be refused by its kind before any
  // copying.
  std::string reply = project.call("import_external_files",
                                   {{"sourcePaths", sources({e + "/Drop", e + "/linked-home", e + "/linked-notes.md",
                                                             e + "/OnlyLinks", "/dev/zero"})},
                                    {"destFolder", ""}});
  ASSERT_TRUE(reply.starts_with("ok:")) << reply;
  Lists lists = lists_of(reply, e, fs::canonical(project.root()).string());
  // A followed link is imported under its own name, not its target's. The hidden .ssh folder in
  // home appears in none of the lists.
  EXPECT_EQ(lists.copied, (std::vector<std::string>{
                              "<ext>/Drop/a.md -> <dest>/Drop/a.md",
                              "<ext>/linked-home/notes.md -> <dest>/linked-home/notes.md",
                              "<ext>/linked-notes.md -> <dest>/linked-notes.md",
                          }));
  // OnlyLinks gets two lines: one for the link in it, and one for the folder, which counts as
  // empty once the link is skipped. "/" sorts before ":", so the link comes first.
  EXPECT_EQ(lists.skipped, (std::vector<std::string>{
                               "<ext>/Drop/dangling: Symbolic link not followed",
                               "<ext>/Drop/keys: Symbolic link not followed",
                               "<ext>/Drop/root: Symbolic link not followed",
                               "<ext>/Drop/sub/key.md: Symbolic link not followed",
                               "<ext>/OnlyLinks/home: Symbolic link not followed",
                               "<ext>/OnlyLinks: Folder is empty (created empty)",
                           }));
  EXPECT_EQ(lists.errors, (std::vector<std::string>{"/dev/zero: Not a regular file or folder"}));
  std::vector<std::string> imported;
  for (const auto& entry : fs::recursive_directory_iterator(project.root())) {
    // Entries whose path starts with ".tuvek" are left out, so the comparison covers what the
    // import made.
    if (!entry.path().lexically_relative(project.root()).string().starts_with(".tuvek")) {
      imported.push_back(entry.path().lexically_relative(project.root()).string());
    }
  }
  std::sort(imported.begin(), imported.end());
  // Drop/sub is absent because a skipped link was its sole content; OnlyLinks exists because it
  // was named as a source.
  EXPECT_EQ(imported, (std::vector<std::string>{"Drop", "Drop/a.md", "OnlyLinks", "linked-home",
                                                "linked-home/notes.md", "linked-notes.md"}));
}

}  // namespace
