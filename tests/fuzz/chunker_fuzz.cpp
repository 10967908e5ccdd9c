// Fuzz target for the chunker: the three entry points get any valid UTF-8
// (the input bytes with invalid sequences replaced) and must give chunks
// without a crash or a sanitizer report, none of them blank, each exactly
// the chunk that a plain reading of the rules gives: the reference below
// builds every candidate piece as a string and numbers lines as the rules
// say, where the chunker measures slices of the text.
//
// Built on request by scripts/fuzz (clang with libFuzzer).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/parser.h"
#include "graph/patterns.h"
#include "semantic/chunker.h"
#include "util/utf8.h"

#include <unicode/utf8.h>

namespace {

namespace chunker = semantic::chunker;
// A limit in bytes, not characters, as it is compared with std::string::size(). A piece of exactly
// kMax bytes still fits.
constexpr std::size_t kMax = chunker::k_max_chunk_bytes;

// Never returns an empty list: text without the separator comes back as one part, and a separator
// at the end leaves an empty last part, so "a\n" split at "\n" gives "a" and "". The line counts
// in reference_markdown rely on this.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool blank(const std::string& s) { return graph::patterns::trim_white_space(s).empty(); }

std::string trim_start(std::string s) {
  for (;;) {
    std::int32_t length = 0;
    UChar32 c;
    // Four bytes are the longest UTF-8 sequence, so one code point needs no more. For an empty
    // string this reads only the terminating null, and the test below returns before anything is
    // erased.
    U8_NEXT(s.data(), length, static_cast<std::int32_t>(std::min<std::size_t>(s.size(), 4)), c);
    if (s.empty() || c < 0 || !graph::patterns::is_white_space(static_cast<char32_t>(c))) return s;
    s.erase(0, static_cast<std::size_t>(length));
  }
}

std::vector<std::string> hard_wrap(const std::string& line) {
  std::vector<std::string> parts;
  std::string rest = line;
  while (rest.size() > kMax) {
    std::size_t b = kMax;
    while (b > 0 && (static_cast<unsigned char>(rest[b]) & 0xC0) == 0x80) --b;
    // Stepping back over continuation bytes has put b at the start of a code point, so a cut there
    // splits no character. The last space before b is preferred.
    std::size_t space = rest.substr(0, b).rfind(' ');
    // A space at index 0 is refused, since cutting there would push an empty part. The space cut
    // at stays at the front of the rest, where trim_start drops it.
    std::size_t cut = space != std::string::npos && space > 0 ? space : b;
    parts.push_back(rest.substr(0, cut));
    rest = trim_start(rest.substr(cut));
  }
  if (!rest.empty()) parts.push_back(rest);
  return parts;
}

// Packs lines greedily into pieces of at most kMax bytes. While current is empty a line is taken
// without a "\n" before it, so empty lines that open a piece vanish: "\n\nab" gives "ab".
std::vector<std::string> by_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (const auto& line : split(text, "\n")) {
    std::string candidate = current.empty() ? line : current + "\n" + line;
    if (candidate.size() <= kMax) {
      current = candidate;
      continue;
    }
    if (!current.empty()) out.push_back(current), current.clear();
    if (line.size() <= kMax) {
      current = line;
      continue;
    }
    auto parts = hard_wrap(line);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.push_back(parts[i]);
    // The tail of a wrapped line stays open so that following lines can join it. The line is
    // longer than kMax here, so hard_wrap has returned at least one part and back() is valid.
    current = parts.back();
  }
  if (!current.empty()) out.push_back(current);
  // Reached when every line was empty, as in a text of line feeds alone; the text is then returned
  // whole.
  if (out.empty()) out.push_back(text);
  return out;
}

std::vector<std::string> by_sentences(const std::string& paragraph) {
  std::vector<std::string> sentences;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < paragraph.size(); ++i) {
    char c = paragraph[i];
    // A sentence ends only at a mark with a space after it; the mark is kept and the space
    // dropped. "One. Two! 3.5 left" gives "One.", "Two!" and the rest "3.5 left".
    if ((c == '.' || c == '!' || c == '?') && paragraph[i + 1] == ' ') {
      sentences.push_back(paragraph.substr(start, i + 1 - start));
      start = i + 2;
    }
  }
  std::string rest = paragraph.substr(std::min(start, paragraph.size()));
  std::vector<std::string> groups;
  std::string group;
  for (const auto& s : sentences) {
    std::string candidate = group.empty() ? s : group + " " + s;
    if (candidate.size() <= kMax) {
      group = candidate;
    } else {
      if (!group.empty()) groups.push_back(group);
      // A single sentence may exceed kMax here. Nothing can join it then, and the loop over groups
      // below passes it to by_lines.
      group = s;
    }
  }
  if (rest.empty()) {
    if (!group.empty()) groups.push_back(group);
  } else if (group.empty()) {
    groups.push_back(rest);
  } else if ((group + " " + rest).size() <= kMax) {
    groups.push_back(group + " " + rest);
  } else {
    groups.push_back(group);
    groups.push_back(rest);
  }
  std::vector<std::string> out;
  for (const auto& g : groups) {
    if (g.size() <= kMax) {
      out.push_back(g);
    } else {
      for (const auto& piece : by_lines(g)) out.push_back(piece);
    }
  }
  return out.empty() ? by_lines(paragraph) : out;
}

std::vector<std::string> by_paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (const auto& paragraph : split(text, "\n\n")) {
    std::string candidate = current.empty() ? paragraph : current + "\n\n" + paragraph;
    if (candidate.size() <= kMax) {
      current = candidate;
      continue;
    }
    if (!current.empty()) out.push_back(current);
    if (paragraph.size() <= kMax) {
      current = paragraph;
    } else {
      for (const auto& piece : by_sentences(paragraph)) out.push_back(piece);
      // The earlier content was pushed above, so keeping it in current would emit it twice.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::size_t line_feeds(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Numbers lines by counting, not by finding pieces in the text: a piece starting at 10 with two
// line feeds ends at 12, and the next starts at 13. The cap `last` limits only the stored end; the
// next start follows from the uncapped one.
void add_pieces(std::vector<chunker::RawChunk>& out, const std::string& text, const std::optional<std::string>& heading,
                std::uint64_t start, std::optional<std::uint64_t> last) {
  for (const auto& piece : by_paragraphs(text)) {
    std::uint64_t end = start + line_feeds(piece);
    out.push_back({piece, heading, start, last ? std::min(end, *last) : end});
    start = end + 1;
  }
}

std::vector<chunker::RawChunk> merged(std::vector<chunker::RawChunk> raw) {
  std::vector<chunker::RawChunk> out;
  for (auto& r : raw) {
    // Headings are compared by text, so neighbouring sections with equal headings can merge too. A
    // chunk of 99 bytes after trimming joins the one before it, one of 100 stands alone. The size
    // of the result is not checked, so it may exceed kMax.
    if (!out.empty() && out.back().heading == r.heading && graph::patterns::trim_white_space(r.text).size() < 100) {
      out.back().text += "\n\n" + r.text;
      out.back().end_line = r.end_line;
    } else {
      out.push_back(r);
    }
  }
  // Blank chunks are dropped only after merging, because a blank one at the front may have gained
  // text from a short follower.
  std::vector<chunker::RawChunk> kept;
  for (auto& r : out) {
    if (!blank(r.text)) kept.push_back(r);
  }
  return kept;
}

std::vector<chunker::RawChunk> reference_plain(const std::string& text) {
  if (blank(text)) return {};
  std::vector<chunker::RawChunk> raw;
  add_pieces(raw, text, std::nullopt, 0, std::nullopt);
  return merged(raw);
}

std::vector<chunker::RawChunk> reference_pdf(const std::string& text) {
  if (blank(text)) return {};
  std::vector<chunker::RawChunk> raw;
  std::uint64_t offset = 0;
  auto pages = split(text, "\f");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string heading = "Page " + std::to_string(i + 1);
    if (!blank(pages[i])) {
      if (pages[i].size() <= kMax) {
        raw.push_back({pages[i], heading, offset, offset + line_feeds(pages[i])});
      } else {
        add_pieces(raw, pages[i], heading, offset, std::nullopt);
      }
    }
    offset += line_feeds(pages[i]) + 1;
  }
  return merged(raw);
}

std::vector<chunker::RawChunk> reference_markdown(const std::string& text) {
  if (blank(text)) return {};
  auto lines = split(text, "\n");
  auto headings = graph::parser::parse_markdown(text).headings;
  struct Section {
    std::optional<std::string> heading;
    std::uint64_t first, last;
  };
  std::vector<Section> sections;
  std::uint64_t count = lines.size();
  if (headings.empty()) {
    sections.push_back({std::nullopt, 0, count - 1});
  } else {
    if (headings[0].line > 0) sections.push_back({std::nullopt, 0, headings[0].line - 1});
    for (std::size_t i = 0; i < headings.size(); ++i) {
      sections.push_back({headings[i].text, headings[i].line, i + 1 < headings.size() ? headings[i + 1].line - 1 : count - 1});
    }
  }
  std::vector<chunker::RawChunk> raw;
  for (const auto& s : sections) {
    std::uint64_t last = std::min(s.last, count - 1);
    std::string section;
    for (std::uint64_t l = s.first; l <= last; ++l) section += (l == s.first ? "" : "\n") + lines[l];
    if (blank(section)) continue;
    if (section.size() <= kMax) {
      raw.push_back({section, s.heading, s.first, last});
    } else {
      // Passes the section's last line as the cap, which the plain and PDF references leave out.
      add_pieces(raw, section, s.heading, s.first, last);
    }
  }
  return merged(raw);
}

void check(const char* entry, const std::vector<chunker::Chunk>& got, const std::vector<chunker::RawChunk>& expected) {
  bool same = got.size() == expected.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    const auto& g = got[i];
    const auto& e = expected[i];
    // The loop condition stops at the first difference and skips lists of unequal size, so
    // expected[i] stays in range. The reference makes no ids, so only their length is compared;
    // char_count is a number of bytes.
    same = g.text == e.text && g.heading == e.heading && g.start_line == e.start_line && g.end_line == e.end_line &&
           g.char_count == g.text.size() && !blank(g.text) && g.id.size() == chunker::k_id_length;
  }
  if (!same) {
    std::fprintf(stderr, "%s: %zu chunks, %zu expected\n", entry, got.size(), expected.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decoding comes first because the chunkers and the references must see the same valid UTF-8.
  // The explicit size lets zero bytes reach the decoder instead of ending the text.
  std::string text = util::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  check("markdown", chunker::chunk_markdown(text, "f.md"), reference_markdown(text));
  check("pdf", chunker::chunk_pdf_text(text, "f.pdf"), reference_pdf(text));
  check("plain", chunker::chunk_plain_text(text, "f.txt"), reference_plain(text));
  return 0;
}
