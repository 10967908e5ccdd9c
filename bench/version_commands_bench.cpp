// The version commands on large histories and projects.
//
// get_file_versions: a history of 10,000 versions read and turned into the
// JSON reply, beside `git log --format=%H%x00%aI%x00%s -- a.md` over 10,000
// commits made with git fast-import (git runs as a child process, its output
// to a file).
//
// get_files_needing_versioning: a project of 2,000 Markdown files of 25 KB
// in 40 folders, 500 of them with histories of 200 versions (half of those
// changed since their newest version), warm.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commands/versions.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "version_bench_support.h"
#include "versions/file_versions.h"
#include "versions/storage.h"

namespace {

namespace fs = std::filesystem;
namespace fv = versions::file_versions;
using bench_support::ScratchDir;

// A history of `count` versions of `path`, newest first, written as the
// store writes it; the newest names `newest_hash`.
versions::types::FileVersionIndex history(const std::string& path, std::size_t count, const std::string& newest_hash) {
  versions::types::FileVersionIndex index;
  index.versions.reserve(count);
  util::Instant when = util::now();
  for (std::size_t i = 0; i < count; ++i) {
    versions::types::FileVersion v;
    v.version_id = fv::generate_version_id();
    v.file_path = path;
    v.source = versions::types::local_user();
    v.trigger = i % 3 ? versions::types::VersionTrigger::AutoInterval : versions::types::VersionTrigger::DirectEdit;
    v.content_hash = i == 0 ? newest_hash : versions::storage::compute_content_hash(path + std::to_string(i));
    v.timestamp.instant = when - std::chrono::minutes(5 * i);
    if (i % 10 == 0) v.description = "Saved before switching files";
    index.versions.push_back(std::move(v));
  }
  for (std::size_t i = 0; i + 1 < count; ++i) index.versions[i].parent_version = index.versions[i + 1].version_id;
  return index;
}

void BM_get_file_versions_10000(benchmark::State& state) {
  ScratchDir dir("file-versions-bench");
  const fs::path root = dir.path() / "project";
  fs::create_directories(root);
  if (auto saved = fv::save_file_version_index(root, "a.md", history("a.md", 10000, "x")); !saved) {
    state.SkipWithError(saved.error().c_str());
  }
  state::AppState app;
  app.config.lock()->root_path = root.string();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto versions = commands::get_file_versions(app, "a.md", std::nullopt);
    std::string reply = json::to_compact(*versions);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_get_file_versions_10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_git_log_10000(benchmark::State& state) {
  ScratchDir dir("git-log-bench");
  const fs::path repo = dir.path() / "repo";
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) texts.push_back("# Notes\n\nVersion " + std::to_string(i) + "\n");
  bench_support::make_git_history(repo, "a.md", texts);
  const std::string output = (dir.path() / "log.txt").string();
  for (auto _ : state) {
    bench_support::run_shell(repo, "git log --format=%H%x00%aI%x00%s -- a.md", "", output);
  }
  state.counters["reply_bytes"] = static_cast<double>(fs::file_size(output));
}
BENCHMARK(BM_git_log_10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_get_files_needing_versioning(benchmark::State& state) {
  ScratchDir dir("needing-versioning-bench");
  const fs::path root = dir.path() / "project";
  int with_history = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string path = "Part " + std::to_string(i % 40) + "/chapter-" + std::to_string(i) + ".md";
    std::string text = bench_support::document_text(25 * 1024, static_cast<unsigned>(i));
    bench_support::write_file(root / path, text);
    if (i % 4 == 0) {
      // Every other file with history was changed after its newest version.
      std::string newest = versions::storage::compute_content_hash(with_history++ % 2 ? text : text + "old");
      if (auto saved = fv::save_file_version_index(root, path, history(path, 200, newest)); !saved) {
        state.SkipWithError(saved.error().c_str());
      }
    }
  }
  state::AppState app;
  app.config.lock()->root_path = root.string();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto paths = commands::get_files_needing_versioning(app);
    if (!paths) state.SkipWithError(paths.error().c_str());
    listed = paths->size();
  }
  state.counters["paths"] = static_cast<double>(listed);
}
BENCHMARK(BM_get_files_needing_versioning)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
