#include "semantic/jobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/project_client.h"
#include "engine/engine_fixtures.h"
#include "json/codec.h"
#include "semantic/embedder.h"
#include "semantic/persistence.h"
#include "semantic/query.h"
#include "semantic/semantic_support.h"
#include "state/app_state.h"
#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using semantic::embedder::EmbeddingProvider;
using semantic::embedder::OnnxEmbedder;
using semantic::embedder::ScopedEmbedder;
using semantic::types::ChunkMetadata;
using semantic::types::FileSemanticEntry;
using semantic::types::SemanticIndex;
using semantic_test::axis;
using semantic_test::FakeProvider;
using semantic_test::install_model_files;
using semantic_test::wait_idle;
using testing_support::ProjectClient;

// The events of one kind, payloads in order.
std::vector<std::string> events_named(const testing_support::RecordingHandle& app, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [event, payload] : app.events())
    if (event == name) out.push_back(payload);
  return out;
}

std::string status_of(ProjectClient& p) { return p.call("get_semantic_index_status"); }

// A model that a real engine must load: a fresh build each time, so the
// process-wide cell is neither used nor filled.
ScopedEmbedder fresh_engine_builds() {
  return ScopedEmbedder([](const fs::path& dir) -> util::Result<std::shared_ptr<const EmbeddingProvider>> {
    auto built = TRY(OnnxEmbedder::create(dir));
    return std::make_shared<const OnnxEmbedder>(std::move(built));
  });
}

TEST(SemanticCommands, FastLoadReadsTheStoresWithoutRunningTheModel) {
  ProjectClient p;
  auto engine = fresh_engine_builds();
  ASSERT_EQ(p.open(), "ok:null");
  // Without the model nothing starts.
  EXPECT_EQ(p.call("rebuild_semantic_index"), "err:Model not available. Call ensure_model_available first.");
  EXPECT_EQ(status_of(p), R"(ok:{"status":"NotAvailable","progress_current":0,"progress_total":0,"error":null})");
  EXPECT_EQ(p.call("update_semantic_index", {{"changedFiles", json::Array{}}}), "err:Model not available");
  install_model_files(p.home());

  // A stored index of three files with their vectors and texts, indexed
  // after any modification time the files can have.
  const std::string long_text = "Bread rises " + std::string(200, 'x') + " and falls.";
  SemanticIndex index;
  index.total_chunks = 3;
  const std::vector<std::pair<std::string, std::string>> files = {{"a.md", "aaaaaaa1"}, {"b.md", "bbbbbbb2"},
                                                                  {"c.md", "ccccccc3"}};
  for (const auto& [path, id] : files) {
    p.write(path, "# " + path + "\n");
    index.files[path] = FileSemanticEntry{std::string(64, '0'), "markdown", "2999-01-01T00:00:00+00:00",
                                          {ChunkMetadata{id, std::nullopt, 0, 1, 10}}};
  }
  semantic::EmbeddingStore vectors;
  vectors.insert("aaaaaaa1", axis(0));
  vectors.insert("bbbbbbb2", axis(0, 0.6f, 1, 0.8f));
  vectors.insert("ccccccc3", axis(0, 0.2f, 1, 0.98f));
  semantic::ChunkTextStore texts;
  texts.insert("aaaaaaa1", "first");
  texts.insert("bbbbbbb2", "\n\n" + long_text);
  texts.insert("ccccccc3", "third");
  ASSERT_TRUE(semantic::persistence::save_semantic_index(p.root(), index));
  ASSERT_TRUE(semantic::persistence::save_consolidated_embeddings(p.root(), vectors, 384));
  ASSERT_TRUE(semantic::persistence::save_consolidated_chunks(p.root(), texts));
  p.write(".tuvek.nosync/semantic/embeddings/old.bin", "1234");
  p.write(".tuvek.nosync/semantic/chunks/old.txt", "old");

  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
  wait_idle(p.state());
  EXPECT_EQ(status_of(p), R"(ok:{"status":"Idle","progress_current":0,"progress_total":0,"error":null})");
  EXPECT_EQ(p.call("get_related_files", {{"filePath", "a.md"}}),
            R"(ok:[{"file_path":"b.md","score":0.6,"snippet":")" + long_text.substr(0, 147) + R"(..."}])");
  EXPECT_EQ(p.call("get_related_files", {{"filePath", "a.md"}, {"maxResults", 0}}), "ok:[]");
  EXPECT_EQ(p.call("get_related_files", {{"filePath", "z.md"}}), "err:File not in semantic index: z.md");
  EXPECT_FALSE(fs::exists(p / ".tuvek.nosync/semantic/embeddings"));
  EXPECT_FALSE(fs::exists(p / ".tuvek.nosync/semantic/chunks"));
  EXPECT_TRUE(events_named(p.app(), "semantic-scan-paths").empty());
  EXPECT_EQ(p.call("get_semantic_files_under_prefix", {{"prefix", ""}}), R"(ok:["a.md","b.md","c.md"])");

  // A damaged text store takes the full rebuild, which needs the model.
  p.write(".tuvek.nosync/semantic/chunks.bin", "TVK");
  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
  wait_idle(p.state());
  auto status = json::parse(status_of(p).substr(3));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->find("status")->as_string(), "Error");
  EXPECT_EQ(status->find("error")->as_string(), "Failed to load tokenizer: tokenizer.json: no model");
}

TEST(SemanticCommands, UpdatesJoinARunningRebuildThroughTheHotQueue) {
  ProjectClient p;
  auto provider = std::make_shared<FakeProvider>();
  ScopedEmbedder scoped(provider);
  auto model = install_model_files(p.home());
  ASSERT_EQ(p.open(), "ok:null");
  p.write("one.md", "# One\n\nThe first note about apples and pears.");
  p.write("two.md", "# Two\n\nThe second note about rivers.");

  provider->hold();
  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
  provider->wait_until_waiting();
  fs::remove_all(model);  // the queue needs no model
  p.write("late.md", "Written while the rebuild ran, about mountains.");
  ASSERT_EQ(p.call("update_semantic_index", {{"changedFiles", json::Array{"late.md", "one.md"}}}), "ok:null");
  EXPECT_EQ(events_named(p.app(), "semantic-hot-enqueued"), std::vector<std::string>{R"(["late.md","one.md"])"});
  auto during = json::parse(status_of(p).substr(3));
  EXPECT_EQ(during->find("progress_total")->as_u64(), 4u);
  provider->release();
  wait_idle(p.state());
  EXPECT_EQ(status_of(p), R"(ok:{"status":"Idle","progress_current":3,"progress_total":3,"error":null})");
  EXPECT_EQ(p.call("get_semantic_files_under_prefix", {{"prefix", ""}}), R"(ok:["late.md","one.md","two.md"])");
  auto scan = events_named(p.app(), "semantic-scan-paths");
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(p.app().events().front().first, "semantic-scan-paths");

  // Incremental updates: a deleted file leaves no trace; paths outside the
  // project are never read; a Markdown file that is not UTF-8 gets an
  // entry without chunks, so the change scan stops reporting it.
  install_model_files(p.home());
  auto before = p.state().semantic_index->get();
  auto gone_ids = before->files.at("two.md").chunks;
  ASSERT_FALSE(gone_ids.empty());
  p.write("../secret.md", "outside the project");
  fs::remove(p / "two.md");
  p.write("bad.md", std::string("caf\xE9 au lait"));
  EXPECT_EQ(p.call("scan_semantic_changes"), R"(ok:["bad.md","two.md"])");
  ASSERT_EQ(p.call("update_semantic_index",
                   {{"changedFiles", json::Array{"two.md", "../secret.md", (p.outside() / "secret.md").string(),
                                                 "bad.md"}}}),
            "ok:null");
  wait_idle(p.state());
  EXPECT_EQ(p.call("get_semantic_files_under_prefix", {{"prefix", ""}}), R"(ok:["bad.md","late.md","one.md"])");
  EXPECT_EQ(p.call("scan_semantic_changes"), "ok:[]");
  auto after = p.state().semantic_index->get();
  EXPECT_TRUE(after->files.at("bad.md").chunks.empty());
  auto vectors = p.state().embeddings->get();
  auto texts = p.state().chunk_texts->get();
  for (const auto& chunk : gone_ids) {
    EXPECT_FALSE(vectors->contains(chunk.id));
    EXPECT_FALSE(texts->contains(chunk.id));
  }
  auto stored = semantic::persistence::load_consolidated_embeddings(p.root());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->size(), after->total_chunks);
  for (const auto& chunk : gone_ids) EXPECT_FALSE((*stored)->contains(chunk.id));
  EXPECT_EQ(semantic::persistence::load_semantic_index(p.root()), *after);
}

// A project of two short notes, indexed by a full rebuild with the fake
// provider.
struct IndexedNotes {
  ProjectClient p;
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  ScopedEmbedder scoped{provider};

  IndexedNotes() {
    install_model_files(p.home());
    EXPECT_EQ(p.open(), "ok:null");
    p.write("one.md", "# One\n\nApples and pears.");
    p.write("two.md", "# Two\n\nRivers and lakes.");
    EXPECT_EQ(p.call("rebuild_semantic_index"), "ok:null");
    wait_idle(p.state());
  }
};

// A rename while an incremental update embeds: the update changes only the
// entries of the paths it handled, on the index as the rename left it, so
// the moved entry keeps its new key, its vectors and its texts.
TEST(SemanticCommands, ARenameDuringAnUpdateKeepsItsKey) {
  IndexedNotes notes;
  auto& p = notes.p;
  auto& provider = notes.provider;
  const auto moved = p.state().semantic_index->get()->files.at("two.md").chunks;
  ASSERT_FALSE(moved.empty());

  p.write("one.md", "# One\n\nApples, pears and plums.");
  provider->hold();
  ASSERT_EQ(p.call("update_semantic_index", {{"changedFiles", json::Array{"one.md"}}}), "ok:null");
  provider->wait_until_waiting();
  ASSERT_EQ(p.call("rename_item", {{"oldPath", "two.md"}, {"newPath", "moved.md"}}), "ok:null");
  provider->release();
  wait_idle(p.state());

  EXPECT_EQ(p.call("get_semantic_files_under_prefix", {{"prefix", ""}}), R"(ok:["moved.md","one.md"])");
  auto index = p.state().semantic_index->get();
  ASSERT_TRUE(index->files.contains("moved.md"));
  EXPECT_EQ(index->files.at("moved.md").chunks, moved);
  auto vectors = p.state().embeddings->get();
  auto texts = p.state().chunk_texts->get();
  std::uint64_t chunks = 0;
  for (const auto& [path, entry] : index->files) {
    chunks += entry.chunks.size();
    for (const auto& chunk : entry.chunks) {
      EXPECT_TRUE(vectors->contains(chunk.id)) << path;
      EXPECT_TRUE(texts->contains(chunk.id)) << path;
    }
  }
  EXPECT_EQ(index->total_chunks, chunks);
  EXPECT_EQ(vectors->size(), chunks);
  EXPECT_EQ(semantic::persistence::load_semantic_index(p.root()), *index);
}

// An accepted proposal's moves take their entries along at once, as a
// rename does, in their order: a search run as the accept ends answers the
// paths the files now have, before any update embeds them again.
TEST(SemanticCommands, AnAcceptedMoveTakesItsEntryAlong) {
  IndexedNotes notes;
  auto& p = notes.p;
  const auto moved = p.state().semantic_index->get()->files.at("two.md").chunks;
  const std::string changes =
      R"([{"file_path": "two.md", "operation": "move", "new_path": "sub/two.md", "description": "m"},)"
      R"( {"file_path": "sub/two.md", "operation": "move", "new_path": "last.md", "description": "m"},)"
      R"( {"file_path": "gone.md", "operation": "move", "new_path": "gone2.md", "description": "m"}])";
  p.write(".tuvek_proposals.json",
          R"({"proposals": {"p": {"id": "p", "description": "d", "timestamp": "2025-03-01T08:00:00Z",)"
          R"( "status": "pending", "changes": )" + changes + "}}}");
  // The move of a file that is not there is not made.
  ASSERT_EQ(p.call("accept_proposal", {{"id", "p"}}), R"(ok:{"moves_not_made":[2]})");

  EXPECT_EQ(p.call("get_semantic_files_under_prefix", {{"prefix", ""}}), R"(ok:["last.md","one.md"])");
  auto index = p.state().semantic_index->get();
  EXPECT_EQ(index->files.at("last.md").chunks, moved);
  EXPECT_EQ(semantic::persistence::load_semantic_index(p.root()), *index);
}

// The status's text and error.
std::pair<std::string, std::string> status_and_error(ProjectClient& p) {
  auto status = json::parse(status_of(p).substr(3));
  if (!status) return {};
  const json::Value* error = status->find("error");
  return {status->find("status")->as_string(), error && error->is_string() ? error->as_string() : "null"};
}

// The store on disk holds the index in memory whole: index.json is that
// index, and both stores hold every chunk it names.
void expect_stored_whole(ProjectClient& p) {
  auto index = p.state().semantic_index->get();
  ASSERT_TRUE(index);
  EXPECT_EQ(semantic::persistence::load_semantic_index(p.root()), *index);
  auto vectors = semantic::persistence::load_consolidated_embeddings(p.root());
  auto texts = semantic::persistence::load_consolidated_chunks(p.root());
  ASSERT_TRUE(vectors && *vectors && texts && *texts);
  for (const auto& [path, entry] : index->files) {
    for (const auto& chunk : entry.chunks) {
      EXPECT_TRUE((*vectors)->contains(chunk.id)) << path;
      EXPECT_TRUE((*texts)->contains(chunk.id)) << path;
    }
  }
}

// A write of the store that fails (under a file-size limit, as on a full
// disk) is the index's error, with the write's reason, and it is owed: a
// rebuild request does not take the fast load that would write nothing,
// and the next update writes the whole store though nothing changed since.
TEST(SemanticStoreWrites, AFailedWriteIsAnErrorUntilTheWholeStoreIsWrittenAgain) {
  IndexedNotes notes;
  auto& p = notes.p;
  ASSERT_EQ(status_and_error(p), (std::pair<std::string, std::string>{"Idle", "null"}));
  ASSERT_EQ(p.state().semantic_index->get()->total_chunks, 2u);

  // An edit that keeps the number of chunks, so the stores' headers do not
  // show that they lag behind. index.json fits under the limit, the vectors
  // (1,536 bytes each) do not.
  p.write("one.md", "# One\n\nApples, pears and plums.");
  {
    testing_support::ScopedFileSizeLimit limit(2048);
    ASSERT_EQ(p.call("update_semantic_index", {{"changedFiles", json::Array{"one.md"}}}), "ok:null");
    wait_idle(p.state());
  }
  EXPECT_EQ(status_and_error(p), (std::pair<std::string, std::string>{
                                     "Error", "Failed to write consolidated embeddings: File too large (os error 27)"}));
  // "Retry": the full rebuild, which writes the store.
  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
  wait_idle(p.state());
  EXPECT_EQ(status_and_error(p), (std::pair<std::string, std::string>{"Idle", "null"}));
  expect_stored_whole(p);

  // A rename while no job runs: its index.json cannot be written.
  {
    testing_support::ScopedFileSizeLimit limit(64);
    ASSERT_EQ(p.call("rename_item", {{"oldPath", "two.md"}, {"newPath", "moved.md"}}), "ok:null");
  }
  EXPECT_EQ(status_and_error(p), (std::pair<std::string, std::string>{
                                     "Error", "Failed to write semantic index: File too large (os error 27)"}));
  ASSERT_EQ(p.call("update_semantic_index", {{"changedFiles", json::Array{}}}), "ok:null");
  wait_idle(p.state());
  EXPECT_EQ(status_and_error(p), (std::pair<std::string, std::string>{"Idle", "null"}));
  EXPECT_TRUE(p.state().semantic_index->get()->files.contains("moved.md"));
  expect_stored_whole(p);
}

// The query against hand-made state: the threshold, ties, limits and
// snippets.
TEST(SemanticQuery, ScoresThresholdsTiesAndSnippets) {
  ProjectClient p;
  auto provider = std::make_shared<FakeProvider>();
  provider->fixed["q"] = axis(0);
  ScopedEmbedder scoped(provider);
  EXPECT_EQ(p.call("semantic_search", {{"query", "q"}}), "err:Semantic index not loaded");

  const std::string two_hundred(200, 'a');
  const std::string cut = std::string(196, 'b') + "é" + "tail";  // é spans bytes 196 and 197
  struct Chunk {
    std::string id;
    std::vector<float> vector;
    std::string text;
  };
  // In the index's order (a.md, then b.md).
  const std::vector<std::pair<std::string, std::vector<Chunk>>> files = {
      {"a.md",
       {{"a0000001", axis(0, 0.25f), "  exactly the threshold\n"},
        {"a0000002", axis(0, 0.2499f), "below"},
        {"a0000003", axis(0, std::numeric_limits<float>::quiet_NaN()), "nan"},
        {"a0000004", axis(0, 0.5f), two_hundred}}},
      {"b.md", {{"b0000001", axis(0, 0.5f), two_hundred + "z"}, {"b0000002", axis(0, 0.9f), cut}}},
  };
  auto index = std::make_shared<SemanticIndex>();
  auto vectors = std::make_shared<semantic::EmbeddingStore>();
  auto texts = std::make_shared<semantic::ChunkTextStore>();
  for (const auto& [path, chunks] : files) {
    auto& entry = index->files[path];
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      entry.chunks.push_back({chunks[i].id, "H", i, i + 1, chunks[i].text.size()});
      vectors->insert(chunks[i].id, chunks[i].vector);
      texts->insert(chunks[i].id, chunks[i].text);
    }
  }
  p.state().semantic_index->set(index);
  EXPECT_EQ(p.call("semantic_search", {{"query", "q"}}), "ok:[]");  // no vectors yet
  p.state().embeddings->set(vectors);
  p.state().chunk_texts->set(texts);

  auto results = semantic::search("q", 20, "unused", p.state());
  ASSERT_TRUE(results) << results.error();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : *results) got.emplace_back(r.chunk_id, r.snippet);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"b0000002", std::string(196, 'b') + "..."},
      {"a0000004", two_hundred},
      {"b0000001", std::string(197, 'a') + "..."},
      {"a0000001", "exactly the threshold"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ((*results)[0].score, 0.9f);
  EXPECT_EQ((*results)[0].start_line, 1u);
  EXPECT_EQ((*results)[0].heading, "H");
  EXPECT_EQ(p.call("semantic_search", {{"query", "q"}, {"maxResults", 0}}), "ok:[]");
  auto two = json::parse(p.call("semantic_search", {{"query", "q"}, {"maxResults", 2}}).substr(3));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->as_array().size(), 2u);
  EXPECT_EQ(p.call("semantic_search", {{"query", "q"}, {"maxResults", -1}}).rfind("err:invalid args `maxResults`", 0),
            0u);

  // New vectors under the same index, in other rows: the next query scores
  // them, not the rows of the last one.
  auto moved = std::make_shared<semantic::EmbeddingStore>();
  for (auto file = files.rbegin(); file != files.rend(); ++file)
    for (auto chunk = file->second.rbegin(); chunk != file->second.rend(); ++chunk)
      moved->insert(chunk->id, chunk->id == "b0000002" ? axis(0, 0.3f) : chunk->vector);
  p.state().embeddings->set(moved);
  auto again = semantic::search("q", 20, "unused", p.state());
  ASSERT_TRUE(again) << again.error();
  std::vector<std::string> order;
  for (const auto& r : *again) order.push_back(r.chunk_id);
  EXPECT_EQ(order, (std::vector<std::string>{"a0000004", "b0000001", "b0000002", "a0000001"}));
}

}  // namespace

namespace {

// Counts the texts a real embedder is given.
class CountingProvider final : public EmbeddingProvider {
 public:
  explicit CountingProvider(std::shared_ptr<const EmbeddingProvider> inner) : m_inner(std::move(inner)) {}
  util::Result<std::vector<std::vector<float>>> embed(std::span<const std::string_view> texts,
                                                      int threads = 0) const override {
    m_texts += static_cast<int>(texts.size());
    return m_inner->embed(texts, threads);
  }
  std::size_t dim() const override { return m_inner->dim(); }
  const std::string& model_id() const override { return m_inner->model_id(); }
  int texts() const { return m_texts.load(); }

 private:
  std::shared_ptr<const EmbeddingProvider> m_inner;
  mutable std::atomic<int> m_texts{0};
};

std::vector<std::string> chunk_ids(const SemanticIndex& index) {
  std::vector<std::string> ids;
  for (const auto& [path, entry] : index.files)
    for (const auto& chunk : entry.chunks) ids.push_back(chunk.id);
  return ids;
}

TEST(SemanticCommands, FullRebuildWithTheRealModel) {
  const fs::path model = engine_test::kModelDir;
  if (!fs::exists(model / "model.onnx")) GTEST_SKIP() << "model not installed (scripts/install-model)";
  auto built = OnnxEmbedder::create(model);
  ASSERT_TRUE(built) << built.error();
  auto provider = std::make_shared<CountingProvider>(std::make_shared<const OnnxEmbedder>(std::move(*built)));
  ScopedEmbedder scoped(provider);

  ProjectClient p;
  install_model_files(p.home());
  ASSERT_EQ(p.open(), "ok:null");
  p.write("garden.md", "# Garden\n\nTomatoes need sun, water every morning and a stake to climb.\n\n"
                       "# Shed\n\nThe shed holds the rakes, the spades and a wheelbarrow with a flat tyre.");
  p.write("notes/tax.txt", "The tax return is due at the end of April; keep every receipt in the blue folder.");
  p.write("empty.md", "   \n");
  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
  wait_idle(p.state());
  ASSERT_EQ(json::parse(status_of(p).substr(3))->find("status")->as_string(), "Idle") << status_of(p);

  // The scan comes first, then each file is started and indexed in turn.
  auto events = p.app().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].first, "semantic-scan-paths");
  std::vector<std::string> started = events_named(p.app(), "semantic-file-started");
  std::vector<std::string> indexed = events_named(p.app(), "semantic-file-indexed");
  EXPECT_EQ(started.size(), 3u);
  EXPECT_EQ(started, indexed);

  auto index = p.state().semantic_index->get();
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, "idle");
  EXPECT_TRUE(index->files.at("empty.md").chunks.empty());
  EXPECT_TRUE(semantic::persistence::validate_embeddings_header(p.root(), 384, index->total_chunks));
  EXPECT_TRUE(semantic::persistence::validate_chunks_header(p.root(), index->total_chunks));
  ASSERT_GE(index->total_chunks, 2u);

  // A chunk's own text finds it first.
  const auto& tax = index->files.at("notes/tax.txt").chunks.at(0);
  auto text = std::string(*p.state().chunk_texts->get()->get(tax.id));
  auto results = semantic::search(text, 3, model, p.state());
  ASSERT_TRUE(results) << results.error();
  ASSERT_FALSE(results->empty());
  EXPECT_EQ((*results)[0].chunk_id, tax.id);
  EXPECT_GE((*results)[0].score, 0.99f);

  // Nothing changed: nothing is embedded again and every id stays.
  int embedded = provider->texts();
  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");  // a fast load
  wait_idle(p.state());
  EXPECT_EQ(events_named(p.app(), "semantic-scan-paths").size(), 1u);
  testing_support::set_modification_time(p / "garden.md", std::chrono::system_clock::now() + std::chrono::hours(1));
  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");  // a full rebuild, all reused
  wait_idle(p.state());
  EXPECT_EQ(events_named(p.app(), "semantic-scan-paths").size(), 2u);
  wait_idle(p.state());
  EXPECT_EQ(provider->texts(), embedded);
  EXPECT_EQ(chunk_ids(*p.state().semantic_index->get()), chunk_ids(*index));

  // A vector store without entries: every chunk is embedded again, and the
  // store ends holding them all.
  ASSERT_TRUE(semantic::persistence::save_consolidated_embeddings(p.root(), semantic::EmbeddingStore(), 384));
  ASSERT_EQ(p.call("rebuild_semantic_index"), "ok:null");
  wait_idle(p.state());
  auto again = p.state().semantic_index->get();
  EXPECT_GT(provider->texts(), embedded);
  EXPECT_TRUE(semantic::persistence::validate_embeddings_header(p.root(), 384, again->total_chunks));
  EXPECT_EQ(again->total_chunks, index->total_chunks);
}

}  // namespace
