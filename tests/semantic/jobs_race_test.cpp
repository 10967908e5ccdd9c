// Rebuilds racing updates and project switches: whatever moment a project
// is switched or closed at, the stores on disk stay whole, a job of one
// project never writes into another, and a last rebuild leaves one vector
// and one text for every chunk of the index.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "commands/project_client.h"
#include "json/codec.h"
#include "semantic/embedder.h"
#include "semantic/index_writer.h"
#include "semantic/persistence.h"
#include "semantic/semantic_support.h"
#include "state/app_state.h"

namespace {

namespace fs = std::filesystem;
using semantic::embedder::ScopedEmbedder;
using semantic_test::FakeProvider;
using semantic_test::install_model_files;
using semantic_test::wait_idle;
using testing_support::ProjectClient;
using testing_support::TempDir;

// A project's files: a few notes, each naming the project in every
// paragraph, so that any of its chunk texts shows where it came from.
void write_notes(const fs::path& root, const std::string& name, int version) {
  for (int i = 0; i < 5; ++i) {
    std::string text = "# " + name + " note " + std::to_string(i) + "\n\n";
    for (int p = 0; p < 3; ++p)
      text += name + " paragraph " + std::to_string(p) + " revision " + std::to_string(version + i) + "\n\n";
    TempDir::write_file(root / (name + "_" + std::to_string(i) + ".md"), text);
  }
}

// Both stores and the index of `root` load without error when present, and
// no chunk text names the other project.
void expect_whole(const fs::path& root, const std::string& foreign) {
  auto vectors = semantic::persistence::load_consolidated_embeddings(root);
  EXPECT_TRUE(vectors) << root << ": " << vectors.error();
  auto texts = semantic::persistence::load_consolidated_chunks(root);
  ASSERT_TRUE(texts) << root << ": " << texts.error();
  if (*texts) {
    (*texts)->for_each([&](const std::string& id, std::string_view text) {
      EXPECT_EQ(text.find(foreign), std::string_view::npos) << root << " holds " << id << ": " << text;
    });
  }
  auto index = semantic::persistence::load_semantic_index(root);
  for (const auto& [path, entry] : index.files)
    EXPECT_FALSE(path.starts_with(foreign)) << root << " indexes " << path;
}

TEST(SemanticJobs, RebuildRacingUpdateAndProjectSwitch) {
  ProjectClient p;
  auto provider = std::make_shared<FakeProvider>();
  ScopedEmbedder scoped(provider);
  install_model_files(p.home());
  const fs::path a = p.root();
  const fs::path b = p.outside() / "other";
  write_notes(a, "alpha", 0);
  write_notes(b, "beta", 0);
  auto open = [&](const fs::path& root) { return p.call("set_root_path", {{"path", root.string()}}); };

  std::mt19937 rng(30);
  auto pause = [&] {
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
  };
  for (int round = 0; round < 200; ++round) {
    const bool in_a = round % 2 == 0;
    const fs::path& here = in_a ? a : b;
    const std::string name = in_a ? "alpha" : "beta";
    ASSERT_EQ(open(here), "ok:null");
    // A changed note, so that the rebuild embeds and not only reuses.
    const int changed = std::uniform_int_distribution<int>(0, 4)(rng);
    TempDir::write_file(here / (name + "_" + std::to_string(changed) + ".md"),
                        name + " rewritten in round " + std::to_string(round) + "\n");
    ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
    pause();
    json::Array paths{name + "_" + std::to_string(changed) + ".md", name + "_1.md"};
    ASSERT_EQ(p.call("update_semantic_index", {{"changedFiles", paths}}), "ok:null");
    pause();
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
      case 0: ASSERT_EQ(open(in_a ? b : a), "ok:null"); break;
      case 1: ASSERT_EQ(p.call("clear_root_path"), "ok:null"); break;
      default: break;  // the round runs to its end
    }
    pause();
    wait_idle(p.state());
    p.state().semantic_index_writer->flush();
    expect_whole(a, "beta");
    expect_whole(b, "alpha");
    // The shared state holds only what the open project's jobs published.
    auto open_root = p.state().current_root();
    if (auto index = p.state().semantic_index->get(); index && open_root) {
      const std::string mine = fs::path(*open_root) == a ? "alpha" : "beta";
      for (const auto& [path, entry] : index->files) EXPECT_TRUE(path.starts_with(mine)) << path;
    }
    if (::testing::Test::HasFailure()) FAIL() << "round " << round;
  }

  // A last full rebuild of one project (a note changed), left to finish.
  ASSERT_EQ(open(b), "ok:null");
  TempDir::write_file(b / "beta_0.md", "beta rewritten at the end\n");
  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
  wait_idle(p.state());
  p.state().semantic_index_writer->flush();
  EXPECT_EQ(p.call("get_semantic_index_status"),
            R"(ok:{"status":"Idle","progress_current":5,"progress_total":5,"error":null})");
  auto index = p.state().semantic_index->get();
  ASSERT_TRUE(index);
  EXPECT_EQ(semantic::persistence::load_semantic_index(b), *index);
  EXPECT_TRUE(semantic::persistence::validate_embeddings_header(b, 384, index->total_chunks));
  EXPECT_TRUE(semantic::persistence::validate_chunks_header(b, index->total_chunks));
  auto vectors = p.state().embeddings->get();
  auto texts = p.state().chunk_texts->get();
  ASSERT_TRUE(vectors && texts);
  std::set<std::string> ids;
  for (const auto& [path, entry] : index->files) {
    EXPECT_TRUE(path.starts_with("beta_")) << path;
    for (const auto& chunk : entry.chunks) {
      EXPECT_TRUE(ids.insert(chunk.id).second) << "chunk id used twice: " << chunk.id;
      EXPECT_TRUE(vectors->contains(chunk.id)) << chunk.id;
      auto text = texts->get(chunk.id);
      ASSERT_TRUE(text) << chunk.id;
      EXPECT_NE(text->find("beta"), std::string_view::npos) << *text;
    }
  }
  EXPECT_EQ(ids.size(), index->total_chunks);
  EXPECT_EQ(vectors->size(), ids.size());
  EXPECT_EQ(texts->size(), ids.size());
  expect_whole(a, "beta");
  expect_whole(b, "alpha");
}

}  // namespace
