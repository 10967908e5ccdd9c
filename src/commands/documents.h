#pragma once

// The text of one PDF or DOCX document of the open project, through the
// text cache: checked (or extracted) and returned, or read from the cache
// alone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "text_cache.h"
#include "util/result.h"

class AppHandle;
namespace state {
class AppState;
}

namespace commands {

//! The reply of extract_docx_text.
struct DocumentText {
  std::string content;
  //! The path as the caller sent it.
  std::string file_path;
  std::string format = "extracted_text";

  static constexpr std::string_view json_name = "DocumentText";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &DocumentText::content),
                      json::field("file_path", &DocumentText::file_path),
                      json::field("format", &DocumentText::format)};
  }
};

//! The reply of extract_pdf_text: the same with the document's page count
//! as the cache records it (0 for a DOCX, or without an entry).
struct PdfDocumentText {
  std::string content;
  std::string file_path;
  std::string format = "extracted_text";
  std::uint32_t total_pages = 0;

  static constexpr std::string_view json_name = "PdfDocumentText";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &PdfDocumentText::content),
                      json::field("file_path", &PdfDocumentText::file_path),
                      json::field("format", &PdfDocumentText::format),
                      json::field("total_pages", &PdfDocumentText::total_pages)};
  }
};

//! Joins the pages of a cached text between the 1-based `start_page`
//! (0 counts as 1) and `end_page` (inclusive, the last page when absent)
//! with a page-break line; without `start_page` the whole text. Pages are
//! separated by form feeds in the text.
std::string select_pages(std::string_view text, std::optional<std::uint32_t> start_page,
                         std::optional<std::uint32_t> end_page);

//! The checks before a document is looked at: an open project ("No root
//! path set"), a screened path (the refusals of path_safety), and a
//! document that, when it exists, lies inside the project ("Path escape
//! attempt detected"). The project's root.
[[nodiscard]] util::Result<std::filesystem::path> document_root(state::AppState& state, std::string_view path);

//! The work of extract_pdf_text once document_root has passed: the text
//! through the cache, the pages asked for, and the page count the saved
//! index holds. Errors: those of text_cache::ensure_text_cache.
[[nodiscard]] util::Result<PdfDocumentText> pdf_text_in(const std::filesystem::path& root, const std::string& path,
                                                        std::optional<std::uint32_t> start_page,
                                                        std::optional<std::uint32_t> end_page);

//! The document's text through the cache. Errors: those of document_root
//! and of text_cache::ensure_text_cache.
[[nodiscard]] util::Result<DocumentText> extract_docx_text(state::AppState& state, std::string path);

//! The cached text, or none; nothing on disk but the cache is looked at.
//! Error: "No root path set".
[[nodiscard]] util::Result<std::optional<std::string>> get_cached_pdf_text(state::AppState& state, std::string path);

//! The scan of scan_and_cache_documents_with_status on a project root: its
//! three events go to `app` as compact JSON, from the calling thread.
std::vector<text_cache::FileExtractionOutcome> scan_documents_in(const std::filesystem::path& root,
                                                                 std::shared_ptr<AppHandle> app);

}  // namespace commands
