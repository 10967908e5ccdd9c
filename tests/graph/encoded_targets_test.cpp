// Markdown links and images whose targets hold `%XX` escapes, as standard
// Markdown writes them: resolved by their decoded form, then as written;
// escapes that spell a NUL or a climb lead nowhere; a rename writes the new
// target in the form of the old one.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/project_client.h"
#include "graph/replies.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "support/temp_dir.h"

namespace {

using graph::types::GraphIndex;
using graph::types::LinkReplacement;
using graph_testing::reply_as;
using testing_support::ProjectClient;

class EncodedTargetsTest : public testing::Test {
 protected:
  ~EncodedTargetsTest() override { project.state().graph_upkeep->wait_for_rebuilds(); }

  GraphIndex rebuild() { return reply_as<GraphIndex>(project.call("rebuild_graph_index")); }

  ProjectClient project;
};

// Where the link on `line` of `source` arrives in `index`: its path, or
// "broken".
std::string arrival(const GraphIndex& index, const std::string& source, std::uint64_t line) {
  for (const auto& [target, list] : index.backlinks) {
    for (const auto& entry : list) {
      if (entry.source == source && entry.line == line) return target;
    }
  }
  for (const auto& link : index.broken_links) {
    if (link.source == source && link.line == line) return "broken";
  }
  return "nothing";
}

TEST_F(EncodedTargetsTest, TargetsResolveByTheirDecodedFormThenAsWritten) {
  const std::pair<std::string, std::string> rows[] = {
      {"[t](../ssh%20setup.md)", "ssh setup.md"},              // only the decoded form exists
      {"[t](../literal%20name.md)", "literal%20name.md"},      // only the written form exists
      {"[t](../both%20forms.md)", "both forms.md"},            // both: the decoded form first
      {"[t](../100%.md)", "100%.md"},                          // an invalid escape: as written
      {"[t](../50%25%20off%zz.md)", "50%25%20off%zz.md"},      // one invalid escape: all as written
      {"[t](../caf%C3%A9.md)", "café.md"},                     // UTF-8
      {"[t](../bad%FF.md)", "broken"},                         // not UTF-8: as written, which is missing
      {"[t](../a%2Fb.md)", "a/b.md"},                          // a decoded "/" separates folders
      {"[t](x.md)", "sub/x.md"},                               // no escape at all
      {"[t](%2E%2E%2Fx.md)", "broken"},                        // a climb spelled by escapes
      {"[t](..%2Fx.md)", "broken"},                            //   also half of it
      {"[t](%2E%2E/x.md)", "broken"},                          //   also as a whole segment
      {"[t](../%00.md)", "broken"},                            // a NUL
      {"[t](../ssh%20setup.md#part%201)", "ssh setup.md"},     // the anchor is not part of the target
      {"![p](../my%20pic.png)", "my pic.png"},                 // an image
      {"[t](missing%20note.md)", "broken"},
  };
  std::string doc;
  for (const auto& [link, expected] : rows) doc += link + "\n";
  for (const char* path : {"ssh setup.md", "literal%20name.md", "both forms.md", "both%20forms.md", "100%.md",
                           "50%25%20off%zz.md", "café.md", "a/b.md", "x.md", "sub/x.md", "%00.md", "my pic.png"}) {
    project.write(path, "x\n");
  }
  project.write("sub/doc.md", doc);
  ASSERT_EQ(project.open(), "ok:null");
  const GraphIndex index = rebuild();
  for (std::uint64_t line = 0; line < std::size(rows); ++line) {
    EXPECT_EQ(arrival(index, "sub/doc.md", line), rows[line].second) << rows[line].first;
  }
  // The records keep the targets as written.
  EXPECT_EQ(index.files.at("sub/doc.md").outgoing_links.at(0).target, "../ssh%20setup.md");
}

TEST_F(EncodedTargetsTest, ARenameWritesTheNewTargetInTheFormOfTheOld) {
  project.write("ssh setup.md", "# SSH\n");
  project.write("plan.md", "# Plan\n");
  project.write("café.md", "# Café\n");
  project.write("index.md", "[SSH](ssh%20setup.md)\n");
  project.write("notes/doc.md",
                "[SSH](../ssh%20setup.md) and ![i](../ssh%20setup.md \"t\")\n"
                "[Plan](../plan.md)\n"
                "[Café](../caf%C3%A9.md) [Café](../café.md)\n");
  ASSERT_EQ(project.open(), "ok:null");
  rebuild();

  using Row = std::tuple<std::string, std::string, std::set<std::pair<std::string, std::string>>>;
  const Row rows[] = {
      {"ssh setup.md", "new name.md", {{"ssh%20setup.md", "./new%20name.md"}, {"../ssh%20setup.md", "../new%20name.md"}}},
      // A plain target that cannot hold the new name as written is escaped.
      {"plan.md", "my plan (v2).md", {{"../plan.md", "../my%20plan%20%28v2%29.md"}}},
      // Non-ASCII letters stay as the old target wrote them.
      {"café.md", "crème brûlée.md", {{"../caf%C3%A9.md", "../cr%C3%A8me%20br%C3%BBl%C3%A9e.md"},
                                      {"../café.md", "../crème%20brûlée.md"}}},
  };
  for (const auto& [from, to, expected] : rows) {
    SCOPED_TRACE(from);
    const std::string planned = project.call("scan_rename_link_updates",
                                             {{"oldPath", json::Value(from)}, {"newPath", json::Value(to)}});
    std::set<std::pair<std::string, std::string>> texts;
    for (const auto& r : reply_as<std::vector<LinkReplacement>>(planned)) texts.insert({r.old_link_text, r.new_link_text});
    EXPECT_EQ(texts, expected);
    ASSERT_EQ(project.call("rename_item", {{"oldPath", json::Value(from)}, {"newPath", json::Value(to)}}), "ok:null");
    ASSERT_TRUE(project.call("apply_rename_link_updates",
                             {{"replacements", json::parse(planned.substr(3)).value()}})
                    .starts_with("ok:"));
  }
  EXPECT_EQ(testing_support::TempDir::read(project / "index.md"), "[SSH](./new%20name.md)\n");
  EXPECT_EQ(testing_support::TempDir::read(project / "notes/doc.md"),
            "[SSH](../new%20name.md) and ![i](../new%20name.md \"t\")\n"
            "[Plan](../my%20plan%20%28v2%29.md)\n"
            "[Café](../cr%C3%A8me%20br%C3%BBl%C3%A9e.md) [Café](../crème%20brûlée.md)\n");
  // The links still arrive, in the index as kept and as built again.
  for (const GraphIndex& index : {reply_as<GraphIndex>(project.call("get_graph_index")), rebuild()}) {
    EXPECT_TRUE(index.broken_links.empty());
    EXPECT_EQ(index.backlinks.at("new name.md").size(), 3u);
    EXPECT_EQ(index.backlinks.at("crème brûlée.md").size(), 2u);
  }
}

}  // namespace
