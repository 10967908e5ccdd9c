// Saving and loading the two semantic stores of a large project: 100,000
// chunks with 384-float vectors and about 1 KB of text each (153.6 MB of
// vectors, ~100 MB of text). Loads are warm (the files are in the page
// cache after the first iteration). The resident memory that the loaded
// vectors take is reported as a counter, against their raw 153.6 MB.
//
// The store folder is generated once per run under $TMPDIR (removed at exit).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "semantic/persistence.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_chunks = 100'000;
constexpr std::size_t k_dim = 384;

struct Stores {
  fs::path root;
  semantic::EmbeddingStore vectors{k_dim};
  semantic::ChunkTextStore texts;

  Stores() {
    root = fs::temp_directory_path() / ("tuvek-semantic-store-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::mt19937 rng(101);
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    std::vector<float> vector(k_dim);
    char id[16];
    for (std::size_t i = 0; i < k_chunks; ++i) {
      std::snprintf(id, sizeof id, "%08zx", i * 2654435761u % 0xFFFFFFFFu);
      for (auto& c : vector) c = component(rng);
      vectors.insert(id, vector);
      std::string text;
      while (text.size() < 1000) text += "words of a chunk of text, number " + std::to_string(rng() % 100000) + ". ";
      texts.insert(id, std::move(text));
    }
  }
  ~Stores() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Stores& stores() {
  static Stores generated;
  return generated;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_save_embeddings(benchmark::State& state) {
  auto& s = stores();
  for (auto _ : state) {
    if (!semantic::persistence::save_consolidated_embeddings(s.root, s.vectors, k_dim)) state.SkipWithError("save");
  }
}

void BM_save_chunks(benchmark::State& state) {
  auto& s = stores();
  for (auto _ : state) {
    if (!semantic::persistence::save_consolidated_chunks(s.root, s.texts)) state.SkipWithError("save");
  }
}

void BM_load_embeddings(benchmark::State& state) {
  auto& s = stores();
  (void)semantic::persistence::save_consolidated_embeddings(s.root, s.vectors, k_dim);
  double resident = 0;
  for (auto _ : state) {
    std::size_t before = resident_bytes();
    auto loaded = semantic::persistence::load_consolidated_embeddings(s.root);
    if (!loaded || !*loaded || (*loaded)->size() != k_chunks) state.SkipWithError("load");
    resident = static_cast<double>(resident_bytes() - before) / 1e6;
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["resident_MB"] = resident;
}

void BM_load_chunks(benchmark::State& state) {
  auto& s = stores();
  (void)semantic::persistence::save_consolidated_chunks(s.root, s.texts);
  for (auto _ : state) {
    auto loaded = semantic::persistence::load_consolidated_chunks(s.root);
    if (!loaded || !*loaded || (*loaded)->size() != k_chunks) state.SkipWithError("load");
    benchmark::DoNotOptimize(loaded);
  }
}

}  // namespace

BENCHMARK(BM_save_embeddings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_save_chunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_load_embeddings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_load_chunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
