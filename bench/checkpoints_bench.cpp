// Checkpoints on a project of 5,000 Markdown files of 8 KB (40 MB).
//
// create_checkpoint (every text read, one checkpoint file of 40 MB and the
// index written and forced to disk, then the pruning pass) beside git
// storing the same tree: `git add -A && git commit -q` in a fresh
// repository, which also stores every text, and, for comparison, in a
// repository that already holds the tree when 500 files changed.
//
// restore_to_checkpoint and get_uncheckpointed_changes after 500 files
// changed since the checkpoint.
//
// Every figure is wall time on a warm cache; git runs as a child process,
// as a user would run it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "commands/checkpoints.h"
#include "state/app_state.h"
#include "version_bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench_support::ScratchDir;

constexpr int kFiles = 5000;
constexpr std::size_t kFileBytes = 8 * 1024;
constexpr int kChanged = 500;

std::string file_name(int i) { return "part" + std::to_string(i / 100) + "/note" + std::to_string(i) + ".md"; }

void write_project(const fs::path& root) {
  for (int i = 0; i < kFiles; ++i) {
    bench_support::write_file(root / file_name(i), bench_support::document_text(kFileBytes, static_cast<unsigned>(i)));
  }
}

// Edits the first `kChanged` files, a different edit for each `round`.
void change_files(const fs::path& root, std::size_t round) {
  for (int i = 0; i < kChanged; ++i) {
    bench_support::write_file(root / file_name(i),
                              bench_support::edited(bench_support::document_text(kFileBytes, static_cast<unsigned>(i)),
                                                    round));
  }
}

void set_git_identity() {
  ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
  ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);
}

// An open project of the 5,000 files.
struct Project {
  explicit Project(const std::string& name) : dir(name), root(dir.path() / "project") {
    write_project(root);
    state.config.lock()->root_path = root.string();
  }
  ScratchDir dir;
  fs::path root;
  state::AppState state;
};

void BM_create_checkpoint_5000_files(benchmark::State& bench) {
  Project project("checkpoint-create-bench");
  for (auto _ : bench) {
    auto made = project.state.create_checkpoint(state::CheckpointTrigger::Manual, std::nullopt);
    if (!made) bench.SkipWithError(made.error().c_str());
    bench.PauseTiming();
    fs::remove_all(project.root / ".tuvek.nosync/checkpoints");
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_create_checkpoint_5000_files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_git_add_commit_5000_files_fresh(benchmark::State& bench) {
  ScratchDir dir("checkpoint-git-bench");
  const fs::path repo = dir.path() / "repo";
  write_project(repo);
  set_git_identity();
  int n = 0;
  for (auto _ : bench) {
    // A new repository each time, beside the tree, so git stores every text.
    bench.PauseTiming();
    const std::string git = "git -c gc.auto=0 --git-dir=../git" + std::to_string(n++) + " --work-tree=.";
    bench_support::run_shell(repo, git + " init -q -b main");
    bench.ResumeTiming();
    bench_support::run_shell(repo, git + " add -A && " + git + " commit -q -m checkpoint");
  }
}
BENCHMARK(BM_git_add_commit_5000_files_fresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_git_add_commit_500_of_5000_changed(benchmark::State& bench) {
  ScratchDir dir("checkpoint-git-changed-bench");
  const fs::path repo = dir.path() / "repo";
  write_project(repo);
  set_git_identity();
  bench_support::run_shell(repo, "git init -q -b main . && git -c gc.auto=0 add -A && git -c gc.auto=0 commit -q -m start");
  std::size_t round = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    change_files(repo, round++);
    bench.ResumeTiming();
    bench_support::run_shell(repo, "git -c gc.auto=0 add -A && git -c gc.auto=0 commit -q -m checkpoint");
  }
}
BENCHMARK(BM_git_add_commit_500_of_5000_changed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_restore_to_checkpoint_500_changed(benchmark::State& bench) {
  Project project("checkpoint-restore-bench");
  auto made = project.state.create_checkpoint(state::CheckpointTrigger::Manual, std::nullopt);
  if (!made) bench.SkipWithError(made.error().c_str());
  change_files(project.root, 1);
  for (auto _ : bench) {
    auto proposal = commands::restore_to_checkpoint(project.state, made->id);
    if (!proposal || proposal->changes.size() != kChanged) bench.SkipWithError("unexpected restore");
    bench.PauseTiming();
    fs::remove(project.root / ".tuvek_proposals.json");
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_restore_to_checkpoint_500_changed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_get_uncheckpointed_changes_500_changed(benchmark::State& bench) {
  Project project("checkpoint-changes-bench");
  auto made = project.state.create_checkpoint(state::CheckpointTrigger::Manual, std::nullopt);
  if (!made) bench.SkipWithError(made.error().c_str());
  change_files(project.root, 1);
  for (auto _ : bench) {
    auto changes = commands::get_uncheckpointed_changes(project.state);
    if (!changes || !*changes || (*changes)->files_modified.size() != kChanged) {
      bench.SkipWithError("unexpected changes");
    }
  }
}
BENCHMARK(BM_get_uncheckpointed_changes_500_changed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
