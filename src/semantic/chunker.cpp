#include "semantic/chunker.h"

#include <algorithm>
#include <cstring>

#include "graph/parser.h"
#include "graph/patterns.h"
#include "util/ids.h"

#include <unicode/utf8.h>

namespace semantic::chunker {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_blank(std::string_view text) { return graph::patterns::trim_white_space(text).empty(); }

std::size_t count_line_feeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A growing piece: a slice of the text being packed. The pieces it is made
// of follow each other in the text with exactly the separator between
// them, so joining them is widening the slice.
class Piece {
 public:
  explicit Piece(std::string_view text) : m_text(text) {}

  bool empty() const { return m_end == m_begin; }
  std::string_view view() const { return m_text.substr(m_begin, m_end - m_begin); }
  //! The length this piece would have with `next` joined by a separator of
  //! `separator` bytes; `next` alone when the piece is empty.
  std::size_t joined_length(std::string_view next, std::size_t separator) const {
    return empty() ? next.size() : (m_end - m_begin) + separator + next.size();
  }
  //! Joins `next`, a slice of the same text after this one; it replaces an
  //! empty piece.
  void join(std::string_view next) {
    std::size_t begin = static_cast<std::size_t>(next.data() - m_text.data());
    if (empty()) m_begin = begin;
    m_end = begin + next.size();
  }
  void clear() { m_begin = m_end = 0; }
  void set(std::string_view next) {
    clear();
    join(next);
  }

 private:
  std::string_view m_text;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
};

// Calls `each` for the parts of `text` between occurrences of `separator`,
// in order, the last part included even when empty.
template <typename Each>
void for_each_part(std::string_view text, std::string_view separator, Each&& each) {
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == npos) {
      each(text.substr(start));
      return;
    }
    each(text.substr(start, at - start));
    start = at + separator.size();
  }
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length of the white space at the start of `text`.
std::size_t leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // One character at a time, from a window of at most four bytes.
    auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
    std::int32_t length = 0;
    UChar32 c;
    U8_NEXT(text.data() + at, length, window, c);
    if (c < 0 || !graph::patterns::is_white_space(static_cast<char32_t>(c))) break;
    at += static_cast<std::size_t>(length);
  }
  return at;
}

// A line longer than the limit, cut at the last space before the limit
// (not at its first byte), or at the last character boundary when there is
// none; each rest starts after the white space at the cut.
std::vector<std::string_view> hard_wrap(std::string_view line) {
  std::vector<std::string_view> parts;
  std::string_view rest = line;
  while (rest.size() > k_max_chunk_bytes) {
    std::size_t boundary = k_max_chunk_bytes;
    while (boundary > 0 && is_continuation(rest[boundary])) --boundary;
    // Not UTF-8 (callers pass UTF-8): cut at the limit all the same.
    if (boundary == 0) boundary = k_max_chunk_bytes;
    std::size_t space = rest.substr(0, boundary).rfind(' ');
    std::size_t cut = space != npos && space > 0 ? space : boundary;
    parts.push_back(rest.substr(0, cut));
    rest = rest.substr(cut);
    rest.remove_prefix(leading_white_space(rest));
  }
  if (!rest.empty()) parts.push_back(rest);
  return parts;
}

// One paragraph longer than the limit, packed by sentences: a sentence
// ends at '.', '!' or '?' followed by a space, which is dropped between
// sentences (and comes back as the one space that joins them).
std::vector<std::string_view> split_by_sentences(std::string_view paragraph) {
  std::vector<std::string_view> groups;
  Piece group(paragraph);
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < paragraph.size(); ++i) {
    char c = paragraph[i];
    if ((c != '.' && c != '!' && c != '?') || paragraph[i + 1] != ' ') continue;
    std::string_view sentence = paragraph.substr(start, i + 1 - start);
    if (group.joined_length(sentence, 1) <= k_max_chunk_bytes) {
      group.join(sentence);
    } else {
      if (!group.empty()) groups.push_back(group.view());
      group.set(sentence);
    }
    start = i + 2;
  }
  std::string_view rest = paragraph.substr(std::min(start, paragraph.size()));
  if (rest.empty()) {
    if (!group.empty()) groups.push_back(group.view());
  } else if (group.empty()) {
    groups.push_back(rest);
  } else if (group.joined_length(rest, 1) <= k_max_chunk_bytes) {
    group.join(rest);
    groups.push_back(group.view());
  } else {
    groups.push_back(group.view());
    groups.push_back(rest);
  }

  std::vector<std::string_view> pieces;
  for (std::string_view entry : groups) {
    if (entry.size() <= k_max_chunk_bytes) {
      pieces.push_back(entry);
    } else {
      for (std::string_view piece : split_by_lines(entry)) pieces.push_back(piece);
    }
  }
  if (pieces.empty()) return split_by_lines(paragraph);
  return pieces;
}

// Raw chunks of the pieces of one section or page: the first starts at
// `start`, each ends after the line feeds inside it (at most at
// `last_line` when given), and the next starts one line after that end.
void add_pieces(std::vector<RawChunk>& out, std::string_view text, const std::optional<std::string>& heading,
                std::uint64_t start, std::optional<std::uint64_t> last_line) {
  for (std::string_view piece : split_by_paragraphs(text)) {
    std::uint64_t end = start + count_line_feeds(piece);
    out.push_back({std::string(piece), heading, start, last_line ? std::min(end, *last_line) : end});
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string_view> split_by_lines(std::string_view text) {
  std::vector<std::string_view> out;
  Piece current(text);
  for_each_part(text, "\n", [&](std::string_view line) {
    if (current.joined_length(line, 1) <= k_max_chunk_bytes) {
      current.join(line);
      return;
    }
    if (!current.empty()) {
      out.push_back(current.view());
      current.clear();
    }
    if (line.size() <= k_max_chunk_bytes) {
      current.set(line);
      return;
    }
    auto parts = hard_wrap(line);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.push_back(parts[i]);
    current.set(parts.back());
  });
  if (!current.empty()) out.push_back(current.view());
  if (out.empty()) out.push_back(text);
  return out;
}

std::vector<std::string_view> split_by_paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  Piece current(text);
  for_each_part(text, "\n\n", [&](std::string_view paragraph) {
    if (current.joined_length(paragraph, 2) <= k_max_chunk_bytes) {
      current.join(paragraph);
      return;
    }
    if (!current.empty()) out.push_back(current.view());
    if (paragraph.size() <= k_max_chunk_bytes) {
      current.set(paragraph);
      return;
    }
    for (std::string_view piece : split_by_sentences(paragraph)) out.push_back(piece);
    current.clear();
  });
  if (!current.empty()) out.push_back(current.view());
  return out;
}

std::vector<Chunk> merge_small_chunks(std::vector<RawChunk> raw_chunks, std::string_view file_path) {
  std::vector<RawChunk> merged;
  for (auto& raw : raw_chunks) {
    bool small = graph::patterns::trim_white_space(raw.text).size() < k_min_chunk_bytes;
    if (!merged.empty() && small && merged.back().heading == raw.heading) {
      RawChunk& last = merged.back();
      last.text += "\n\n";
      last.text += raw.text;
      last.end_line = raw.end_line;
    } else {
      merged.push_back(std::move(raw));
    }
  }
  std::vector<Chunk> chunks;
  chunks.reserve(merged.size());
  for (auto& entry : merged) {
    if (is_blank(entry.text)) continue;
    std::uint64_t size = entry.text.size();
    chunks.push_back({util::short_uuid(k_id_length), std::string(file_path), std::move(entry.text),
                      std::move(entry.heading), entry.start_line, entry.end_line, size});
  }
  return chunks;
}

std::vector<Chunk> chunk_markdown(std::string_view content, std::string_view file_path) {
  if (is_blank(content)) return {};
  auto headings = graph::parser::parse_markdown(content).headings;

  // Where each line starts; line i ends before line_starts[i + 1] - 1 (its
  // line feed), the last line at the end of the text.
  std::vector<std::size_t> line_starts = {0};
  for (std::size_t at = content.find('\n'); at != npos; at = content.find('\n', at + 1)) line_starts.push_back(at + 1);
  const std::uint64_t line_count = line_starts.size();
  auto lines_text = [&](std::uint64_t first, std::uint64_t last) {
    std::size_t begin = line_starts[first];
    std::size_t end = last + 1 < line_count ? line_starts[last + 1] - 1 : content.size();
    return content.substr(begin, end - begin);
  };

  struct Section {
    std::optional<std::string> heading;
    std::uint64_t first;
    std::uint64_t last;
  };
  std::vector<Section> sections;
  if (headings.empty()) {
    sections.push_back({std::nullopt, 0, line_count - 1});
  } else {
    if (headings.front().line > 0) sections.push_back({std::nullopt, 0, headings.front().line - 1});
    for (std::size_t i = 0; i < headings.size(); ++i) {
      std::uint64_t last = i + 1 < headings.size() ? headings[i + 1].line - 1 : line_count - 1;
      sections.push_back({std::move(headings[i].text), headings[i].line, last});
    }
  }

  std::vector<RawChunk> raw;
  for (auto& section : sections) {
    std::uint64_t last = std::min(section.last, line_count - 1);
    std::string_view text = lines_text(section.first, last);
    if (is_blank(text)) continue;
    if (text.size() <= k_max_chunk_bytes) {
      raw.push_back({std::string(text), std::move(section.heading), section.first, last});
    } else {
      add_pieces(raw, text, section.heading, section.first, last);
    }
  }
  return merge_small_chunks(std::move(raw), file_path);
}

std::vector<Chunk> chunk_pdf_text(std::string_view content, std::string_view file_path) {
  if (is_blank(content)) return {};
  std::vector<RawChunk> raw;
  std::uint64_t offset = 0;
  std::uint64_t number = 0;
  for_each_part(content, "\f", [&](std::string_view page) {
    std::optional<std::string> heading = "Page " + std::to_string(++number);
    std::uint64_t line_feeds = count_line_feeds(page);
    if (!is_blank(page)) {
      if (page.size() <= k_max_chunk_bytes) {
        raw.push_back({std::string(page), std::move(heading), offset, offset + line_feeds});
      } else {
        add_pieces(raw, page, heading, offset, std::nullopt);
      }
    }
    // Every page counts, blank ones too: the form feed acts as a line break.
    offset += line_feeds + 1;
  });
  return merge_small_chunks(std::move(raw), file_path);
}

std::vector<Chunk> chunk_plain_text(std::string_view content, std::string_view file_path) {
  if (is_blank(content)) return {};
  std::vector<RawChunk> raw;
  add_pieces(raw, content, std::nullopt, 0, std::nullopt);
  return merge_small_chunks(std::move(raw), file_path);
}

}  // namespace semantic::chunker
