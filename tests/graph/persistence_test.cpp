#include "graph/persistence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "json/codec.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using graph::types::GraphIndex;
using graph::types::LinkType;
using testing_support::ChildProcess;
using testing_support::TempDir;

class GraphPersistenceTest : public testing::Test {
 protected:
  fs::path file() const { return project / ".tuvek.nosync" / "graph_index.json"; }

  TempDir project;
};

TEST_F(GraphPersistenceTest, TheEmptyIndexIsWrittenAsTheFixture) {
  auto saved = graph::persistence::save_graph_index(project.path(), GraphIndex{});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(TempDir::read(file()), TempDir::read(TUVEK_SOURCE_DIR "/tests/fixtures/graph/empty_index.json"));
}

TEST_F(GraphPersistenceTest, AProjectWithoutAFileLoadsEmptyAndCreatesNothing) {
  EXPECT_EQ(graph::persistence::load_graph_index(project.path()), GraphIndex{});
  EXPECT_FALSE(fs::exists(project / ".tuvek.nosync"));
}

std::string index_with_entry(const std::string& entry) {
  return R"({"version":1,"updated_at":"t","files":{"a.md":)" + entry +
         R"(},"backlinks":{},"tags_index":{},"broken_links":[]})";
}

const std::string plain_entry =
    R"({"file_type":"markdown","tags":[],"tags_source":"inline","outgoing_links":[],"headings":[],"content_hash":""})";

TEST_F(GraphPersistenceTest, StoredForms) {
  struct Row {
    const char* name;
    std::string text;
    bool corrupt;
  };
  const Row rows[] = {
      {"link without context and type",
       index_with_entry(R"({"file_type":"markdown","tags":[],"tags_source":"inline","outgoing_links":[{"target":"b","display_text":"b","line":2}],"headings":[],"content_hash":""})"),
       false},
      {"version 2, unknown tags source and unknown key kept as read",
       R"({"version":2,"updated_at":"","files":{"a.md":{"file_type":"pdf","tags":["é"],"tags_source":"mystery","outgoing_links":[],"headings":[],"content_hash":"","extra":1}},"backlinks":{},"tags_index":{},"broken_links":[{"source":"a.md","target":"x","line":0}]})",
       false},
      {"heading without level",
       index_with_entry(R"({"file_type":"markdown","tags":[],"tags_source":"inline","outgoing_links":[],"headings":[{"text":"H","line":0}],"content_hash":""})"),
       true},
      {"empty object", "{}", true},
      {"unknown link type",
       index_with_entry(R"({"file_type":"markdown","tags":[],"tags_source":"inline","outgoing_links":[{"target":"b","display_text":"b","line":2,"link_type":"wikilink"}],"headings":[],"content_hash":""})"),
       true},
      {"a path given twice",
       R"({"version":1,"updated_at":"","files":{"a.md":)" + plain_entry + R"(,"a.md":)" + plain_entry +
           R"(},"backlinks":{},"tags_index":{},"broken_links":[]})",
       true},
      {"a key given twice in a record", R"({"version":1,"version":1,"updated_at":"","files":{},"backlinks":{},"tags_index":{},"broken_links":[]})", true},
      {"wrong type", R"({"version":"1","updated_at":"","files":{},"backlinks":{},"tags_index":{},"broken_links":[]})", true},
  };
  util::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  util::ScopedClock scoped_clock(clock);
  for (const auto& row : rows) {
    TempDir root;
    fs::path path = root / ".tuvek.nosync" / "graph_index.json";
    root.write(".tuvek.nosync/graph_index.json", row.text);
    testing::internal::CaptureStderr();
    GraphIndex loaded = graph::persistence::load_graph_index(root.path());
    std::string warnings = testing::internal::GetCapturedStderr();
    if (row.corrupt) {
      EXPECT_EQ(loaded, GraphIndex{}) << row.name;
      EXPECT_NE(warnings.find("Warning: Corrupt graph index at " + path.string()), std::string::npos)
          << row.name << ": " << warnings;
      EXPECT_EQ(TempDir::read(path.string() + ".corrupt.1700000000"), row.text) << row.name;
      EXPECT_FALSE(fs::exists(path)) << row.name;
      continue;
    }
    EXPECT_EQ(warnings, "") << row.name;
    // What a later save writes reads back the same, without the unknown key.
    ASSERT_TRUE(graph::persistence::save_graph_index(root.path(), loaded));
    std::string written = TempDir::read(path);
    EXPECT_EQ(written.find("extra"), std::string::npos) << row.name;
    EXPECT_EQ(json::from_text<GraphIndex>(written).value(), loaded) << row.name;
  }

  // The defaults of a link stored without them, and the values kept as read.
  auto link = json::from_text<GraphIndex>(rows[0].text).value().files.at("a.md").outgoing_links.at(0);
  EXPECT_EQ(link.context, "");
  EXPECT_EQ(link.link_type, LinkType::wiki_link);
  EXPECT_EQ(link.anchor, std::nullopt);
  auto kept = json::from_text<GraphIndex>(rows[1].text).value();
  EXPECT_EQ(kept.version, 2u);
  EXPECT_EQ(kept.files.at("a.md").tags_source, "mystery");
  EXPECT_EQ(kept.broken_links.at(0).link_type, LinkType::wiki_link);
  // Non-ASCII is written as it is; the absent anchor as null.
  std::string compact = json::to_compact(kept);
  EXPECT_NE(compact.find(R"("tags":["é"])"), std::string::npos);
  EXPECT_NE(json::to_compact(link).find(R"("anchor":null)"), std::string::npos);
}

TEST_F(GraphPersistenceTest, ALinkReplacementReadsFromFourOrFiveValues) {
  auto four = json::from_text<graph::types::LinkReplacement>(R"(["a.md",3,"x","y"])");
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(*four, (graph::types::LinkReplacement{"a.md", 3, "x", "y", LinkType::wiki_link}));
  auto five = json::from_value<graph::types::LinkReplacement>(json::parse(R"(["a.md",3,"x","y","image_ref"])").value());
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->link_type, LinkType::image_ref);
  EXPECT_FALSE(json::from_text<graph::types::LinkReplacement>(R"(["a.md",3,"x"])"));
}

TEST_F(GraphPersistenceTest, ASaveGivesWayToThePeersLockAndLaterSweepsItsStaleLock) {
  project.write(".tuvek.nosync/graph_index.json", "old bytes");
  GraphIndex index;
  index.updated_at = "2026-01-02T03:04:05+00:00";
  {
    auto peer = ChildProcess::spawn({testing_support::peer_program(), "hold", file().string(), "5"});
    ASSERT_EQ(peer.read_line(), "locked");
    testing::internal::CaptureStderr();
    auto saved = graph::persistence::save_graph_index(project.path(), index);
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(saved);
    EXPECT_EQ(warnings, "Warning: Could not write " + file().string() + " (locked), will retry later\n");
    EXPECT_EQ(TempDir::read(file()), "old bytes");
    peer.kill(SIGTERM);
  }
  fs::remove_all(file().string() + ".lock");
  ASSERT_EQ(testing_support::run_peer({"stale-lock", file().string(), "20"}), 0);
  ASSERT_TRUE(graph::persistence::save_graph_index(project.path(), index));
  EXPECT_FALSE(fs::exists(file().string() + ".lock"));
  EXPECT_EQ(json::from_text<GraphIndex>(TempDir::read(file())).value(), index);
}

}  // namespace
