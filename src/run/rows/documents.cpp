#include "commands/documents.h"
#include "run/table.h"

namespace run {

std::vector<CommandRow> document_rows() {
  return {
      command("get_cached_pdf_text", Mode::Sync, commands::get_cached_pdf_text, state_param, arg<std::string>("path")),
      command("extract_docx_text", Mode::Sync, commands::extract_docx_text, state_param, arg<std::string>("path")),
      command("extract_pdf_text", Mode::Async, commands::extract_pdf_text, state_param, arg<std::string>("path"),
              optional_arg<std::uint32_t>("startPage"), optional_arg<std::uint32_t>("endPage")),
  };
}

}  // namespace run
