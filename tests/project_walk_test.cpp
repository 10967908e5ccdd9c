#include "state/project_walk.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using Paths = std::vector<std::string>;

Paths sorted(Paths paths) {
  std::ranges::sort(paths);
  return paths;
}

TEST(ProjectWalkTest, SkipsHiddenAndBuildNames) {
  EXPECT_FALSE(state::should_skip_dir(""));
  for (const char* name : {".git", ".tuvek.nosync", ".x", ".", "dist", "build", "target",
                           "__pycache__", "node_modules"}) {
    EXPECT_TRUE(state::should_skip_dir(name)) << name;
  }
  for (const char* name : {"Build", "docs", "builds", "a.build", "x.md"}) {
    EXPECT_FALSE(state::should_skip_dir(name)) << name;
  }
}

class ProjectWalkTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"a.md", "B.MD", "notes.txt", "LICENSE", "photo.png", "archive.zip",
                             "logo.svg", ".hidden.md", ".git/x.md", "build/x.md", "Build/y.md",
                             "sub/d.md", "sub/deep/c.markdown", "sub/deep/e.pdf",
                             "sub/node_modules/z.md", "sub/dist", "sub/.obsidian/w.md",
                             "sub/target/t.txt"}) {
      m_root.write(file, "x");
    }
  }
  TempDir m_root;
};

TEST_F(ProjectWalkTreeTest, MarkdownWalkTakesLowerCaseExtensionsOnly) {
  EXPECT_EQ(sorted(state::collect_markdown_files(m_root.path(), m_root.path())),
            (Paths{"Build/y.md", "a.md", "sub/d.md", "sub/deep/c.markdown"}));
}

TEST_F(ProjectWalkTreeTest, ViewableWalkTakesEveryKindButOther) {
  auto found = state::collect_viewable_files(m_root.path(), m_root.path());
  EXPECT_EQ(sorted(found), (Paths{"B.MD", "Build/y.md", "LICENSE", "a.md", "notes.txt",
                                  "photo.png", "sub/d.md", "sub/deep/c.markdown",
                                  "sub/deep/e.pdf"}));
  // Depth first: a folder's files appear together, where the folder was met.
  auto in_sub = [](const std::string& p) { return p.starts_with("sub/"); };
  auto first = std::ranges::find_if(found, in_sub);
  auto past = std::find_if_not(first, found.end(), in_sub);
  EXPECT_EQ(std::count_if(past, found.end(), in_sub), 0);
}

TEST_F(ProjectWalkTreeTest, PathsStayRelativeToTheRootWhenStartingBelowIt) {
  EXPECT_EQ(sorted(state::collect_markdown_files(m_root / "sub", m_root.path())),
            (Paths{"sub/d.md", "sub/deep/c.markdown"}));
  // A root given with a trailing slash gives the same paths.
  EXPECT_EQ(sorted(state::collect_markdown_files(m_root / "sub", m_root.path() / "")),
            (Paths{"sub/d.md", "sub/deep/c.markdown"}));
  // A folder outside the root lists nothing.
  TempDir elsewhere;
  elsewhere.write("o.md", "x");
  EXPECT_TRUE(state::collect_markdown_files(elsewhere.path(), m_root.path()).empty());
}

TEST(ProjectWalkTest, MissingOrEmptyFolderGivesNothing) {
  TempDir root;
  EXPECT_TRUE(state::collect_markdown_files(root.path(), root.path()).empty());
  EXPECT_TRUE(state::collect_viewable_files(root / "gone", root / "gone").empty());
  // A file given as the folder is not a walk either.
  root.write("f.md", "x");
  EXPECT_TRUE(state::collect_viewable_files(root / "f.md", root.path()).empty());
}

TEST(ProjectWalkTest, NamesThatAreNotUtf8AreReplaced) {
  TempDir root;
  root.write("bad\xFF/n\xE9.md", "x");
  EXPECT_EQ(state::collect_markdown_files(root.path(), root.path()),
            (Paths{"bad\xEF\xBF\xBD/n\xEF\xBF\xBD.md"}));
}

TEST(ProjectWalkTest, FollowsFolderLinksAndEndsLinkCycles) {
  TempDir root;
  TempDir outside;
  root.write("docs/a.md", "x");
  outside.write("e.md", "x");
  fs::create_directory_symlink(root.path(), root / "loop");         // to the root itself
  fs::create_directory_symlink("../docs", root / "docs/self");      // to its own folder
  fs::create_directory_symlink("docs", root / "mirror");            // to a sibling
  fs::create_directory_symlink(outside.path(), root / "ext");       // out of the project
  fs::create_symlink(outside / "e.md", root / "ext.md");           // to a file outside
  fs::create_symlink("docs/a.md", root / "link.md");                // to a file
  fs::create_symlink("nowhere", root / "dangling.md");              // to nothing

  // A linked folder is listed under the link's own path, so a sibling link
  // lists its files twice; links back to a folder being walked are not
  // followed, so the walk ends; links out of the project are passed over.
  EXPECT_EQ(sorted(state::collect_markdown_files(root.path(), root.path())),
            (Paths{"dangling.md", "docs/a.md", "link.md", "mirror/a.md"}));
}

// The walk over everything: only hidden names are left out, links are
// neither followed nor listed, every other entry is a file, and each file
// comes with its name.
TEST(ProjectWalkTest, EveryFileWalkSkipsOnlyHiddenNamesAndLinks) {
  TempDir root;
  for (const char* file : {"a.md", ".hidden.md", ".git/x.md", "node_modules/y.md", "build/z.md", "sub/archive.zip",
                           "sub/deep/n\xE9.txt"}) {
    root.write(file, "x");
  }
  fs::create_symlink("a.md", root / "link.md");
  fs::create_directory_symlink("sub", root / "linked");
  ASSERT_EQ(::mkfifo((root / "sub/pipe").c_str(), 0600), 0);

  auto found = state::collect_every_file(root.path(), root.path());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& file : found) pairs.emplace_back(file.path, file.name);
  std::ranges::sort(pairs);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"a.md", "a.md"},
                       {"build/z.md", "z.md"},
                       {"node_modules/y.md", "y.md"},
                       {"sub/archive.zip", "archive.zip"},
                       {"sub/deep/n\xEF\xBF\xBD.txt", "n\xEF\xBF\xBD.txt"},
                       {"sub/pipe", "pipe"},
                   }));
  // Depth first: a folder's files come together, where the folder was met.
  auto in_sub = [](const state::WalkedFile& f) { return f.path.starts_with("sub/"); };
  auto first = std::ranges::find_if(found, in_sub);
  auto past = std::find_if_not(first, found.end(), in_sub);
  EXPECT_EQ(std::count_if(past, found.end(), in_sub), 0);
}

}  // namespace
