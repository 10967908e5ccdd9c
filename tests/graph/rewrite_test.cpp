#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "commands/project_client.h"
#include "graph/replies.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "support/file_size_limit.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using graph::types::LinkReplacement;
using graph::types::LinkType;
using testing_support::ProjectClient;
using testing_support::TempDir;

using graph_testing::reply_as;

json::Object move_args(const std::string& from, const std::string& to) {
  return {{"oldPath", json::Value(from)}, {"newPath", json::Value(to)}};
}

using Planned = std::set<std::tuple<std::string, std::uint64_t, std::string, std::string, LinkType>>;

Planned as_set(const std::vector<LinkReplacement>& list) {
  Planned out;
  for (const auto& r : list) out.insert({r.file_path, r.line, r.old_link_text, r.new_link_text, r.link_type});
  return out;
}

class LinkRewriteTest : public testing::Test {
 protected:
  ~LinkRewriteTest() override { project.state().graph_upkeep->wait_for_rebuilds(); }

  std::string read(const std::string& relative) { return TempDir::read(project / relative); }
  std::string scan(const std::string& from, const std::string& to) {
    return project.call("scan_rename_link_updates", move_args(from, to));
  }
  // The files whose links arrive at `path`.
  std::set<std::string> linking(const std::string& path) {
    std::set<std::string> out;
    for (const auto& entry : reply_as<std::vector<graph::types::BacklinkEntry>>(
             project.call("get_backlinks", {{"filePath", json::Value(path)}}))) {
      out.insert(entry.source);
    }
    return out;
  }
  // Plans the move of `from` (into a folder made if need be), checks the
  // plan against `expected`, moves and applies it.
  void move_as_planned(const std::string& from, const std::string& to, const Planned& expected) {
    SCOPED_TRACE(from + " -> " + to);
    const std::string planned = scan(from, to);
    EXPECT_EQ(as_set(reply_as<std::vector<LinkReplacement>>(planned)), expected);
    fs::create_directories((project / to).parent_path());
    ASSERT_EQ(project.call("rename_item", move_args(from, to)), "ok:null");
    EXPECT_TRUE(apply(planned).starts_with("ok:"));
  }
  std::string apply(const std::string& replies_json) {
    return project.call("apply_rename_link_updates",
                        {{"replacements", json::parse(replies_json.substr(3)).value()}});
  }

  ProjectClient project;
};

TEST_F(LinkRewriteTest, RenameScansAppliesAndReindexes) {
  project.write("index.md", "a\nb\nc\n[x](notes/a.md)\n");
  project.write("notes/a.md", "# Intro\n");
  project.write("notes/c.md", "[x](a.md)\r\nmore\r\n");
  project.write("r.md", "[[a#Intro|see]]");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  std::string planned = scan("notes/a.md", "notes/b.md");
  EXPECT_EQ(as_set(reply_as<std::vector<LinkReplacement>>(planned)),
            (Planned{{"index.md", 3, "notes/a.md", "./notes/b.md", LinkType::markdown_link},
                     {"notes/c.md", 0, "a.md", "./b.md", LinkType::markdown_link},
                     {"r.md", 0, "a#Intro", "b#Intro", LinkType::wiki_link}}));

  {
    // The index writer holds the graph lock while it copies the index: the
    // rename's update of the index waits for the next holder of the lock.
    auto writer = project.state().graph_index->lock();
    ASSERT_EQ(project.call("rename_item", move_args("notes/a.md", "notes/b.md")), "ok:null");
  }
  auto rewritten = reply_as<std::vector<std::string>>(apply(planned));
  EXPECT_EQ(std::set<std::string>(rewritten.begin(), rewritten.end()),
            (std::set<std::string>{"index.md", "notes/c.md", "r.md"}));
  EXPECT_EQ(read("index.md"), "a\nb\nc\n[x](./notes/b.md)\n");
  EXPECT_EQ(read("notes/c.md"), "[x](./b.md)\nmore\n");
  EXPECT_EQ(read("r.md"), "[[b#Intro|see]]");
  auto backlinks = reply_as<std::vector<graph::types::BacklinkEntry>>(
      project.call("get_backlinks", {{"filePath", json::Value("notes/b.md")}}));
  std::set<std::string> sources;
  for (const auto& b : backlinks) sources.insert(b.source);
  EXPECT_EQ(sources, (std::set<std::string>{"index.md", "notes/c.md", "r.md"}));

  // Another file of the new name: the wiki text takes the path form.
  project.write("x/b.md", "other");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  project.write("r.md", "[[notes/b]] [[b]]");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  auto again = reply_as<std::vector<LinkReplacement>>(scan("notes/b.md", "notes/d.md"));
  for (const auto& r : again) {
    if (r.link_type == LinkType::wiki_link) EXPECT_EQ(r.new_link_text, "d") << r.old_link_text;
  }
  project.write("notes/a.md", "[[c]]");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  auto shared = reply_as<std::vector<LinkReplacement>>(scan("notes/c.md", "notes/b.md"));
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].new_link_text, "notes/b");
}

// A moved note's own Markdown links and pictures are rewritten from where it
// lands, in the form they were written in; links that still reach their file
// as written, wiki links found by name and links that found nothing stay.
TEST_F(LinkRewriteTest, AMovedNoteKeepsItsOwnLinks) {
  project.write("notes/a.md",
                "[b](b.md#Part) [up](../top.md \"t\") ![p](../img/my%20pic.png) [[top]] [gone](gone.md)\n"
                "[me](a.md) [c](../caf%C3%A9.md) [c](../café.md)\n");
  project.write("notes/b.md", "b");
  project.write("top.md", "top");
  project.write("café.md", "café");
  project.write("img/my pic.png", "png");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  // The file alone, to another depth and name.
  std::string planned = scan("notes/a.md", "archive/2024/x.md");
  EXPECT_EQ(as_set(reply_as<std::vector<LinkReplacement>>(planned)),
            (Planned{{"archive/2024/x.md", 0, "b.md#Part", "../../notes/b.md#Part", LinkType::markdown_link},
                     {"archive/2024/x.md", 0, "../top.md", "../../top.md", LinkType::markdown_link},
                     {"archive/2024/x.md", 0, "../img/my%20pic.png", "../../img/my%20pic.png", LinkType::image_ref},
                     {"archive/2024/x.md", 1, "a.md", "./x.md", LinkType::markdown_link},
                     {"archive/2024/x.md", 1, "../caf%C3%A9.md", "../../caf%C3%A9.md", LinkType::markdown_link},
                     {"archive/2024/x.md", 1, "../café.md", "../../café.md", LinkType::markdown_link}}));
  fs::create_directories(project / "archive/2024");
  ASSERT_EQ(project.call("rename_item", move_args("notes/a.md", "archive/2024/x.md")), "ok:null");
  EXPECT_EQ(apply(planned), R"(ok:["archive/2024/x.md"])");
  EXPECT_EQ(read("archive/2024/x.md"),
            "[b](../../notes/b.md#Part) [up](../../top.md \"t\") ![p](../../img/my%20pic.png) [[top]] [gone](gone.md)\n"
            "[me](./x.md) [c](../../caf%C3%A9.md) [c](../../café.md)\n");

  // Its folder, deeper, with a note that links to it from beside: that link
  // still reaches it as written and stays; the notes' links out change.
  project.write("archive/2024/y.md", "[x](x.md) [top](../../top.md)\n");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  planned = scan("archive/2024", "a/b/2024");
  EXPECT_EQ(as_set(reply_as<std::vector<LinkReplacement>>(planned)),
            (Planned{{"a/b/2024/x.md", 0, "../../notes/b.md#Part", "../../../notes/b.md#Part", LinkType::markdown_link},
                     {"a/b/2024/x.md", 0, "../../top.md", "../../../top.md", LinkType::markdown_link},
                     {"a/b/2024/x.md", 0, "../../img/my%20pic.png", "../../../img/my%20pic.png", LinkType::image_ref},
                     {"a/b/2024/x.md", 1, "../../caf%C3%A9.md", "../../../caf%C3%A9.md", LinkType::markdown_link},
                     {"a/b/2024/x.md", 1, "../../café.md", "../../../café.md", LinkType::markdown_link},
                     {"a/b/2024/y.md", 0, "../../top.md", "../../../top.md", LinkType::markdown_link}}));
  fs::create_directories(project / "a/b");
  ASSERT_EQ(project.call("rename_item", move_args("archive/2024", "a/b/2024")), "ok:null");
  auto rewritten = reply_as<std::vector<std::string>>(apply(planned));
  EXPECT_EQ(std::set<std::string>(rewritten.begin(), rewritten.end()),
            (std::set<std::string>{"a/b/2024/x.md", "a/b/2024/y.md"}));
  EXPECT_EQ(read("a/b/2024/y.md"), "[x](x.md) [top](../../../top.md)\n");
  const auto index = project.state().graph_index->get();
  ASSERT_EQ(index.broken_links.size(), 1u);
  EXPECT_EQ(index.broken_links[0].target, "gone.md");
}

// A folder move lists its rewrites in a fixed order, which the dialog shows
// and the apply follows line by line: the links into each moved file (in
// path order) from each linking file (in path order), then the moved
// notes' own links, then the wiki links file by file; each file's in the
// order it holds them. Enough linking notes that a scan shares its work
// among threads.
TEST_F(LinkRewriteTest, AFolderMoveListsItsRewritesInOrder) {
  project.write("top.md", "top");
  // Shares the name of shelf/s0.md: a wiki link to s0 writes its path.
  project.write("other/deep/s0.md", "other");
  for (int k = 0; k < 4; ++k) {
    const std::string next = "s" + std::to_string((k + 1) % 4);
    // Links beside it, which still reach their note after the move.
    std::string beside;
    for (int i = 0; i < 130; ++i) beside += "[next](" + next + ".md) ";
    project.write("shelf/s" + std::to_string(k) + ".md", "[up](../top.md) [[" + next + "]]\n" + beside + "\n");
  }
  std::vector<std::string> notes;
  for (int n = 0; n < 40; ++n) {
    notes.push_back("t/n" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".md");
    std::string padding;
    for (int i = 0; i < 12; ++i) padding += "[[top]] [t](../top.md) ";
    project.write(notes.back(), "[3](../shelf/s3.md) [2](../shelf/s2.md) [1](../shelf/s1.md) [0](../shelf/s0.md)\n"
                                "[[s0]] [[s0#Part|p]]\n" + padding + "\n");
  }
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  using Row = std::tuple<std::string, std::uint64_t, std::string, std::string, LinkType>;
  std::vector<Row> expected;
  for (int k = 0; k < 4; ++k) {
    const std::string name = "s" + std::to_string(k) + ".md";
    for (const auto& note : notes) {
      expected.emplace_back(note, 0, "../shelf/" + name, "../archive/shelf/" + name, LinkType::markdown_link);
    }
  }
  for (int k = 0; k < 4; ++k) {
    expected.emplace_back("archive/shelf/s" + std::to_string(k) + ".md", 0, "../top.md", "../../top.md",
                          LinkType::markdown_link);
  }
  expected.emplace_back("archive/shelf/s3.md", 0, "s0", "archive/shelf/s0", LinkType::wiki_link);
  for (const auto& note : notes) {
    expected.emplace_back(note, 1, "s0", "archive/shelf/s0", LinkType::wiki_link);
    expected.emplace_back(note, 1, "s0#Part", "archive/shelf/s0#Part", LinkType::wiki_link);
  }
  std::vector<Row> planned;
  for (const auto& r : reply_as<std::vector<LinkReplacement>>(scan("shelf", "archive/shelf"))) {
    planned.emplace_back(r.file_path, r.line, r.old_link_text, r.new_link_text, r.link_type);
  }
  EXPECT_EQ(planned, expected);
}

// Destinations in angle brackets are links like any other: they arrive,
// break, and a move rewrites them in the same form, with a "<", ">" or
// "\\" of the new path escaped.
TEST_F(LinkRewriteTest, AngleBracketDestinationsAreFollowedAndKeepTheirForm) {
  project.write("index.md", "[x](<sub dir/t t.md>) ![fig](<my fig.png> \"F\")\n[y](<sub dir/t t.md#Part 2>) [g](<gone file.md>)\n");
  project.write("sub dir/t t.md", "# Part 2\n");
  project.write("my fig.png", "png");
  ASSERT_EQ(project.open(), "ok:null");
  auto index = reply_as<graph::types::GraphIndex>(project.call("rebuild_graph_index"));
  EXPECT_EQ(index.backlinks.at("sub dir/t t.md").size(), 2u);
  EXPECT_EQ(index.backlinks.at("my fig.png").size(), 1u);
  ASSERT_EQ(index.broken_links.size(), 1u);
  EXPECT_EQ(index.broken_links[0].target, "gone file.md");

  const std::tuple<std::string, std::string, Planned, std::string> steps[] = {
      {"sub dir/t t.md", "other/t t.md",
       {{"index.md", 0, "<sub dir/t t.md>", "<./other/t t.md>", LinkType::markdown_link},
        {"index.md", 1, "<sub dir/t t.md#Part 2>", "<./other/t t.md#Part 2>", LinkType::markdown_link}},
       "[x](<./other/t t.md>) ![fig](<my fig.png> \"F\")\n[y](<./other/t t.md#Part 2>) [g](<gone file.md>)\n"},
      {"other/t t.md", "other/a<b>\\c.md",
       {{"index.md", 0, "<./other/t t.md>", "<./other/a%3Cb%3E%5Cc.md>", LinkType::markdown_link},
        {"index.md", 1, "<./other/t t.md#Part 2>", "<./other/a%3Cb%3E%5Cc.md#Part 2>", LinkType::markdown_link}},
       "[x](<./other/a%3Cb%3E%5Cc.md>) ![fig](<my fig.png> \"F\")\n[y](<./other/a%3Cb%3E%5Cc.md#Part 2>) [g](<gone file.md>)\n"},
      {"my fig.png", "pics/my fig 2.png",
       {{"index.md", 0, "<my fig.png>", "<./pics/my fig 2.png>", LinkType::image_ref}},
       "[x](<./other/a%3Cb%3E%5Cc.md>) ![fig](<./pics/my fig 2.png> \"F\")\n[y](<./other/a%3Cb%3E%5Cc.md#Part 2>) [g](<gone file.md>)\n"},
  };
  for (const auto& [from, to, expected, after] : steps) {
    move_as_planned(from, to, expected);
    EXPECT_EQ(read("index.md"), after) << to;
  }
  index = reply_as<graph::types::GraphIndex>(project.call("rebuild_graph_index"));
  EXPECT_EQ(index.backlinks.at("other/a<b>\\c.md").size(), 2u);
  EXPECT_EQ(index.backlinks.at("pics/my fig 2.png").size(), 1u);
  EXPECT_EQ(index.broken_links.size(), 1u);
}

// A link is planned as its line holds it, so what the plan lists is what
// the apply rewrites: white space inside a wiki link's brackets, around its
// anchor or before its alias, and a number sign with no anchor after it,
// all stay around the new name.
TEST_F(LinkRewriteTest, LinksWrittenWithSpacesOrAnEmptyAnchorAreRewrittenAsListed) {
  project.write("index.md", "[t](doc.md#) [u](doc.md# \"T\") [v](doc.md#\t\"T\")\n[[ Note ]] [[Note #Part|see]] [[Note#]] [[Note]]\n");
  project.write("doc.md", "doc");
  project.write("Note.md", "# Part\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  const std::tuple<std::string, std::string, Planned, std::string> steps[] = {
      {"doc.md", "d/doc.md",
       {{"index.md", 0, "doc.md#", "./d/doc.md#", LinkType::markdown_link}},
       "[t](./d/doc.md#) [u](./d/doc.md# \"T\") [v](./d/doc.md#\t\"T\")\n[[ Note ]] [[Note #Part|see]] [[Note#]] [[Note]]\n"},
      {"Note.md", "Renamed.md",
       {{"index.md", 1, " Note ", " Renamed ", LinkType::wiki_link},
        {"index.md", 1, "Note #Part", "Renamed #Part", LinkType::wiki_link},
        {"index.md", 1, "Note#", "Renamed#", LinkType::wiki_link},
        {"index.md", 1, "Note", "Renamed", LinkType::wiki_link}},
       "[t](./d/doc.md#) [u](./d/doc.md# \"T\") [v](./d/doc.md#\t\"T\")\n[[ Renamed ]] [[Renamed #Part|see]] [[Renamed#]] [[Renamed]]\n"},
  };
  for (const auto& [from, to, expected, after] : steps) {
    move_as_planned(from, to, expected);
    EXPECT_EQ(read("index.md"), after) << to;
  }
  const auto index = project.state().graph_index->get();
  EXPECT_TRUE(index.broken_links.empty());
  EXPECT_EQ(index.backlinks.at("Renamed.md").size(), 4u);
  EXPECT_EQ(index.backlinks.at("d/doc.md").size(), 3u);
}

// A rewrite writes the path that reaches the file from the linking file's
// folder on disk: a moved note's link that would climb above the top at its
// new place, or already did, is written exactly; a link no move touches is
// read as before and left alone.
TEST_F(LinkRewriteTest, LinksThatWouldClimbAboveTheTopAreWrittenExactly) {
  project.write("t.md", "top");
  project.write("a/b/c/n.md", "[x](../../../t.md) [same](../../../t.md)\n");
  project.write("a/m.md", "[y](../../t.md) [[t]]\n");
  project.write("a/stays.md", "[z](../../t.md)\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  const std::tuple<std::string, std::string, Planned, std::string> steps[] = {
      {"a/b/c/n.md", "a/n.md",
       {{"a/n.md", 0, "../../../t.md", "../t.md", LinkType::markdown_link},
        {"a/n.md", 0, "../../../t.md", "../t.md", LinkType::markdown_link}},
       "[x](../t.md) [same](../t.md)\n"},
      {"a/m.md", "b/m.md", {{"b/m.md", 0, "../../t.md", "../t.md", LinkType::markdown_link}}, "[y](../t.md) [[t]]\n"},
  };
  for (const auto& [from, to, expected, after] : steps) {
    move_as_planned(from, to, expected);
    EXPECT_EQ(read(to), after);
  }
  EXPECT_EQ(read("a/stays.md"), "[z](../../t.md)\n");
  EXPECT_EQ(linking("t.md"), (std::set<std::string>{"a/n.md", "b/m.md", "a/stays.md"}));
}

// The apply step rewrites the links the graph found and never the code
// that shows one; the same link twice outside code changes twice, and a
// line indented by four spaces holds links like any other.
TEST_F(LinkRewriteTest, CodeShowingALinkStaysAsWritten) {
  const std::string fence = "```\n[x](t.md) [[t]]\n```\n";
  project.write("notes.md",
                "Write `[x](t.md)` to get [x](t.md).\n"
                "`[[t]]` and [[t]] and [[t|alias]], not ``[[t|b]] ` [[t]]``\n"
                "    [x](t.md) indented, ` [[t#Top]]` [[t#Top]]\n"
                "[x](t.md) [y](t.md) ![p](<t.md>) `![p](<t.md>)`\n" +
                    fence);
  project.write("t.md", "# Top\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  const std::string planned = scan("t.md", "u.md");
  ASSERT_EQ(project.call("rename_item", move_args("t.md", "u.md")), "ok:null");
  EXPECT_EQ(apply(planned), R"(ok:["notes.md"])");
  EXPECT_EQ(read("notes.md"),
            "Write `[x](t.md)` to get [x](./u.md).\n"
            "`[[t]]` and [[u]] and [[u|alias]], not ``[[t|b]] ` [[t]]``\n"
            "    [x](./u.md) indented, ` [[t#Top]]` [[u#Top]]\n"
            "[x](./u.md) [y](./u.md) ![p](<./u.md>) `![p](<t.md>)`\n" +
                fence);
  EXPECT_TRUE(project.state().graph_index->get().broken_links.empty());
}

// The rewrites of one line are made on the line as it was: a link that one
// rewrite produces is not rewritten again by another.
TEST_F(LinkRewriteTest, RewritesOfOneLineDoNotChain) {
  project.write("d/n.md", "[a](a.md) [b](../a.md) [[x]] [[x|alias]]\n");
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("apply_rename_link_updates",
                         {{"replacements", json::parse(R"([["d/n.md",0,"a.md","../a.md","markdown_link"],)"
                                                       R"(["d/n.md",0,"../a.md","../../a.md","markdown_link"],)"
                                                       R"(["d/n.md",0,"x","y","wiki_link"],)"
                                                       R"(["d/n.md",0,"y","z","wiki_link"]])")
                                               .value()}}),
            R"(ok:["d/n.md"])");
  EXPECT_EQ(read("d/n.md"), "[a](../a.md) [b](../../a.md) [[y]] [[x|alias]]\n");
}

// A move that leaves a link's text as it is plans no rewrite of it, and an
// apply writes no file whose bytes would stay the same: a line endings'
// change alone is none of the user's asking.
TEST_F(LinkRewriteTest, RewritesThatChangeNothing) {
  project.write("a/x.md", "# X\n");
  project.write("other/z.md", "[[x]] [x](../a/x.md) [[x#Top|top]]\n");
  project.write("crlf.md", "[[x]]\r\nmore\r\n");
  project.write("mixed.md", "[[x]] [[old]]\r\nmore\r\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  EXPECT_EQ(as_set(reply_as<std::vector<LinkReplacement>>(scan("a/x.md", "b/x.md"))),
            (Planned{{"other/z.md", 0, "../a/x.md", "../b/x.md", LinkType::markdown_link}}));
  EXPECT_EQ(reply_as<std::vector<LinkReplacement>>(scan("a", "b")).size(), 1u);

  // A list from elsewhere may hold rewrites to the same text.
  auto inode = [&](const std::string& relative) {
    struct stat info{};
    EXPECT_EQ(::stat((project / relative).c_str(), &info), 0);
    return info.st_ino;
  };
  const auto crlf_inode = inode("crlf.md");
  const auto other_inode = inode("other/z.md");
  EXPECT_EQ(project.call("apply_rename_link_updates",
                         {{"replacements", json::parse(R"([["crlf.md",0,"x","x","wiki_link"],)"
                                                       R"(["other/z.md",0,"../a/x.md","../a/x.md","markdown_link"],)"
                                                       R"(["other/z.md",0,"gone","elsewhere","wiki_link"],)"
                                                       R"(["mixed.md",0,"x","x","wiki_link"],)"
                                                       R"(["mixed.md",0,"old","new","wiki_link"]])")
                                               .value()}}),
            R"(ok:["mixed.md"])");
  EXPECT_EQ(read("crlf.md"), "[[x]]\r\nmore\r\n");
  EXPECT_EQ(inode("crlf.md"), crlf_inode);
  EXPECT_EQ(inode("other/z.md"), other_inode);
  EXPECT_EQ(read("mixed.md"), "[[x]] [[new]]\nmore\n");
}

// Files are rewritten several at once, in batches of a few hundred; one
// that cannot be read is left as it is, every other file is rewritten and
// indexed as it now stands, and the apply fails naming the one left out.
TEST_F(LinkRewriteTest, AFileThatCannotBeReadIsLeftOutAndTheOthersAreRewritten) {
  constexpr int k_files = 600;
  std::string list = "[";
  for (int i = 0; i < k_files; ++i) {
    const std::string name = "n" + std::to_string(i) + ".md";
    if (i != 17) project.write(name, "[[old]]\n");
    list += std::string(i ? "," : "") + R"([")" + name + R"(",0,"old","new","wiki_link"])";
  }
  list += "]";
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  EXPECT_EQ(project.call("apply_rename_link_updates", {{"replacements", json::parse(list).value()}}),
            "err:Failed to read n17.md: No such file or directory (os error 2)");
  const auto index = project.state().graph_index->get();
  for (int i = 0; i < k_files; ++i) {
    if (i == 17) continue;
    const std::string name = "n" + std::to_string(i) + ".md";
    EXPECT_EQ(read(name), "[[new]]\n") << name;
    EXPECT_EQ(index.files.at(name).outgoing_links.at(0).target, "new") << name;
  }
}

// A file whose new text cannot be written (larger than the process may
// write, which stops root too) is left as it was; every other file is
// rewritten, and the apply names what it left out: the one file's own
// text, or the count and the first five.
TEST_F(LinkRewriteTest, FilesThatCannotBeWrittenAreLeftOutAndNamed) {
  const std::string large = "[[old]]\n" + std::string(8000, 'x');
  const std::string too_large = " (File too large (os error 27))";
  struct Case {
    int large_files;
    std::string reply;
  };
  const Case cases[] = {
      {1, "err:Failed to write big0.md: File too large (os error 27)"},
      {2, "err:Failed to update links in 2 files: big0.md" + too_large + ", big1.md" + too_large},
      {7, "err:Failed to update links in 7 files: big0.md" + too_large + ", big1.md" + too_large + ", big2.md" +
              too_large + ", big3.md" + too_large + ", big4.md" + too_large + ", … and 2 more"},
  };
  ASSERT_EQ(project.open(), "ok:null");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.large_files);
    constexpr int k_small = 40;
    std::string list = "[";
    for (int i = 0; i < k_small; ++i) {
      const std::string name = "n" + std::to_string(i) + ".md";
      project.write(name, "[[old]]\n");
      list += std::string(i ? "," : "") + R"([")" + name + R"(",0,"old","new"])";
      if (i >= c.large_files) continue;
      const std::string big = "big" + std::to_string(i) + ".md";
      project.write(big, large);
      list += R"(,[")" + big + R"(",0,"old","new"])";
    }
    list += "]";
    std::string reply;
    {
      testing_support::ScopedFileSizeLimit limit(4096);
      reply = project.call("apply_rename_link_updates", {{"replacements", json::parse(list).value()}});
    }
    EXPECT_EQ(reply, c.reply);
    for (int i = 0; i < k_small; ++i) EXPECT_EQ(read("n" + std::to_string(i) + ".md"), "[[new]]\n") << i;
    for (int i = 0; i < c.large_files; ++i) EXPECT_EQ(read("big" + std::to_string(i) + ".md"), large) << i;
    for (const auto& entry : fs::directory_iterator(project.root())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tuvek-staged")) << entry.path();
    }
  }
}

// One file under several names in one apply (a path with and without
// "./", a link inside the project and the file it leads to) takes every
// rewrite of every name, in input order, in one write under its own name;
// the reply names every name given, and the index gains no name that the
// walk would not give it.
TEST_F(LinkRewriteTest, OneFileUnderSeveralNamesTakesEveryRewrite) {
  project.write("a.md", "[[x]] [[y]]\n[[p]]\n");
  project.write("n/real.md", "[[r]]\n[[s]]\n");
  fs::create_symlink("n/real.md", project / "alias.md");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  EXPECT_EQ(project.call("apply_rename_link_updates",
                         {{"replacements", json::parse(R"([["a.md",0,"x","y"],["alias.md",0,"r","r2"],)"
                                                       R"(["./a.md",0,"y","z"],["./a.md",1,"p","q"],)"
                                                       R"(["n/real.md",1,"s","s2"]])")
                                               .value()}}),
            R"(ok:["a.md","alias.md","./a.md","n/real.md"])");
  // The link "x" made "y" is not made "z" by the rewrite after it.
  EXPECT_EQ(read("a.md"), "[[y]] [[z]]\n[[q]]\n");
  EXPECT_EQ(read("n/real.md"), "[[r2]]\n[[s2]]\n");
  EXPECT_TRUE(fs::is_symlink(project / "alias.md"));
  const auto index = project.state().graph_index->get();
  EXPECT_FALSE(index.files.contains("./a.md"));
  EXPECT_EQ(index.files.at("a.md").outgoing_links.at(1).target, "z");
  EXPECT_EQ(index.files.at("alias.md").outgoing_links.at(0).target, "r2");
  EXPECT_EQ(index.files.at("n/real.md").outgoing_links.at(1).target, "s2");
}

// One note under two names. Hard links are files of their own names: each
// is rewritten as its own folder reads the link. A link beneath the root to
// a note (alias.md -> n/real.md) plans a text that reaches the moved file
// from the alias's folder, which from the note's own folder reaches
// nothing: the note keeps the text planned under its own name, whatever
// order the rows come in, and only the names whose rows all stand in the
// file are told rewritten.
TEST(LinkRewriteNames, HardLinksAndALinkToANoteEachKeepALinkThatWorks) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "rows reversed" : "rows as planned");
    ProjectClient project;
    project.write("t.md", "# T\n");
    project.write("a.md", "[x](../t.md)\n");
    fs::create_directory(project / "d");
    fs::create_hard_link(project / "a.md", project / "d/b.md");
    project.write("n/real.md", "[x](../t.md)\n");
    fs::create_symlink("n/real.md", project / "alias.md");
    ASSERT_EQ(project.open(), "ok:null");
    ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

    const std::string planned = project.call("scan_rename_link_updates", move_args("t.md", "sub/t.md"));
    auto rows = reply_as<std::vector<LinkReplacement>>(planned);
    EXPECT_EQ(as_set(rows), (Planned{{"a.md", 0, "../t.md", "./sub/t.md", LinkType::markdown_link},
                                     {"d/b.md", 0, "../t.md", "../sub/t.md", LinkType::markdown_link},
                                     {"alias.md", 0, "../t.md", "./sub/t.md", LinkType::markdown_link},
                                     {"n/real.md", 0, "../t.md", "../sub/t.md", LinkType::markdown_link}}));
    if (reversed) std::ranges::reverse(rows);
    fs::create_directory(project / "sub");
    ASSERT_EQ(project.call("rename_item", move_args("t.md", "sub/t.md")), "ok:null");
    const std::string reply = project.call("apply_rename_link_updates", {{"replacements", json::to_value(rows)}});

    auto rewritten = reply_as<std::vector<std::string>>(reply);
    EXPECT_EQ(std::set<std::string>(rewritten.begin(), rewritten.end()),
              (std::set<std::string>{"a.md", "d/b.md", "n/real.md"}));
    EXPECT_EQ(TempDir::read(project / "a.md"), "[x](./sub/t.md)\n");
    EXPECT_EQ(TempDir::read(project / "d/b.md"), "[x](../sub/t.md)\n");
    EXPECT_EQ(TempDir::read(project / "n/real.md"), "[x](../sub/t.md)\n");
    EXPECT_TRUE(fs::is_symlink(project / "alias.md"));
    std::set<std::string> linking;
    for (const auto& entry : reply_as<std::vector<graph::types::BacklinkEntry>>(
             project.call("get_backlinks", {{"filePath", json::Value("sub/t.md")}}))) {
      linking.insert(entry.source);
    }
    EXPECT_TRUE(linking.contains("n/real.md") && linking.contains("a.md") && linking.contains("d/b.md"));
    auto context = reply_as<graph::types::FileGraphContext>(
        project.call("get_file_graph_context", {{"filePath", json::Value("n/real.md")}}));
    EXPECT_TRUE(context.broken_links.empty());
    project.state().graph_upkeep->wait_for_rebuilds();
  }
}

// A note that a link in another folder also reaches is read anew under that
// name once a move rewrites it: the link's folder reads the new text from
// where it lies.
TEST_F(LinkRewriteTest, ANoteRewrittenIsReadAnewUnderEveryName) {
  project.write("n/real.md", "[x](./x.md)\n");
  project.write("n/x.md", "# In n\n");
  project.write("z/x.md", "# In z\n");
  fs::create_symlink("../n/real.md", project / "z/alias.md");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  ASSERT_EQ(linking("z/x.md"), std::set<std::string>{"z/alias.md"});

  move_as_planned("n/x.md", "n/y/x.md", {{"n/real.md", 0, "./x.md", "./y/x.md", LinkType::markdown_link}});
  EXPECT_EQ(read("z/alias.md"), "[x](./y/x.md)\n");
  EXPECT_EQ(linking("z/x.md"), std::set<std::string>{});
  EXPECT_EQ(linking("n/y/x.md"), std::set<std::string>{"n/real.md"});
  const auto index = project.state().graph_index->get();
  EXPECT_EQ(index.files.at("z/alias.md").outgoing_links.at(0).target, "./y/x.md");
}

TEST_F(LinkRewriteTest, Edits) {
  ASSERT_EQ(project.open(), "ok:null");
  struct Row {
    const char* name;
    std::string before;
    std::string command;
    json::Object args;
    std::string reply;
    std::string after;
  };
  auto wiki = [](std::string command, std::uint64_t line, std::vector<std::pair<std::string, std::string>> rest) {
    json::Object args{{"filePath", json::Value("f.md")}, {"line", json::Value(line)}};
    for (auto& [k, v] : rest) args.push_back({k, json::Value(v)});
    return std::pair{std::move(command), std::move(args)};
  };
  auto tags = [](std::vector<std::string> list) {
    json::Array values;
    for (auto& t : list) values.push_back(json::Value(t));
    return json::Object{{"filePath", json::Value("f.md")}, {"tags", json::Value(std::move(values))}};
  };
  std::vector<Row> rows;
  auto add = [&](const char* name, std::string before, std::pair<std::string, json::Object> call, std::string reply,
                 std::string after) {
    rows.push_back({name, std::move(before), std::move(call.first), std::move(call.second), std::move(reply),
                    std::move(after)});
  };
  add("remove the aliased link only", "See [[Note|the note]] and [[Note]].",
      wiki("remove_wiki_link", 0, {{"target", "Note"}}), "ok:null", "See the note and [[Note]].");
  add("remove every plain link", "[[Note]] and [[Note]]\n", wiki("remove_wiki_link", 0, {{"target", "Note"}}),
      "ok:null", "Note and Note\n");
  add("malformed", "[[Note|broken", wiki("remove_wiki_link", 0, {{"target", "Note"}}),
      "err:Malformed wiki-link on line 0", "[[Note|broken");
  add("not found", "x\r\n[[Other]]\r\n", wiki("remove_wiki_link", 1, {{"target", "Note"}}),
      "err:Could not find [[Note]] on line 1", "x\r\n[[Other]]\r\n");
  add("update aliased links", "[[Note|n]] [[Note|m]]",
      wiki("update_wiki_link", 0, {{"oldTarget", "Note"}, {"newTarget", "Notes/Note"}}), "ok:null",
      "[[Notes/Note|n]] [[Notes/Note|m]]");
  add("update the plain link first", "a\r\n[[Note]] [[Note|n]]\r\n",
      wiki("update_wiki_link", 1, {{"oldTarget", "Note"}, {"newTarget", "N"}}), "ok:null", "a\n[[N]] [[Note|n]]\n");
  add("line out of range", "a\nb\nc", wiki("remove_wiki_link", 3, {{"target", "a"}}),
      "err:Line 3 is out of range (file has 3 lines)", "a\nb\nc");
  add("largest line", "a\n", wiki("update_wiki_link", 18446744073709551615u, {{"oldTarget", "a"}, {"newTarget", "b"}}),
      "err:Line 18446744073709551615 is out of range (file has 1 lines)", "a\n");
  add("tags replaced", "x\ntag: [q]\ny", {"update_markdown_tags", tags({"a", "b"})}, R"(ok:"x\ntags: [a, b]\ny")",
      "x\ntags: [a, b]\ny");
  add("tags removed", "x\ntag: [q]\ny", {"update_markdown_tags", tags({})}, R"(ok:"x\ny")", "x\ny");
  add("tags added first", "# T\n", {"update_markdown_tags", tags({"a"})}, R"(ok:"tags: [a]\n# T\n")",
      "tags: [a]\n# T\n");
  for (const auto& row : rows) {
    project.write("f.md", row.before);
    EXPECT_EQ(project.call(row.command, row.args), row.reply) << row.name;
    EXPECT_EQ(read("f.md"), row.after) << row.name;
  }
  // The edited file is indexed at once.
  EXPECT_EQ(project.state().graph_index->get().files.at("f.md").tags, std::vector<std::string>{"a"});

  EXPECT_EQ(project.call("update_markdown_tags", {{"filePath", json::Value("nope.md")}, {"tags", json::Value(json::Array{})}}),
            "err:File not found: nope.md");
  EXPECT_EQ(project.call("remove_wiki_link", {{"filePath", json::Value("nope.md")},
                                              {"line", json::Value(std::uint64_t{0})},
                                              {"target", json::Value("a")}}),
            "err:Failed to read nope.md: No such file or directory (os error 2)");
  for (const char* line : {"-1", "1.5"}) {
    std::string reply = project.call_raw(
        "update_wiki_link", std::string(R"({"filePath":"f.md","line":)") + line + R"(,"oldTarget":"a","newTarget":"b"})");
    EXPECT_TRUE(reply.starts_with("err:invalid args `line` for command `update_wiki_link`: ")) << reply;
  }
  // External tags, on a file the index does not hold.
  EXPECT_EQ(project.call("update_external_tags", {{"filePath", json::Value("doc.pdf")},
                                                  {"tags", json::Value(json::Array{json::Value("t")})}}),
            "ok:null");
  auto index = project.state().graph_index->get();
  EXPECT_EQ(index.files.at("doc.pdf").file_type, "pdf");
  EXPECT_EQ(index.files.at("doc.pdf").tags_source, "external");
  EXPECT_EQ(index.tags_index.at("t"), std::vector<std::string>{"doc.pdf"});
}

TEST_F(LinkRewriteTest, PathsOutsideTheProjectAreRefused) {
  std::ofstream(project.outside() / "x.md") << "[[a]]\ntags: [o]\n";
  fs::create_symlink(project.outside() / "x.md", project / "link.md");
  ASSERT_EQ(project.open(), "ok:null");
  const std::string outside = TempDir::read(project.outside() / "x.md");
  const std::pair<std::string, std::string> paths[] = {
      {"../x.md", "Path escapes project root: ../x.md"},
      {"/etc/hostname", "Absolute paths not allowed: /etc/hostname"},
      {"link.md", "Path escape attempt detected: link.md"},
  };
  auto index_before = project.state().graph_index->get();
  for (const auto& [path, refusal] : paths) {
    json::Object file{{"filePath", json::Value(path)}};
    auto with = [&](json::Object extra) {
      json::Object args = file;
      for (auto& member : extra) args.push_back(std::move(member));
      return args;
    };
    const std::string err = "err:" + refusal;
    EXPECT_EQ(project.call("remove_wiki_link", with({{"line", json::Value(std::uint64_t{0})}, {"target", json::Value("a")}})),
              err);
    EXPECT_EQ(project.call("update_wiki_link", with({{"line", json::Value(std::uint64_t{0})},
                                                     {"oldTarget", json::Value("a")},
                                                     {"newTarget", json::Value("b")}})),
              err);
    EXPECT_EQ(project.call("update_markdown_tags", with({{"tags", json::Value(json::Array{json::Value("t")})}})),
              err);
    EXPECT_EQ(project.call("update_external_tags", with({{"tags", json::Value(json::Array{json::Value("t")})}})), err);
    EXPECT_EQ(project.call("apply_rename_link_updates",
                           {{"replacements", json::parse(R"([[")" + path + R"(",0,"a","b"]])").value()}}),
              err);
  }
  EXPECT_EQ(TempDir::read(project.outside() / "x.md"), outside);
  EXPECT_EQ(project.state().graph_index->get(), index_before);
}

TEST_F(LinkRewriteTest, TheRewriteReplacesTheFileAndKeepsItsMode) {
  project.write("a.md", "[[old]]\n");
  ASSERT_EQ(::chmod((project / "a.md").c_str(), 0640), 0);
  ASSERT_EQ(project.open(), "ok:null");
  int before = ::open((project / "a.md").c_str(), O_RDONLY);
  ASSERT_GE(before, 0);
  EXPECT_EQ(project.call("apply_rename_link_updates",
                         {{"replacements", json::parse(R"([["a.md",0,"old","new"]])").value()}}),
            R"(ok:["a.md"])");
  char buffer[32] = {};
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(::read(before, buffer, sizeof buffer))), "[[old]]\n");
  ::close(before);
  EXPECT_EQ(read("a.md"), "[[new]]\n");
  struct stat info{};
  ASSERT_EQ(::stat((project / "a.md").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(LinkRewriteTest, ChangesBetweenScanAndApply) {
  project.write("a.md", "[[b]]");
  project.write("c.md", "[[b]]");
  project.write("b.md", "b");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  std::string planned = scan("b.md", "z.md");
  // The other program edits one linking file so its link no longer matches.
  ASSERT_EQ(testing_support::run_peer({"write", (project / "c.md").string(), "no link now"}), 0);
  ASSERT_EQ(project.call("rename_item", move_args("b.md", "z.md")), "ok:null");
  // And holds the graph index file while the apply runs.
  fs::path index_file = project / ".tuvek.nosync" / "graph_index.json";
  fs::create_directories(index_file.parent_path());
  auto peer = testing_support::ChildProcess::spawn({testing_support::peer_program(), "hold", index_file.string(), "3"});
  ASSERT_EQ(peer.read_line(), "locked");
  EXPECT_EQ(apply(planned), R"(ok:["a.md"])");
  EXPECT_EQ(read("a.md"), "[[z]]");
  EXPECT_EQ(read("c.md"), "no link now");
  EXPECT_EQ(project.state().graph_index->get().files.at("a.md").outgoing_links.at(0).target, "z");
  peer.kill(SIGTERM);
}

}  // namespace
