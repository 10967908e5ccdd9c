/*
 * Serves document text through the text cache and cuts it into pages on request. The PDF and DOCX
 * replies both come from text_cache::ensure_text_cache; pdf_text_in takes a root that
 * document_root has already passed, while extract_docx_text runs that check itself.
 * get_cached_pdf_text reads the cache alone, and scan_documents_in passes a scan's progress on to
 * the app.
 */
#include "commands/documents.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "app_handle.h"
#include "commands/root.h"
#include "project/path_safety.h"
#include "text_cache.h"
#include "util/file_io.h"

namespace fs = std::filesystem;

namespace commands {
namespace {

constexpr std::string_view k_page_break = "\n\n--- Page Break ---\n\n";

// The views point into `text`, whose buffer must outlive them. There is always at least one page:
// an empty text gives one empty page, and "a\fb\f" gives "a", "b" and a last empty page.
std::vector<std::string_view> split_pages(std::string_view text) {
  std::vector<std::string_view> pages;
  for (;;) {
    auto feed = text.find('\f');
    pages.push_back(text.substr(0, feed));
    if (feed == std::string_view::npos) return pages;
    text.remove_prefix(feed + 1);
  }
}

}  // namespace

std::string select_pages(std::string_view text, std::optional<std::uint32_t> start_page,
                         std::optional<std::uint32_t> end_page) {
  if (!start_page) return std::string(text);
  auto pages = split_pages(text);
  // Turns the 1-based start into an index. With 3 pages, start 2 and end 9 give first = 1 and end
  // = 3, so pages 2 and 3 are joined. A start past the last page, or an end before the start,
  // gives an empty text.
  std::size_t first = *start_page == 0 ? 0 : *start_page - 1;
  if (first >= pages.size()) return {};
  std::size_t end = end_page ? std::min<std::size_t>(*end_page, pages.size()) : pages.size();
  std::string selected;
  for (std::size_t page = first; page < end; ++page) {
    if (page > first) selected.append(k_page_break);
    selected.append(pages[page]);
  }
  return selected;
}

util::Result<fs::path> document_root(state::AppState& state, std::string_view path) {
  fs::path root = TRY(current_root(state));
  // Screened before the join and the stat, so a refused path is not looked up on disk.
  TRY_STATUS(project::screen_relative_path(path));
  // A path that does not exist goes on, to fail as "File not found".
  fs::path joined = project::join_root(root, path);
  struct stat info{};
  if (util::passable(joined) && ::stat(joined.c_str(), &info) == 0) TRY(project::resolve_inside_root(root, joined));
  return root;
}

util::Result<PdfDocumentText> pdf_text_in(const fs::path& root, const std::string& path,
                                          std::optional<std::uint32_t> start_page,
                                          std::optional<std::uint32_t> end_page) {
  auto cached = TRY(text_cache::ensure_text_cache(root, path));
  // Read back from the saved index: a failed save gives 0 pages.
  auto entry = text_cache::get_cache_entry(root, path);
  return PdfDocumentText{select_pages(cached.text, start_page, end_page), path, "extracted_text",
                         entry ? entry->total_pages : 0};
}

util::Result<DocumentText> extract_docx_text(state::AppState& state, std::string path) {
  fs::path root = TRY(document_root(state, path));
  auto cached = TRY(text_cache::ensure_text_cache(root, path));
  // `path` is moved only here, once the root check and the cache have used it.
  return DocumentText{std::move(cached.text), std::move(path), "extracted_text"};
}

util::Result<std::optional<std::string>> get_cached_pdf_text(state::AppState& state, std::string path) {
  fs::path root = TRY(current_root(state));
  return text_cache::get_cached_text(root, path);
}

// `app` must not be null, as the senders use it without a test.
std::vector<text_cache::FileExtractionOutcome> scan_documents_in(const fs::path& root,
                                                                 std::shared_ptr<AppHandle> app) {
  // Each sender holds its own copy of the handle.
  text_cache::ScanEvents events{
      [app](const std::vector<std::string>& paths) { app->emit("text-cache-scan-paths", json::to_compact(paths)); },
      [app](const std::string& path) { app->emit("text-cache-file-started", json::to_compact(path)); },
      [app](const text_cache::FileExtractionOutcome& outcome) {
        app->emit("text-cache-file-done", json::to_compact(outcome));
      }};
  return text_cache::scan_and_cache_documents_with_status(root, events);
}

}  // namespace commands
