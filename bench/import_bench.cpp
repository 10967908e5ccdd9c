// Importing external files and scanning for nested projects, each beside
// the system tool that does the same work.
//
// - Import: a folder of 2,000 files of 100 KB (200 MB) into a project
//   folder on the same disk, beside `cp -r` of the same folder. The copy is
//   removed (not timed) after each run. Warm: the source is in the cache.
// - Nested scan: a folder of 50,000 folders without a marker plus a
//   node_modules of 100,000 entries, beside `find` with the same depth
//   limit and the same names pruned (the scan lists folders down to depth
//   10, so find reads entries down to depth 11).
//
// The data lives under $TMPDIR and is removed at the end.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/run_program.h"
#include "commands/import.h"
#include "commands/project_checks.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_import_files = 2'000;
constexpr std::size_t k_import_file_bytes = 100 * 1024;

fs::path base() {
  static const fs::path path = fs::temp_directory_path() / ("tuvek-import-bench-" + std::to_string(::getpid()));
  return path;
}

const fs::path& import_source() {
  static const fs::path source = [] {
    fs::path folder = base() / "outside/Assets";
    std::string bytes(k_import_file_bytes, 'x');
    for (int i = 0; i < k_import_files; ++i) {
      fs::path file = folder / ("part-" + std::to_string(i % 20)) / ("file-" + std::to_string(i) + ".bin");
      fs::create_directories(file.parent_path());
      bytes[i % bytes.size()] = static_cast<char>('a' + i % 26);
      std::ofstream(file, std::ios::binary) << bytes;
    }
    fs::create_directories(base() / "project/inbox");
    return folder;
  }();
  return source;
}

state::AppState& opened_state() {
  static state::AppState* state = [] {
    auto* s = new state::AppState();
    s->config.lock()->root_path = (base() / "project").string();
    return s;
  }();
  return *state;
}

void BM_import_folder(benchmark::State& state) {
  const fs::path& source = import_source();
  for (auto _ : state) {
    auto imported = commands::import_external_files(opened_state(), {source.string()}, "inbox");
    state.PauseTiming();
    if (!imported || imported->copied.size() != k_import_files) state.SkipWithError("import failed");
    fs::remove_all(base() / "project/inbox/Assets");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * k_import_files * k_import_file_bytes);
}
BENCHMARK(BM_import_folder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_cp_r_folder(benchmark::State& state) {
  const fs::path& source = import_source();
  for (auto _ : state) {
    if (!bench_support::run_program({"cp", "-r", source.string(), (base() / "project/inbox/Assets").string()})) {
      state.SkipWithError("cp failed");
    }
    state.PauseTiming();
    fs::remove_all(base() / "project/inbox/Assets");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * k_import_files * k_import_file_bytes);
}
BENCHMARK(BM_cp_r_folder)->Unit(benchmark::kMillisecond)->UseRealTime();

const fs::path& scan_folder() {
  static const fs::path folder = [] {
    fs::path top = base() / "scan";
    // 20 x 50 x 50 folders (50,000 leaves, 51,020 in all), two files in
    // each leaf.
    for (int a = 0; a < 20; ++a) {
      for (int b = 0; b < 50; ++b) {
        for (int c = 0; c < 50; ++c) {
          fs::path leaf = top / ("area-" + std::to_string(a)) / ("topic-" + std::to_string(b)) /
                          ("item-" + std::to_string(c));
          fs::create_directories(leaf);
          std::ofstream(leaf / "notes.md") << "n";
          std::ofstream(leaf / "data.json") << "{}";
        }
      }
    }
    fs::path modules = top / "app/node_modules";
    for (int i = 0; i < 100'000; ++i) {
      if (i % 10 == 0) {
        fs::create_directories(modules / ("pkg-" + std::to_string(i)));
      } else {
        fs::create_directories(modules);
        std::ofstream(modules / ("file-" + std::to_string(i) + ".js"));
      }
    }
    return top;
  }();
  return folder;
}

void BM_nested_scan(benchmark::State& state) {
  const fs::path& folder = scan_folder();
  for (auto _ : state) {
    auto result = commands::scan_for_nested_projects(folder.string());
    if (!result || !result->found_projects.empty()) state.SkipWithError("scan failed");
  }
}
BENCHMARK(BM_nested_scan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_find_same_walk(benchmark::State& state) {
  const fs::path& folder = scan_folder();
  std::vector<std::string> argv = {"find", folder.string(), "-mindepth", "1", "-maxdepth", "11", "-type", "d",
                                   "(", "-name", ".*", "-o", "-name", "dist", "-o", "-name", "venv",
                                   "-o", "-name", "build", "-o", "-name", "target", "-o", "-name", "__pycache__",
                                   "-o", "-name", "node_modules", ")", "-prune", "-o", "-type", "d", "-print"};
  for (auto _ : state) {
    if (!bench_support::run_program(argv)) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_find_same_walk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(base(), ignored);
  return 0;
}
