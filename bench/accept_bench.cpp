// Accepting a large proposal: 150 notes of 300 KB edited and 20 created,
// with the snapshots on (the defaults): the application, then the "before"
// versions, the read records, the decision and the activity entry. The
// project and its proposals file are made anew outside the timing for each
// run; the first accept of a fresh store, as a user meets it.
//
// And a proposal that deletes a 1 GiB file of zero bytes: its "before"
// version holds the whole gigabyte, and the figure that matters is the
// peak resident size the accept adds to the process ("peak_MiB").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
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

// A "Name:   123 kB" line of /proc/self/status, in MiB.
double status_mib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1)) / 1024.0;
  }
  return 0;
}

void BM_accept_deleting_a_1_gib_file(benchmark::State& state) {
  ScratchDir dir("accept-bench-large");
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  const fs::path root = dir.path() / "project";
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::remove_all(home / ".local/share/Trash");
    fs::create_directories(root);
    // Sparse: the zero bytes cost no disk until the version store holds them.
    std::ofstream(root / "huge.md").close();
    fs::resize_file(root / "huge.md", std::uintmax_t{1} << 30);
    bench_support::write_file(root / ".tuvek_proposals.json",
                              "{\"proposals\": {\"p\": {\"id\": \"p\", \"description\": \"Drop it\", "
                              "\"timestamp\": \"2025-03-01T08:00:00Z\", \"status\": \"pending\", \"changes\": ["
                              "{\"file_path\": \"huge.md\", \"operation\": \"delete\", \"description\": \"drop\"}]}}}");
    state::AppState app;
    app.config.lock()->root_path = root.string();
    // The peak is measured from here: what the accept adds.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double start = status_mib("VmRSS");
    state.ResumeTiming();
    auto accepted = commands::accept_proposal(app, "p");
    state.PauseTiming();
    if (!accepted) state.SkipWithError(accepted.error().c_str());
    peak = std::max(peak, status_mib("VmHWM") - start);
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_accept_deleting_a_1_gib_file)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
