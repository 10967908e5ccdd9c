// The semantic index at the size of a large project.
//
//   semantic_query_bench [--model=DIR --corpus=DIR [--files=N] [--chunks-out=FILE]]
//
// - search: one query against 100,000 chunks of 384 components (10,000
//   files of 10 chunks), the query's embedding left out (a provider that
//   returns a fixed vector). Every chunk vector leans towards one common
//   direction (cosine 0.6 with it): a query unrelated to it keeps almost no
//   chunk (search), a query along it keeps all 100,000 for the sort
//   (search_all_kept);
// - related: the related files of one of those 10,000 files (every other
//   file is kept for the sort);
// - update_memory: resident memory across 500 incremental updates of one
//   edited note (its ~30 chunks replaced each time);
// - rebuild_unchanged: a full rebuild of 10,000 small Markdown files that
//   an earlier rebuild indexed and that did not change (nothing embedded);
// - with --model and --corpus, once: a full rebuild with the real model of
//   a project made of the first N Markdown files (default 100) found below
//   the corpus folder, in chunks per second on every hardware thread, and
//   the engine alone on the same chunk texts (one caller per hardware
//   thread, one engine thread each); both after a first, unmeasured
//   rebuild of the same files. --chunks-out writes those chunk texts
//   as JSON strings, one a line, for bench/engine_compare.py --chunks.

#include <benchmark/benchmark.h>

#include "bench_flags.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "engine/thread_pool.h"
#include "json/codec.h"
#include "semantic/embedder.h"
#include "semantic/jobs.h"
#include "semantic/query.h"
#include "semantic/worker.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_files = 10'000;
constexpr std::size_t k_chunks_per_file = 10;
constexpr std::size_t k_dim = 384;

using bench_support::flag;

// Always the same unit vector: the query costs nothing to embed.
class FixedProvider final : public semantic::embedder::EmbeddingProvider {
 public:
  explicit FixedProvider(std::vector<float> vector) : m_vector(std::move(vector)) {}
  util::Result<std::vector<std::vector<float>>> embed(std::span<const std::string_view> texts,
                                                      int /*threads*/) const override {
    return std::vector<std::vector<float>>(texts.size(), m_vector);
  }
  std::size_t dim() const override { return m_vector.size(); }
  const std::string& model_id() const override { return m_model_id; }

 private:
  std::vector<float> m_vector;
  std::string m_model_id = "all-MiniLM-L6-v2";
};

std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> component;
  std::vector<float> v(k_dim);
  float norm = 0;
  for (auto& c : v) {
    c = component(rng);
    norm += c * c;
  }
  for (auto& c : v) c /= std::sqrt(norm);
  return v;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempFolder {
 public:
  explicit TempFolder(const std::string& name)
      : m_path(fs::temp_directory_path() / ("tuvek-" + name + "-" + std::to_string(::getpid()))) {
    fs::create_directories(m_path);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// 100,000 chunks in memory, as a finished rebuild leaves them.
struct LoadedIndex {
  state::AppState state;
  std::shared_ptr<const semantic::embedder::EmbeddingProvider> unrelated;
  std::shared_ptr<const semantic::embedder::EmbeddingProvider> common;

  LoadedIndex() {
    std::mt19937 rng(30);
    const std::vector<float> direction = random_unit(rng);
    auto leaning = [&] {
      auto v = random_unit(rng);
      float norm = 0;
      for (std::size_t c = 0; c < k_dim; ++c) {
        v[c] = 0.6f * direction[c] + 0.8f * v[c];
        norm += v[c] * v[c];
      }
      for (auto& c : v) c /= std::sqrt(norm);
      return v;
    };
    auto index = std::make_shared<semantic::types::SemanticIndex>();
    auto vectors = std::make_shared<semantic::EmbeddingStore>(k_dim);
    auto texts = std::make_shared<semantic::ChunkTextStore>();
    vectors->reserve(k_files * k_chunks_per_file);
    char id[16];
    std::size_t n = 0;
    for (std::size_t f = 0; f < k_files; ++f) {
      auto& entry = index->files["notes/file" + std::to_string(f) + ".md"];
      entry.content_hash = std::string(64, '0');
      entry.file_type = "markdown";
      entry.indexed_at = "2026-01-01T00:00:00+00:00";
      for (std::size_t c = 0; c < k_chunks_per_file; ++c, ++n) {
        std::snprintf(id, sizeof id, "%08zx", n * 2654435761u % 0xFFFFFFFFu);
        entry.chunks.push_back({id, "Heading", c * 10, c * 10 + 9, 600});
        vectors->insert(id, leaning());
        texts->insert(id, "A paragraph of chunk " + std::to_string(n) + std::string(560, 'x'));
      }
    }
    index->total_chunks = n;
    state.semantic_index->set(index);
    state.embeddings->set(vectors);
    state.chunk_texts->set(texts);
    unrelated = std::make_shared<FixedProvider>(random_unit(rng));
    common = std::make_shared<FixedProvider>(direction);
  }
};

LoadedIndex& loaded() {
  static LoadedIndex index;
  return index;
}

void search(benchmark::State& bench, bool all_kept) {
  auto& index = loaded();
  semantic::embedder::ScopedEmbedder scoped(all_kept ? index.common : index.unrelated);
  for (auto _ : bench) {
    auto results = semantic::search("a query", 20, "unused", index.state);
    if (!results) bench.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
}
void BM_Search(benchmark::State& bench) { search(bench, false); }
void BM_SearchAllKept(benchmark::State& bench) { search(bench, true); }
BENCHMARK(BM_Search)->Name("search")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllKept)->Name("search_all_kept")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Related(benchmark::State& bench) {
  auto& index = loaded();
  for (auto _ : bench) {
    auto results = semantic::get_related("notes/file4321.md", 5, index.state);
    if (!results) bench.SkipWithError(results.error().c_str());
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_Related)->Name("related")->Unit(benchmark::kMillisecond)->UseRealTime();

void run_rebuild(state::AppState& state, const fs::path& root, const fs::path& model_dir) {
  semantic::start_rebuild(root, model_dir, semantic::SharedSemantic::of(state), {});
  state.semantic_worker->wait_idle();
}

void BM_RebuildUnchanged(benchmark::State& bench) {
  TempFolder project("semantic-rebuild-bench");
  for (std::size_t f = 0; f < k_files; ++f) {
    write_file(project.path() / ("folder" + std::to_string(f / 100)) / ("note" + std::to_string(f) + ".md"),
                     "# Note " + std::to_string(f) + "\n\nA short note about topic " + std::to_string(f) + ".\n");
  }
  std::mt19937 rng(34);
  semantic::embedder::ScopedEmbedder scoped(std::make_shared<FixedProvider>(random_unit(rng)));
  state::AppState state;
  run_rebuild(state, project.path(), "unused");  // the first one embeds
  for (auto _ : bench) run_rebuild(state, project.path(), "unused");
  auto index = state.semantic_index->get();
  bench.counters["files"] = index ? static_cast<double>(index->files.size()) : 0;
}
BENCHMARK(BM_RebuildUnchanged)->Name("rebuild_unchanged")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// One note of a project of 1,000 saved again and again: 500 incremental
// updates, each replacing its ~30 chunks (64 KB of text). The resident
// memory after 20 warm-up updates and after the 500 should stay level;
// every chunk of the note still has the text its snippet shows.
void BM_UpdateMemory(benchmark::State& bench) {
  TempFolder project("semantic-update-memory-bench");
  for (std::size_t f = 0; f < 1000; ++f) {
    write_file(project.path() / ("note" + std::to_string(f) + ".md"),
               "# Note " + std::to_string(f) + "\n\nA short note about topic " + std::to_string(f) + ".\n");
  }
  auto edited = [&](int version) {
    std::string text = "# Edited\n\n";
    for (int p = 0; text.size() < 64 * 1024; ++p)
      text += "Paragraph " + std::to_string(p) + " of version " + std::to_string(version) + ": " + std::string(180, 'w') +
              ".\n\n";
    write_file(project.path() / "edited.md", text);
  };
  std::mt19937 rng(35);
  semantic::embedder::ScopedEmbedder scoped(std::make_shared<FixedProvider>(random_unit(rng)));
  state::AppState state;
  edited(0);
  run_rebuild(state, project.path(), "unused");
  auto shared = semantic::SharedSemantic::of(state);
  int version = 0;
  auto update = [&] {
    edited(++version);
    semantic::start_incremental_update(project.path(), "unused", {"edited.md"}, shared, {});
    state.semantic_worker->wait_idle();
  };
  for (int i = 0; i < 20; ++i) update();
  const double start_mb = static_cast<double>(resident_bytes()) / 1e6;
  for (auto _ : bench) {
    for (int i = 0; i < 500; ++i) update();
  }
  const double end_mb = static_cast<double>(resident_bytes()) / 1e6;
  auto index = state.semantic_index->get();
  auto texts = state.chunk_texts->get();
  for (const auto& chunk : index->files.at("edited.md").chunks) {
    if (!texts->get(chunk.id)) bench.SkipWithError("a chunk of the edited note has no text");
  }
  bench.counters["rss_start_MB"] = start_mb;
  bench.counters["rss_end_MB"] = end_mb;
  bench.counters["growth_MB"] = end_mb - start_mb;
  bench.counters["chunks"] = static_cast<double>(index->files.at("edited.md").chunks.size());
}
BENCHMARK(BM_UpdateMemory)->Name("update_memory")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The real model: a full rebuild, then the engine alone on the same chunks.
int real_model(const fs::path& model, const fs::path& corpus, std::size_t max_files, const std::string& chunks_out) {
  std::vector<fs::path> sources;
  for (auto it = fs::recursive_directory_iterator(corpus, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && it->path().extension() == ".md") sources.push_back(it->path());
  }
  std::sort(sources.begin(), sources.end());
  if (sources.size() > max_files) sources.resize(max_files);
  TempFolder project("semantic-model-bench");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    write_file(project.path() / ("doc" + std::to_string(i) + ".md"), read_file(sources[i]));
  }
  auto provider = semantic::embedder::get_or_init_embedder(model);
  if (!provider) {
    std::cerr << provider.error() << "\n";
    return 1;
  }
  {
    // The engine plans each sequence length on first use: a first rebuild
    // makes them all, the measured one starts from nothing on disk again.
    state::AppState warm_up;
    run_rebuild(warm_up, project.path(), model);
    fs::remove_all(project.path() / ".tuvek.nosync");
  }
  state::AppState state;
  auto start = std::chrono::steady_clock::now();
  run_rebuild(state, project.path(), model);
  double rebuild_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto index = state.semantic_index->get();
  auto texts = state.chunk_texts->get();
  if (!index || !texts) {
    std::cerr << "the rebuild left no index\n";
    return 1;
  }
  std::vector<std::string> chunk_texts;
  for (const auto& [path, entry] : index->files)
    for (const auto& chunk : entry.chunks)
      if (auto text = texts->get(chunk.id)) chunk_texts.emplace_back(*text);

  const int threads = engine::hardware_threads();
  start = std::chrono::steady_clock::now();
  engine::parallel_for(static_cast<std::int64_t>(chunk_texts.size()), threads, [&](std::int64_t i) {
    std::string_view text = chunk_texts[i];
    (void)(*provider)->embed(std::span<const std::string_view>(&text, 1), 1);
  });
  double engine_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!chunks_out.empty()) {
    std::ofstream out(chunks_out);
    for (const auto& text : chunk_texts) out << json::to_compact(text) << "\n";
  }
  const double n = static_cast<double>(chunk_texts.size());
  std::cout << "real model, " << threads << " hardware threads: " << sources.size() << " files, " << n
            << " chunks\n  full rebuild: " << n / rebuild_s << " chunks/s (" << rebuild_s << " s)\n"
            << "  engine alone, " << threads << " callers x 1 thread: " << n / engine_s << " chunks/s\n"
            << "  rebuild / engine: " << engine_s / rebuild_s << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model = flag(argc, argv, "model", "");
  std::string corpus = flag(argc, argv, "corpus", "");
  std::size_t files = std::stoul(flag(argc, argv, "files", "100"));
  std::string chunks_out = flag(argc, argv, "chunks-out", "");
  if (!model.empty() && !corpus.empty()) return real_model(model, corpus, files, chunks_out);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
