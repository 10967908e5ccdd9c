// Listing and reading/writing a large project: the full tree and every
// folder's flat listing over a generated project of 50,000 files in 2,000
// folders, and saving then reading back documents of 1 KB and 1 MB. The
// listing figures include the JSON reply the front end receives.
//
// The projects are generated once per run under $TMPDIR (removed at exit),
// the large one only when a listing figure is asked for; every figure is
// warm: the first iteration fills the system's caches.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/files.h"
#include "json/codec.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_top_folders = 40;
constexpr int k_subfolders_per_top = 49;  // 40 + 40 * 49 = 2,000 folders
constexpr int k_files_per_folder = 25;    // 2,000 * 25 = 50,000 files

// A project shaped like a large real one: nested folders with names in
// mixed case, mostly Markdown with some text, images and PDFs.
class GeneratedProject {
 public:
  GeneratedProject() {
    m_root = fs::temp_directory_path() / ("tuvek-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(m_root);
    std::mt19937 rng(7);
    const char* extensions[] = {".md", ".md", ".md", ".md", ".txt", ".png", ".pdf", ""};
    auto fill = [&](const fs::path& folder) {
      for (int i = 0; i < k_files_per_folder; ++i) {
        std::string name = (rng() % 2 ? "Chapter " : "note-") + std::to_string(rng() % 100000) + "-" +
                           std::to_string(i) + extensions[rng() % 8];
        std::ofstream(folder / name) << "# " << name << "\n";
      }
    };
    for (int top = 0; top < k_top_folders; ++top) {
      fs::path top_folder = m_root / ((top % 3 ? "Part " : "drafts-") + std::to_string(top));
      fs::create_directory(top_folder);
      fill(top_folder);
      m_folders.push_back(top_folder.lexically_relative(m_root).string());
      for (int sub = 0; sub < k_subfolders_per_top; ++sub) {
        fs::path folder = top_folder / ((sub % 2 ? "Section " : "scene-") + std::to_string(sub));
        fs::create_directory(folder);
        fill(folder);
        m_folders.push_back(folder.lexically_relative(m_root).string());
      }
    }
  }
  ~GeneratedProject() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  const fs::path& root() const { return m_root; }
  const std::vector<std::string>& folders() const { return m_folders; }

 private:
  fs::path m_root;
  std::vector<std::string> m_folders;
};

const GeneratedProject& project() {
  static const GeneratedProject generated;
  return generated;
}

// The folder the read and write figures use: a project of its own, so that
// they need not wait for the large one to be generated.
class DocumentProject {
 public:
  DocumentProject() : m_root(fs::temp_directory_path() / ("tuvek-files-bench-docs-" + std::to_string(::getpid()))) {
    fs::create_directories(m_root / "big");
  }
  ~DocumentProject() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  const fs::path& root() const { return m_root; }

 private:
  fs::path m_root;
};

const DocumentProject& document_project() {
  static const DocumentProject created;
  return created;
}

void BM_list_files_tree_full(benchmark::State& state) {
  const auto& p = project();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto nodes = commands::list_files_tree_in(p.root(), std::nullopt, std::nullopt);
    if (!nodes) {
      state.SkipWithError(nodes.error().c_str());
      return;
    }
    auto reply = json::to_compact(*nodes);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_list_files_tree_depth1(benchmark::State& state) {
  const auto& p = project();
  for (auto _ : state) {
    auto reply = json::to_compact(commands::list_files_tree_in(p.root(), std::nullopt, 1).value());
    benchmark::DoNotOptimize(reply);
  }
}

// Every folder listed once, as a user opening all of them would.
void BM_list_files_every_folder(benchmark::State& state) {
  const auto& p = project();
  for (auto _ : state) {
    for (const auto& folder : p.folders()) {
      auto reply = json::to_compact(commands::list_files_in(p.root(), folder).value());
      benchmark::DoNotOptimize(reply);
    }
  }
  state.counters["folders"] = static_cast<double>(p.folders().size());
}

// A document of at least `size` bytes: Markdown prose with links and
// non-ASCII text, cut only at the end of a line.
std::string document(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "## Section " + std::to_string(i) + "\n\nSome prose with [[a link]] and émphasis, line " +
            std::to_string(i) + ".\n\n";
  }
  return text;
}

// Saving a document of state.range(0) bytes, as the auto-save does: the
// checks, the temporary file forced to disk and the rename.
void BM_write_file(benchmark::State& state) {
  const auto& p = document_project();
  const std::string text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto written = project::write_project_file(p.root(), "big/document.md", text);
    if (!written) state.SkipWithError(written.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Reading back a document of state.range(0) bytes; state.range(1) picks the
// Markdown path (strict UTF-8) or the text path (binary test and decoding).
void BM_read_file(benchmark::State& state) {
  const auto& p = document_project();
  const std::string text = document(static_cast<std::size_t>(state.range(0)));
  const char* path = state.range(1) ? "big/document.txt" : "big/document.md";
  (void)project::write_project_file(p.root(), path, text);
  for (auto _ : state) {
    auto read = project::read_project_file(p.root(), path);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetLabel(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_list_files_tree_full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_files_tree_depth1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list_files_every_folder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_file)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_file)->ArgsProduct({{1'000, 1'000'000}, {0, 1}})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
