// The version store against git doing the same job.
//
// create_version: a 1 MB Markdown text saved as a new version into a
// history of 200 versions, beside `git add a.md && git commit -q` of the
// same change in a repository holding that history (git runs as a child
// process, as a user would run it). The file is written before each git
// step and outside the timing, since create_version is handed the text.
//
// log_version_created: one event into feeds of 1,000, 10,000 and 50,000
// events (read, insert, atomic rewrite of the whole file).
//
// Every figure is wall time on a warm cache, with each write forced to disk
// as the store does it.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "version_bench_support.h"
#include "versions/activity.h"
#include "versions/file_versions.h"

namespace {

namespace fs = std::filesystem;
using bench_support::ScratchDir;

constexpr std::size_t kTextBytes = 1 << 20;
constexpr std::size_t kHistory = 200;

const std::string& base_text() {
  static const std::string text = bench_support::document_text(kTextBytes, 11);
  return text;
}

void BM_create_version_1mb_into_200(benchmark::State& state) {
  ScratchDir dir("version-store-bench");
  const fs::path root = dir.path() / "project";
  fs::create_directories(root);
  for (std::size_t i = 0; i < kHistory; ++i) {
    auto made = versions::file_versions::create_version(root, "a.md", bench_support::edited(base_text(), i),
                                                        versions::types::local_user(),
                                                        versions::types::VersionTrigger::DirectEdit, std::nullopt,
                                                        std::nullopt);
    if (!made) state.SkipWithError(made.error().c_str());
  }
  std::size_t n = kHistory;
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = bench_support::edited(base_text(), n++);
    state.ResumeTiming();
    auto made = versions::file_versions::create_version(root, "a.md", text, versions::types::local_user(),
                                                        versions::types::VersionTrigger::DirectEdit, std::nullopt,
                                                        std::nullopt);
    if (!made) state.SkipWithError(made.error().c_str());
  }
}
BENCHMARK(BM_create_version_1mb_into_200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_git_add_commit_1mb_into_200(benchmark::State& state) {
  ScratchDir dir("git-commit-bench");
  const fs::path repo = dir.path() / "repo";
  std::vector<std::string> history;
  for (std::size_t i = 0; i < kHistory; ++i) history.push_back(bench_support::edited(base_text(), i));
  bench_support::make_git_history(repo, "a.md", history);
  std::size_t n = kHistory;
  for (auto _ : state) {
    state.PauseTiming();
    bench_support::write_file(repo / "a.md", bench_support::edited(base_text(), n++));
    state.ResumeTiming();
    bench_support::run_shell(repo, "git add a.md && git commit -q -m edit");
  }
}
BENCHMARK(BM_git_add_commit_1mb_into_200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_log_version_created(benchmark::State& state) {
  ScratchDir dir("activity-bench");
  const fs::path root = dir.path() / "project";
  fs::create_directories(root);
  versions::types::ActivityFeed feed;
  const auto events = static_cast<std::size_t>(state.range(0));
  feed.events.reserve(events);
  for (std::size_t i = 0; i < events; ++i) {
    feed.events.push_back({versions::file_versions::generate_version_id(), versions::types::ActivityType::VersionCreated,
                           util::UtcTime{util::now()}, "notes/chapter-" + std::to_string(i % 300) + ".md",
                           versions::file_versions::generate_version_id(), std::nullopt, versions::types::local_user(),
                           "Version saved"});
  }
  if (auto saved = versions::activity::save_activity_feed(root, feed); !saved) state.SkipWithError(saved.error().c_str());
  for (auto _ : state) {
    auto logged = versions::activity::log_version_created(root, "notes/a.md", "1a2b3c4", versions::types::local_user(),
                                                          "Version saved");
    if (!logged) state.SkipWithError(logged.error().c_str());
  }
}
BENCHMARK(BM_log_version_created)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
