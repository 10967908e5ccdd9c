#pragma once

// The link parser: the links, tags and headings of one file's text. Lines
// are split at line feeds only (a carriage return stays at the end of its
// line) and numbered from 0. The parser knows fenced code blocks and inline
// code spans well enough to ignore links inside them, and nothing else of
// Markdown's block structure; its results differ from a CommonMark parser on
// purpose, and backlinks, link rewrites and the outline rely on them as they
// are.
//
// A pure function of the text: it keeps no state and may run on any number
// of threads at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/types.h"

namespace graph::parser {

struct ParseResult {
  //! Line by line; within a line the wiki links, then the images, then the
  //! Markdown links, each kind left to right.
  std::vector<types::OutgoingLink> links;
  //! In the order found, duplicates kept.
  std::vector<std::string> tags;
  //! In line order.
  std::vector<types::GraphHeading> headings;

  friend bool operator==(const ParseResult&, const ParseResult&) = default;
};

//! The links, tags and headings of `content` (UTF-8). Never fails.
ParseResult parse_markdown(std::string_view content);

//! The context shown with a link on line `line` of `content`: the line
//! trimmed when it has at most 120 bytes, else its first 117 bytes (cut on
//! a character boundary) trimmed, followed by "...". Empty when there is no
//! such line.
std::string extract_context(std::string_view content, std::uint64_t line);

}  // namespace graph::parser
