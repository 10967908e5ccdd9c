// The text cache against the tools people would use instead:
//   - a 200-page PDF extracted through ensure_text_cache (child process,
//     hashing, content file, index) and by `pdftotext` on the same file;
//   - a DOCX whose document.xml is about 50 MB, through ensure_text_cache and
//     by `docx2txt` on the same file;
//   - load_index and save_index of an index of 10,000 entries.
// Every extraction starts from an empty cache, so each iteration extracts.
// Documents are generated once per run under $TMPDIR (removed at exit).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/run_program.h"
#include "support/documents.h"
#include "support/temp_dir.h"
#include "text_cache.h"

namespace fs = std::filesystem;

namespace {

// Generates its input documents and a synthetic index, then times the text cache on them, with
// external extractors run on the same documents for comparison. The documents live in one object
// that is built on first use and shared by the extraction benchmarks, so generation happens once
// and before their timed loops. The index benchmarks use temporary folders of their own. An
// unexpected result aborts the process, so a failed step can't pass as a fast one.
const char* k_words[] = {"archive", "river", "quarterly", "analysis", "the", "of", "and", "measure", "window",
                         "harbour", "signal", "between", "notes", "draft", "report", "figure", "evidence"};

// Joins words drawn from k_words with single spaces; a count of 0 gives an empty string. Each word
// takes one number from the caller's generator, so the order of calls decides the text.
std::string sentence(std::mt19937& rng, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += k_words[rng() % std::size(k_words)];
  }
  return text;
}

struct Documents {
  testing_support::TempDir dir;
  fs::path pdf;
  fs::path docx;

  Documents() {
    // The fixed seed gives the same text on each run, so timings stay comparable. The PDF draws
    // first: changing its page or line counts also changes the DOCX text.
    std::mt19937 rng(11);
    std::vector<std::string> pages;
    for (int page = 0; page < 200; ++page) {
      std::string text;
      for (int line = 0; line < 45; ++line) text += (line ? "\n" : "") + sentence(rng, 12);
      pages.push_back(text);
    }
    pdf = dir.write("project/report.pdf", testing_support::make_pdf(pages));

    std::string body;
    // Whole elements are appended, so the body stays well formed and passes 50,000,000 bytes by
    // less than one element. About one in ten is a table of one row and four cells.
    while (body.size() < 50'000'000) {
      if (rng() % 10 == 0) {
        body += "<w:tbl><w:tr>";
        for (int cell = 0; cell < 4; ++cell) {
          body += "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>" + sentence(rng, 3) +
                  "</w:t></w:r></w:p></w:tc>";
        }
        body += "</w:tr></w:tbl>";
      } else {
        body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" +
                sentence(rng, 8) + " </w:t></w:r><w:r><w:t>" + sentence(rng, 14) + "</w:t></w:r></w:p>";
      }
    }
    docx = dir.write("project/book.docx", testing_support::make_docx(testing_support::document_xml(body)));
  }
  // A subfolder of dir, so that the text files the external tools write into dir stay outside the
  // project.
  fs::path root() const { return dir / "project"; }
};

Documents& documents() {
  static Documents shared;
  return shared;
}

void extract_fresh(benchmark::State& state, const fs::path& document) {
  auto& docs = documents();
  std::string relative = document.lexically_relative(docs.root()).string();
  for (auto _ : state) {
    // Deleting the earlier cache is kept out of the measured time. An outcome other than Extracted
    // aborts below, so a cache hit can't be timed as an extraction.
    state.PauseTiming();
    fs::remove_all(docs.root() / ".tuvek.nosync");
    state.ResumeTiming();
    auto cached = text_cache::ensure_text_cache(docs.root(), relative);
    if (!cached || cached->outcome != text_cache::CacheOutcome::Extracted || cached->text.empty()) std::abort();
  }
}

void BM_EnsureTextCachePdf200Pages(benchmark::State& state) { extract_fresh(state, documents().pdf); }
void BM_PdftotextPdf200Pages(benchmark::State& state) {
  // Calling documents() here, ahead of the loop, keeps a first generation of the input out of the
  // timing.
  std::string out = (documents().dir / "pdftotext.txt").string();
  for (auto _ : state) {
    if (!bench_support::run_program({"pdftotext", documents().pdf.string(), out})) std::abort();
  }
}
void BM_EnsureTextCacheDocx50MB(benchmark::State& state) { extract_fresh(state, documents().docx); }
void BM_Docx2txtDocx50MB(benchmark::State& state) {
  std::string out = (documents().dir / "docx2txt.txt").string();
  for (auto _ : state) {
    if (!bench_support::run_program({"docx2txt", documents().docx.string(), out})) std::abort();
  }
}

text_cache::TextCacheIndex large_index() {
  text_cache::TextCacheIndex index;
  for (int i = 0; i < 10'000; ++i) {
    std::string id = std::to_string(i);
    std::string hash = text_cache::sha256_bytes(id);
    // Keys spread over 100 folders of 100 documents: i = 1234 gives "Research/folder
    // 12/document-1234.pdf" and the number 34 (1234 % 300).
    index.entries["Research/folder " + std::to_string(i / 100) + "/document-" + id + ".pdf"] = {
        hash, text_cache::sha256_bytes(hash), "2025-03-04T09:15:02.481220+00:00", static_cast<std::uint32_t>(i % 300),
        1741079702};
  }
  return index;
}

void BM_SaveIndex10000(benchmark::State& state) {
  testing_support::TempDir root;
  auto index = large_index();
  // The index and its 20,000 hashes are ready before the loop. From the second iteration on, the
  // save meets the index left by the one before.
  for (auto _ : state) {
    if (!text_cache::save_index(root.path(), index)) std::abort();
  }
}

void BM_LoadIndex10000(benchmark::State& state) {
  testing_support::TempDir root;
  if (!text_cache::save_index(root.path(), large_index())) std::abort();
  for (auto _ : state) {
    auto index = text_cache::load_index(root.path());
    // load_index hands back a plain index, so the entry count is what shows here that the load
    // worked.
    if (index.entries.size() != 10'000) std::abort();
    benchmark::DoNotOptimize(index);
  }
}

}  // namespace

// Wall time is what counts here: the CPU time of child processes is not part of the benchmark's
// own CPU clock.
BENCHMARK(BM_EnsureTextCachePdf200Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK(BM_PdftotextPdf200Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK(BM_EnsureTextCacheDocx50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK(BM_Docx2txtDocx50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK(BM_LoadIndex10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveIndex10000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
