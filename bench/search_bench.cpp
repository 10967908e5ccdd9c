// The project text search against ripgrep on the same files, in the same
// run: a generated project of 10,000 Markdown and text files, 200 MB, with
// a little non-ASCII text. Every figure is warm (the first iteration fills
// the system's caches); ripgrep writes to /dev/null. The query word is rare
// enough that no cap applies (under 500 results, under 10 a file).
//
//   literal:           search_project case-sensitive   vs  rg --no-ignore -F
//   whole word, -i:    search_project whole word       vs  rg --no-ignore -F -i -w
//   plain -i:          search_project case-insensitive vs  rg --no-ignore -F -i
//
// Search figures with the argument 0 use every hardware thread, with 1 a
// single thread. The chunker runs on the same text: the project's files
// joined into one text of 2 MB and of 20 MB (the argument, in MB), as
// Markdown and as plain text, on one thread; its time must grow linearly.
// Also: reading every file with read() against mmap, the two ways the
// search could take a file's bytes.
//
// The project is generated once per run under $TMPDIR (removed at exit)
// from a fixed seed.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands/search.h"
#include "semantic/chunker.h"
#include "engine/thread_pool.h"
#include "util/file_io.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int k_folders = 100;
constexpr int k_files = 10'000;
constexpr std::size_t k_total_bytes = 200'000'000;
constexpr const char* k_rare_word = "zanzibarite";

// Prose-like text: common words, some capitalised, a few non-ASCII words,
// Markdown headings and lists in the .md files, and the rare word in about
// one line in 50,000, in assorted letter cases.
class GeneratedProject {
 public:
  GeneratedProject() {
    m_root = fs::temp_directory_path() / ("tuvek-search-bench-" + std::to_string(::getpid()));
    fs::create_directories(m_root);
    std::mt19937 rng(28);
    static const std::vector<std::string> words = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
        "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they",
        "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when",
        "will", "would", "who", "so", "no", "chapter", "draft", "notes", "project", "writing", "version",
        "search", "index", "meeting", "summary", "reference", "example", "question", "answer", "between"};
    static const std::vector<std::string> foreign = {"café", "naïve", "Straße", "über", "東京", "señor",
                                                     "Ελλάδα", "crème", "déjà", "Ünïcödé"};
    static const std::vector<std::string> rare_forms = {"zanzibarite", "Zanzibarite", "ZANZIBARITE"};
    const std::size_t per_file = k_total_bytes / k_files;
    for (int i = 0; i < k_files; ++i) {
      bool markdown = rng() % 10 < 7;
      fs::path folder = m_root / ("folder-" + std::to_string(i % k_folders));
      fs::create_directories(folder);
      std::string text;
      text.reserve(per_file + 200);
      while (text.size() < per_file) {
        std::string line;
        if (markdown && rng() % 25 == 0) line = std::string(1 + rng() % 3, '#') + " ";
        if (markdown && rng() % 15 == 0) line += "- ";
        std::size_t length = 40 + rng() % 80;
        while (line.size() < length) {
          unsigned pick = rng() % 1000;
          std::string word = pick < 8 ? foreign[rng() % foreign.size()] : words[rng() % words.size()];
          if (rng() % 12 == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
          line += word;
          line += rng() % 9 == 0 ? ", " : " ";
        }
        if (rng() % 50'000 == 0) line += rare_forms[rng() % rare_forms.size()] + ".";
        text += line + "\n";
        if (markdown && rng() % 8 == 0) text += "\n";
      }
      std::ofstream(folder / ("file-" + std::to_string(i) + (markdown ? ".md" : ".txt")), std::ios::binary) << text;
      m_files.push_back(folder / ("file-" + std::to_string(i) + (markdown ? ".md" : ".txt")));
      m_bytes += text.size();
    }
  }
  ~GeneratedProject() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  const fs::path& root() const { return m_root; }
  const std::vector<fs::path>& files() const { return m_files; }
  std::size_t bytes() const { return m_bytes; }

 private:
  fs::path m_root;
  std::vector<fs::path> m_files;
  std::size_t m_bytes = 0;
};

const GeneratedProject& project() {
  static const GeneratedProject generated;
  return generated;
}

void search(benchmark::State& state, bool case_sensitive, bool whole_word) {
  const auto& p = project();
  std::uint32_t hits = 0;
  for (auto _ : state) {
    int threads = state.range(0) == 0 ? engine::hardware_threads() : static_cast<int>(state.range(0));
    auto reply = commands::search_project_at(p.root(), k_rare_word, case_sensitive, whole_word, "1", threads);
    if (!reply || reply->truncated) state.SkipWithError("search failed or was capped");
    hits = reply ? reply->total_matches : 0;
    benchmark::DoNotOptimize(reply);
  }
  state.counters["hits"] = hits;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes()));
}

void ripgrep(benchmark::State& state, std::vector<std::string> flags) {
  const auto& p = project();
  std::vector<std::string> args = {"rg", "--no-ignore"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(k_rare_word);
  args.push_back(p.root().string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("rg not found");
      break;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes()));
}

// The walk alone, which runs on one thread before any file is read.
void BM_walk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(commands::collect_all_files(project().root(), project().root()));
}

void BM_search_literal(benchmark::State& state) { search(state, true, false); }
void BM_rg_literal(benchmark::State& state) { ripgrep(state, {"-F"}); }
void BM_search_whole_word_ignoring_case(benchmark::State& state) { search(state, false, true); }
void BM_rg_whole_word_ignoring_case(benchmark::State& state) { ripgrep(state, {"-F", "-i", "-w"}); }
void BM_search_ignoring_case(benchmark::State& state) { search(state, false, false); }
void BM_rg_ignoring_case(benchmark::State& state) { ripgrep(state, {"-F", "-i"}); }

// Reading every file and touching each byte, on every thread: read()
// into a string against a private read-only mapping.
template <typename Take>
void read_all(benchmark::State& state, Take take) {
  const auto& p = project();
  for (auto _ : state) {
    std::atomic<std::size_t> sum{0};
    engine::parallel_for(static_cast<std::int64_t>(p.files().size()), engine::hardware_threads(), [&](std::int64_t i) {
      sum += take(p.files()[static_cast<std::size_t>(i)]);
    });
    benchmark::DoNotOptimize(sum.load());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes()));
}

std::size_t count_newlines(const char* data, std::size_t size) {
  std::size_t n = 0;
  for (const char* at = data; (at = static_cast<const char*>(std::memchr(at, '\n', size - (at - data)))); ++at) ++n;
  return n;
}

void BM_read_files_read(benchmark::State& state) {
  read_all(state, [](const fs::path& file) {
    auto bytes = util::read_file_bytes(file, util::FileKinds::RegularOnly);
    return bytes ? count_newlines(bytes->data(), bytes->size()) : 0;
  });
}

void BM_read_files_mmap(benchmark::State& state) {
  read_all(state, [](const fs::path& file) -> std::size_t {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info{};
    ::fstat(fd, &info);
    auto size = static_cast<std::size_t>(info.st_size);
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    std::size_t n = count_newlines(static_cast<const char*>(map), size);
    ::munmap(map, size);
    return n;
  });
}

// The first `megabytes` MB of the project's text, files joined in order.
const std::string& joined_text(std::size_t megabytes) {
  static std::map<std::size_t, std::string> texts;
  std::string& text = texts[megabytes];
  for (std::size_t i = 0; text.size() < megabytes * 1'000'000; ++i) {
    auto bytes = util::read_file_bytes(project().files()[i]);
    if (bytes) text += *bytes;
  }
  text.resize(megabytes * 1'000'000);
  return text;
}

template <typename Chunk>
void chunk(benchmark::State& state, Chunk entry) {
  const std::string& text = joined_text(static_cast<std::size_t>(state.range(0)));
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto result = entry(text, "bench.md");
    chunks = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_chunk_markdown(benchmark::State& state) { chunk(state, semantic::chunker::chunk_markdown); }
void BM_chunk_plain_text(benchmark::State& state) { chunk(state, semantic::chunker::chunk_plain_text); }

}  // namespace

BENCHMARK(BM_chunk_markdown)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_chunk_plain_text)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_walk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_search_literal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_rg_literal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_search_whole_word_ignoring_case)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_rg_whole_word_ignoring_case)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_search_ignoring_case)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_rg_ignoring_case)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_read_files_read)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_read_files_mmap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

BENCHMARK_MAIN();
