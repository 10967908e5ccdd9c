// Project files are used through descriptors opened beneath the root after
// their checks: a folder swapped for a link in between cannot redirect a
// read or a write, zero bytes and long names cannot cut a name short, and
// links that stay inside keep working.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "project/path_safety.h"
#include "support/path_swapper.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

std::string json_text(std::string_view text) { return json::to_compact(std::string(text)); }

// One thread keeps swapping the project folder "sub" with a link to a
// folder outside (renameat2 with RENAME_EXCHANGE, so both names always
// exist) while the commands read and write "sub/…". Whatever the timing,
// nothing outside is written and no read returns outside bytes: each call
// succeeds inside the project or fails with a text.
TEST(BeneathRoot, SwappingAFolderForALinkNeverRedirectsACall) {
  ProjectClient project;
  const fs::path outside = project.outside() / "elsewhere";
  const std::vector<std::pair<std::string, std::string>> outside_files = {
      {"f.md", "OUTSIDE md"}, {"f.txt", "OUTSIDE txt"}, {"f.bin", "OUTSIDE bin"}};
  fs::create_directory(outside);
  for (const auto& [name, content] : outside_files) {
    std::FILE* out = std::fopen((outside / name).c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  }
  project.write("sub/f.md", "inside md");
  project.write("sub/f.txt", "inside txt");
  project.write("sub/f.bin", "inside bin");
  fs::create_directory_symlink(outside, project / "swap");
  ASSERT_EQ(project.open(), "ok:null");

  testing_support::PathSwapper swapper(project / "sub", project / "swap");

  const std::string binary_path = (project / "sub/f.bin").string();
  std::set<std::string> errors;
  long calls = 0, successes = 0;
  auto check = [&](const std::string& reply, std::string_view what) {
    ++calls;
    EXPECT_EQ(reply.find("OUTSIDE"), std::string::npos) << what << " returned outside bytes: " << reply;
    if (reply.starts_with("err:")) {
      EXPECT_GT(reply.size(), 4u) << what;
      errors.insert(reply);
    } else {
      EXPECT_TRUE(reply.starts_with("ok:") || reply.starts_with("bytes:")) << what << ": " << reply;
      ++successes;
    }
  };
  // Bounded in time, not in calls: the point is to meet every interleaving
  // the scheduler offers within a few seconds.
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; swapper.keep_racing(start, std::chrono::seconds(3), successes > 0); ++round) {
    const std::string text = "inside " + std::to_string(round);
    check(project.call("write_file", {{"path", "sub/f.md"}, {"content", text}}), "write_file");
    check(project.call("read_file", {{"path", "sub/f.md"}}), "read_file");
    check(project.call("read_file", {{"path", "sub/f.txt"}}), "read_file of text");
    check(project.call("read_file_binary", {{"path", "sub/f.md"}}), "read_file_binary");
    check(project.call("write_file_binary", {{"path", binary_path}, {"data", json::Array{'i', 'n'}}}),
          "write_file_binary");
  }
  long swaps = swapper.stop();

  for (const auto& [name, content] : outside_files) EXPECT_EQ(TempDir::read(outside / name), content) << name;
  EXPECT_EQ(names_in(outside), (std::set<std::string>{"f.md", "f.txt", "f.bin"}));
  EXPECT_GT(swaps, 0);
  EXPECT_GT(successes, 0);
  // Only the texts of the checks and of the open beneath the root occur.
  for (const auto& error : errors) {
    EXPECT_TRUE(error == "err:Path escape attempt detected" || error.starts_with("err:Invalid path: ") ||
                error.starts_with("err:Invalid parent path: ") ||
                error == "err:Path escapes root directory (symlink detected)")
        << error;
  }
  std::printf("[          ] %ld calls, %ld succeeded, %ld swaps\n", calls, successes, swaps);
}

// Links that stay inside the project keep working: a relative link to a
// folder, an absolute one, a new folder made through a link, and a project
// whose root text is itself a link to the folder.
TEST(BeneathRoot, LinksThatStayInsideKeepWorking) {
  ProjectClient project;
  project.write("notes/a.md", "note");
  project.write("notes/b.txt", "text");
  fs::create_directory_symlink("notes", project / "relative");
  fs::create_directory_symlink(project / "notes", project / "absolute");
  fs::create_symlink("notes/a.md", project / "a-link.md");
  const fs::path root_link = project.outside() / "root-link";
  fs::create_directory_symlink(project.root(), root_link);
  ASSERT_EQ(project.call("set_root_path", {{"path", root_link.string()}}), "ok:null");

  struct Case {
    std::string path;  // written with its own name as content
    fs::path lands_in;
  };
  const std::vector<Case> cases = {
      {"relative/r.md", project / "notes/r.md"},
      {"absolute/s.md", project / "notes/s.md"},
      {"relative/new/deeper/t.md", project / "notes/new/deeper/t.md"},
      {"a-link.md", project / "notes/a.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project.call("write_file", {{"path", c.path}, {"content", c.path}}), "ok:null") << c.path;
    EXPECT_EQ(TempDir::read(c.lands_in), c.path) << c.path;
    EXPECT_EQ(project.call("read_file", {{"path", c.path}}), "ok:" + json_text(c.path)) << c.path;
    EXPECT_EQ(project.call("read_file_binary", {{"path", c.path}}), "bytes:" + c.path) << c.path;
  }
  EXPECT_EQ(project.call("read_file", {{"path", "absolute/b.txt"}}), "ok:\"text\"");
  EXPECT_TRUE(fs::is_symlink(project / "a-link.md"));
  const auto binary = (root_link / "relative/x.bin").string();
  EXPECT_EQ(project.call("write_file_binary", {{"path", binary}, {"data", json::Array{1, 2}}}), "ok:null");
  EXPECT_EQ(TempDir::read(project / "notes/x.bin"), "\1\2");
}

// A zero byte would cut a path short: "bin.dat\0x" would name bin.dat, and
// the temporary file of a write beside it would be bin.dat itself. Every
// command that takes a path refuses it before touching anything.
TEST(BeneathRoot, ZeroBytesInPathsAreRefusedEverywhere) {
  ProjectClient project;
  project.write("bin.dat", "keep");
  project.write("notes/a.md", "keep");
  ASSERT_EQ(project.open(), "ok:null");
  const std::set<std::string> before = names_in(project.root());
  const std::string nul_name("bin.dat\0x", 9);
  const std::string nul_absolute = (project / "bin.dat").string() + std::string("\0x", 2);

  struct Case {
    std::string name;
    json::Object args;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"read_file", {{"path", nul_name}}, "err:Invalid path characters"},
      {"read_file_binary", {{"path", nul_name}}, "err:Invalid path characters"},
      {"write_file", {{"path", nul_name}, {"content", "lost"}}, "err:Invalid path characters"},
      {"write_file_binary", {{"path", nul_absolute}, {"data", json::Array{'l'}}}, "err:Invalid path"},
      {"list_files", {{"subpath", std::string("notes\0x", 7)}}, "err:Invalid path"},
      {"list_files_tree", {{"subpath", std::string("notes\0x", 7)}}, "err:Invalid path"},
      {"get_absolute_paths", {{"relativePaths", json::Array{"a.md", nul_name}}}, "err:Invalid path"},
      {"set_root_path", {{"path", project.root().string() + std::string("\0x", 2)}}, "err:Invalid path"},
      {"validate_folder_path", {{"path", project.root().string() + std::string("\0x", 2)}}, "ok:false"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project.call(c.name, c.args), c.reply) << c.name;
    EXPECT_EQ(TempDir::read(project / "bin.dat"), "keep") << c.name;
    EXPECT_EQ(names_in(project.root()), before) << c.name;
  }
  // A picked path is no exception.
  project.state().save_dialog_picks.lock()->insert(nul_absolute);
  EXPECT_EQ(project.call("write_file_binary", {{"path", nul_absolute}, {"data", json::Array{'l'}}}),
            "err:Invalid path");
  EXPECT_EQ(TempDir::read(project / "bin.dat"), "keep");
  EXPECT_EQ(project.call("get_root_path"), "ok:" + json_text(project.root().string()));
}

// The temporary file of a save is the name with ".tmp.<pid>.<n>" added, too
// long near the 255-byte limit; its name is cut instead, so such files save.
TEST(BeneathRoot, NamesNearTheLengthLimitSave) {
  ProjectClient project;
  ASSERT_EQ(project.open(), "ok:null");
  std::string accented;
  while (accented.size() < 252) accented += "é";  // cut must not split a character
  const std::vector<std::string> names = {std::string(247, 'n') + ".md", std::string(251, 'm') + ".txt",
                                          accented + ".md"};
  for (const auto& name : names) {
    ASSERT_LE(name.size(), 255u);
    EXPECT_EQ(project.call("write_file", {{"path", "long/" + name}, {"content", "saved"}}), "ok:null") << name.size();
    EXPECT_EQ(project.call("read_file", {{"path", "long/" + name}}), "ok:\"saved\"") << name.size();
    const auto binary = (project / "long" / name).string();
    EXPECT_EQ(project.call("write_file_binary", {{"path", binary}, {"data", json::Array{'b'}}}), "ok:null");
    EXPECT_EQ(TempDir::read(binary), "b");
  }
  EXPECT_EQ(names_in(project / "long"), std::set<std::string>(names.begin(), names.end()));
}

// The walk that stands in for openat2 refuses what RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS refuses, with the same error numbers.
TEST(BeneathRoot, TheWalkAgreesWithOpenat2) {
  TempDir dir;
  dir.write("a/b/f.md", "x");
  fs::create_directory_symlink("a", dir / "folder-link");
  fs::create_symlink("a/b/f.md", dir / "file-link");
  fs::create_symlink("missing", dir / "dangling");
  util::UniqueFd base(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(base);

  struct Case {
    std::string path;
    int flags;
    int error;  // 0: opens
  };
  const std::vector<Case> cases = {
      {"a/b/f.md", O_RDONLY, 0},
      {"a/b", O_PATH | O_DIRECTORY, 0},
      {".", O_PATH | O_DIRECTORY, 0},
      {"folder-link/b/f.md", O_RDONLY, ELOOP},
      {"file-link", O_RDONLY, ELOOP},
      {"file-link", O_PATH, ELOOP},
      {"folder-link", O_PATH | O_DIRECTORY, ELOOP},
      {"dangling", O_RDONLY, ELOOP},
      {"a/missing.md", O_RDONLY, ENOENT},
      {"a/b/f.md/x", O_RDONLY, ENOTDIR},
      {"../x", O_RDONLY, EXDEV},
      {"a/../../x", O_RDONLY, EXDEV},
      {(dir / "a").string(), O_PATH | O_DIRECTORY, EXDEV},
  };
  for (const auto& c : cases) {
    for (auto open : {project::open_beneath, project::open_beneath_by_walk}) {
      auto opened = open(base.get(), c.path, c.flags | O_CLOEXEC, 0);
      EXPECT_EQ(opened ? 0 : opened.error(), c.error)
          << c.path << (open == project::open_beneath ? " (openat2)" : " (walk)");
    }
  }
}

}  // namespace
