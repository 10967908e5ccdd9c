// Pruning and statistics over a large version store: 2,000 histories of
// 100 versions each (one every 14 hours back over two months, so every rule
// has work), 100 tags, and 50,000 content files of about 1 KB that the
// versions share.
//
// prune_versions_manual runs on a freshly generated store each time (the
// generation is outside the timing) with the default settings; the
// statistics run on an unchanged one, warm.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "commands/versions.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "version_bench_support.h"
#include "versions/file_versions.h"
#include "versions/named_versions.h"
#include "versions/storage.h"

namespace {

namespace fs = std::filesystem;
namespace fv = versions::file_versions;
namespace vs = versions::storage;
using bench_support::ScratchDir;

constexpr int kHistories = 2000;
constexpr int kVersions = 100;
constexpr int kTextsPerHistory = 25;  // 2,000 × 25 = 50,000 content files
constexpr int kTags = 100;

// Writes the store directly (plain writes: it is only the fixture).
void generate(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(vs::content_dir(root));
  std::mt19937 rng(3);
  std::vector<std::string> tagged;
  const util::Instant now = util::now();
  for (int h = 0; h < kHistories; ++h) {
    const std::string path = "Part " + std::to_string(h % 40) + "/chapter-" + std::to_string(h) + ".md";
    std::vector<std::string> hashes;
    for (int t = 0; t < kTextsPerHistory; ++t) {
      std::string text = bench_support::document_text(1000, static_cast<unsigned>(h * kTextsPerHistory + t));
      hashes.push_back(vs::compute_content_hash(text));
      const fs::path file = vs::content_file_path(root, hashes.back());
      bench_support::write_file(file, text);
      // Texts stored a moment ago are spared by the orphan sweep: these
      // stand for a store written long before.
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    versions::types::FileVersionIndex index;
    for (int v = 0; v < kVersions; ++v) {
      versions::types::FileVersion version;
      version.version_id = fv::generate_version_id();
      version.file_path = path;
      version.source = versions::types::local_user();
      version.trigger = versions::types::VersionTrigger::AutoInterval;
      version.content_hash = hashes[static_cast<std::size_t>(v % kTextsPerHistory)];
      version.timestamp.instant = now - std::chrono::hours(14 * v) - std::chrono::minutes(rng() % 600);
      index.versions.push_back(std::move(version));
    }
    for (int v = 0; v + 1 < kVersions; ++v) index.versions[v].parent_version = index.versions[v + 1].version_id;
    if (h % (kHistories / kTags) == 0) tagged.push_back(index.versions[60].version_id);
    bench_support::write_file(vs::file_version_dir(root, path) / "index.json", json::to_pretty(index));
  }
  versions::types::NamedVersionsIndex tags;
  for (const auto& id : tagged) tags.named_versions.push_back({fv::generate_version_id(), "x.md", id, id, {}, {}, {}});
  bench_support::write_file(root / ".tuvek.nosync/named_versions.json", json::to_pretty(tags));
}

void BM_prune_versions_manual(benchmark::State& state) {
  ScratchDir dir("pruning-bench");
  const fs::path root = dir.path() / "project";
  state::AppState app;
  app.config.lock()->root_path = root.string();
  versions::types::VersionPruneResult last;
  for (auto _ : state) {
    state.PauseTiming();
    generate(root);
    ::sync();
    state.ResumeTiming();
    auto result = commands::prune_versions_manual(app);
    if (!result) state.SkipWithError(result.error().c_str());
    last = *result;
  }
  state.counters["versions_deleted"] = static_cast<double>(last.versions_deleted);
  state.counters["content_files_deleted"] = static_cast<double>(last.content_files_deleted);
}
BENCHMARK(BM_prune_versions_manual)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_get_version_stats(benchmark::State& state) {
  ScratchDir dir("stats-bench");
  const fs::path root = dir.path() / "project";
  generate(root);
  state::AppState app;
  app.config.lock()->root_path = root.string();
  versions::types::VersionStats stats;
  for (auto _ : state) {
    auto result = commands::get_version_stats(app);
    if (!result) state.SkipWithError(result.error().c_str());
    stats = *result;
  }
  state.counters["versions"] = static_cast<double>(stats.total_versions);
  state.counters["content_files"] = static_cast<double>(stats.unique_content_files);
}
BENCHMARK(BM_get_version_stats)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
