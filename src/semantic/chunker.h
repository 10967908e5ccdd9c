#pragma once

// Cutting one file's text into chunks for the semantic index: Markdown by
// its heading sections, PDF text by its pages, plain text (and DOCX text)
// as a whole. Text too long for one chunk is cut at paragraph breaks, then
// sentence ends, then line feeds, and a single overlong line is wrapped
// hard; small chunks are then merged into the chunk before them.
//
// Every length and limit is in bytes of UTF-8. Lines are numbered from 0 by
// splitting the text at every line feed (a carriage return stays part of
// its line; a text ending in a line feed has a last, empty line), as the
// link parser numbers its headings. "White space" is the Unicode
// White_Space property throughout.
//
// Pure functions of their input, linear in its length: the cuts are slices
// of the text and no candidate piece is built to measure it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semantic::chunker {

//! A section, page or packed piece longer than this is cut.
inline constexpr std::size_t k_max_chunk_bytes = 2000;
//! A chunk shorter than this once trimmed is merged into the one before.
inline constexpr std::size_t k_min_chunk_bytes = 100;
//! Hexadecimal digits of a chunk identifier.
inline constexpr std::size_t k_id_length = 8;

//! A chunk before it is finished.
struct RawChunk {
  std::string text;
  //! The Markdown section's heading, or "Page N" for PDF text; none for
  //! plain text and for Markdown before the first heading.
  std::optional<std::string> heading;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;  // inclusive
};

struct Chunk {
  //! The first 8 hexadecimal digits of a new random UUID.
  std::string id;
  //! As the caller passed it.
  std::string file_path;
  std::string text;
  std::optional<std::string> heading;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  //! The length of `text` in bytes.
  std::uint64_t char_count = 0;
};

//! The chunks of a Markdown file, in document order.
std::vector<Chunk> chunk_markdown(std::string_view content, std::string_view file_path);

//! The chunks of a PDF document's text, each page ending with a form feed,
//! in page order.
std::vector<Chunk> chunk_pdf_text(std::string_view content, std::string_view file_path);

//! The chunks of a plain text file or of a DOCX document's text.
std::vector<Chunk> chunk_plain_text(std::string_view content, std::string_view file_path);

//! The pieces of a text that may be too long: paragraphs packed up to the
//! limit, overlong ones cut further. Slices of `text`.
std::vector<std::string_view> split_by_paragraphs(std::string_view text);

//! The pieces of a text cut at line feeds: lines packed up to the limit,
//! an overlong line wrapped hard. Slices of `text`.
std::vector<std::string_view> split_by_lines(std::string_view text);

//! The finished chunks: small ones merged into the one before them under
//! the same heading, blank ones dropped, each given an identifier.
std::vector<Chunk> merge_small_chunks(std::vector<RawChunk> raw_chunks, std::string_view file_path);

}  // namespace semantic::chunker
