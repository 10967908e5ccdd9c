// Accepting a large proposal: 150 notes of 300 KB edited and 20 created,
// with the snapshots on (the defaults): the application, then the "before"
// versions, the read records, the decision and the activity entry. The
// project and its proposals file are made anew outside the timing for each
// run; the first accept of a fresh store, as a user meets it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "commands/accept_proposal.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "version_bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench_support::ScratchDir;

constexpr int kEdited = 150;
constexpr int kCreated = 20;
constexpr std::size_t kNoteBytes = 300 * 1024;

std::string json_text(const std::string& text) { return json::to_compact(text); }

void generate(const fs::path& root) {
  fs::remove_all(root);
  std::string changes;
  for (int i = 0; i < kEdited + kCreated; ++i) {
    const std::string path = "chapters/note-" + std::to_string(i) + ".md";
    const std::string text = bench_support::document_text(kNoteBytes, static_cast<unsigned>(i));
    const bool create = i >= kEdited;
    if (!create) bench_support::write_file(root / path, text);
    if (!changes.empty()) changes += ", ";
    changes += "{\"file_path\": " + json_text(path) + ", \"operation\": \"" + (create ? "create" : "edit") +
               "\", \"description\": \"rewrite\", \"new_content\": " + json_text(bench_support::edited(text, 7)) + "}";
  }
  bench_support::write_file(root / ".tuvek_proposals.json",
                            "{\"proposals\": {\"p\": {\"id\": \"p\", \"description\": \"A large revision\", "
                            "\"timestamp\": \"2025-03-01T08:00:00Z\", \"status\": \"pending\", \"changes\": [" +
                                changes + "]}}}");
}

void BM_accept_150_edits_of_300kb_and_20_creates(benchmark::State& state) {
  ScratchDir dir("accept-bench");
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  const fs::path root = dir.path() / "project";
  for (auto _ : state) {
    state.PauseTiming();
    generate(root);
    state::AppState app;
    app.config.lock()->root_path = root.string();
    state.ResumeTiming();
    auto accepted = commands::accept_proposal(app, "p");
    if (!accepted) state.SkipWithError(accepted.error().c_str());
  }
}
BENCHMARK(BM_accept_150_edits_of_300kb_and_20_creates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
