#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_handle.h"
#include "file_locking.h"
#include "commands/project_client.h"
#include "engine/thread_pool.h"
#include "json/codec.h"
#include "platform/priority.h"
#include "run/table.h"
#include "state/app_state.h"
#include "support/documents.h"
#include "support/temp_dir.h"
#include "text_cache.h"
#include "text_cache/helper.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

using Events = std::vector<std::pair<std::string, std::string>>;

std::string docx_saying(std::string_view text) {
  return testing_support::make_docx(
      testing_support::document_xml("<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"));
}

std::vector<std::string> string_list(std::string_view json_text) {
  return json::from_text<std::vector<std::string>>(json_text).value();
}

// The events sent since the first `from` were recorded.
Events events_since(ProjectClient& project, std::size_t from) {
  auto all = project.app().events();
  return Events(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

std::set<std::string> keys_of(const text_cache::TextCacheIndex& index) {
  std::set<std::string> keys;
  for (const auto& [key, entry] : index.entries) keys.insert(key);
  return keys;
}

// The payload of "text-cache-file-done"; an empty error is none.
std::string done_payload(const std::string& path, const std::string& status, const std::string& error = "") {
  return R"({"rel_path":)" + json::to_compact(path) + R"(,"status":")" + status + R"(","error":)" +
         (error.empty() ? "null" : json::to_compact(error)) + "}";
}

// Runs a scan and checks its events: the paths first, then for each path
// its "started" and its "done" (the payload `done_of` gives), alternating,
// in the order of the paths; the reply is the list of those payloads.
// Returns the paths.
std::vector<std::string> expect_scan(ProjectClient& project,
                                     const std::function<std::string(const std::string&)>& done_of) {
  std::size_t before = project.app().events().size();
  std::string reply = project.call("scan_and_cache_documents_with_status");
  Events events = events_since(project, before);
  if (events.empty() || events[0].first != "text-cache-scan-paths") {
    ADD_FAILURE() << "the scan did not begin with its paths";
    return {};
  }
  auto paths = string_list(events[0].second);
  EXPECT_EQ(events.size(), 1 + 2 * paths.size());
  std::string done_payloads;
  for (std::size_t i = 0; i < paths.size() && 2 + 2 * i < events.size(); ++i) {
    std::string done = done_of(paths[i]);
    EXPECT_EQ(events[1 + 2 * i], Events::value_type("text-cache-file-started", json::to_compact(paths[i])));
    EXPECT_EQ(events[2 + 2 * i], Events::value_type("text-cache-file-done", done));
    done_payloads += (i ? "," : "") + done;
  }
  EXPECT_EQ(reply, "ok:[" + done_payloads + "]");
  return paths;
}

// The project of the scans: two good documents, a damaged one, and
// documents the walk must not reach (skipped names, a folder-link loop,
// links that leave the project).
class ScanProject : public ProjectClient {
 public:
  ScanProject() {
    write("a.pdf", testing_support::make_pdf({"Alpha"}));
    write("bad.docx", "just text");
    write("node_modules/n.pdf", testing_support::make_pdf({"dependency"}));
    write(".h.pdf", testing_support::make_pdf({"hidden"}));
    write("dist/d.pdf", testing_support::make_pdf({"built"}));
    write("sub/Report.PDF", testing_support::make_pdf({"Report"}));
    write("notes.md", "# notes");
    fs::create_directory_symlink("..", *this / "sub/loop");
    TempDir::write_file(outside() / "private/secret.pdf", testing_support::make_pdf({"private"}));
    fs::create_directory_symlink(outside() / "private", *this / "private");
    fs::create_symlink(outside() / "private/secret.pdf", *this / "secret.pdf");
  }
};

TEST(DocumentScans, EventsOutcomesAndTheIndex) {
  ScanProject project;
  ASSERT_EQ(project.open(), "ok:null");
  auto paths = expect_scan(project, [](const std::string& path) {
    return path == "bad.docx" ? done_payload(path, "failed", "Failed to read DOCX as ZIP: Not a zip archive")
                              : done_payload(path, "extracted");
  });
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
            (std::set<std::string>{"a.pdf", "bad.docx", "sub/Report.PDF"}));
  EXPECT_EQ(keys_of(text_cache::load_index(project.root())), (std::set<std::string>{"a.pdf", "sub/Report.PDF"}));

  // Again: both good documents are hits; the silent scan counts them.
  std::string again = project.call("scan_and_cache_documents_with_status");
  EXPECT_NE(again.find(R"({"rel_path":"a.pdf","status":"hit","error":null})"), std::string::npos) << again;
  EXPECT_NE(again.find(R"({"rel_path":"sub/Report.PDF","status":"hit","error":null})"), std::string::npos) << again;
  std::size_t before = project.app().events().size();
  EXPECT_EQ(project.call("scan_and_cache_pdf_text"), "ok:2");
  EXPECT_EQ(project.app().events().size(), before);
}

TEST(DocumentScans, EmptyProjectMissingProjectAndFailedJob) {
  ProjectClient project;
  EXPECT_EQ(project.call("scan_and_cache_documents_with_status"), "err:No root path set");
  EXPECT_EQ(project.call("scan_and_cache_pdf_text"), "err:No root path set");
  EXPECT_TRUE(project.app().events().empty());

  project.write("notes.md", "# only notes");
  ASSERT_EQ(project.open(), "ok:null");
  std::size_t before = project.app().events().size();
  EXPECT_EQ(project.call("scan_and_cache_documents_with_status"), "ok:[]");
  EXPECT_EQ(events_since(project, before), (Events{{"text-cache-scan-paths", "[]"}}));
  EXPECT_FALSE(fs::exists(text_cache::index_path(project.root())));
  EXPECT_EQ(project.call("scan_and_cache_pdf_text"), "ok:0");
  EXPECT_EQ(TempDir::read(text_cache::index_path(project.root())), "{\n  \"version\": 2,\n  \"entries\": {}\n}");

  // A project folder that went away: the silent scan cannot list it.
  fs::rename(project.root(), project.outside() / "moved");
  EXPECT_EQ(project.call("scan_and_cache_pdf_text"),
            "err:Failed to read dir \"" + project.root().string() + "\": No such file or directory (os error 2)");
}

// Twenty documents of mixed sizes, checked at the same time: the events
// still come as for one document after another (each "started" right after
// the "done" of the one before, in walk order), however early a document
// finishes and however long the one before it takes, and each text lands
// under its own path.
TEST(DocumentScans, ConcurrentChecksAreAnnouncedInWalkOrder) {
  struct Document {
    std::string path;
    std::string bytes;
    std::string status;
    std::string error;  // "" for none
    std::string text;   // what the cache holds afterwards
  };
  auto pages = [](int count, std::string_view word) {
    std::vector<std::string> texts;
    for (int page = 0; page < count; ++page) texts.push_back(std::string(word) + " " + std::to_string(page + 1));
    return texts;
  };
  auto joined = [](const std::vector<std::string>& texts) {
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) text += (i ? "\f" : "") + texts[i];
    return text;
  };
  std::vector<Document> documents;
  for (int i = 0; i < 14; ++i) {
    // 1 to 40 pages, in folders of five, the largest first in some folders.
    auto texts = pages(i % 3 == 0 ? 40 - i : 1 + i % 4, "Paper " + std::to_string(i) + " page");
    documents.push_back({"part " + std::to_string(i / 5) + "/paper-" + std::to_string(i) + ".pdf",
                         testing_support::make_pdf(texts), "extracted", "", joined(texts)});
  }
  std::string long_text(200'000, 'x');
  documents.push_back({"part 0/long.docx", docx_saying(long_text), "extracted", "", long_text});
  documents.push_back({"notes.docx", docx_saying("short note"), "extracted", "", "short note"});
  documents.push_back({"part 1/memo.DOCX", docx_saying("memo"), "extracted", "", "memo"});
  documents.push_back({"part 1/broken.pdf", "%PDF-1.4\n", "extracted", "", ""});
  documents.push_back({"part 2/bad.docx", "just text", "failed", "Failed to read DOCX as ZIP: Not a zip archive", ""});
  // The stand-in helper below stalls on this one until its wall limit.
  documents.push_back({"part 0/stalls.pdf", testing_support::make_pdf({"STALLS THE HELPER"}), "extracted", "", ""});

  ProjectClient project;
  for (const auto& document : documents) project.write(document.path, document.bytes);
  // It also notes the priority it runs at: every helper of a scan at the
  // background priority, whichever thread started it.
  auto helper = project.outside() / "helper.sh";
  auto priorities = project.outside() / "priorities";
  TempDir::write_file(helper, "#!/bin/sh\nnice >>\"" + priorities.string() + "\"\ninput=$(mktemp)\ncat >\"$input\"\n"
                              "if grep -q 'STALLS THE HELPER' \"$input\"; then rm -f \"$input\"; exec sleep 30; fi\n"
                              "\"" + text_cache::helper::helper_path().string() + "\" \"$@\" <\"$input\"\n"
                              "status=$?\nrm -f \"$input\"\nexit $status\n");
  fs::permissions(helper, fs::perms::owner_all);
  testing_support::ScopedEnv use("TUVEK_TEST_TEXT_HELPER", helper.string());
  testing_support::ScopedEnv timeout("TUVEK_TEST_TEXT_TIMEOUT_MS", "2000");
  ASSERT_EQ(project.open(), "ok:null");
  // The engine's ordinary pool is up, at this thread's priority, as after
  // a search: the scan must not hand its documents to it.
  engine::parallel_for(2, 2, [](std::int64_t) {});

  // The first scan extracts; the second finds every text cached.
  for (bool first : {true, false}) {
    auto paths = expect_scan(project, [&](const std::string& path) {
      auto document = std::ranges::find(documents, path, &Document::path);
      if (document == documents.end()) return "not a document of the table: " + path;
      bool hit = !first && document->status != "failed";
      return done_payload(path, hit ? "hit" : document->status, document->error);
    });
    EXPECT_EQ(paths, text_cache::collect_cacheable_document_paths(project.root(), project.root()));
    EXPECT_EQ(paths.size(), documents.size());
  }
  for (const auto& document : documents) {
    auto text = text_cache::get_cached_text(project.root(), document.path);
    if (document.status == "failed") {
      EXPECT_EQ(text, std::nullopt) << document.path;
    } else {
      EXPECT_EQ(text, document.text) << document.path;
    }
  }
  EXPECT_EQ(project.call("scan_and_cache_pdf_text"), "ok:" + std::to_string(documents.size() - 1));
  if (platform::thread_nice_value() < platform::k_background_nice) {
    std::istringstream noted(TempDir::read(priorities));
    std::set<std::string> values(std::istream_iterator<std::string>(noted), {});
    EXPECT_EQ(values, std::set<std::string>{std::to_string(platform::k_background_nice)});
  }
}

// A job that dies answers with the join error; the handle here throws as
// the first document starts.
TEST(DocumentScans, AJobThatThrowsIsAJoinError) {
  class ThrowingHandle final : public AppHandle {
   public:
    void emit(std::string_view event, std::string) override {
      if (event == "text-cache-file-started") throw std::runtime_error("emit failed");
    }
    std::filesystem::path resource_dir() const override { return {}; }
  };
  TempDir root;
  root.write("a.pdf", testing_support::make_pdf({"Alpha"}));
  state::AppState state;
  state.config.lock()->root_path = root.path().string();
  auto rows = run::document_rows();
  auto row = std::ranges::find(rows, std::string_view("scan_and_cache_documents_with_status"), &run::CommandRow::name);
  ASSERT_NE(row, rows.end());
  json::Value args = json::Object{};
  run::Invocation call{row->name, &args, false, state, std::make_shared<ThrowingHandle>()};
  auto reply = row->wrapper(call);
  EXPECT_EQ(reply.kind, run::Reply::Kind::Error);
  EXPECT_EQ(reply.text, "Task join error: task panicked with message \"emit failed\"");
}

// The walk over a folder that cannot be listed: passed over when paths
// are collected, the end of the silent scan with the folder named.
TEST(DocumentScans, UnlistableFolders) {
  TempDir root;
  auto file = root.write("not-a-folder", "x");
  EXPECT_TRUE(text_cache::collect_cacheable_document_paths(root.path(), file).empty());
  text_cache::TextCacheIndex index;
  std::uint32_t hits = 0;
  std::uint32_t extractions = 0;
  auto walked = text_cache::scan_dir_recursive(root.path(), file, index, hits, extractions);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), "Failed to read dir \"" + file.string() + "\": Not a directory (os error 20)");
}

// ---- upkeep ----

class CachedProject {
 public:
  CachedProject(std::initializer_list<std::pair<std::string, std::string>> documents) {
    for (const auto& [path, text] : documents) m_root.write(path, docx_saying(text));
    for (const auto& [path, text] : documents) EXPECT_TRUE(text_cache::ensure_text_cache(root(), path));
  }
  const fs::path& root() const { return m_root.path(); }
  text_cache::TextCacheIndex index() const { return text_cache::load_index(root()); }
  bool has_content(std::string_view text) const {
    return fs::exists(text_cache::content_dir(root()) / (text_cache::sha256_bytes(text) + ".txt"));
  }
  std::uint64_t writes_since(std::uint64_t before) const { return file_locking::WRITE_COUNTER.load() - before; }

 private:
  TempDir m_root;
};

TEST(TextCacheUpkeep, DeletingDropsEntriesAndUnsharedTexts) {
  CachedProject project({{"docs/a.docx", "alpha"}, {"docs/sub/b.docx", "beta"}, {"docs2/c.docx", "gamma"},
                         {"x.docx", "shared"}, {"y.docx", "shared"}});
  text_cache::invalidate_cache_entries_under_prefix(project.root(), "docs");
  EXPECT_EQ(keys_of(project.index()), (std::set<std::string>{"docs2/c.docx", "x.docx", "y.docx"}));
  EXPECT_FALSE(project.has_content("alpha"));
  EXPECT_FALSE(project.has_content("beta"));
  EXPECT_TRUE(project.has_content("gamma"));

  // Two documents with one text: the file stays for the other.
  text_cache::invalidate_cache_entry(project.root(), "x.docx");
  EXPECT_TRUE(project.has_content("shared"));
  EXPECT_EQ(text_cache::get_cached_text(project.root(), "y.docx"), "shared");
  text_cache::invalidate_cache_entry(project.root(), "y.docx");
  EXPECT_FALSE(project.has_content("shared"));
  EXPECT_EQ(keys_of(project.index()), (std::set<std::string>{"docs2/c.docx"}));

  // A trailing "/" is the prefix itself.
  text_cache::invalidate_cache_entries_under_prefix(project.root(), "docs2/");
  EXPECT_TRUE(project.index().entries.empty());
}

TEST(TextCacheUpkeep, MovingKeepsEntriesInOneSave) {
  CachedProject project({{"papers/2024/a.docx", "a"}, {"papers/b.docx", "b"}, {"papers-old/x.docx", "x"}});
  auto before = project.index();
  std::uint64_t writes = file_locking::WRITE_COUNTER.load();
  text_cache::migrate_cache_entries_under_prefix(project.root(), "papers", "archive/papers");
  EXPECT_EQ(project.writes_since(writes), 1u);
  auto after = project.index();
  EXPECT_EQ(keys_of(after), (std::set<std::string>{"archive/papers/2024/a.docx", "archive/papers/b.docx",
                                                   "papers-old/x.docx"}));
  EXPECT_EQ(after.entries.at("archive/papers/2024/a.docx"), before.entries.at("papers/2024/a.docx"));
  EXPECT_EQ(after.entries.at("archive/papers/b.docx"), before.entries.at("papers/b.docx"));
  EXPECT_EQ(after.entries.at("papers-old/x.docx"), before.entries.at("papers-old/x.docx"));
}

TEST(TextCacheUpkeep, RenameItemCarriesEntries) {
  ProjectClient project;
  project.write("a.docx", docx_saying("first"));
  project.write("b.docx", docx_saying("second"));
  project.write("papers/p.docx", docx_saying("paper"));
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_EQ(project.call("scan_and_cache_pdf_text"), "ok:3");
  auto before = text_cache::load_index(project.root());
  // b.docx must go first: a rename never replaces an item on disk.
  fs::remove(project / "b.docx");
  ASSERT_EQ(project.call("rename_item", {{"oldPath", "a.docx"}, {"newPath", "b.docx"}}), "ok:null");
  fs::create_directories(project / "archive");
  ASSERT_EQ(project.call("rename_item", {{"oldPath", "papers"}, {"newPath", "archive/papers"}}), "ok:null");
  auto after = text_cache::load_index(project.root());
  EXPECT_EQ(keys_of(after), (std::set<std::string>{"b.docx", "archive/papers/p.docx"}));
  EXPECT_EQ(after.entries.at("b.docx"), before.entries.at("a.docx"));
  EXPECT_EQ(after.entries.at("archive/papers/p.docx"), before.entries.at("papers/p.docx"));
  // The old text of b.docx stays on disk; the moved documents are hits.
  EXPECT_TRUE(fs::exists(text_cache::content_dir(project.root()) / (text_cache::sha256_bytes("second") + ".txt")));
  std::string rescan = project.call("scan_and_cache_documents_with_status");
  EXPECT_EQ(rescan.find("extracted"), std::string::npos) << rescan;
}

// Nothing matches: the index is not written at all. An entry whose hash
// would name a file outside the cache is not there to be deleted.
TEST(TextCacheUpkeep, NothingToDoWritesNothing) {
  CachedProject project({{"kept.docx", "kept"}});
  project.index();
  fs::path index_file = text_cache::index_path(project.root());
  std::string bytes = TempDir::read(index_file);
  testing_support::set_modification_time(index_file, std::chrono::system_clock::time_point(std::chrono::seconds(1600000000)));
  std::uint64_t writes = file_locking::WRITE_COUNTER.load();
  text_cache::invalidate_cache_entry(project.root(), "never.pdf");
  text_cache::invalidate_cache_entries_under_prefix(project.root(), "kept");
  text_cache::invalidate_cache_entry(project.root(), "Kept.docx");
  text_cache::migrate_cache_entry(project.root(), "never.pdf", "other.pdf");
  text_cache::migrate_cache_entries_under_prefix(project.root(), "kept.docx", "moved");
  EXPECT_EQ(project.writes_since(writes), 0u);
  EXPECT_EQ(TempDir::read(index_file), bytes);
  struct stat info{};
  ::stat(index_file.c_str(), &info);
  EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);

  TempDir base;
  auto victim = base.write("victim.txt", "mine");
  base.write("project/.tuvek.nosync/text_cache/index.json",
             R"({"version": 2, "entries": {"a.pdf": {"content_hash": ")" + std::string(64, 'a') +
                 R"(", "text_hash": "../../../victim", "extracted_at": "x", "total_pages": 1}}})");
  text_cache::invalidate_cache_entry(base / "project", "a.pdf");
  text_cache::invalidate_cache_entries_under_prefix(base / "project", "");
  EXPECT_EQ(TempDir::read(victim), "mine");
}

}  // namespace
