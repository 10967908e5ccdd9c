// DOCX text as the application gets it: from the helper program, whose
// failures, lies and limits never reach the application as anything but an
// error text.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/documents.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"
#include "text_cache.h"
#include "text_cache/docx.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

std::string outcome(const util::Result<std::string>& result) {
  return result ? "ok:" + *result : "err:" + result.error();
}

constexpr std::string_view k_stopped =
    "err:Failed to read DOCX: the text extractor stopped (it crashed or passed its memory or time limit)";

TEST(DocxText, MisbehavingHelpersGiveAnError) {
  TempDir dir;
  // Short enough for the helper that hangs, long enough for the others on
  // a busy machine.
  ScopedEnv timeout("TUVEK_TEST_TEXT_TIMEOUT_MS", "2000");
  struct Case {
    std::string name;
    std::string script;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"reads the document", "[ \"$1\" = docx ] && printf 'Alpha\\n\\nBeta'", "ok:Alpha\n\nBeta"},
      {"says why it cannot", "printf 'No word/document.xml in DOCX: No such file'; exit 1",
       "err:No word/document.xml in DOCX: No such file"},
      {"says the text is too large", "exit 3", "err:Document text is larger than 64 MiB"},
      {"crashes", "printf 'Alpha'; kill -SEGV $$", std::string(k_stopped)},
      {"hangs", "exec sleep 30", std::string(k_stopped)},
      {"writes other than UTF-8", "printf '\\377\\376'", std::string(k_stopped)},
      {"gives a reason that is not text", "printf '\\377'; exit 1", std::string(k_stopped)},
      {"gives no reason", "exit 1", std::string(k_stopped)},
      {"ends with another status", "printf 'Alpha'; exit 4", std::string(k_stopped)},
  };
  for (const auto& c : cases) {
    auto helper = dir.write(c.name + ".sh", "#!/bin/sh\ncat >/dev/null\n" + c.script + "\n");
    fs::permissions(helper, fs::perms::owner_all);
    ScopedEnv use("TUVEK_TEST_TEXT_HELPER", helper.string());
    EXPECT_EQ(outcome(text_cache::docx::extract_text(testing_support::make_docx("<w:p/>"))), c.outcome) << c.name;
  }
  {
    // Without the short wall-clock limit: on a busy machine the flood may
    // take longer than that to pass the output limit.
    ScopedEnv no_timeout("TUVEK_TEST_TEXT_TIMEOUT_MS", "");
    auto helper = dir.write("flood.sh", "#!/bin/sh\ncat >/dev/null\nhead -c 90000000 /dev/zero\n");
    fs::permissions(helper, fs::perms::owner_all);
    ScopedEnv use("TUVEK_TEST_TEXT_HELPER", helper.string());
    EXPECT_EQ(outcome(text_cache::docx::extract_text(testing_support::make_docx("<w:p/>"))),
              "err:Document text is larger than 64 MiB");
  }
  ScopedEnv missing("TUVEK_TEST_TEXT_HELPER", (dir / "no-such-helper").string());
  EXPECT_EQ(outcome(text_cache::docx::extract_text(testing_support::make_docx("<w:p/>"))),
            "err:Failed to read DOCX: cannot start no-such-helper: No such file or directory (os error 2)");
}

// Small archives whose main part inflates to 250 MiB: one of markup that
// would cost gigabytes to parse, one whose text passes the limit. The
// helper reads them within its own limits; the application, which holds
// the user's unsaved work, stays small, and records no entry.
TEST(DocxText, HostileDocumentsCostTheApplicationLittle) {
  TempDir root;
  constexpr std::size_t k_inflated = std::size_t{250} << 20;
  const std::string text_run = "<w:p><w:r><w:t>" + std::string(1000, 'x') + "</w:t></w:r></w:p>";
  struct Case {
    std::string name;
    std::string pattern;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"markup.docx", "<w:p/>", "XML parse error: "},
      {"text.docx", text_run, "Document text is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    std::string docx = testing_support::make_zip_with_large_member("word/document.xml", c.pattern, k_inflated);
    ASSERT_LT(docx.size(), std::size_t{2} << 20) << c.name;
    root.write(c.name, docx);
    docx = {};
    testing_support::PeakMemory memory;
    auto cached = text_cache::ensure_text_cache(root.path(), c.name);
    const std::uint64_t growth = memory.growth();
    ASSERT_FALSE(cached) << c.name;
    EXPECT_TRUE(cached.error().starts_with(c.error_start)) << c.name << ": " << cached.error();
    EXPECT_LT(growth, std::uint64_t{300} << 20) << c.name;
    EXPECT_EQ(text_cache::get_cache_entry(root.path(), c.name), std::nullopt) << c.name;
    std::printf("%s: the application's peak grew by %.1f MiB\n", c.name.c_str(), growth / 1048576.0);
  }
}

}  // namespace
