#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/documents.h"
#include "support/path_swapper.h"
#include "support/temp_dir.h"
#include "text_cache.h"
#include "util/clock.h"
#include "util/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::set_modification_time;
using testing_support::TempDir;

const std::string k_hash_a(64, 'a');
const std::string k_hash_b(64, 'b');

std::string docx_saying(std::string_view text) {
  return testing_support::make_docx(testing_support::document_xml("<w:p><w:r><w:t>" + std::string(text) +
                                                                  "</w:t></w:r></w:p>"));
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) files.insert(entry.path().filename());
  return files;
}

std::chrono::system_clock::time_point at_seconds(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The index file as the format gives it: pretty, keys in declaration
// order, no final line end; and the empty index a first save creates.
TEST(TextCacheStore, IndexFileFormat) {
  TempDir root;
  text_cache::TextCacheIndex index;
  ASSERT_TRUE(text_cache::save_index(root.path(), index));
  EXPECT_EQ(TempDir::read(text_cache::index_path(root.path())), "{\n  \"version\": 2,\n  \"entries\": {}\n}");

  index.entries["docs/a.pdf"] = {k_hash_a, k_hash_b, "2024-05-06T07:08:09.120+00:00", 3, 1714979289};
  ASSERT_TRUE(text_cache::save_index(root.path(), index));
  EXPECT_EQ(TempDir::read(text_cache::index_path(root.path())),
            "{\n  \"version\": 2,\n  \"entries\": {\n    \"docs/a.pdf\": {\n"
            "      \"content_hash\": \"" + k_hash_a + "\",\n"
            "      \"text_hash\": \"" + k_hash_b + "\",\n"
            "      \"extracted_at\": \"2024-05-06T07:08:09.120+00:00\",\n"
            "      \"total_pages\": 3,\n"
            "      \"last_checked_mtime\": 1714979289\n    }\n  }\n}");

  // Unknown keys are ignored, a missing time reads as 0.
  root.write(".tuvek.nosync/text_cache/index.json",
             R"({"version": 2, "extra": 1, "entries": {"a.docx": {"content_hash": ")" + k_hash_a +
                 R"(", "text_hash": ")" + k_hash_b + R"(", "extracted_at": "x", "total_pages": 0, "more": []}}})");
  EXPECT_EQ(text_cache::get_cache_entry(root.path(), "a.docx"),
            (text_cache::TextCacheEntry{k_hash_a, k_hash_b, "x", 0, 0}));
  EXPECT_EQ(text_cache::get_cache_entry(root.path(), "A.docx"), std::nullopt);

  // Saving into a project that is gone creates nothing.
  fs::path gone = root / "gone";
  EXPECT_EQ(text_cache::save_index(gone, index).error(), "Root path does not exist: " + gone.string());
  EXPECT_FALSE(fs::exists(gone));
}

// Extraction times are written with "+00:00" and the fewest fraction
// digits (none, 3, 6 or 9) that show the instant.
TEST(TextCacheStore, ExtractionTimes) {
  TempDir root;
  root.write("a.docx", docx_saying("time"));
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "2024-05-06T07:08:09+00:00"},
      {120ms, "2024-05-06T07:08:09.120+00:00"},
      {123450us, "2024-05-06T07:08:09.123450+00:00"},
      {123456789ns, "2024-05-06T07:08:09.123456789+00:00"},
  };
  for (const auto& [fraction, text] : cases) {
    util::FakeClock clock(at_seconds(1714979289) + std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction));
    util::ScopedClock scoped(clock);
    fs::remove_all(root / ".tuvek.nosync");
    ASSERT_TRUE(text_cache::ensure_text_cache(root.path(), "a.docx"));
    EXPECT_EQ(text_cache::get_cache_entry(root.path(), "a.docx")->extracted_at, text);
  }
}

// An index of another version reads as empty and stays on disk until a
// save replaces it; a corrupt one is reported and moved aside.
TEST(TextCacheStore, OtherVersionsAndCorruptIndexes) {
  TempDir root;
  std::string version_one = R"({"version": 1, "entries": {"a.docx": {"content_hash": ")" + k_hash_a +
                            R"(", "text_hash": ")" + k_hash_b + R"(", "extracted_at": "x", "total_pages": 0}}})";
  auto index_file = root.write(".tuvek.nosync/text_cache/index.json", version_one);
  EXPECT_TRUE(text_cache::load_index(root.path()).entries.empty());
  EXPECT_EQ(TempDir::read(index_file), version_one);
  root.write("b.docx", docx_saying("bee"));
  ASSERT_TRUE(text_cache::ensure_text_cache(root.path(), "b.docx"));
  auto saved = text_cache::load_index(root.path());
  EXPECT_EQ(saved.version, 2u);
  ASSERT_EQ(saved.entries.size(), 1u);
  EXPECT_TRUE(saved.entries.contains("b.docx"));

  for (std::string corrupt : {std::string("{"), R"({"version": 2, "entries": {"a.pdf": {"content_hash": ")" + k_hash_a +
                                                     R"(", "extracted_at": "x", "total_pages": 1}}})"}) {
    TempDir project;
    auto file = project.write(".tuvek.nosync/text_cache/index.json", corrupt);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(text_cache::load_index(project.path()).entries.empty());
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(warning.starts_with("Warning: Corrupt text cache index at " + file.string() + " (")) << warning;
    EXPECT_FALSE(fs::exists(file));
    auto left = files_in(file.parent_path());
    ASSERT_EQ(left.size(), 1u);
    const std::string& backup = *left.begin();
    EXPECT_TRUE(backup.starts_with("index.json.corrupt.")) << backup;
    EXPECT_EQ(backup.find_first_not_of("0123456789", 19), std::string::npos) << backup;
    EXPECT_EQ(TempDir::read(file.parent_path() / backup), corrupt);
  }
}

// A hash names a file; an entry whose hash could name anything else is
// dropped as the index loads.
TEST(TextCacheStore, HashesThatAreNotHashesAreDropped) {
  TempDir base;
  fs::path root = base / "project";
  auto victim = base.write("victim.txt", "outside");
  base.write("project/victim.txt", "inside");
  for (const auto& [text_hash, content_hash] : std::vector<std::pair<std::string, std::string>>{
           {"../../../victim", k_hash_a}, {"../../../../victim", k_hash_a}, {std::string(64, 'A'), k_hash_a},
           {k_hash_b, "../../../victim"}}) {
    base.write("project/.tuvek.nosync/text_cache/index.json",
               R"({"version": 2, "entries": {"a.pdf": {"content_hash": ")" + content_hash + R"(", "text_hash": ")" +
                   text_hash + R"(", "extracted_at": "x", "total_pages": 1}}})");
    EXPECT_EQ(text_cache::get_cache_entry(root, "a.pdf"), std::nullopt) << text_hash;
    EXPECT_EQ(text_cache::get_cached_text(root, "a.pdf"), std::nullopt) << text_hash;
  }
  EXPECT_EQ(TempDir::read(victim), "outside");
  EXPECT_EQ(TempDir::read(root / "victim.txt"), "inside");
}

// A cloned project may hold links where the cache's folders or a document's
// folders should be: nothing is read, written or deleted through them.
TEST(TextCacheStore, LinksOutOfTheProjectAreNotFollowed) {
  TempDir base;
  fs::path root = base / "project";
  std::string text_hash = util::sha256_hex("outside text");
  std::string outside_index = R"({"version": 2, "entries": {"a.docx": {"content_hash": ")" + k_hash_a +
                              R"(", "text_hash": ")" + text_hash + R"(", "extracted_at": "x", "total_pages": 0}}})";
  auto outside_content = base.write("elsewhere/content/" + text_hash + ".txt", "outside text");
  base.write("elsewhere/index.json", outside_index);
  base.write("project/a.docx", docx_saying("inside"));
  fs::create_directories(root / ".tuvek.nosync");
  fs::create_directory_symlink(base / "elsewhere", root / ".tuvek.nosync/text_cache");

  EXPECT_EQ(text_cache::get_cached_text(root, "a.docx"), std::nullopt);
  auto checked = text_cache::ensure_text_cache(root, "a.docx");
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("Failed to create content dir: ")) << checked.error();
  EXPECT_FALSE(text_cache::save_index(root, {}));
  text_cache::invalidate_cache_entry(root, "a.docx");
  EXPECT_EQ(TempDir::read(base / "elsewhere/index.json"), outside_index);
  EXPECT_EQ(TempDir::read(outside_content), "outside text");

  // A document reached through a link that leaves the project.
  base.write("private/b.docx", docx_saying("private"));
  fs::create_directory_symlink(base / "private", root / "shared");
  fs::remove(root / ".tuvek.nosync/text_cache");
  EXPECT_EQ(text_cache::ensure_text_cache(root, "shared/b.docx").error(),
            "Failed to read document: Path escape attempt detected");
}

// A folder of the project swapped again and again with a link to a folder
// outside: the document is read beneath the root after its checks, so
// whatever the timing no outside text ever becomes a cached text.
TEST(TextCacheStore, AFolderSwappedForALinkNeverServesOutsideText) {
  TempDir base;
  fs::path root = base / "project";
  base.write("project/sub/d.docx", docx_saying("inside"));
  base.write("elsewhere/d.docx", docx_saying("OUTSIDE"));
  fs::create_directory_symlink(base / "elsewhere", root / "swap");

  testing_support::PathSwapper swapper(root / "sub", root / "swap");
  long inside = 0;
  const auto start = std::chrono::steady_clock::now();
  while (swapper.keep_racing(start, std::chrono::seconds(2), inside > 0)) {
    text_cache::TextCacheIndex index;
    auto checked = text_cache::ensure_text_cache_shared_index(root, "sub/d.docx", index);
    if (!checked) continue;
    EXPECT_EQ(checked->text, "inside");
    inside += checked->text == "inside";
  }
  EXPECT_GT(swapper.stop(), 0);
  EXPECT_GT(inside, 0);
}

// The life of one entry: extracted, then served by the time check without
// reading the document, by the hash check after a touch, extracted again
// when its text file is gone or its bytes change.
TEST(TextCacheFreshness, TimeThenHashThenExtraction) {
  TempDir root;
  auto document = root.write("d.docx", docx_saying("first text"));
  set_modification_time(document, at_seconds(1700000000));
  auto check = [&] { return text_cache::ensure_text_cache(root.path(), "d.docx"); };
  auto entry = [&] { return *text_cache::get_cache_entry(root.path(), "d.docx"); };
  fs::path content = text_cache::content_dir(root.path());

  auto first = check();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "first text");
  EXPECT_EQ(first->outcome, text_cache::CacheOutcome::Extracted);
  auto created = entry();
  EXPECT_EQ(created.last_checked_mtime, 1700000000u);
  EXPECT_EQ(created.content_hash, util::sha256_hex(docx_saying("first text")));
  EXPECT_EQ(created.text_hash, util::sha256_hex("first text"));
  EXPECT_EQ(TempDir::read(content / (created.text_hash + ".txt")), "first text");

  // Same time: the cached text, although the bytes now say otherwise.
  root.write("d.docx", docx_saying("unread"));
  set_modification_time(document, at_seconds(1700000000));
  auto hit = check();
  EXPECT_EQ(hit->text, "first text");
  EXPECT_EQ(hit->outcome, text_cache::CacheOutcome::Hit);
  EXPECT_EQ(entry(), created);

  // Touched to another second, same bytes: a hit that records the time.
  root.write("d.docx", docx_saying("first text"));
  set_modification_time(document, at_seconds(1700000100));
  auto touched = check();
  EXPECT_EQ(touched->outcome, text_cache::CacheOutcome::Hit);
  EXPECT_EQ(touched->text, "first text");
  EXPECT_EQ(entry().last_checked_mtime, 1700000100u);
  EXPECT_EQ(entry().extracted_at, created.extracted_at);

  // The text file is gone: extracted again, and the file is back.
  fs::remove(content / (created.text_hash + ".txt"));
  EXPECT_EQ(check()->outcome, text_cache::CacheOutcome::Extracted);
  EXPECT_EQ(TempDir::read(content / (created.text_hash + ".txt")), "first text");

  // New bytes at a new time: a new entry; the old text file stays.
  root.write("d.docx", docx_saying("second text"));
  set_modification_time(document, at_seconds(1700000200));
  auto changed = check();
  EXPECT_EQ(changed->outcome, text_cache::CacheOutcome::Extracted);
  EXPECT_EQ(changed->text, "second text");
  EXPECT_EQ(entry().content_hash, util::sha256_hex(docx_saying("second text")));
  EXPECT_EQ(files_in(content), (std::set<std::string>{util::sha256_hex("first text") + ".txt",
                                                      util::sha256_hex("second text") + ".txt"}));

  // A time of 0 is never trusted: the hash decides.
  auto index = text_cache::load_index(root.path());
  index.entries["d.docx"].last_checked_mtime = 0;
  ASSERT_TRUE(text_cache::save_index(root.path(), index));
  root.write("d.docx", docx_saying("third text"));
  set_modification_time(document, at_seconds(1700000200));
  EXPECT_EQ(check()->text, "third text");
}

TEST(TextCacheFreshness, EqualTextsShareOneFile) {
  TempDir root;
  root.write("a.docx", docx_saying("same"));
  root.write("sub/b.docx", docx_saying("same"));
  ASSERT_TRUE(text_cache::ensure_text_cache(root.path(), "a.docx"));
  ASSERT_TRUE(text_cache::ensure_text_cache(root.path(), "sub/b.docx"));
  auto index = text_cache::load_index(root.path());
  EXPECT_EQ(index.entries.at("a.docx").text_hash, index.entries.at("sub/b.docx").text_hash);
  EXPECT_EQ(files_in(text_cache::content_dir(root.path())), (std::set<std::string>{util::sha256_hex("same") + ".txt"}));
}

// Refusals, and a failed check that leaves an older entry alone.
TEST(TextCacheFreshness, Errors) {
  TempDir root;
  root.write("notes/plan.md", "# plan");
  auto document = root.write("r.docx", docx_saying("good"));
  ASSERT_TRUE(text_cache::ensure_text_cache(root.path(), "r.docx"));
  auto before = TempDir::read(text_cache::index_path(root.path()));
  root.write("r.docx", testing_support::make_pdf({"now a PDF"}));
  set_modification_time(document, at_seconds(1700000300));
  fs::create_directory(root / "folder.pdf");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes/plan.md", "Not a cacheable document (PDF or DOCX)"},
      {"notes/missing.md", "Not a cacheable document (PDF or DOCX)"},
      {"gone.pdf", "File not found"},
      {"r.docx", "Failed to read DOCX as ZIP: Not a zip archive"},
      {"folder.pdf", "Failed to read document: Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : cases) {
    auto result = text_cache::ensure_text_cache(root.path(), path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), error) << path;
  }
  EXPECT_EQ(TempDir::read(text_cache::index_path(root.path())), before);
}

}  // namespace
