// What a save tells the page: `get_graph_changes` carries just the entries a
// change touched (or asks for a whole read when it cannot tell), and the
// time stamp moves only when a record changed.

#include <gtest/gtest.h>

#include <string>

#include "commands/project_client.h"
#include "graph/replies.h"
#include "graph/upkeep.h"
#include "json/codec.h"

namespace {

namespace fs = std::filesystem;
using graph::types::GraphChanges;
using graph::types::GraphIndex;
using graph_testing::reply_as;
using testing_support::ProjectClient;

class GraphChangesTest : public testing::Test {
 protected:
  ~GraphChangesTest() override { project.state().graph_upkeep->wait_for_rebuilds(); }

  GraphChanges changes(const std::optional<std::string>& since) {
    return reply_as<GraphChanges>(
        project.call("get_graph_changes", {{"since", since ? json::Value(*since) : json::Value()}}));
  }
  std::string save(const std::string& path, const std::string& text) {
    return project.call("write_file", {{"path", json::Value(path)}, {"content", json::Value(text)}});
  }

  ProjectClient project;
};

// The keys a change set names, as "kind key" lines, removals marked.
std::set<std::string> named(const GraphChanges& changes) {
  std::set<std::string> out;
  for (const auto& [key, entry] : changes.files) out.insert("file " + key);
  for (const auto& key : changes.removed_files) out.insert("file gone " + key);
  for (const auto& [key, list] : changes.backlinks) out.insert("backlinks " + key);
  for (const auto& key : changes.removed_backlinks) out.insert("backlinks gone " + key);
  for (const auto& [key, list] : changes.tags_index) out.insert("tag " + key);
  for (const auto& key : changes.removed_tags) out.insert("tag gone " + key);
  for (const auto& key : changes.broken_link_sources) out.insert("broken " + key);
  return out;
}

TEST_F(GraphChangesTest, ASaveCarriesTheEntriesItTouched) {
  const std::string a = "tags: [red]\n# A\nSee [[b]] and [[gone]].\n";
  project.write("a.md", a);
  project.write("b.md", "# B\n");
  project.write("c.md", "# C\n[[a]]\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  const GraphChanges first = changes(std::nullopt);
  ASSERT_TRUE(first.full_read_needed);
  std::string since = first.generation;

  struct Row {
    std::string name;
    std::string text;
    std::set<std::string> expected;
  };
  const Row rows[] = {
      {"the same bytes", a, {}},
      {"a line of prose after the links", a + "More prose.\n", {"file a.md"}},
      {"a link added", a + "More prose.\n[[c]]\n", {"file a.md", "backlinks c.md"}},
      {"a broken link made to point at a file, another link removed", "tags: [red]\n# A\nSee [[b]] and [[c]].\n",
       {"file a.md", "backlinks b.md", "backlinks c.md", "broken a.md"}},
      {"lines moved down, a tag changed", "tags: [blue]\n\n# A\nSee [[b]] and [[c]].\n",
       {"file a.md", "backlinks b.md", "backlinks c.md", "tag gone red", "tag blue"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = project.call("get_graph_updated_at");
    ASSERT_EQ(save("a.md", row.text), "ok:null");
    const GraphChanges delta = changes(since);
    EXPECT_FALSE(delta.full_read_needed);
    EXPECT_EQ(named(delta), row.expected);
    // The time stamp moves exactly when a record changed.
    EXPECT_EQ(project.call("get_graph_updated_at") != before, !row.expected.empty());
    EXPECT_EQ("ok:\"" + delta.updated_at + "\"", project.call("get_graph_updated_at"));
    since = delta.generation;
  }
  // Asked again with the same generation: nothing new.
  EXPECT_TRUE(named(changes(since)).empty());
}

TEST_F(GraphChangesTest, AWholeReadWhenTheChangesCannotBeTold) {
  project.write("a.md", "[[b]]");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  const std::string since = changes(std::nullopt).generation;
  ASSERT_EQ(save("b.md", "# B\n"), "ok:null");
  EXPECT_FALSE(changes(since).full_read_needed);

  const std::string journal = since.substr(0, since.rfind(':'));
  for (const std::string& foreign : {std::string("nonsense"), journal + ":99", journal + ":1x", std::string(":0")}) {
    EXPECT_TRUE(changes(foreign).full_read_needed) << foreign;
  }
  // A rebuild puts another index in place.
  ASSERT_EQ(project.call("start_graph_rebuild"), "ok:null");
  project.state().graph_upkeep->wait_for_rebuilds();
  const GraphChanges after_rebuild = changes(since);
  EXPECT_TRUE(after_rebuild.full_read_needed);
  EXPECT_TRUE(after_rebuild.files.empty());
  // So does opening a project.
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_TRUE(changes(after_rebuild.generation).full_read_needed);
}

// A long run of changes the page did not ask about: only the most recent are
// kept, and an older generation reads the whole graph.
TEST_F(GraphChangesTest, AnOldGenerationReadsTheWholeGraph) {
  project.write("a.md", "[[b]]");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  const std::string oldest = changes(std::nullopt).generation;
  std::string recent;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(save("a.md", "[[b]] " + std::to_string(i)), "ok:null");
    if (i == 290) recent = changes(oldest).generation;
  }
  EXPECT_TRUE(changes(oldest).full_read_needed);
  const GraphChanges delta = changes(recent);
  EXPECT_FALSE(delta.full_read_needed);
  EXPECT_EQ(named(delta), std::set<std::string>{"file a.md"});
}

}  // namespace
