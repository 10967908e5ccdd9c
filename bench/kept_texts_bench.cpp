// Opening a project that holds many kept unsaved texts: `set_root_path` on a
// project of N notes (about 2 KB each, in 20 folders), each with a kept text
// that differs from its file, as a window that was killed leaves them. Every
// kept text becomes a snapshot in its file's history and an event of the
// activity feed, which starts empty. N = 500, 2,000 and 5,000.
//
// The kept texts lie in the data folder's "unsaved/" itself, where every
// version of the program finds them, so the same bench measures an older
// build too. The counters give the snapshots the opening made (the events
// in the feed afterwards).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/version_bench_support.h"
#include "commands/files.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "versions/activity.h"
#include "versions/unsaved_texts.h"

namespace {

namespace fs = std::filesystem;
using bench_support::ScratchDir;

constexpr std::size_t kNoteBytes = 2'000;

std::string json_text(const std::string& text) { return json::to_compact(json::Value(text)); }

// N notes, each with the text a window kept for it and never saved.
void make_project(const fs::path& root, int count) {
  fs::remove_all(root);
  const fs::path kept = root / ".tuvek.nosync/unsaved";
  fs::create_directories(kept);
  for (int i = 0; i < count; ++i) {
    const std::string path = "topic " + std::to_string(i % 20) + "/note-" + std::to_string(i) + ".md";
    const std::string text = bench_support::document_text(kNoteBytes, static_cast<unsigned>(i));
    bench_support::write_file(root / path, text);
    bench_support::write_file(kept / versions::unsaved_texts::kept_file_name(path),
                              "{\"file_path\": " + json_text(path) +
                                  ", \"content\": " + json_text(bench_support::edited(text, 1)) + "}");
  }
}

void BM_open_with_kept_texts(benchmark::State& state) {
  ScratchDir dir("kept-texts-bench");
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  const fs::path root = dir.path() / "project";
  const int count = static_cast<int>(state.range(0));
  std::size_t events = 0;
  std::optional<state::AppState> app;
  for (auto _ : state) {
    state.PauseTiming();
    app.reset();
    make_project(root, count);
    app.emplace();
    state.ResumeTiming();
    if (auto opened = commands::set_root_path(*app, nullptr, root.string()); !opened) {
      state.SkipWithError(opened.error().c_str());
    }
    state.PauseTiming();
    events = versions::activity::load_activity_feed(root).events.size();
    state.ResumeTiming();
  }
  app.reset();
  state.counters["snapshots"] = static_cast<double>(events);
}
BENCHMARK(BM_open_with_kept_texts)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
