// Whole-project document scans:
//   - a rescan of 10,000 cached documents that have not changed (every one
//     a hit by its modification time), by scan_and_cache_documents_with_status
//     with its 20,001 events sent to a counting handle, and by
//     scan_and_cache_pdf_text;
//   - a first scan of 1,000 one-page PDFs against a loop that runs
//     `pdftotext` once per file (both start one process per document).
// Projects are generated once per run under $TMPDIR (removed at exit).

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app_handle.h"
#include "bench/run_program.h"
#include "commands/documents.h"
#include "support/documents.h"
#include "support/temp_dir.h"
#include "text_cache.h"

namespace fs = std::filesystem;

namespace {

class CountingHandle final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override { ++m_events; }
  std::filesystem::path resource_dir() const override { return {}; }
  std::size_t take() { return m_events.exchange(0); }

 private:
  std::atomic<std::size_t> m_events = 0;
};

// 10,000 documents in 100 folders, each with its entry and text in the
// cache as a scan would have left them.
struct CachedProject {
  testing_support::TempDir root;

  CachedProject() {
    text_cache::TextCacheIndex index;
    fs::create_directories(text_cache::content_dir(root.path()));
    for (int folder = 0; folder < 100; ++folder) {
      for (int i = 0; i < 100; ++i) {
        std::string path = "Research " + std::to_string(folder) + "/paper-" + std::to_string(i) +
                           (i % 5 ? ".pdf" : ".docx");
        std::string bytes = "document " + path;
        fs::path file = root.write(path, bytes);
        std::string text = "The text of " + path;
        std::string text_hash = text_cache::sha256_bytes(text);
        testing_support::TempDir::write_file(text_cache::content_dir(root.path()) / (text_hash + ".txt"), text);
        struct stat info{};
        ::stat(file.c_str(), &info);
        index.entries[path] = {text_cache::sha256_bytes(bytes), text_hash, "2025-03-04T09:15:02.481220+00:00",
                               1, static_cast<std::uint64_t>(info.st_mtim.tv_sec)};
      }
    }
    if (!text_cache::save_index(root.path(), index)) std::abort();
  }
};

CachedProject& cached_project() {
  static CachedProject shared;
  return shared;
}

void BM_RescanWithStatus10000(benchmark::State& state) {
  auto app = std::make_shared<CountingHandle>();
  const fs::path& root = cached_project().root.path();
  for (auto _ : state) {
    auto outcomes = commands::scan_documents_in(root, app);
    if (outcomes.size() != 10'000 || app->take() != 20'001) std::abort();
    for (const auto& outcome : outcomes) {
      if (outcome.status != text_cache::ExtractionStatus::Hit) std::abort();
    }
  }
}

void BM_RescanSilent10000(benchmark::State& state) {
  const fs::path& root = cached_project().root.path();
  for (auto _ : state) {
    auto count = text_cache::scan_and_cache_pdfs(root);
    if (!count || *count != 10'000) std::abort();
  }
}

struct PdfProject {
  testing_support::TempDir root;
  std::vector<fs::path> files;

  PdfProject() {
    for (int i = 0; i < 1000; ++i) {
      std::string path = "papers " + std::to_string(i / 50) + "/paper-" + std::to_string(i) + ".pdf";
      files.push_back(root.write(path, testing_support::make_pdf({"Paper " + std::to_string(i) +
                                                                  "\nA page of text about the measured river."})));
    }
  }
};

PdfProject& pdf_project() {
  static PdfProject shared;
  return shared;
}

void BM_FirstScan1000Pdfs(benchmark::State& state) {
  auto app = std::make_shared<CountingHandle>();
  const fs::path& root = pdf_project().root.path();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root / ".tuvek.nosync");
    state.ResumeTiming();
    auto outcomes = commands::scan_documents_in(root, app);
    if (outcomes.size() != 1000 || outcomes.front().status != text_cache::ExtractionStatus::Extracted) std::abort();
  }
}

void BM_PdftotextLoop1000Pdfs(benchmark::State& state) {
  const auto& files = pdf_project().files;
  std::string out = (pdf_project().root / "pdftotext.txt").string();
  for (auto _ : state) {
    for (const auto& file : files) {
      if (!bench_support::run_program({"pdftotext", file.string(), out})) std::abort();
    }
  }
}

}  // namespace

BENCHMARK(BM_RescanWithStatus10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_RescanSilent10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_FirstScan1000Pdfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PdftotextLoop1000Pdfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
