#pragma once

// Reading the text of a DOCX document: the paragraphs and table rows of its
// main part, "word/document.xml", as the document shows them. Headers,
// footers, notes and comments live in other parts and are not read; nor are
// the second copies of content saved in alternative forms, text moved away
// or deleted with tracked changes.
//
// This runs inside the helper program tuvek-doc-text, never in the
// application: the XML is parsed whole, and a small archive can inflate to
// a document that costs gigabytes to parse, which the helper's limits
// contain. The application reads DOCX text through text_cache/docx.h.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace text_cache::docx_reader {

//! "word/document.xml" is read up to this size once inflated, whatever the
//! archive declares for it.
inline constexpr std::size_t MAX_DOCUMENT_XML = std::size_t{256} << 20;

//! The document's text: paragraphs and table rows (cells joined with " | ")
//! as blocks, trimmed, joined with "\n\n". Errors: "Failed to read DOCX as
//! ZIP: {}", "No word/document.xml in DOCX: {}", "Failed to read
//! document.xml: {}", "XML parse error: {}", and "Document text is larger
//! than 64 MiB" (helper::TEXT_TOO_LARGE) as soon as the text passes that.
[[nodiscard]] util::Result<std::string> extract_text(std::string_view docx_bytes);

//! The text of a "word/document.xml" already read; errors "XML parse
//! error: {}" and the one for a text too large. The XML is parsed in place,
//! which is why it is taken whole.
[[nodiscard]] util::Result<std::string> text_of_document_xml(std::string document_xml);

}  // namespace text_cache::docx_reader
