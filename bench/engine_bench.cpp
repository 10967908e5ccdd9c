// Throughput of the embedder on the real model: sentences per second for a
// file of texts (one per line), at a given number of threads per run.
//
//   engine_bench --model=resources/models/all-MiniLM-L6-v2 --texts=FILE --threads=N
//
// bench/engine_compare.py runs it beside ONNX Runtime on the same texts and
// prints the comparison table; without --texts it measures the model alone
// on generated sentences.

#include "engine/kernels.h"
#include "engine/thread_pool.h"
#include "semantic/embedder.h"

#include <benchmark/benchmark.h>

#include "bench_flags.h"
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using bench_support::flag;

std::vector<std::string> generated_texts() {
  const char* words[] = {"index", "search", "meaning", "document", "vector", "query", "model", "chapter", "note", "draft"};
  std::vector<std::string> texts;
  for (int t = 0; t < 50; ++t) {
    std::string s;
    for (int w = 0; w < 20 + t % 7; ++w) s += std::string(words[(t * 7 + w * 3) % 10]) + " ";
    texts.push_back(s);
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model = flag(argc, argv, "model", "resources/models/all-MiniLM-L6-v2");
  std::string texts_file = flag(argc, argv, "texts", "");
  int threads = std::stoi(flag(argc, argv, "threads", "1"));
  benchmark::Initialize(&argc, argv);

  std::vector<std::string> texts;
  if (texts_file.empty()) {
    texts = generated_texts();
  } else {
    std::ifstream in(texts_file);
    for (std::string line; std::getline(in, line);) texts.push_back(line);
  }
  auto embedder = semantic::embedder::OnnxEmbedder::create(model, {threads == 0 ? engine::hardware_threads() : threads});
  if (!embedder) {
    std::cerr << embedder.error() << "\n";
    return 1;
  }
  std::vector<std::string_view> views(texts.begin(), texts.end());
  // Plans for each sequence length are made on first use; keep that out.
  if (auto warm = embedder->embed(views); !warm) {
    std::cerr << warm.error() << "\n";
    return 1;
  }
  benchmark::RegisterBenchmark("embed", [&](benchmark::State& state) {
    for (auto _ : state) {
      for (auto text : views) benchmark::DoNotOptimize(embedder->embed(std::span<const std::string_view>(&text, 1)));
    }
    state.counters["sentences_per_second"] =
        benchmark::Counter(static_cast<double>(views.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(engine::kernels::isa_name()) + ", " + std::to_string(threads) + " threads");
  })->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
