// Link-parser throughput on one core: generated notes (about 2 KB each,
// concatenated to 8 MB), and lines built to make a regular-expression search
// restart at every bracket or backtick, one megabyte each.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/graph_notes.h"
#include "graph/parser.h"

namespace {

// The text is built on the first call and kept for the process. BM_Notes calls this before the
// loop in parse starts, so generating the notes is not timed.
const std::string& notes() {
  static const std::string text = [] {
    std::mt19937 rng(11);
    // Size is checked before each append, so the last note is whole and the text ends a little
    // past 8,000,000 bytes.
    std::string out;
    while (out.size() < 8'000'000) out += bench_notes::make_note(rng, 10'000, 2'000) + "\n";
    return out;
  }();
  return text;
}

// Appends whole copies, so the result may overshoot: "[[a" takes 333,334 copies for 1,000,002
// bytes. The piece must not be empty, or the loop would never end.
std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// Callers finish building the text before the loop here, so only parse_markdown is timed.
// DoNotOptimize keeps the compiler from dropping the unused result.
void parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(graph::parser::parse_markdown(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Notes(benchmark::State& state) { parse(state, notes()); }
BENCHMARK(BM_Notes)->Unit(benchmark::kMillisecond);

constexpr std::size_t k_line = 1'000'000;

void BM_Brackets(benchmark::State& state) { parse(state, repeat("[", k_line)); }
void BM_OpenLinks(benchmark::State& state) { parse(state, repeat("[a](", k_line)); }
// The one closing parenthesis comes after all 250,000 openings, so a search for it from an early
// opening runs nearly the whole line.
void BM_OpenLinksClosedAtTheEnd(benchmark::State& state) { parse(state, repeat("[a](", k_line) + " )"); }
void BM_OpenImagesWithTitle(benchmark::State& state) { parse(state, repeat("![a](b \"", k_line) + " )"); }
void BM_OpenWikiLinks(benchmark::State& state) { parse(state, repeat("[[a", k_line)); }
void BM_GrowingBacktickRuns(benchmark::State& state) {
  std::string text;
  // Each run is one backtick longer than the last, so no run has a partner of equal length to
  // close a code span. With the "x" after each, 1,413 runs pass one megabyte.
  for (std::size_t n = 1; text.size() < k_line; ++n) text += std::string(n, '`') + "x";
  parse(state, text);
}
void BM_OpenTagLists(benchmark::State& state) { parse(state, repeat("tags: [a\n", k_line)); }
// Every inner "#" is followed by more text, so only the final "##" can be a closing sequence.
void BM_LongHeading(benchmark::State& state) { parse(state, "# " + repeat("a # ", k_line) + "b ##"); }
BENCHMARK(BM_Brackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLinksClosedAtTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenImagesWithTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWikiLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowingBacktickRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTagLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongHeading)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
