// Moving a folder of 200 linked notes with its link updates, as the window
// does it: `scan_rename_link_updates`, `rename_item`, then
// `apply_rename_link_updates` with every planned rewrite, against `mv` and
// `sed -i` of the same rewrites on a copy of the project, in the same run.
//
// The project (fixed seed): 2,000 notes in 20 topic folders and the 200
// notes of "library/shelf", about 2.5 KB each, some 52,000 links in all:
// wiki links by name (with headings and aliases), relative Markdown links
// (with anchors and titles), pictures, and links in code spans and fenced
// blocks. Every note links to shelf notes, both ways. The folder moves to
// "archive/2026/shelf" and back, one way per iteration, so every move
// rewrites the Markdown links to the shelf, and the shelf notes' own links
// that climb to the top (on the way back only where a link that would climb
// past the top counts as broken), while its wiki links by name keep their
// text.
//
// The reference moves the copy's folder with `mv`, then rewrites the same
// links with two `sed -i` runs over the files the program's apply rewrote,
// one for the links into the moved folder and one for the moved notes' own
// links, each a single substitution of a path prefix (as one would write it
// knowing the project; one sed per file costs a process each, and one sed
// with every distinct rewrite tries thousands of patterns on every line:
// both take far longer than the program). The program's figure is the whole
// move; the counters give its three steps apart (ms per move) and what it
// planned and rewrote. All warm: the untimed moves that learn the
// reference's work fill the system's caches.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/run_program.h"
#include "bench/version_bench_support.h"
#include "commands/graph.h"
#include "commands/items.h"
#include "graph/index.h"
#include "graph/upkeep.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using graph::types::LinkReplacement;
using graph::types::LinkType;

namespace {

constexpr int k_topic_folders = 20;
constexpr int k_topic_notes = 2'000;
constexpr int k_shelf_notes = 200;
constexpr std::size_t k_note_bytes = 2'500;
const std::string k_shelf = "library/shelf";
const std::string k_moved = "archive/2026/shelf";

std::string topic_path(int i) { return "topics/t" + std::to_string(i % k_topic_folders) + "/note-" + std::to_string(i) + ".md"; }
std::string shelf_name(int j) { return "shelf-" + std::to_string(j); }

// A note of prose with a link after about every 40 bytes of it. `from_shelf` notes
// write their links from "library/shelf", the others from a topic folder.
std::string make_note(std::mt19937& rng, bool from_shelf) {
  static const char* const words[] = {"the", "shelf", "keeps", "links", "between", "notes", "and", "their",
                                      "headings", "so", "a", "writer", "finds", "what", "points", "where"};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string to_shelf = from_shelf ? "" : "../../library/shelf/";
  const std::string to_top = "../../";
  std::string out = "# Note\n\n";
  std::size_t since_link = 0;
  while (out.size() < k_note_bytes) {
    if (since_link < 40) {
      const char* word = words[pick(16)];
      out += word;
      out += pick(12) == 0 ? ".\n" : " ";
      since_link += std::char_traits<char>::length(word) + 1;
      continue;
    }
    since_link = 0;
    switch (pick(12)) {
      case 0: out += "[[" + shelf_name(pick(k_shelf_notes)) + "]] "; break;
      case 1: out += "[[" + shelf_name(pick(k_shelf_notes)) + "#Part 2|the shelf]] "; break;
      case 2: out += "[[note-" + std::to_string(pick(k_topic_notes)) + "]] "; break;
      case 3: out += "[shelf](" + to_shelf + shelf_name(pick(k_shelf_notes)) + ".md) "; break;
      case 4: out += "[part](" + to_shelf + shelf_name(pick(k_shelf_notes)) + ".md#part-2 \"Part\") "; break;
      case 5:
      case 6: out += "[note](" + to_top + topic_path(pick(k_topic_notes)) + ") "; break;
      case 7: out += "[note](" + to_top + topic_path(pick(k_topic_notes)) + "#part-1) "; break;
      case 8: out += "![figure](" + to_top + "images/fig-" + std::to_string(pick(20)) + ".png \"Figure\") "; break;
      case 9: out += "Write `[x](" + to_shelf + "shelf-1.md)` for a link. "; break;
      case 10: out += "\n## Part " + std::to_string(pick(3)) + "\n\n"; break;
      default: out += "\n```\n[[" + shelf_name(1) + "]] [x](" + to_shelf + "shelf-2.md)\n```\n"; break;
    }
  }
  return out;
}

void make_project(const fs::path& root) {
  std::mt19937 rng(11);
  for (int i = 0; i < k_topic_notes; ++i) bench_support::write_file(root / topic_path(i), make_note(rng, false));
  for (int j = 0; j < k_shelf_notes; ++j) {
    bench_support::write_file(root / k_shelf / (shelf_name(j) + ".md"), make_note(rng, true));
  }
  for (int n = 0; n < 20; ++n) bench_support::write_file(root / "images" / ("fig-" + std::to_string(n) + ".png"), "\x89PNG");
  fs::create_directories(root / fs::path(k_moved).parent_path());
}

// A fixed string as a basic regular expression, and as a replacement, for a
// sed command delimited by "|".
std::string sed_pattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.[]*^$|/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}
std::string sed_replacement(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '&' || c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The reference's work for one direction of the move, as one would write it
// with sed knowing the project: the links of the topic notes into the shelf
// take its new folder, and the shelf notes' own links, which climb two
// folders to the top, climb three (or two again on the way back). Each sed
// runs over the files the program's apply rewrote, of its kind.
std::vector<std::vector<std::string>> sed_runs(const fs::path& root, bool out, const std::vector<std::string>& rewritten) {
  const std::string from = out ? k_shelf : k_moved;
  const std::string to = out ? k_moved : k_shelf;
  const std::string climb_from = out ? "](../../" : "](../../../";
  const std::string climb_to = out ? "](../../../" : "](../../";
  std::vector<std::string> into{"sed", "-i", "s|" + sed_pattern("](../../" + from + "/") + "|" +
                                                 sed_replacement("](../../" + to + "/") + "|g"};
  std::vector<std::string> own{"sed", "-i", "s|" + sed_pattern(climb_from) + "|" + sed_replacement(climb_to) + "|g"};
  for (const auto& path : rewritten) (path.starts_with(to + "/") ? own : into).push_back((root / path).string());
  std::vector<std::vector<std::string>> runs;
  for (auto* run : {&into, &own}) {
    if (run->size() > 3) runs.push_back(std::move(*run));
  }
  return runs;
}

struct Fixture {
  bench_support::ScratchDir scratch{"link-move-bench"};
  fs::path project = scratch.path() / "project";
  fs::path copy = scratch.path() / "reference";
  state::AppState app;
  std::vector<std::vector<std::string>> forward;
  std::vector<std::vector<std::string>> back;
  std::size_t links = 0;
  std::size_t planned = 0;
  std::size_t rewritten = 0;

  Fixture() {
    make_project(project);
    fs::copy(project, copy, fs::copy_options::recursive);
    if (!app.set_root_path(project.string())) throw std::runtime_error("cannot open the project");
    app.graph_index->set(graph::index::build_full_index(project));
    for (const auto& [path, entry] : app.graph_index->lock()->files) links += entry.outgoing_links.size();
    // Moves each way, untimed, to learn what the reference must do: the
    // second round, as every later one, finds the links the first wrote.
    for (int round = 0; round < 2; ++round) {
      forward = learn(k_shelf, k_moved, true);
      back = learn(k_moved, k_shelf, false);
    }
  }

  std::vector<std::vector<std::string>> learn(const std::string& from, const std::string& to, bool out) {
    auto planned_list = commands::scan_rename_link_updates(app, from, to).value();
    if (!commands::rename_item(app, from, to)) throw std::runtime_error("rename failed");
    auto done = commands::apply_rename_link_updates(app, planned_list).value();
    planned = planned_list.size();
    rewritten = done.size();
    return sed_runs(copy, out, done);
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_MoveFolderWithLinks(benchmark::State& state) {
  Fixture& f = fixture();
  Clock::duration scan{}, rename{}, apply{};
  bool out = false;
  for (auto _ : state) {
    const std::string& from = out ? k_moved : k_shelf;
    const std::string& to = out ? k_shelf : k_moved;
    auto t0 = Clock::now();
    auto planned = commands::scan_rename_link_updates(f.app, from, to);
    auto t1 = Clock::now();
    auto renamed = commands::rename_item(f.app, from, to);
    auto t2 = Clock::now();
    auto applied = planned && renamed ? commands::apply_rename_link_updates(f.app, *planned)
                                      : util::Result<std::vector<std::string>>(util::fail("move failed"));
    auto t3 = Clock::now();
    if (!applied) return state.SkipWithError(applied.error().c_str());
    scan += t1 - t0;
    rename += t2 - t1;
    apply += t3 - t2;
    f.planned = planned->size();
    f.rewritten = applied->size();
    out = !out;
  }
  const double moves = static_cast<double>(state.iterations());
  state.counters["scan_ms"] = ms(scan) / moves;
  state.counters["rename_ms"] = ms(rename) / moves;
  state.counters["apply_ms"] = ms(apply) / moves;
  state.counters["links"] = static_cast<double>(f.links);
  state.counters["planned"] = static_cast<double>(f.planned);
  state.counters["files"] = static_cast<double>(f.rewritten);
  f.app.graph_upkeep->flush();
}
BENCHMARK(BM_MoveFolderWithLinks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_MvAndSed(benchmark::State& state) {
  Fixture& f = fixture();
  bool out = false;
  for (auto _ : state) {
    const fs::path from = f.copy / (out ? k_moved : k_shelf);
    const fs::path to = f.copy / (out ? k_shelf : k_moved);
    if (!bench_support::run_program({"mv", from.string(), to.string()})) return state.SkipWithError("mv failed");
    for (const auto& argv : out ? f.back : f.forward) {
      if (!bench_support::run_program(argv)) return state.SkipWithError("sed failed");
    }
    out = !out;
  }
}
BENCHMARK(BM_MvAndSed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  // The configuration file that opening a project writes goes to a
  // temporary home.
  bench_support::ScratchDir home("link-move-bench-home");
  ::setenv("HOME", home.path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
