#pragma once

// The text of a PDF, extracted by the helper program tuvek-doc-text in a
// child process (text_cache/helper.h): a document that crashes or exhausts
// the parser ends that process, never the application.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace text_cache::pdf {

struct PdfText {
  //! The pages' texts joined with one form feed (U+000C) between pages.
  std::string text;
  std::uint32_t pages = 0;
};

//! The text of the PDF whose bytes are given. A document the helper cannot
//! read (it fails, dies, passes a limit or writes anything but UTF-8) gives
//! the empty text and the page count of a second, counting run, or 0 pages
//! when that fails too. Errors: "Document text is larger than 64 MiB";
//! when the helper cannot be started at all, "Failed to read PDF: cannot
//! start tuvek-doc-text: {}".
[[nodiscard]] util::Result<PdfText> extract(std::string_view bytes);

//! The same for the PDF open as `document` (read from its start by the
//! helper, never into this process).
[[nodiscard]] util::Result<PdfText> extract(int document);

}  // namespace text_cache::pdf
