#pragma once

// Small PDF and DOCX documents made by the tests and benchmarks themselves,
// so that no fixture file stands in for what a test shows.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

//! A PDF with one page per text, each line of a text ("\n"-separated) a
//! line of Helvetica; an empty text gives a page without text. Texts are
//! printable ASCII.
std::string make_pdf(const std::vector<std::string>& pages);

//! A ZIP archive holding the given members (name, bytes), deflated; the
//! same members always give the same bytes.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members);

//! A DOCX whose "word/document.xml" is exactly `document_xml`.
std::string make_docx(std::string_view document_xml);

//! A "word/document.xml" with `body` inside <w:document><w:body>.
std::string document_xml(std::string_view body);

//! A ZIP archive with one member that inflates to at least `size` bytes of
//! `pattern` repeated, made without inflating it: for archives that inflate
//! far beyond what they declare or weigh.
std::string make_zip_with_large_member(const std::string& name, std::string_view pattern, std::size_t size);

}  // namespace testing_support
