// What a save tells the page and the graph file: `get_graph_changes` carries
// just the entries a change touched (or asks for a whole read when it cannot
// tell), the time stamp moves only when a record changed, the graph file is
// written only when the index changed, and a write lost to a crash is
// repaired by the rebuild at the next opening of the project.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "commands/project_client.h"
#include "graph/index.h"
#include "graph/persistence.h"
#include "graph/replies.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "support/process.h"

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

ino_t inode_of(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(GraphChangesTest, TheGraphFileIsWrittenOnlyWhenTheIndexChanged) {
  project.write("a.md", "[[b]]");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  auto& upkeep = *project.state().graph_upkeep;
  upkeep.flush();
  const fs::path file = graph::persistence::graph_index_path(project.root());
  const ino_t written = inode_of(file);
  ASSERT_NE(written, 0u);
  // Every write replaces the file by a rename: an unchanged inode is no write.
  ASSERT_EQ(save("a.md", "[[b]]"), "ok:null");
  ASSERT_EQ(project.call("update_markdown_tags", {{"filePath", json::Value("a.md")}, {"tags", json::Array{}}}),
            "ok:\"[[b]]\"");
  upkeep.flush();
  EXPECT_EQ(inode_of(file), written);
  ASSERT_EQ(save("a.md", "[[c]]"), "ok:null");
  upkeep.flush();
  EXPECT_NE(inode_of(file), written);
  EXPECT_EQ(graph::persistence::load_graph_index(project.root()), project.state().graph_index->get());
}

// The graph file lags the index by up to 10 s while edits come; a crash in
// that time loses those updates, and the rebuild that opening the project
// starts brings them back.
TEST_F(GraphChangesTest, AGraphFileWriteLostInACrashIsRepairedAtTheNextOpen) {
  project.write("a.md", "See [[b]].\n");
  project.write("b.md", "# B\n");
  const fs::path calls = project.outside() / "calls";
  ASSERT_EQ(::mkfifo(calls.c_str(), 0600), 0);
  auto child = testing_support::ChildProcess::spawn(
      {"/bin/sh", "-c",
       "HOME='" + project.home().string() + "' exec '" + TUVEK_INVOKE_PATH + "' < '" + calls.string() +
           "' 2>/dev/null"});
  std::ofstream input(calls);
  const std::string open_call = json::to_compact_text(json::Value(
      json::Object{{"cmd", "set_root_path"}, {"args", json::Object{{"path", project.root().string()}}}}));
  // Opened, rebuilt, and the file written by opening the project again (a
  // project switch writes what is pending); then a save that the writer
  // holds back.
  input << open_call << "\n"
        << R"({"cmd":"rebuild_graph_index"})" << "\n"
        << open_call << "\n"
        << R"({"cmd":"write_file","args":{"path":"a.md","content":"See [[c]].\n"}})" << "\n";
  input.flush();
  for (int replies = 0; replies < 4;) {
    const std::string line = child.read_line();
    ASSERT_FALSE(line.empty()) << "the core ended early";
    if (line.starts_with("{\"ok\"")) ++replies;
  }
  child.kill(SIGKILL);
  child.wait();

  const GraphIndex stored = graph::persistence::load_graph_index(project.root());
  ASSERT_EQ(stored.files.at("a.md").outgoing_links.at(0).target, "b") << "the save's write was not held back";

  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.state().graph_index->get(), stored);
  ASSERT_EQ(project.call("start_graph_rebuild"), "ok:null");
  project.state().graph_upkeep->wait_for_rebuilds();
  GraphIndex repaired = reply_as<GraphIndex>(project.call("get_graph_index"));
  GraphIndex built = graph::index::build_full_index(project.root());
  built.updated_at = repaired.updated_at;
  EXPECT_EQ(repaired, built);
  EXPECT_EQ(repaired.files.at("a.md").outgoing_links.at(0).target, "c");
  project.state().graph_upkeep->flush();
  EXPECT_EQ(graph::persistence::load_graph_index(project.root()), repaired);
}

}  // namespace
