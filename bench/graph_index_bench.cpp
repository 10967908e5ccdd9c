// The link graph over a generated project of 10,000 notes of about 2 KB
// (every link kind, a tenth of the wiki links unresolved, tags, headings)
// plus 200 PDFs and 20 images (fixed seed):
// - the full rebuild in process, against `xargs -0 cat` over the same files;
// - one Markdown save's re-index (update_file_entry with the derived data),
//   the first one after a rebuild apart, the graph file's save timed apart;
// - a rename of a note with 1,000 backlinks, and the rename scan for it;
// - `write_file` of a changed 2 KB note in that project and in an empty one;
// - the whole graph as `get_graph_index` answers it (what the page read after
//   every Markdown save before it asked for change sets);
// - a Markdown save and the change set the page then asks for: the same
//   bytes again, a line of prose added, a link added; with what the change
//   set carries.
// All warm: the first iteration fills the system's caches.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/graph_notes.h"
#include "commands/files.h"
#include "commands/graph.h"
#include "graph/index.h"
#include "graph/persistence.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_notes = 10'000;

class Project {
 public:
  explicit Project(const std::string& name, int notes) {
    m_root = fs::temp_directory_path() / ("tuvek-graph-bench-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(m_root / "images");
    fs::create_directories(m_root / "docs");
    std::mt19937 rng(3);
    std::ofstream list(m_root.string() + ".list", std::ios::binary);
    auto add = [&](const std::string& relative, const std::string& content) {
      fs::create_directories((m_root / relative).parent_path());
      std::ofstream(m_root / relative, std::ios::binary) << content;
      list << (m_root / relative).string() << '\0';
    };
    // The first thousand notes also link to one hub note, for the rename
    // benchmarks.
    for (int i = 0; i < notes; ++i) {
      add(bench_notes::note_path(i),
          bench_notes::make_note(rng, notes, 2'000) + (i < 1'000 ? "\nBack to [[hub]].\n" : ""));
    }
    if (notes > 0) add("hub.md", "# Hub\n");
    if (notes > 0) {
      for (int i = 0; i < 200; ++i) add("docs/report-" + std::to_string(i) + ".pdf", "%PDF-1.4\n");
      for (int i = 0; i < 20; ++i) add("images/fig-" + std::to_string(i) + ".png", "\x89PNG");
    }
  }
  ~Project() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
    fs::remove(m_root.string() + ".list", ignored);
  }
  const fs::path& root() const { return m_root; }
  std::string list() const { return m_root.string() + ".list"; }

 private:
  fs::path m_root;
};

Project& large() {
  static Project project("large", k_notes);
  return project;
}

Project& empty() {
  static Project project("empty", 0);
  return project;
}

// The project is made before the clock starts, and the previous index is
// freed untimed (a rebuild's swap frees the old index after it has let go
// of the lock and reported completion). CPU time is the whole process's
// (every worker thread); the free is timed apart below.
void BM_FullRebuild(benchmark::State& state) {
  const fs::path& root = large().root();
  graph::types::GraphIndex index;
  for (auto _ : state) {
    index = graph::index::build_full_index(root);
    state.PauseTiming();
    index = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FreeFullIndex(benchmark::State& state) {
  const fs::path& root = large().root();
  for (auto _ : state) {
    state.PauseTiming();
    auto index = graph::index::build_full_index(root);
    state.ResumeTiming();
    index = {};
  }
}
BENCHMARK(BM_FreeFullIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CatEveryFile(benchmark::State& state) {
  std::string command = "xargs -0 cat < '" + large().list() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
}
BENCHMARK(BM_CatEveryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Alternates two texts of one note so every call re-indexes.
std::string changed_note(std::int64_t round) {
  std::mt19937 rng(static_cast<unsigned>(round % 2));
  return bench_notes::make_note(rng, k_notes, 2'000);
}

void BM_ReindexOneSave(benchmark::State& state) {
  auto index = graph::index::build_full_index(large().root());
  const std::string note = bench_notes::note_path(42);
  std::int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(large().root() / note, std::ios::binary) << changed_note(round++);
    state.ResumeTiming();
    graph::index::update_file_entry(index, large().root(), note);
  }
}
BENCHMARK(BM_ReindexOneSave)->Unit(benchmark::kMillisecond);

// The first save after a rebuild also learns what each link's resolution
// depends on, which later saves reuse.
void BM_ReindexFirstSaveAfterRebuild(benchmark::State& state) {
  const std::string note = bench_notes::note_path(42);
  std::int64_t round = 0;
  graph::types::GraphIndex index;  // the previous one is freed untimed
  for (auto _ : state) {
    state.PauseTiming();
    index = graph::index::build_full_index(large().root());
    std::ofstream(large().root() / note, std::ios::binary) << changed_note(round++);
    state.ResumeTiming();
    graph::index::update_file_entry(index, large().root(), note);
  }
}
BENCHMARK(BM_ReindexFirstSaveAfterRebuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// A rename of the note with 1,000 backlinks, back and forth: every link that
// found it is resolved again.
void BM_MoveHubEntry(benchmark::State& state) {
  auto index = graph::index::build_full_index(large().root());
  std::string from = "hub.md";
  std::string to = "hub-moved.md";
  for (auto _ : state) {
    state.PauseTiming();
    fs::rename(large().root() / from, large().root() / to);
    state.ResumeTiming();
    graph::index::move_file_entries(index, large().root(), from, to, false);
    std::swap(from, to);
  }
  if (from != "hub.md") fs::rename(large().root() / from, large().root() / "hub.md");
}
BENCHMARK(BM_MoveHubEntry)->Unit(benchmark::kMillisecond);

void BM_RefreshDerivedData(benchmark::State& state) {
  auto index = graph::index::build_full_index(large().root());
  for (auto _ : state) graph::index::refresh_derived_data(index, large().root());
}
BENCHMARK(BM_RefreshDerivedData)->Unit(benchmark::kMillisecond);

void BM_SaveGraphFile(benchmark::State& state) {
  auto index = graph::index::build_full_index(large().root());
  for (auto _ : state) benchmark::DoNotOptimize(graph::persistence::save_graph_index(large().root(), index));
  state.counters["bytes"] = static_cast<double>(fs::file_size(graph::persistence::graph_index_path(large().root())));
}
BENCHMARK(BM_SaveGraphFile)->Unit(benchmark::kMillisecond);

// The copy that the graph file's writer takes under the graph lock.
void BM_CopyIndexForSave(benchmark::State& state) {
  auto index = graph::index::build_full_index(large().root());
  graph::types::GraphIndex copy;
  for (auto _ : state) {
    copy = graph::index::copy_index(index);
    state.PauseTiming();
    copy = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyIndexForSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scan for a note with 1,000 backlinks (its derived-data refresh
// included), and the apply over those 1,000 files, each write forced to disk.
void BM_ScanRenameHub(benchmark::State& state) {
  state::AppState app_state;
  if (!app_state.set_root_path(large().root().string())) return state.SkipWithError("cannot open the project");
  app_state.graph_index->set(graph::index::build_full_index(large().root()));
  std::size_t planned = 0;
  for (auto _ : state) planned = commands::scan_rename_link_updates(app_state, "hub.md", "hub-2.md").value().size();
  state.counters["replacements"] = static_cast<double>(planned);
}
BENCHMARK(BM_ScanRenameHub)->Unit(benchmark::kMillisecond);

void BM_ApplyRenameHub(benchmark::State& state) {
  state::AppState app_state;
  if (!app_state.set_root_path(large().root().string())) return state.SkipWithError("cannot open the project");
  app_state.graph_index->set(graph::index::build_full_index(large().root()));
  auto planned = commands::scan_rename_link_updates(app_state, "hub.md", "hub-2.md").value();
  std::size_t rewritten = 0;
  for (auto _ : state) {
    rewritten = commands::apply_rename_link_updates(app_state, planned).value().size();
    state.PauseTiming();
    for (auto& r : planned) std::swap(r.old_link_text, r.new_link_text);  // back and forth
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(rewritten);
  app_state.graph_upkeep->flush();
}
BENCHMARK(BM_ApplyRenameHub)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole graph as the page receives it from `get_graph_index`: its JSON
// text, written under the lock.
void BM_FullGraphReply(benchmark::State& state) {
  state::AppState app_state;
  if (!app_state.set_root_path(large().root().string())) return state.SkipWithError("cannot open the project");
  app_state.graph_index->set(graph::index::build_full_index(large().root()));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = commands::get_graph_index(app_state).text.size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullGraphReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// The note saved by the change-set benchmarks, and what each save does to
// it: its text as generated, then alternately two variants.
enum class Edit { same_bytes, prose, link };

std::string edited_note(const std::string& base, Edit edit, std::int64_t round) {
  const bool odd = round % 2 != 0;
  switch (edit) {
    case Edit::same_bytes: return base;
    case Edit::prose: return base + (odd ? "\nA line of prose.\n" : "\nAnother line of prose.\n");
    case Edit::link: return base + (odd ? "\nSee [[note-5]].\n" : "\nSee [[note-6]].\n");
  }
  return base;
}

// `write_file`, then `get_graph_changes` since the generation of the
// previous answer, its reply as JSON text: the core's share of a save and of
// the follow-up that brings the page's copy up to date.
void save_and_changes(benchmark::State& state, Edit edit) {
  state::AppState app_state;
  if (!app_state.set_root_path(large().root().string())) return state.SkipWithError("cannot open the project");
  app_state.graph_index->set(graph::index::build_full_index(large().root()));
  const std::string note = bench_notes::note_path(42);
  std::mt19937 rng(9);
  const std::string base = bench_notes::make_note(rng, k_notes, 2'000);
  if (!commands::write_file(app_state, note, base)) return state.SkipWithError("write failed");
  std::string since = commands::get_graph_changes(app_state, std::nullopt).generation;
  const std::string updated_at = commands::get_graph_updated_at(app_state);
  graph::types::GraphChanges last;
  std::size_t bytes = 0;
  std::int64_t round = 0;
  for (auto _ : state) {
    if (!commands::write_file(app_state, note, edited_note(base, edit, round++))) state.SkipWithError("write failed");
    last = commands::get_graph_changes(app_state, since);
    bytes = json::to_compact(last).size();
    since = last.generation;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["files"] = static_cast<double>(last.files.size() + last.removed_files.size());
  state.counters["backlink_lists"] = static_cast<double>(last.backlinks.size() + last.removed_backlinks.size());
  state.counters["tag_lists"] = static_cast<double>(last.tags_index.size() + last.removed_tags.size());
  state.counters["broken_sources"] = static_cast<double>(last.broken_link_sources.size());
  state.counters["full_read"] = last.full_read_needed ? 1 : 0;
  state.counters["time_stamp_moved"] = commands::get_graph_updated_at(app_state) != updated_at ? 1 : 0;
  if (!commands::write_file(app_state, note, base)) state.SkipWithError("write failed");
  app_state.graph_upkeep->flush();
}

void BM_SaveSameBytesAndChanges(benchmark::State& state) { save_and_changes(state, Edit::same_bytes); }
void BM_SaveProseAndChanges(benchmark::State& state) { save_and_changes(state, Edit::prose); }
void BM_SaveLinkAndChanges(benchmark::State& state) { save_and_changes(state, Edit::link); }
BENCHMARK(BM_SaveSameBytesAndChanges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveProseAndChanges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveLinkAndChanges)->Unit(benchmark::kMillisecond)->UseRealTime();

void write_file_in(benchmark::State& state, Project& project) {
  state::AppState app_state;
  if (!app_state.set_root_path(project.root().string())) {
    state.SkipWithError("cannot open the project");
    return;
  }
  app_state.graph_index->set(graph::index::build_full_index(project.root()));
  const std::string note = bench_notes::note_path(7);
  std::int64_t round = 0;
  for (auto _ : state) {
    if (!commands::write_file(app_state, note, changed_note(round++))) state.SkipWithError("write failed");
  }
  app_state.graph_upkeep->flush();
}

void BM_WriteFileLargeProject(benchmark::State& state) { write_file_in(state, large()); }
void BM_WriteFileEmptyProject(benchmark::State& state) { write_file_in(state, empty()); }
BENCHMARK(BM_WriteFileLargeProject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileEmptyProject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The configuration file that opening a project writes goes to a
  // temporary home.
  fs::path home = fs::temp_directory_path() / ("tuvek-graph-bench-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(home);
  return 0;
}
