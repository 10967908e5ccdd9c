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
// The same comparison, case-insensitive, on text in other scripts: 2,000
// files (about 35 MB) of gettext catalogues and notes in Arabic, Persian,
// Thai, Chinese, Hindi, Russian and Japanese, one language a file, each
// language with a rare word of its own to look for (the Russian one in
// assorted letter cases). BM_scripts/Q/W/T: query Q (0 Arabic … 6
// Japanese, the label names it), W 1 for whole word, T 0 for
// search_project (every hardware thread) and 1 for
// rg --no-ignore -F -i [-w]. Run alone with --benchmark_filter=BM_scripts.
//
// Each project is generated once per run under $TMPDIR (removed at exit)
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
#include "version_bench_support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int k_folders = 100;
constexpr int k_files = 10'000;
constexpr std::size_t k_total_bytes = 200'000'000;
constexpr const char* k_rare_word = "zanzibarite";
constexpr int k_script_files = 2'000;

// A folder under $TMPDIR filled by a generator, removed at exit.
class TempProject {
 public:
  explicit TempProject(const std::string& name) : m_folder(name) {}

  const fs::path& root() const { return m_folder.path(); }
  const std::vector<fs::path>& files() const { return m_files; }
  std::size_t bytes() const { return m_bytes; }

 protected:
  void add(const fs::path& relative, const std::string& text) {
    m_files.push_back(root() / relative);
    bench_support::write_file(m_files.back(), text);
    m_bytes += text.size();
  }

 private:
  bench_support::ScratchDir m_folder;
  std::vector<fs::path> m_files;
  std::size_t m_bytes = 0;
};

// Prose-like text: common words, some capitalised, a few non-ASCII words,
// Markdown headings and lists in the .md files, and the rare word in about
// one line in 50,000, in assorted letter cases.
class GeneratedProject : public TempProject {
 public:
  GeneratedProject() : TempProject("search-bench") {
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
      add(fs::path("folder-" + std::to_string(i % k_folders)) / ("file-" + std::to_string(i) + (markdown ? ".md" : ".txt")),
          text);
    }
  }
};

// One language of the scripts project: its everyday words, how its words
// are joined and its sentences end, and the rare word looked for (in the
// forms it takes in the text; the first is the query).
struct Language {
  const char* name;
  std::vector<std::string> words;
  std::string joiner;  // between two words of a phrase
  std::string comma;   // between two phrases
  std::string stop;    // after a sentence
  std::vector<std::string> rare_forms;
};

const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"Arabic",
       {"في", "من", "على", "إلى", "أن", "هذا", "التي", "الذي", "مع", "كان", "عن", "بين", "كل", "قد", "لا", "ما",
        "هو", "هي", "الملف", "الكتاب", "المشروع", "النص", "البحث", "الصفحة", "الوثيقة", "الفصل", "المسودة",
        "الملاحظات", "الاجتماع", "الإصدار", "المثال", "السؤال", "الجواب", "الفهرس", "المرجع", "الكاتب",
        "القارئ", "العمل", "اليوم", "الوقت", "المدينة", "الطريق", "الماء", "البيت", "أوبن‌بوكس"},
       " ", "، ", ".", {"زنجبيل"}},
      {"Persian",
       {"در", "از", "به", "که", "این", "را", "با", "است", "برای", "آن", "یک", "خود", "تا", "کرد", "شده",
        "می‌شود", "می‌خواهم", "نوشته", "پرونده", "کتاب", "پروژه", "متن", "جستجو", "صفحه", "سند", "فصل",
        "پیش‌نویس", "یادداشت‌ها", "جلسه", "نسخه", "مثال", "پرسش", "پاسخ", "فهرست", "نویسنده", "خواننده",
        "کار", "امروز", "زمان", "شهر", "راه", "آب", "خانه"},
       " ", "، ", ".", {"کهربا"}},
      {"Thai",
       {"ที่", "และ", "ใน", "การ", "ของ", "ไม่", "มี", "เป็น", "ได้", "ให้", "จะ", "ว่า", "กับ", "แต่", "ไฟล์",
        "หนังสือ", "โครงการ", "ข้อความ", "ค้นหา", "หน้า", "เอกสาร", "บท", "ร่าง", "บันทึก", "การประชุม", "รุ่น",
        "ตัวอย่าง", "คำถาม", "คำตอบ", "ดัชนี", "อ้างอิง", "ผู้เขียน", "ผู้อ่าน", "งาน", "วันนี้", "เวลา", "เมือง",
        "ถนน", "น้ำ", "บ้าน"},
       "", " ", " ", {"มะละกอ"}},
      {"Chinese",
       {"的", "是", "在", "了", "不", "和", "有", "这", "个", "我们", "文件", "书", "项目", "文本", "搜索", "页面",
        "文档", "章节", "草稿", "笔记", "会议", "版本", "例子", "问题", "答案", "索引", "参考", "作者", "读者",
        "工作", "今天", "时间", "城市", "道路", "水", "房子", "打开", "保存", "删除", "编辑"},
       "", "，", "。", {"琥珀"}},
      {"Hindi",
       {"के", "है", "में", "की", "और", "से", "को", "का", "एक", "यह", "पर", "भी", "नहीं", "हैं", "फ़ाइल", "किताब",
        "परियोजना", "पाठ", "खोज", "पृष्ठ", "दस्तावेज़", "अध्याय", "मसौदा", "टिप्पणियाँ", "बैठक", "संस्करण",
        "उदाहरण", "प्रश्न", "उत्तर", "सूची", "संदर्भ", "लेखक", "पाठक", "काम", "आज", "समय", "शहर", "सड़क",
        "पानी", "घर"},
       " ", ", ", "।", {"अदरक"}},
      {"Russian",
       {"и", "в", "не", "на", "что", "с", "он", "как", "это", "по", "но", "из", "к", "у", "файл", "книга",
        "проект", "текст", "поиск", "страница", "документ", "глава", "черновик", "заметки", "встреча", "версия",
        "пример", "вопрос", "ответ", "указатель", "ссылка", "автор", "читатель", "работа", "сегодня", "время",
        "город", "дорога", "вода", "дом", "открыть", "сохранить", "удалить", "Москва", "Россия"},
       " ", ", ", ".", {"Имбирь", "имбирь", "ИМБИРЬ"}},
      {"Japanese",
       {"の", "に", "は", "を", "た", "が", "で", "て", "と", "し", "れ", "さ", "ある", "いる", "ファイル", "本",
        "プロジェクト", "テキスト", "検索", "ページ", "文書", "章", "下書き", "メモ", "会議", "バージョン", "例",
        "質問", "答え", "索引", "参照", "著者", "読者", "仕事", "今日", "時間", "都市", "道", "水", "家", "開く",
        "保存", "削除"},
       "", "、", "。", {"ショウガ"}},
  };
  return all;
}

// Gettext catalogues (English message, translation) and notes (headings,
// lists and paragraphs), one language a file, with the language's rare
// word set apart by spaces in about one phrase in 4,000.
class ScriptsProject : public TempProject {
 public:
  ScriptsProject() : TempProject("search-scripts-bench") {
    std::mt19937 rng(75);
    static const std::vector<std::string> english = {"Open", "file", "Save", "changes", "Delete", "the",
                                                     "project", "Search", "text", "page", "Cancel", "version",
                                                     "notes", "Close", "window", "settings", "error", "name"};
    for (int i = 0; i < k_script_files; ++i) {
      const Language& language = languages()[static_cast<std::size_t>(i) % languages().size()];
      auto phrase = [&](std::size_t words) {
        std::string text;
        for (std::size_t w = 0; w < words; ++w) {
          if (w > 0) text += rng() % 5 == 0 ? language.comma : language.joiner;
          text += language.words[rng() % language.words.size()];
        }
        if (rng() % 4'000 == 0) text += " " + language.rare_forms[rng() % language.rare_forms.size()] + " ";
        return text;
      };
      const std::size_t size = 6'000 + rng() % 24'000;
      std::string text;
      bool catalogue = rng() % 5 < 2;
      while (text.size() < size) {
        if (catalogue) {
          std::string id;
          for (unsigned w = 0; w < 1 + rng() % 5; ++w) id += (w ? " " : "") + english[rng() % english.size()];
          text += "#: src/view_" + std::to_string(rng() % 90) + ".c:" + std::to_string(rng() % 2000) + "\n";
          text += "msgid \"" + id + "\"\nmsgstr \"" + phrase(1 + rng() % 8) + "\"\n\n";
        } else {
          if (rng() % 12 == 0) text += "## " + phrase(1 + rng() % 4) + "\n\n";
          std::string line = rng() % 6 == 0 ? "- " : "";
          for (unsigned s = 0; s < 1 + rng() % 4; ++s) line += phrase(3 + rng() % 12) + language.stop + " ";
          text += line + "\n";
        }
      }
      add(fs::path(language.name) / ("part-" + std::to_string(i) + (catalogue ? ".po" : ".md")), text);
    }
  }
};

const GeneratedProject& project() {
  static const GeneratedProject generated;
  return generated;
}

const ScriptsProject& scripts_project() {
  static const ScriptsProject generated;
  return generated;
}

void search(benchmark::State& state, const TempProject& p, const std::string& query, bool case_sensitive,
            bool whole_word, int threads) {
  std::uint32_t hits = 0;
  for (auto _ : state) {
    auto reply = commands::search_project_at(p.root(), query, case_sensitive, whole_word, "1", threads);
    if (!reply || reply->truncated) state.SkipWithError("search failed or was capped");
    hits = reply ? reply->total_matches : 0;
    benchmark::DoNotOptimize(reply);
  }
  state.counters["hits"] = hits;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes()));
}

void search(benchmark::State& state, bool case_sensitive, bool whole_word) {
  int threads = state.range(0) == 0 ? engine::hardware_threads() : static_cast<int>(state.range(0));
  search(state, project(), k_rare_word, case_sensitive, whole_word, threads);
}

void ripgrep(benchmark::State& state, const TempProject& p, const std::string& query, std::vector<std::string> flags) {
  std::vector<std::string> args = {"rg", "--no-ignore"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(query);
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

void ripgrep(benchmark::State& state, std::vector<std::string> flags) {
  ripgrep(state, project(), k_rare_word, std::move(flags));
}

void BM_search_literal(benchmark::State& state) { search(state, true, false); }
void BM_rg_literal(benchmark::State& state) { ripgrep(state, {"-F"}); }
void BM_search_whole_word_ignoring_case(benchmark::State& state) { search(state, false, true); }
void BM_rg_whole_word_ignoring_case(benchmark::State& state) { ripgrep(state, {"-F", "-i", "-w"}); }
void BM_search_ignoring_case(benchmark::State& state) { search(state, false, false); }
void BM_rg_ignoring_case(benchmark::State& state) { ripgrep(state, {"-F", "-i"}); }

// Arguments: the language's index, 1 for whole word, and 0 for the
// project search or 1 for ripgrep; the two take turns query by query.
void BM_scripts(benchmark::State& state) {
  const Language& language = languages()[static_cast<std::size_t>(state.range(0))];
  bool whole_word = state.range(1) != 0;
  bool by_ripgrep = state.range(2) != 0;
  state.SetLabel(std::string(language.name) + (by_ripgrep ? " rg" : " search"));
  const std::string& query = language.rare_forms[0];
  if (by_ripgrep) {
    std::vector<std::string> flags = {"-F", "-i"};
    if (whole_word) flags.push_back("-w");
    ripgrep(state, scripts_project(), query, flags);
  } else {
    search(state, scripts_project(), query, false, whole_word, engine::hardware_threads());
  }
}

void script_queries(benchmark::internal::Benchmark* bench) {
  for (int whole_word : {1, 0}) {
    for (int language = 0; language < static_cast<int>(languages().size()); ++language) {
      for (int tool : {0, 1}) bench->Args({language, whole_word, tool});
    }
  }
}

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
BENCHMARK(BM_scripts)->Apply(script_queries)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_read_files_read)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_read_files_mmap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

BENCHMARK_MAIN();
