// Deleting and renaming project items.
//
// - Deleting a folder of 10,000 files to the Trash with delete_item, beside
//   `gio trash` (the desktop's own command-line tool) on the same folder.
//   Both only move the folder into the Trash of the same file system, so
//   the folder is made afresh (not timed) before each run, and the Trash
//   emptied after it.
// - A folder rename whose image-cache index holds 20,000 entries, 5,000 of
//   them under the renamed folder: the whole command, the re-keying and
//   the atomic rewrite of the index (fsync included) with it.
//
// HOME and XDG_DATA_HOME point into the bench's own folder under $TMPDIR
// before GLib first reads them, so the Trash lies on the same file system
// as the project. Figures are warm: the first iteration fills the caches.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/run_program.h"
#include "commands/items.h"
#include "json/value.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_folder_files = 10'000;
constexpr int k_cache_entries = 20'000;
constexpr int k_cache_entries_moved = 5'000;

fs::path base() {
  static const fs::path path = fs::temp_directory_path() / ("tuvek-items-bench-" + std::to_string(::getpid()));
  return path;
}
fs::path project_folder() { return base() / "project"; }
fs::path trash() { return base() / "home/.local/share/Trash"; }

void make_folder(const fs::path& folder) {
  fs::create_directories(folder / "sub");
  for (int i = 0; i < k_folder_files; ++i) {
    std::ofstream(folder / (i % 10 ? "" : "sub") / ("note-" + std::to_string(i) + ".md")) << "# Note " << i << "\n";
  }
}

state::AppState& opened_state() {
  static state::AppState* state = [] {
    auto* s = new state::AppState();
    s->config.lock()->root_path = project_folder().string();
    return s;
  }();
  return *state;
}

void BM_delete_item_folder(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    make_folder(project_folder() / "docs");
    state.ResumeTiming();
    auto deleted = commands::delete_item(opened_state(), "docs");
    state.PauseTiming();
    if (!deleted) state.SkipWithError(deleted.error().c_str());
    fs::remove_all(trash());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_delete_item_folder)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_gio_trash_folder(benchmark::State& state) {
  std::string folder = (project_folder() / "docs").string();
  for (auto _ : state) {
    state.PauseTiming();
    make_folder(folder);
    state.ResumeTiming();
    if (!bench_support::run_program({"gio", "trash", folder})) state.SkipWithError("gio trash failed");
    state.PauseTiming();
    fs::remove_all(trash());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_gio_trash_folder)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void make_image_cache() {
  fs::create_directories(project_folder() / "media");
  fs::create_directories(project_folder() / ".tuvek.nosync/image_cache");
  json::Object entries;
  for (int i = 0; i < k_cache_entries; ++i) {
    std::string folder = i < k_cache_entries_moved ? "media" : "pictures-" + std::to_string(i % 50);
    json::Object value{{"width", json::Value(640 + i % 7)}, {"height", json::Value(480)},
                       {"hash", json::Value("h" + std::to_string(i * 7919))}};
    entries.emplace_back(folder + "/image-" + std::to_string(i) + ".png", json::Value(std::move(value)));
  }
  std::ofstream(project_folder() / ".tuvek.nosync/image_cache/index.json")
      << json::to_pretty_text(json::Value(json::Object{{"entries", json::Value(std::move(entries))}}));
}

void BM_rename_folder_rekeying_image_cache(benchmark::State& state) {
  static const bool made = (make_image_cache(), true);
  (void)made;
  for (auto _ : state) {
    // Back and forth: each rename moves the 5,000 entries.
    bool forward = fs::exists(project_folder() / "media");
    auto renamed = forward ? commands::rename_item(opened_state(), "media", "assets")
                           : commands::rename_item(opened_state(), "assets", "media");
    if (!renamed) state.SkipWithError(renamed.error().c_str());
  }
}
BENCHMARK(BM_rename_folder_rekeying_image_cache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  fs::create_directories(project_folder());
  fs::create_directories(base() / "home/.local/share");
  // Before GLib reads them: it keeps the first values for the process.
  setenv("HOME", (base() / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (base() / "home/.local/share").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(base(), ignored);
  return 0;
}
