/*
 * Runs the document text commands through a test client: tests write generated PDF or DOCX files
 * into a project folder, open the project and send commands by name with JSON arguments. A reply
 * is one string, "ok:" plus compact JSON or "err:" plus a message, and is compared as text, so
 * wording and field order count. Extraction also fills a text cache that a separate command reads
 * back, so the cache has to be filled by an extraction first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "support/documents.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;

// Stands between pages when a start page is given; the text of the whole document has form feeds
// there instead.
constexpr std::string_view k_break = "\n\n--- Page Break ---\n\n";

// Content and path go through the codec so that line breaks and quotes come out escaped. For a
// DOCX the tests expect a page count of 0.
std::string pdf_reply(std::string_view content, std::string_view path, std::uint32_t pages) {
  return "ok:{\"content\":" + json::to_compact(std::string(content)) + ",\"file_path\":" +
         json::to_compact(std::string(path)) + ",\"format\":\"extracted_text\",\"total_pages\":" +
         std::to_string(pages) + "}";
}

std::string docx_reply(std::string_view content, std::string_view path) {
  return "ok:{\"content\":" + json::to_compact(std::string(content)) + ",\"file_path\":" +
         json::to_compact(std::string(path)) + ",\"format\":\"extracted_text\"}";
}

// The bounds are JSON values, not integers, so that a case can send null or a number out of range
// such as -1.
json::Object page_args(std::string path, json::Value start, json::Value end) {
  return {{"path", std::move(path)}, {"startPage", std::move(start)}, {"endPage", std::move(end)}};
}

// Page ranges of a three-page PDF as the viewer and other callers ask for
// them; the whole text keeps its form feeds, ranges are joined with the
// page-break line.
TEST(DocumentCommands, PageRanges) {
  ProjectClient project;
  project.write("three.pdf", testing_support::make_pdf({"Alpha", "Beta", "Gamma"}));
  ASSERT_EQ(project.open(), "ok:null");

  std::string whole_reply = project.call("extract_pdf_text", page_args("three.pdf", nullptr, nullptr));
  ASSERT_TRUE(whole_reply.starts_with("ok:")) << whole_reply;
  std::string whole = json::parse(whole_reply.substr(3))->find("content")->as_string();
  // Asserted, not just expected, because the cases below build on this text.
  ASSERT_EQ(whole, "Alpha\fBeta\fGamma");
  EXPECT_EQ(whole_reply, pdf_reply(whole, "three.pdf", 3));
  const std::vector<std::string> pages = {"Alpha", "Beta", "Gamma"};

  struct Case {
    json::Value start;
    json::Value end;
    std::string content;
  };
  // The end is cut to the last page, so 2 to 99 gives pages 2 and 3. A start of 0 counts as 1,
  // while a start past the last page or above the end gives empty text, not an error. With no
  // start the end is ignored: null to 2 returns all three pages with form feeds.
  const std::vector<Case> cases = {
      {2, 99, pages[1] + std::string(k_break) + pages[2]},
      {2, 2, pages[1]},
      {5, nullptr, ""},
      {3, 1, ""},
      {3, 2, ""},
      {0, nullptr, pages[0] + std::string(k_break) + pages[1] + std::string(k_break) + pages[2]},
      {1, nullptr, pages[0] + std::string(k_break) + pages[1] + std::string(k_break) + pages[2]},
      {nullptr, 2, whole},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project.call("extract_pdf_text", page_args("three.pdf", c.start, c.end)),
              pdf_reply(c.content, "three.pdf", 3))
        << json::to_compact_text(c.start) << "-" << json::to_compact_text(c.end);
  }
  EXPECT_EQ(project.call("extract_pdf_text", {{"path", "three.pdf"}}), pdf_reply(whole, "three.pdf", 3));
  EXPECT_EQ(project.call("extract_docx_text", {{"path", "three.pdf"}}), docx_reply(whole, "three.pdf"));
}

TEST(DocumentCommands, DocxThroughBothCommands) {
  ProjectClient project;
  project.write("notes/r.docx", testing_support::make_docx(testing_support::document_xml(
                                    "<w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>")));
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("extract_docx_text", {{"path", "notes/r.docx"}}), docx_reply("One\n\nTwo", "notes/r.docx"));
  // Page bounds have no effect on a DOCX: the start of 1 further down returns the same text as
  // null.
  EXPECT_EQ(project.call("extract_pdf_text", page_args("notes/r.docx", nullptr, nullptr)),
            pdf_reply("One\n\nTwo", "notes/r.docx", 0));
  EXPECT_EQ(project.call("extract_pdf_text", page_args("notes/r.docx", 1, nullptr)),
            pdf_reply("One\n\nTwo", "notes/r.docx", 0));
  // The path is the cache's key as sent.
  EXPECT_EQ(project.call("extract_docx_text", {{"path", "./notes//r.docx"}}),
            docx_reply("One\n\nTwo", "./notes//r.docx"));
  EXPECT_EQ(project.call("get_cached_pdf_text", {{"path", "./notes//r.docx"}}), "ok:\"One\\n\\nTwo\"");
}

// The path checks come first, then the document's own failures, for both
// extraction commands alike.
TEST(DocumentCommands, Refusals) {
  ProjectClient project;
  project.write("plan.md", "# plan");
  project.write("bad.docx", "not a zip");
  fs::create_symlink(testing_support::TempDir::write_file(project.outside() / "secret.pdf",
                                                      testing_support::make_pdf({"secret"})),
                     project / "escape.pdf");
  ASSERT_EQ(project.open(), "ok:null");

  // The rows show the order of the checks: missing.md does not exist, yet is refused for its type,
  // while gone.pdf passes the type check and fails on existence.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/abs/r.pdf", "err:Absolute paths not allowed"},
      {"../a.pdf", "err:Path escapes project root"},
      {"a/../b.pdf", "err:Invalid path characters"},
      {"escape.pdf", "err:Path escape attempt detected"},
      {"gone.pdf", "err:File not found"},
      {"plan.md", "err:Not a cacheable document (PDF or DOCX)"},
      {"missing.md", "err:Not a cacheable document (PDF or DOCX)"},
      {"bad.docx", "err:Failed to read DOCX as ZIP: Not a zip archive"},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(project.call("extract_pdf_text", page_args(path, nullptr, nullptr)), error) << path;
    EXPECT_EQ(project.call("extract_docx_text", {{"path", path}}), error) << path;
  }
  EXPECT_FALSE(fs::exists(project / ".tuvek.nosync/text_cache/content"));
  // Only the first 33 characters are compared, up to the command name. A start of -1 fails as an
  // argument, whereas 0 is accepted.
  EXPECT_EQ(project.call("extract_pdf_text", page_args("a.pdf", -1, nullptr)).substr(0, 33),
            "err:invalid args `startPage` for ");
}

// The cached text as it was last extracted, without a look at the document.
TEST(DocumentCommands, CachedText) {
  ProjectClient project;
  auto document = project.write("a.docx", testing_support::make_docx(testing_support::document_xml(
                                               "<w:p><w:r><w:t>old</w:t></w:r></w:p>")));
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("get_cached_pdf_text", {{"path", "a.docx"}}), "ok:null");
  ASSERT_EQ(project.call("extract_docx_text", {{"path", "a.docx"}}), docx_reply("old", "a.docx"));
  project.write("a.docx", testing_support::make_docx(testing_support::document_xml(
                              "<w:p><w:r><w:t>new</w:t></w:r></w:p>")));
  // The file now says "new", but the lookup serves the text of the extraction above. The key is
  // case-sensitive, and a path that extraction would refuse is simply not found.
  EXPECT_EQ(project.call("get_cached_pdf_text", {{"path", "a.docx"}}), "ok:\"old\"");
  EXPECT_EQ(project.call("get_cached_pdf_text", {{"path", "A.docx"}}), "ok:null");
  EXPECT_EQ(project.call("get_cached_pdf_text", {{"path", "../a.docx"}}), "ok:null");
}

TEST(DocumentCommands, NoProject) {
  ProjectClient project;
  // No file exists here either, so the reply also shows that the root is checked before the file.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json::Object>>{
           {"extract_pdf_text", {{"path", "a.pdf"}}},
           {"extract_docx_text", {{"path", "a.docx"}}},
           {"get_cached_pdf_text", {{"path", "a.pdf"}}}}) {
    EXPECT_EQ(project.call(name, args), "err:No root path set") << name;
  }
}

}  // namespace
