#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/documents.h"
#include "support/temp_dir.h"
#include "text_cache.h"
#include "text_cache/pdf.h"
#include "util/sha256.h"

namespace {

namespace fs = std::filesystem;
using testing_support::make_pdf;
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(PdfText, PagesJoinedWithFormFeeds) {
  TempDir root;
  root.write("three.pdf", make_pdf({"Alpha", "", "Gamma"}));
  root.write("lines.pdf", make_pdf({"First line\nSecond line"}));
  EXPECT_EQ(text_cache::ensure_text_cache(root.path(), "lines.pdf")->text, "First line\nSecond line");
  auto cached = text_cache::ensure_text_cache(root.path(), "three.pdf");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->outcome, text_cache::CacheOutcome::Extracted);
  EXPECT_EQ(cached->text, "Alpha\f\fGamma");
  EXPECT_EQ(text_cache::get_cache_entry(root.path(), "three.pdf")->total_pages, 3u);
  EXPECT_EQ(text_cache::get_cached_text(root.path(), "three.pdf"), cached->text);
}

// A PDF that cannot be read is cached as the empty text, not an error.
TEST(PdfText, UnreadablePdfIsCachedEmpty) {
  TempDir root;
  root.write("junk.pdf", "%PDF-1.4\n");
  auto cached = text_cache::ensure_text_cache(root.path(), "junk.pdf");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->text, "");
  EXPECT_EQ(cached->outcome, text_cache::CacheOutcome::Extracted);
  auto entry = text_cache::get_cache_entry(root.path(), "junk.pdf");
  EXPECT_EQ(entry->total_pages, 0u);
  EXPECT_EQ(entry->text_hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto empty_file = text_cache::content_dir(root.path()) / (entry->text_hash + ".txt");
  ASSERT_TRUE(fs::exists(empty_file));
  EXPECT_EQ(fs::file_size(empty_file), 0u);
}

// Helpers that crash, hang, lie or write what is not text: the caller gets
// the empty text and whatever page count a counting run can still give.
TEST(PdfText, MisbehavingHelpersAreContained) {
  TempDir dir;
  ScopedEnv timeout("TUVEK_TEST_TEXT_TIMEOUT_MS", "300");
  struct Case {
    std::string name;
    std::string script;
    std::uint32_t pages;
  };
  const std::vector<Case> cases = {
      {"crashes", "kill -SEGV $$", 0},
      {"hangs", "exec sleep 30", 0},
      {"closes its output and hangs", "exec >&-; exec sleep 30", 0},
      {"only counts", "if [ \"$1\" = pdf-count ]; then echo 7; else kill -KILL $$; fi", 7},
      {"writes other than UTF-8", "if [ \"$1\" = pdf-count ]; then echo 1; else printf '1\\n2\\n\\377\\376'; fi", 1},
      {"promises pages it does not give", "printf '2\\n5\\nAlpha'", 0},
      {"fails after its output", "printf '1\\n1\\nA'; exit 4", 0},
      {"gives a count that is not one", "printf '4294967296\\n'", 0},
  };
  for (const auto& c : cases) {
    auto helper = dir.write(c.name + ".sh", "#!/bin/sh\ncat >/dev/null\n" + c.script + "\n");
    fs::permissions(helper, fs::perms::owner_all);
    ScopedEnv use(std::string("TUVEK_TEST_TEXT_HELPER"), helper.string());
    auto result = text_cache::pdf::extract(make_pdf({"Alpha"}));
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->text, "") << c.name;
    EXPECT_EQ(result->pages, c.pages) << c.name;
  }
}

// A text larger than the application keeps is an error, whether the
// helper says so or writes more than any such text needs.
TEST(PdfText, TextLargerThanTheLimitIsAnError) {
  TempDir dir;
  for (std::string script : {"exit 3", "printf '1\\n90000000\\n'; head -c 90000000 /dev/zero"}) {
    auto helper = dir.write("helper.sh", "#!/bin/sh\ncat >/dev/null\n" + script + "\n");
    fs::permissions(helper, fs::perms::owner_all);
    ScopedEnv use("TUVEK_TEST_TEXT_HELPER", helper.string());
    auto result = text_cache::pdf::extract(make_pdf({"Alpha"}));
    ASSERT_FALSE(result) << script;
    EXPECT_EQ(result.error(), "Document text is larger than 64 MiB") << script;
  }
}

// Without a helper to run, nothing is known about the document: an error,
// and no entry that would keep the PDF empty until it changes.
TEST(PdfText, AMissingHelperIsAnError) {
  TempDir root;
  root.write("a.pdf", make_pdf({"Alpha"}));
  ScopedEnv use("TUVEK_TEST_TEXT_HELPER", (root / "no-such-helper").string());
  auto cached = text_cache::ensure_text_cache(root.path(), "a.pdf");
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error(), "Failed to read PDF: cannot start no-such-helper: No such file or directory (os error 2)");
  EXPECT_EQ(text_cache::get_cache_entry(root.path(), "a.pdf"), std::nullopt);
}

}  // namespace
