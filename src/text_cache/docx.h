#pragma once

// The text of a DOCX document: the paragraphs and table rows of its main
// part, "word/document.xml". Headers, footers, notes and comments live in
// other parts and are not read.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace text_cache::docx {

//! "word/document.xml" is read up to this size once inflated, whatever the
//! archive declares for it.
inline constexpr std::size_t MAX_DOCUMENT_XML = std::size_t{256} << 20;

//! The document's text: paragraphs and table rows (cells joined with " | ")
//! as blocks, trimmed, joined with "\n\n". Errors: "Failed to read DOCX as
//! ZIP: {}", "No word/document.xml in DOCX: {}", "Failed to read
//! document.xml: {}", "XML parse error: {}".
[[nodiscard]] util::Result<std::string> extract_text(std::string_view docx_bytes);

//! The text of a "word/document.xml" already read; error "XML parse
//! error: {}". The XML is parsed in place, which is why it is taken whole.
[[nodiscard]] util::Result<std::string> text_of_document_xml(std::string document_xml);

}  // namespace text_cache::docx
