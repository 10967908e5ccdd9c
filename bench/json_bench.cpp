// Parses and writes a generated ~10 MB JSON document with the project's JSON
// layer and with nlohmann-json, in the same run, for comparison.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "json/value.h"

namespace {

// A document shaped like the project's data files: records with strings,
// integers, floats, nested lists and objects.
const std::string& document() {
  // Built once, on the first call. Each benchmark calls document() before its loop, so generation
  // stays out of the timings and both libraries get the same text.
  static const std::string text = [] {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> real(0, 1000);
    std::string out = "{\"files\": [";
    // The size is tested between records, so the last one is always completed and the text ends
    // slightly past 10,000,000 bytes.
    for (int i = 0; out.size() < 10'000'000; ++i) {
      if (i > 0) out += ",";
      out += "{\"path\": \"notes/chapter-" + std::to_string(i) + "/draft \\u00e9t\\u00e9.md\", ";
      out += "\"hash\": \"" + std::string(64, 'a' + i % 26) + "\", ";
      // rng() yields up to 4,294,967,295, so many sizes do not fit a signed 32-bit integer.
      out += "\"size\": " + std::to_string(rng()) + ", \"score\": " + std::to_string(real(rng)) + ", ";
      out += "\"tags\": [\"draft\", \"review\", \"2026\"], \"links\": [";
      for (int j = 0; j < 4; ++j) {
        if (j > 0) out += ",";
        out += "{\"target\": \"chapter-" + std::to_string(j) + "\", \"line\": " + std::to_string(j * 7) +
               ", \"type\": \"wiki_link\", \"resolved\": true}";
      }
      out += "]}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_parse_tuvek(benchmark::State& state) {
  const auto& text = document();
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_parse_nlohmann(benchmark::State& state) {
  const auto& text = document();
  for (auto _ : state) {
    // ordered_json keeps object keys in insertion order, where the default nlohmann type sorts
    // them.
    auto value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_write_tuvek(benchmark::State& state) {
  // Parsed once ahead of the loop, so only the writing is timed.
  auto value = json::parse(document()).value();
  for (auto _ : state) {
    auto text = json::to_compact_text(value);
    benchmark::DoNotOptimize(text);
  }
  // The rate counts the source text, not the output, which is shorter once the spaces after colons
  // and commas are gone. BM_write_nlohmann uses the same size, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_write_nlohmann(benchmark::State& state) {
  auto value = nlohmann::ordered_json::parse(document());
  for (auto _ : state) {
    // Without an indent argument dump() writes the compact form, the counterpart of
    // to_compact_text.
    auto text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

}  // namespace

BENCHMARK(BM_parse_tuvek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_tuvek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
