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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/types.h"

namespace graph::parser {

//! The bytes of context that the links of one file may carry together. A
//! note of one long line with hundreds of thousands of links would
//! otherwise repeat that line's context in every link and every backlink:
//! hundreds of megabytes in memory and in the graph file. Links past the
//! budget keep everything but their context, which is empty.
inline constexpr std::size_t CONTEXT_BUDGET = std::size_t{1} << 20;

//! The links and the tags that one file may put in the graph, each. Far
//! above any real note (an index of a whole library has some thousands);
//! a hostile note with hundreds of thousands would cost gigabytes in every
//! reply and in the graph file. Links and tags past them are left out.
inline constexpr std::size_t LINK_LIMIT = 100'000;
inline constexpr std::size_t TAG_LIMIT = 100'000;

struct ParseResult {
  //! Line by line; within a line the wiki links, then the images, then the
  //! Markdown links, each kind left to right.
  std::vector<types::OutgoingLink> links;
  //! In the order found, duplicates kept.
  std::vector<std::string> tags;
  //! In line order.
  std::vector<types::GraphHeading> headings;
  //! Whether some link got an empty context because the file's links had
  //! used up CONTEXT_BUDGET.
  bool context_budget_reached = false;
  //! Whether links or tags were left out past LINK_LIMIT or TAG_LIMIT.
  bool link_limit_reached = false;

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
