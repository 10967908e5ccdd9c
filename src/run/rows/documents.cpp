#include "commands/documents.h"
#include "commands/root.h"
#include "engine/thread_pool.h"
#include "project/path_safety.h"
#include "run/blocking.h"
#include "run/table.h"
#include "text_cache.h"

namespace run {
namespace {

// The checks run on the command's task, the extraction as a blocking job
// it waits for.
util::Result<commands::PdfDocumentText> extract_pdf_text(state::AppState& state, std::string path,
                                                         std::optional<std::uint32_t> start_page,
                                                         std::optional<std::uint32_t> end_page) {
  auto root = TRY(commands::document_root(state, path));
  return run_blocking<commands::PdfDocumentText>(
      [&] { return commands::pdf_text_in(root, path, start_page, end_page); });
}

// The root is taken before the job starts; no project, no job and no event.
// The whole-project scans run at background priority on the background
// pool, and so do the extraction helpers they start.
util::Result<std::vector<text_cache::FileExtractionOutcome>> scan_and_cache_documents_with_status(
    state::AppState& state, std::shared_ptr<AppHandle> app) {
  auto root = TRY(commands::current_root(state));
  return run_blocking<std::vector<text_cache::FileExtractionOutcome>>([&] {
    engine::run_as_background();
    return commands::scan_documents_in(root, app);
  });
}

util::Result<std::uint32_t> scan_and_cache_pdf_text(state::AppState& state) {
  auto root = TRY(commands::current_root(state));
  return run_blocking<std::uint32_t>([&] {
    engine::run_as_background();
    return text_cache::scan_and_cache_pdfs(root);
  });
}

}  // namespace

std::vector<CommandRow> document_rows() {
  return {
      command("get_cached_pdf_text", Mode::Sync, commands::get_cached_pdf_text, state_param, arg<std::string>("path")),
      command("extract_docx_text", Mode::Sync, commands::extract_docx_text, state_param, arg<std::string>("path")),
      command("extract_pdf_text", Mode::Async, extract_pdf_text, state_param, arg<std::string>("path"),
              optional_arg<std::uint32_t>("startPage"), optional_arg<std::uint32_t>("endPage")),
      command("scan_and_cache_documents_with_status", Mode::Async, scan_and_cache_documents_with_status, state_param,
              app_param),
      command("scan_and_cache_pdf_text", Mode::Async, scan_and_cache_pdf_text, state_param),
  };
}

}  // namespace run
