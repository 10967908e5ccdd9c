// Wiki links to a name that several files bear go to the file nearest the
// linking note: in its own folder, else its nearest parent folder, else the
// shortest path, then byte order. Navigation (the command, given the linking
// file), backlinks, broken links and the rename plan agree on it, and so do
// wiki targets that look like paths, which resolve beside the note first.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "commands/project_client.h"
#include "graph/replies.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "support/temp_dir.h"

namespace {

using graph::types::BacklinkEntry;
using graph::types::GraphIndex;
using graph::types::LinkReplacement;
using graph_testing::reply_as;
using testing_support::ProjectClient;

class SharedNamesTest : public testing::Test {
 protected:
  ~SharedNamesTest() override { project.state().graph_upkeep->wait_for_rebuilds(); }

  std::string resolve(const std::string& target, const std::string& source) {
    return project.call("resolve_wiki_link_command",
                        {{"target", json::Value(target)}, {"sourcePath", json::Value(source)}});
  }
  std::string resolve(const std::string& target) {
    return project.call("resolve_wiki_link_command", {{"target", json::Value(target)}});
  }
  // The sources of the backlinks that arrive at `path`.
  std::set<std::string> linking(const std::string& path) {
    std::set<std::string> out;
    auto list = reply_as<std::vector<BacklinkEntry>>(project.call("get_backlinks", {{"filePath", json::Value(path)}}));
    for (const auto& entry : list) out.insert(entry.source);
    return out;
  }
  // The files whose links a rename of `from` plans to rewrite.
  std::set<std::string> planned(const std::string& from, const std::string& to) {
    std::set<std::string> out;
    auto list = reply_as<std::vector<LinkReplacement>>(
        project.call("scan_rename_link_updates", {{"oldPath", json::Value(from)}, {"newPath", json::Value(to)}}));
    for (const auto& r : list) out.insert(r.file_path);
    return out;
  }

  std::vector<LinkReplacement> move(const std::string& from, const std::string& to) {
    const std::string planned =
        project.call("scan_rename_link_updates", {{"oldPath", json::Value(from)}, {"newPath", json::Value(to)}});
    EXPECT_EQ(project.call("rename_item", {{"oldPath", json::Value(from)}, {"newPath", json::Value(to)}}), "ok:null");
    EXPECT_TRUE(
        project.call("apply_rename_link_updates", {{"replacements", json::parse(planned.substr(3)).value()}})
            .starts_with("ok:"));
    return reply_as<std::vector<LinkReplacement>>(planned);
  }

  ProjectClient project;
};

TEST_F(SharedNamesTest, ASharedNameGoesToTheFileNearestTheLinkingNote) {
  for (const char* path : {"manuals/gnupg/Glossary.md", "notes/Glossary.md", "yy/glossary.md", "zz/Glossary.md"}) {
    project.write(path, "# Glossary\n");
  }
  // Which Glossary each note means, and why.
  const std::map<std::string, std::string> means = {
      {"notes/a.md", "notes/Glossary.md"},                  // its own folder
      {"manuals/gnupg/b.md", "manuals/gnupg/Glossary.md"},  //   though a shorter path exists
      {"manuals/gnupg/sub/c.md", "manuals/gnupg/Glossary.md"},  // its parent folder
      {"notes/deep/er/d.md", "notes/Glossary.md"},              // the nearest folder above that has one
      {"other/e.md", "yy/glossary.md"},  // none above: the fewest folders, fewest bytes, then byte order
      {"f.md", "yy/glossary.md"},        //   also from the top
  };
  for (const auto& [note, glossary] : means) project.write(note, "See [[Glossary]].\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  std::map<std::string, std::set<std::string>> arriving;
  for (const auto& [note, glossary] : means) {
    EXPECT_EQ(resolve("Glossary", note), "ok:\"" + glossary + "\"") << note;
    EXPECT_EQ(resolve("glossary.md", note), "ok:\"" + glossary + "\"") << note << ", by file name";
    arriving[glossary].insert(note);
  }
  // Without the linking file: the first path in byte order, as before.
  EXPECT_EQ(resolve("Glossary"), R"(ok:"manuals/gnupg/Glossary.md")");
  for (const char* glossary : {"manuals/gnupg/Glossary.md", "notes/Glossary.md", "yy/glossary.md", "zz/Glossary.md"}) {
    EXPECT_EQ(linking(glossary), arriving[glossary]) << glossary;
    EXPECT_EQ(planned(glossary, "renamed.md"), arriving[glossary]) << glossary;
  }

  // A Glossary written beside a note takes its link, in the index kept
  // current as files are written.
  ASSERT_EQ(project.call("write_file", {{"path", json::Value("notes/deep/er/Glossary.md")},
                                        {"content", json::Value("# Near\n")}}),
            "ok:null");
  EXPECT_EQ(linking("notes/deep/er/Glossary.md"), std::set<std::string>{"notes/deep/er/d.md"});
  EXPECT_EQ(linking("notes/Glossary.md"), std::set<std::string>{"notes/a.md"});
  EXPECT_EQ(resolve("Glossary", "notes/deep/er/d.md"), R"(ok:"notes/deep/er/Glossary.md")");
}

TEST_F(SharedNamesTest, APathLikeTargetBesideTheNoteAndAtTheTopMeansTheOneBeside) {
  project.write("a/b/N.md", "# Beside\n");
  project.write("b/N.md", "# Top\n");
  project.write("a/x.md", "[[b/N.md]]\n");
  project.write("top.md", "[[b/N.md]]\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  EXPECT_EQ(resolve("b/N.md", "a/x.md"), R"(ok:"a/b/N.md")");
  EXPECT_EQ(resolve("b/N.md", "top.md"), R"(ok:"b/N.md")");
  // Nothing beside the note: by path from the top, as wiki resolution alone.
  EXPECT_EQ(resolve("b/N", "a/x.md"), R"(ok:"b/N.md")");
  EXPECT_EQ(resolve("b/N.md"), R"(ok:"b/N.md")");

  EXPECT_EQ(linking("a/b/N.md"), std::set<std::string>{"a/x.md"});
  EXPECT_EQ(linking("b/N.md"), std::set<std::string>{"top.md"});
  EXPECT_EQ(planned("a/b/N.md", "a/b/M.md"), std::set<std::string>{"a/x.md"});
  EXPECT_EQ(planned("b/N.md", "b/M.md"), std::set<std::string>{"top.md"});
}

// A rename or a move that would make another note the nearest of a name
// keeps the wiki links by that name on the note they found, by its path;
// heading and alias stay. Links that found nothing, or that would newly
// find a note, stay as written.
TEST_F(SharedNamesTest, AMoveThatWouldCaptureAWikiLinkWritesItsPath) {
  project.write("a/Index.md", "# Top\n");
  project.write("other/G.md", "g\n");
  project.write("other/H.md", "h\n");
  project.write("other/z.md", "[[Index]] [[Index#Top|home]] `[[Index]]`\n[[Later]] [[G]]\n");
  project.write("notes/n.md", "[[Index]]\n");
  project.write("docs/index.md", "# Docs\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  ASSERT_EQ(resolve("Index", "other/z.md"), R"(ok:"a/Index.md")");
  ASSERT_EQ(resolve("Index", "notes/n.md"), R"(ok:"a/Index.md")");

  using Row = std::tuple<std::string, std::uint64_t, std::string, std::string>;
  auto rows = [](const std::vector<LinkReplacement>& list) {
    std::set<Row> out;
    for (const auto& r : list) out.insert({r.file_path, r.line, r.old_link_text, r.new_link_text});
    return out;
  };
  // Renaming other/G.md to other/Index.md.
  EXPECT_EQ(rows(move("other/G.md", "other/Index.md")),
            (std::set<Row>{{"other/z.md", 0, "Index", "a/Index"},
                           {"other/z.md", 0, "Index#Top", "a/Index#Top"},
                           {"other/z.md", 1, "G", "other/Index"}}));
  EXPECT_EQ(testing_support::TempDir::read(project / "other/z.md"),
            "[[a/Index]] [[a/Index#Top|home]] `[[Index]]`\n[[Later]] [[other/Index]]\n");
  EXPECT_EQ(resolve("a/Index", "other/z.md"), R"(ok:"a/Index.md")");
  EXPECT_EQ(resolve("other/Index", "other/z.md"), R"(ok:"other/Index.md")");
  EXPECT_EQ(linking("a/Index.md"), (std::set<std::string>{"other/z.md", "notes/n.md"}));

  // Dragging a note beside a folder's own index.md.
  EXPECT_EQ(rows(move("notes/n.md", "docs/n.md")), (std::set<Row>{{"docs/n.md", 0, "Index", "a/Index"}}));
  EXPECT_EQ(resolve("a/Index", "docs/n.md"), R"(ok:"a/Index.md")");

  // A link that found nothing stays, though it would now find the note.
  EXPECT_TRUE(move("other/H.md", "other/Later.md").empty());
  EXPECT_EQ(testing_support::TempDir::read(project / "other/z.md"),
            "[[a/Index]] [[a/Index#Top|home]] `[[Index]]`\n[[Later]] [[other/Index]]\n");
}

}  // namespace
