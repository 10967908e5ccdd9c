#pragma once

// Diagnostics: plain lines on standard error, and the quoted forms in which
// they and error messages show texts and lists.

#include <string>
#include <string_view>
#include <vector>

namespace util {

//! Writes `line` and a line break to standard error in one write, so lines
//! from different threads never interleave.
void print_diagnostic(std::string_view line);

//! A text in double quotes with quotes, backslashes and control characters
//! escaped ("a \"b\"\n", "\u{1}"); bytes that are not UTF-8 are shown as
//! "\xFF", so a file name that is not text still reads back exactly.
std::string debug_quoted(std::string_view text);

//! A list of texts: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

}  // namespace util
