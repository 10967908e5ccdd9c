#include "text_cache/pdf.h"

#include <charconv>
#include <optional>
#include <utility>

#include "text_cache/helper.h"
#include "util/utf8.h"

namespace text_cache::pdf {
namespace {

// A helper that cannot be started says nothing about the document: that is
// an error, so that no document is cached as empty for it.
// `Input` is the document: its bytes, or a descriptor open on it.
template <typename Input>
util::Result<helper::Run> run_helper(std::string_view job, Input document) {
  auto run = helper::run(job, document);
  if (!run) return util::fail("Failed to read PDF: " + run.error());
  if (run->ending == helper::Ending::too_large) return util::fail(std::string(helper::TEXT_TOO_LARGE));
  return run;
}

// Reads "<digits>\n" at `at`, moving past it.
std::optional<std::size_t> read_number(std::string_view out, std::size_t& at) {
  auto newline = out.find('\n', at);
  if (newline == std::string_view::npos || newline == at) return std::nullopt;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(out.data() + at, out.data() + newline, value);
  if (error != std::errc() || end != out.data() + newline) return std::nullopt;
  at = newline + 1;
  return value;
}

std::optional<std::uint32_t> page_count(std::string_view out, std::size_t& at) {
  auto pages = read_number(out, at);
  if (!pages || *pages > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*pages);
}

// The joined text of a full run's output, or none when the output is not
// exactly what the helper writes.
std::optional<PdfText> parse_pages(std::string_view out) {
  std::size_t at = 0;
  auto pages = page_count(out, at);
  if (!pages) return std::nullopt;
  PdfText result;
  result.pages = *pages;
  for (std::uint32_t page = 0; page < *pages; ++page) {
    auto length = read_number(out, at);
    if (!length || *length > out.size() - at) return std::nullopt;
    if (page > 0) result.text.push_back('\f');
    result.text.append(out.substr(at, *length));
    at += *length;
  }
  if (at != out.size() || util::validate_utf8(result.text)) return std::nullopt;
  return result;
}

template <typename Input>
util::Result<PdfText> extract_from(Input document) {
  auto run = TRY(run_helper(helper::JOB_PDF, document));
  if (run.ending == helper::Ending::done) {
    if (auto text = parse_pages(run.output)) {
      if (text->text.size() > helper::MAX_TEXT) return util::fail(std::string(helper::TEXT_TOO_LARGE));
      return std::move(*text);
    }
  }
  // The text is lost, but a parser that can still count the pages gives
  // the viewer and the search a true page count.
  PdfText failed;
  auto counted = TRY(run_helper(helper::JOB_PDF_COUNT, document));
  if (counted.ending == helper::Ending::done) {
    std::size_t at = 0;
    auto pages = page_count(counted.output, at);
    if (pages && at == counted.output.size()) failed.pages = *pages;
  }
  return failed;
}

}  // namespace

util::Result<PdfText> extract(std::string_view bytes) { return extract_from(bytes); }

util::Result<PdfText> extract(int document) { return extract_from(document); }

}  // namespace text_cache::pdf
