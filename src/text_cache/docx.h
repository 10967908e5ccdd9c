#pragma once

// The text of a DOCX document, read by the helper program tuvek-doc-text in
// a child process (text_cache/helper.h) with text_cache/docx_reader.h: a
// small archive can inflate to a document.xml of hundreds of megabytes,
// which costs gigabytes to parse; that happens within the helper's limits,
// never in the application.

#include <string>
#include <string_view>

#include "util/result.h"

namespace text_cache::docx {

//! The document's text, as text_cache::docx_reader::extract_text gives it.
//! Errors: those of the reader (the archive, the main part, the XML, "Document
//! text is larger than 64 MiB"); "Failed to read DOCX: the text extractor
//! stopped (it crashed or passed its memory or time limit)"; "Failed to read
//! DOCX: cannot start tuvek-doc-text: {}".
[[nodiscard]] util::Result<std::string> extract_text(std::string_view docx_bytes);

//! The same for the DOCX open as `document` (read from its start by the
//! helper, never into this process).
[[nodiscard]] util::Result<std::string> extract_text(int document);

}  // namespace text_cache::docx
