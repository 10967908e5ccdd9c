/*
 * Exercises the link graph through the project's commands and, where timing matters, through the
 * functions beneath them. The tests write notes to a temporary project, open it, rebuild, and
 * compare the replies with expected links, backlinks, tags and resolved paths. The later tests set
 * rebuilds against saves, folder changes, a switch of project and a locked file. They share the
 * index in the project's state, which a background rebuild also swaps, so they call
 * wait_for_rebuilds before they judge what such a rebuild left. What reaches the disk is checked
 * only after a flush.
 */
#include "graph/index.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "commands/project_client.h"
#include "graph/hooks.h"
#include "graph/replies.h"
#include "graph/persistence.h"
#include "graph/resolution.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "support/process.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using graph::types::BrokenLink;
using graph::types::GraphIndex;
using graph::types::LinkType;
using testing_support::ProjectClient;

// The JSON of an "ok:" reply, read as a T.
using graph_testing::reply_as;

json::Object file_path(const std::string& path) { return {{"filePath", json::Value(path)}}; }

class GraphIndexTest : public testing::Test {
 protected:
  // This body runs before the project member is destroyed, so a rebuild still in the background
  // ends while the state it works on is alive.
  ~GraphIndexTest() override { project.state().graph_upkeep->wait_for_rebuilds(); }

  // Rebuilds in the foreground: the reply itself carries the finished index, so no waiting is
  // needed.
  GraphIndex rebuild() { return reply_as<GraphIndex>(project.call("rebuild_graph_index")); }

  ProjectClient project;
};

TEST_F(GraphIndexTest, BuildThroughTheCommands) {
  project.write("notes/a.md", "# Intro Part\n[t](#intro-part) [[#intro-part]] [[#INTRO PART]]\n[[missing]]");
  project.write("x.txt", "[[a]]");
  project.write("doc.pdf", "%PDF-1.4");
  project.write("node_modules/n.md", "[[a]]");
  ASSERT_EQ(project.open(), "ok:null");
  GraphIndex index = rebuild();

  // A set makes the comparison independent of the order in which the index lists broken links.
  std::set<std::tuple<std::string, std::string, std::uint64_t, LinkType>> broken;
  for (const auto& link : index.broken_links) broken.insert({link.source, link.target, link.line, link.link_type});
  EXPECT_EQ(broken, (std::set<std::tuple<std::string, std::string, std::uint64_t, LinkType>>{
                        {"notes/a.md", "#intro-part", 1, LinkType::wiki_link},
                        {"notes/a.md", "missing", 2, LinkType::wiki_link}}));
  // Compares the exact text, which pins the order of the fields and that empty ones are written
  // too. A PDF gets no content hash.
  EXPECT_EQ(json::to_compact(index.files.at("doc.pdf")),
            R"({"file_type":"pdf","tags":[],"tags_source":"none","outgoing_links":[],"headings":[],"content_hash":""})");
  EXPECT_EQ(index.files.at("x.txt").file_type, "text");
  EXPECT_EQ(index.files.at("notes/a.md").tags_source, "inline");
  auto backlinks = reply_as<std::vector<graph::types::BacklinkEntry>>(project.call("get_backlinks", file_path("notes/a.md")));
  // node_modules/n.md links to the note as well but is not indexed, and the note's links to its
  // own heading do not count as backlinks.
  ASSERT_EQ(backlinks.size(), 1u);
  EXPECT_EQ(backlinks[0].source, "x.txt");
  for (const auto& [path, entry] : index.files) EXPECT_FALSE(path.starts_with("node_modules")) << path;
  EXPECT_EQ(reply_as<GraphIndex>(project.call("get_graph_index")), index);

  // Saving the same text again changes nothing, not even the time.
  std::string before = project.call("get_graph_updated_at");
  // Must stay the same, byte for byte, as the text written at the start of the test, or the save
  // would count as a change.
  const std::string same = "# Intro Part\n[t](#intro-part) [[#intro-part]] [[#INTRO PART]]\n[[missing]]";
  ASSERT_EQ(project.call("write_file", {{"path", json::Value("notes/a.md")}, {"content", json::Value(same)}}),
            "ok:null");
  EXPECT_EQ(project.call("get_graph_updated_at"), before);
  // A changed text is indexed at once.
  ASSERT_EQ(project.call("write_file", {{"path", json::Value("notes/a.md")}, {"content", json::Value("[[x]]")}}),
            "ok:null");
  EXPECT_NE(project.call("get_graph_updated_at"), before);
  // The save dropped both old broken links of the note, and [[x]] finds x.txt without its
  // extension being named.
  EXPECT_TRUE(project.state().graph_index->get().broken_links.empty());
}

TEST(GraphSlug, Table) {
  // Runs of spaces, hyphens and underscores become one hyphen and are trimmed at the ends;
  // punctuation vanishes without leaving one. So "a . b" loses its dot and its two spaces join
  // into "a-b", while "a.b" gives "ab". Lowercasing reaches past ASCII, as Ü and Ⅻ show.
  const std::pair<std::string, std::string> rows[] = {
      {"Hello, World!", "hello-world"},
      {"  Intro -- Part_2  ", "intro-part-2"},
      {"a . b", "a-b"},
      {"a.b", "ab"},
      {"Ünïcode Tëst", "ünïcode-tëst"},
      {"Ⅻ and ½", "ⅻ-and-½"},
  };
  for (const auto& [text, slug] : rows) EXPECT_EQ(graph::index::slug(text), slug) << text;
}

TEST_F(GraphIndexTest, Resolution) {
  project.write("Folder/Note.md", "x");
  project.write("docs/report.pdf", "%PDF");
  project.write("b.md", "b");
  // The link climbs one level more than x/ is deep, yet it is expected to land on b.md at the top.
  project.write("x/y.md", "[b](../../b.md)\n[[zzz]]");
  project.write("root.md", "[i](node_modules/pic.png)");
  project.write("node_modules/pic.png", "png");
  // A link written relative to its folder that finds its file at the top.
  project.write("Index.md", "# Index");
  project.write("a/n.md", "[[./Index.md]]");
  // The link leads back to the root, so a walk that followed it would descend without end.
  fs::create_directory_symlink(project.root(), project / "loop");
  // A real file outside the root, so that a null for a target leading out does not merely mean
  // that nothing is there.
  std::ofstream(project.outside() / "outside.md") << "outside";
  ASSERT_EQ(project.open(), "ok:null");
  GraphIndex index = rebuild();  // ends although the walk for [[zzz]] meets the loop

  // The second column is the raw JSON after "ok:", which is why paths carry quotes and a failed
  // lookup is a bare null.
  const std::pair<std::string, std::string> rows[] = {
      {"note", R"("Folder/Note.md")"},
      {"Note.md", R"("Folder/Note.md")"},
      {"Folder/Note", R"("Folder/Note.md")"},
      {"report", "null"},
      {"report.pdf", R"("docs/report.pdf")"},
      {"pic.png", "null"},  // skipped folders are not searched by name
      {"../outside.md", "null"},
      {"/etc/hostname", "null"},
      {"a/../../outside.md", "null"},
      {"", "null"},
      {"zzz", "null"},
      // Found on disk, answered as the index keys files.
      {"./Index.md", R"("Index.md")"},
      {"./Folder//Note", R"("Folder/Note.md")"},
  };
  for (const auto& [target, reply] : rows) {
    EXPECT_EQ(project.call("resolve_wiki_link_command", {{"target", json::Value(target)}}), "ok:" + reply) << target;
  }
  // There is no a/Index.md, so the path relative to the source fails and the file at the top
  // answers.
  EXPECT_EQ(project.call("resolve_wiki_link_command",
                         {{"target", json::Value("./Index.md")}, {"sourcePath", json::Value("a/n.md")}}),
            R"(ok:"Index.md")");
  // The backlink must be filed under the key "Index.md", not under the link's own spelling
  // "./Index.md", or this lookup would come back empty.
  auto to_index =
      reply_as<std::vector<graph::types::BacklinkEntry>>(project.call("get_backlinks", file_path("Index.md")));
  ASSERT_EQ(to_index.size(), 1u);
  EXPECT_EQ(to_index[0].source, "a/n.md");
  ASSERT_EQ(index.backlinks.count("b.md"), 1u);
  EXPECT_EQ(index.backlinks.at("b.md").at(0).source, "x/y.md");
  // A linked file that is not indexed: its backlinks, and nothing else.
  auto context = reply_as<graph::types::FileGraphContext>(
      project.call("get_file_graph_context", file_path("node_modules/pic.png")));
  EXPECT_TRUE(context.tags.empty() && context.links.empty() && context.headings.empty());
  ASSERT_EQ(context.backlinks.size(), 1u);
  EXPECT_EQ(context.backlinks[0].source, "root.md");
  // The search by name ignores case but returns the path as it is spelled on disk.
  EXPECT_EQ(graph::index::find_file_by_name(project.root(), project.root(), "NOTE.MD"), "Folder/Note.md");
}

// A file that another program made, which only the walk over the project
// finds: resolution walks the project at most once a project poll, and
// finds the file once a poll has passed.
TEST_F(GraphIndexTest, AFileMadeOutsideTheProgramResolvesWithinOnePoll) {
  // Time moves only by advance, so the result does not depend on how fast the machine is. The
  // clock is declared first because it must outlive the scope that installs it.
  util::FakeClock clock;
  util::ScopedClock scoped(clock);
  project.write("a.md", "# A\n");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
  const json::Object fresh = {{"target", json::Value("Fresh.md")}};
  // This miss comes from a walk made at time 0, before the file exists; the poll is counted from
  // there.
  EXPECT_EQ(project.call("resolve_wiki_link_command", fresh), "ok:null");
  project.write("deep/er/Fresh.md", "# Fresh\n");
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(project.call("resolve_wiki_link_command", fresh), "ok:null") << "walked again within one poll";
  // 1,500 + 500 ms makes 2,000 ms since the walk. The lookup at 1,500 ms must not have started the
  // wait anew, or this one would still miss.
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(project.call("resolve_wiki_link_command", fresh), R"(ok:"deep/er/Fresh.md")");
}

// Without a root, reads answer with empty values, while rebuilding and resolving fail because they
// need a folder to work on.
TEST_F(GraphIndexTest, BeforeAnyProject) {
  EXPECT_EQ(reply_as<GraphIndex>(project.call("get_graph_index")), GraphIndex{});
  EXPECT_EQ(project.call("get_graph_updated_at"), R"(ok:"")");
  EXPECT_EQ(project.call("get_backlinks", file_path("a.md")), "ok:[]");
  EXPECT_EQ(project.call("get_file_graph_context", file_path("a.md")),
            R"(ok:{"tags":[],"links":[],"backlinks":[],"headings":[],"broken_links":[]})");
  for (const char* name : {"rebuild_graph_index", "start_graph_rebuild"}) {
    EXPECT_EQ(project.call(name), "err:No root path set") << name;
  }
  EXPECT_EQ(project.call("resolve_wiki_link_command", {{"target", json::Value("a")}}), "err:No root path set");
}

TEST_F(GraphIndexTest, BackgroundRebuildAnswersAtOnceAndEmitsOnce) {
  project.write("a.md", "tags: [t]\n[[b]]");
  project.write("doc.pdf", "%PDF");
  ASSERT_EQ(project.open(), "ok:null");
  // Tags set from outside survive the rebuild.
  {
    // The inner block releases the lock before the rebuild starts, which needs it to swap its
    // index in.
    auto index = project.state().graph_index->lock();
    // The empty hash is the one a build gives a PDF, so the rebuild sees the file as unchanged and
    // keeps its tags.
    index->files["doc.pdf"] = {"pdf", {"ext"}, "external", {}, {}, ""};
  }
  EXPECT_EQ(project.call("start_graph_rebuild"), "ok:null");
  project.state().graph_upkeep->wait_for_rebuilds();
  auto events = project.app().events();
  EXPECT_EQ(std::count(events.begin(), events.end(), std::pair<std::string, std::string>{"graph-rebuild-complete", "null"}),
            1);
  GraphIndex index = project.state().graph_index->get();
  EXPECT_NE(index.updated_at, "");
  EXPECT_EQ(index.files.at("doc.pdf").tags, std::vector<std::string>{"ext"});
  EXPECT_EQ(index.tags_index.at("ext"), std::vector<std::string>{"doc.pdf"});
  EXPECT_EQ(index.tags_index.at("t"), std::vector<std::string>{"a.md"});
  // The writer stores it.
  project.state().graph_upkeep->flush();
  // The flush has to come first: the index is stored apart from the swap, so the file could still
  // lag behind memory.
  EXPECT_EQ(graph::persistence::load_graph_index(project.root()), index);
}

// Tags set with update_external_tags survive either rebuild on files whose
// content is what it was; a file changed since takes the tags of its text.
TEST_F(GraphIndexTest, BothRebuildsKeepTagsSetFromOutside) {
  for (const std::string rebuild : {"rebuild_graph_index", "start_graph_rebuild"}) {
    SCOPED_TRACE(rebuild);
    project.write("doc.pdf", "%PDF");
    project.write("same.md", "tags: [own]\n");
    project.write("changed.md", "tags: [own]\n");
    ASSERT_EQ(project.open(), "ok:null");
    ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));
    for (const char* path : {"doc.pdf", "same.md", "changed.md"}) {
      ASSERT_EQ(project.call("update_external_tags",
                             {{"filePath", json::Value(path)}, {"tags", json::Array{json::Value("ext")}}}),
                "ok:null");
    }
    // Written straight to disk, past the write_file command, so the index learns of the new text
    // only from the rebuild.
    project.write("changed.md", "tags: [new]\n");
    const std::string reply = project.call(rebuild);
    // Needed for start_graph_rebuild, which replies before the work is done. For the same reason
    // only the other command's reply can be compared with the index.
    project.state().graph_upkeep->wait_for_rebuilds();
    GraphIndex index = reply_as<GraphIndex>(project.call("get_graph_index"));
    if (rebuild == "rebuild_graph_index") EXPECT_EQ(reply_as<GraphIndex>(reply), index);
    EXPECT_EQ(index.files.at("doc.pdf").tags, std::vector<std::string>{"ext"});
    EXPECT_EQ(index.files.at("same.md").tags_source, "external");
    EXPECT_EQ(index.files.at("changed.md").tags, std::vector<std::string>{"new"});
    EXPECT_EQ(index.files.at("changed.md").tags_source, "inline");
    EXPECT_EQ(index.tags_index.at("ext"), (std::vector<std::string>{"doc.pdf", "same.md"}));
    // The tag set from outside replaced "own" in same.md and the new text replaced it in
    // changed.md, so its entry must be gone, not left with an empty list.
    EXPECT_FALSE(index.tags_index.contains("own"));
  }
}

TEST_F(GraphIndexTest, ASaveDuringARebuildIsNotLost) {
  project.write("a.md", "old");
  ASSERT_EQ(project.open(), "ok:null");
  auto& state = project.state();
  // The last argument runs after the build and before the swap. The old text has no links, so a
  // swap that ignored the save would leave none here.
  graph::index::start_graph_rebuild(project.root(), state, {}, [&] {
    // Between the build (which read the old text) and the swap.
    EXPECT_EQ(project.call("write_file", {{"path", json::Value("a.md")}, {"content", json::Value("[[new]]")}}),
              "ok:null");
  });
  state.graph_upkeep->wait_for_rebuilds();
  auto links = state.graph_index->get().files.at("a.md").outgoing_links;
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].target, "new");
}

// A folder moved or removed while the graph is busy: the update left for
// the next holder of the lock, or for the end of a rebuild that read the
// disk before the change, covers every file below the folder, so the index
// ends as a full build of the folder as it now is.
TEST_F(GraphIndexTest, AFolderChangedWhileTheGraphIsBusyEndsAsAFullBuild) {
  auto& state = project.state();
  const fs::path root = project.root();
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  // Each case changes the disk first and then tells the graph, since the update may be worked out
  // later from what the disk holds.
  const std::vector<Case> cases = {
      {"moved",
       [&] {
         fs::create_directories(project / "archive");
         fs::rename(project / "chapters", project / "archive/chapters");
         graph::migrate_file_entries(state, root, "chapters", "archive/chapters", true);
       }},
      {"removed",
       [&] {
         fs::remove_all(project / "chapters");
         graph::remove_file_entries(state, root, "chapters", true);
       }},
  };
  auto keys = [](const GraphIndex& index) {
    std::set<std::string> out;
    for (const auto& [key, entry] : index.files) out.insert(key);
    return out;
  };
  // Resolved links count by their target and broken ones as "source -> target". Times and list
  // order are left out, as they may differ between an updated index and a fresh build.
  auto targets = [](const GraphIndex& index) {
    std::set<std::string> out;
    for (const auto& [target, list] : index.backlinks) out.insert(target);
    for (const auto& link : index.broken_links) out.insert(link.source + " -> " + link.target);
    return out;
  };
  for (const bool during_rebuild : {false, true}) {
    for (const auto& change : cases) {
      const std::string name = change.name + (during_rebuild ? " during a rebuild" : " while the lock is held");
      // Clears what an earlier "moved" case left; a rename onto a folder that is not empty would
      // fail.
      fs::remove_all(project / "archive");
      project.write("chapters/x.md", "[[y]] [[index]]");
      project.write("chapters/sub/y.md", "[[x]]");
      project.write("index.md", "[[x]] [[y]]");
      ASSERT_EQ(project.open(), "ok:null") << name;
      if (during_rebuild) {
        // The index does not hold the folder yet: the build reads it, the
        // change lands before the build's index is swapped in.
        state.graph_index->set({});
        graph::index::start_graph_rebuild(root, state, {}, change.change);
        state.graph_upkeep->wait_for_rebuilds();
      } else {
        ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:")) << name;
        // The index writer holds the graph lock while it copies the index.
        auto writer = state.graph_index->lock();
        // The change runs on a thread of its own because this one holds the lock. It must leave
        // its update behind and return; if it waited for the lock, the join would never end.
        std::thread(change.change).join();
      }
      const GraphIndex index = reply_as<GraphIndex>(project.call("get_graph_index"));
      // A fresh build from the disk is the yardstick, so no expected lists have to be kept for
      // each case.
      const GraphIndex built = graph::index::build_full_index(root);
      EXPECT_EQ(keys(index), keys(built)) << name;
      EXPECT_EQ(targets(index), targets(built)) << name;
    }
  }
}

TEST_F(GraphIndexTest, AnOldProjectsRebuildNeverReplacesTheNewIndex) {
  project.write("a.md", "[[b]]");
  testing_support::TempDir other;
  auto& state = project.state();
  // A fixed seed gives the same delays in every run. Both range from 0 to 1,499 microseconds, so
  // the switch of project can fall before, during or after the build.
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(project.open(), "ok:null");
    int build_delay = static_cast<int>(rng() % 1500);
    int open_delay = static_cast<int>(rng() % 1500);
    std::atomic<int> completed = 0;
    graph::index::start_graph_rebuild(
        project.root(), state, [&] { ++completed; },
        [build_delay] { std::this_thread::sleep_for(std::chrono::microseconds(build_delay)); });
    std::this_thread::sleep_for(std::chrono::microseconds(open_delay));
    ASSERT_TRUE(state.set_root_path(other.path().string()));
    state.graph_upkeep->wait_for_rebuilds();
    // The other project is empty, so a single entry here would have come from the old project's
    // rebuild.
    EXPECT_TRUE(state.graph_index->get().files.empty()) << "round " << round;
    // The count is 1 if the rebuild finished before the switch and may be 0 if the switch overtook
    // it.
    EXPECT_LE(completed.load(), 1);
  }
}

TEST_F(GraphIndexTest, ARebuildSwapsWhileThePeerHoldsTheFile) {
  project.write("a.md", "[[b]]");
  ASSERT_EQ(project.open(), "ok:null");
  fs::path file = project / ".tuvek.nosync" / "graph_index.json";
  // Stores an empty index first, so that the peer has a file to lock and the bytes to compare are
  // known.
  ASSERT_TRUE(graph::persistence::save_graph_index(project.root(), GraphIndex{}));
  const std::string old_bytes = testing_support::TempDir::read(file);
  auto peer = testing_support::ChildProcess::spawn({testing_support::peer_program(), "hold", file.string(), "5"});
  // Waiting for this line ensures that the peer holds the file before the rebuild begins.
  ASSERT_EQ(peer.read_line(), "locked");
  EXPECT_EQ(project.call("start_graph_rebuild"), "ok:null");
  project.state().graph_upkeep->wait_for_rebuilds();
  // Keeps what the flush may print out of the test's output; the text itself is not checked.
  testing::internal::CaptureStderr();
  project.state().graph_upkeep->flush();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(project.app().events().size(), 1u);
  EXPECT_TRUE(project.state().graph_index->get().files.contains("a.md"));
  // Memory has the new index while the held file keeps its old bytes: the swap does not depend on
  // the store.
  EXPECT_EQ(testing_support::TempDir::read(file), old_bytes);
  peer.kill(SIGTERM);
}

}  // namespace
