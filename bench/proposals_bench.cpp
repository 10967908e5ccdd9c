// get_all_proposals, which the front end calls every 2 s, on proposals files
// of 1 MB and 50 MB (the default size limit), beside a bare read, parse and
// compact write of the same file with the JSON layer. The goal is at most
// 1.5 times the bare figure.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "app_handle.h"
#include "commands/proposals.h"
#include "json/value.h"
#include "json/writer.h"
#include "state/app_state.h"
#include "util/file_io.h"

namespace {

namespace fs = std::filesystem;

// Markdown-like text of `size` bytes.
std::string text_of(std::mt19937& rng, std::size_t size) {
  static const char* words[] = {"the", "draft", "chapter", "notes", "é", "review", "and", "line", "## Heading", "-"};
  std::string out;
  while (out.size() < size) {
    out += words[rng() % 10];
    out += rng() % 12 == 0 ? "\n" : " ";
  }
  return out;
}

// A project folder holding a proposals file of about `megabytes` MB, written
// as this program writes it: proposals of one to three edits with their old
// and new texts.
fs::path project_of(int megabytes) {
  fs::path root = fs::temp_directory_path() / ("tuvek-proposals-bench-" + std::to_string(megabytes));
  fs::path file = root / state::PROPOSALS_FILE_NAME;
  if (fs::exists(file)) return root;
  fs::create_directories(root);
  std::mt19937 rng(7);
  state::ProposalsState table;
  std::size_t size = 0;
  for (int i = 0; size < static_cast<std::size_t>(megabytes) << 20; ++i) {
    state::Proposal proposal;
    proposal.id = "p" + std::to_string(i);
    proposal.description = "Tighten the wording of chapter " + std::to_string(i);
    proposal.timestamp.instant = util::Instant(std::chrono::seconds(1'740'000'000 + rng() % 10'000'000));
    proposal.status = i % 3 == 0 ? state::ProposalStatus::Pending : state::ProposalStatus::Accepted;
    for (unsigned j = 0; j <= rng() % 3; ++j) {
      state::FileChange change;
      change.file_path = "chapters/" + std::to_string(i) + "-" + std::to_string(j) + ".md";
      change.operation = state::FileOperation::Edit;
      change.description = "Edit";
      change.old_content = text_of(rng, 1'500 + rng() % 3'000);
      change.new_content = text_of(rng, 1'500 + rng() % 3'000);
      size += change.old_content->size() + change.new_content->size() + 300;
      proposal.changes.push_back(std::move(change));
    }
    table.proposals[proposal.id] = std::move(proposal);
  }
  std::string bytes = json::to_pretty(table);
  std::FILE* out = std::fopen(file.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return root;
}

// The page's side of the events, which the benchmark does not look at.
class SilentHandle final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  std::filesystem::path resource_dir() const override { return {}; }
};

void BM_get_all_proposals(benchmark::State& bench) {
  fs::path root = project_of(static_cast<int>(bench.range(0)));
  state::AppState app;
  app.config.set(state::Config{root.string()});
  auto handle = std::make_shared<SilentHandle>();
  for (auto _ : bench) {
    std::string reply = json::to_compact(*commands::get_all_proposals(app, handle));
    benchmark::DoNotOptimize(reply);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(fs::file_size(root / ".tuvek_proposals.json")));
}

void BM_bare_parse_and_compact_write(benchmark::State& bench) {
  fs::path file = project_of(static_cast<int>(bench.range(0))) / state::PROPOSALS_FILE_NAME;
  for (auto _ : bench) {
    auto text = util::read_utf8_file(file);
    auto value = json::parse(*text);
    json::Writer writer(json::Writer::Style::Compact);
    json::write(writer, *value);
    std::string reply = writer.take();
    benchmark::DoNotOptimize(reply);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(fs::file_size(file)));
}

BENCHMARK(BM_get_all_proposals)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_parse_and_compact_write)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
