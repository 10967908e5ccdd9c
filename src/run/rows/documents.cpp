#include "commands/documents.h"
#include "run/blocking.h"
#include "run/table.h"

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

}  // namespace

std::vector<CommandRow> document_rows() {
  return {
      command("get_cached_pdf_text", Mode::Sync, commands::get_cached_pdf_text, state_param, arg<std::string>("path")),
      command("extract_docx_text", Mode::Sync, commands::extract_docx_text, state_param, arg<std::string>("path")),
      command("extract_pdf_text", Mode::Async, extract_pdf_text, state_param, arg<std::string>("path"),
              optional_arg<std::uint32_t>("startPage"), optional_arg<std::uint32_t>("endPage")),
  };
}

}  // namespace run
