// Whole-project document scans:
//   - a rescan of 10,000 cached documents that have not changed (every one
//     a hit by its modification time), by scan_and_cache_documents_with_status
//     with its 20,001 events sent to a counting handle, and by
//     scan_and_cache_pdf_text;
//   - a first scan of 200 PDFs of 1 to 12 pages, and of 1,000 one-page
//     PDFs, against `pdftotext` run on the same files one after another and
//     as many at once as there are cores (`xargs -P <cores>`), each writing
//     its text beside the PDF (every side starts one process per document).
//     The scan runs at the background priority the scan commands take, and
//     so do the pdftotext runs it is compared with, so that the machine's
//     other load weighs on both alike.
// Projects are generated once per run under $TMPDIR (removed at exit).

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_handle.h"
#include "bench/run_program.h"
#include "commands/documents.h"
#include "platform/priority.h"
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

// Runs `work` on a thread of its own at background priority, as the scan
// commands run (a thread cannot raise its priority again, so not this one).
template <class Work>
void in_background(Work work) {
  std::thread thread([&] {
    platform::lower_thread_priority();
    work();
  });
  thread.join();
}

// A page of prose for the generated PDFs.
std::string page_of_text(int document, int page) {
  std::string text = "Paper " + std::to_string(document) + ", page " + std::to_string(page + 1);
  for (int line = 0; line < 40; ++line) {
    text += "\nA line of text about the measured river, its banks and the survey of year " +
            std::to_string(1900 + (document + page + line) % 120) + ".";
  }
  return text;
}

// `count` PDFs in folders of 50: one page each for the 1,000, 1 to 12
// pages for the 200.
struct PdfProject {
  testing_support::TempDir root;
  std::vector<fs::path> files;
  fs::path list;  // the files' paths, one per line, for xargs

  explicit PdfProject(int count) {
    for (int i = 0; i < count; ++i) {
      int pages = count == 1000 ? 1 : 1 + i % 12;
      std::vector<std::string> texts;
      for (int page = 0; page < pages; ++page) texts.push_back(page_of_text(i, page));
      std::string path = "papers " + std::to_string(i / 50) + "/paper-" + std::to_string(i) + ".pdf";
      files.push_back(root.write(path, testing_support::make_pdf(texts)));
    }
    list = root.path().parent_path() / (root.path().filename().string() + "-files.txt");
    std::ofstream out(list);
    for (const auto& file : files) out << file.string() << "\n";
  }
  ~PdfProject() { fs::remove(list); }
};

PdfProject& pdf_project(int count) {
  static std::map<int, PdfProject> shared;
  return shared.try_emplace(count, count).first->second;
}

void BM_FirstScan(benchmark::State& state) {
  auto app = std::make_shared<CountingHandle>();
  auto count = static_cast<std::size_t>(state.range(0));
  const fs::path& root = pdf_project(static_cast<int>(count)).root.path();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root / ".tuvek.nosync");
    state.ResumeTiming();
    std::vector<text_cache::FileExtractionOutcome> outcomes;
    in_background([&] { outcomes = commands::scan_documents_in(root, app); });
    if (outcomes.size() != count || outcomes.front().status != text_cache::ExtractionStatus::Extracted) std::abort();
  }
}

void BM_PdftotextLoop(benchmark::State& state) {
  const auto& files = pdf_project(static_cast<int>(state.range(0))).files;
  for (auto _ : state) {
    in_background([&] {
      for (const auto& file : files) {
        if (!bench_support::run_program({"pdftotext", file.string()})) std::abort();
      }
    });
  }
}

void BM_PdftotextParallel(benchmark::State& state) {
  const auto& project = pdf_project(static_cast<int>(state.range(0)));
  std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  for (auto _ : state) {
    in_background([&] {
      if (!bench_support::run_program(
              {"xargs", "-d", "\n", "-a", project.list.string(), "-n", "1", "-P", cores, "pdftotext"})) {
        std::abort();
      }
    });
  }
}

}  // namespace

BENCHMARK(BM_RescanWithStatus10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_RescanSilent10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1);
// The scan and the parallel pdftotext side by side, one after the other,
// for each size; the serial loop as the earlier reference.
BENCHMARK(BM_FirstScan)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PdftotextParallel)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PdftotextLoop)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstScan)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PdftotextParallel)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PdftotextLoop)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
