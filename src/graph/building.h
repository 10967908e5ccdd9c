#pragma once

// Inside the graph index: the entry a file gets from what it holds on disk.
// A text entry for Markdown and text files (parsed links, tags and headings
// with the text's content hash), a non-text entry for PDF, picture and DOCX
// files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "file_types.h"
#include "graph/types.h"

namespace graph::index::detail {

//! The time a change or a build is stamped with.
std::string now_text();

types::FileGraphEntry non_text_entry(file_types::ViewerType kind);

//! The text of a file that the graph parses: Markdown must be UTF-8; other
//! text files pass the binary check and are decoded. None when unreadable.
std::optional<std::string> read_text(const std::filesystem::path& file, file_types::ViewerType kind);

//! The entry of a text file's `text`; a file whose links passed their
//! context budget is named on standard error.
types::FileGraphEntry text_entry(std::string_view path, file_types::ViewerType kind, std::string_view text,
                                 std::string hash);

}  // namespace graph::index::detail
