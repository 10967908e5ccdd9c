#include "text_cache/docx.h"

#include "text_cache/helper.h"
#include "util/utf8.h"

namespace text_cache::docx {
namespace {

constexpr std::string_view k_stopped =
    "Failed to read DOCX: the text extractor stopped (it crashed or passed its memory or time limit)";

// What the helper says about a document it cannot read is shown to the
// user: only a short text is taken as such.
constexpr std::size_t k_longest_error = 4096;

bool is_error_text(std::string_view text) {
  return !text.empty() && text.size() <= k_longest_error && !util::validate_utf8(text);
}

// `Input` is the document: its bytes, or a descriptor open on it.
template <typename Input>
util::Result<std::string> extract_from(Input document) {
  auto run = helper::run(helper::JOB_DOCX, document);
  if (!run) return util::fail("Failed to read DOCX: " + run.error());
  switch (run->ending) {
    case helper::Ending::done:
      if (run->output.size() <= helper::MAX_TEXT && !util::validate_utf8(run->output)) return std::move(run->output);
      break;
    case helper::Ending::unreadable:
      if (is_error_text(run->output)) return util::fail(std::move(run->output));
      break;
    case helper::Ending::too_large: return util::fail(std::string(helper::TEXT_TOO_LARGE));
    case helper::Ending::failed: break;
  }
  return util::fail(std::string(k_stopped));
}

}  // namespace

util::Result<std::string> extract_text(std::string_view docx_bytes) { return extract_from(docx_bytes); }

util::Result<std::string> extract_text(int document) { return extract_from(document); }

}  // namespace text_cache::docx
