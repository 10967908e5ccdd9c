#include "graph/patterns.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

namespace graph::patterns {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character at `pos` (< size): its length, and its code point in
// `code_point`. A byte that does not start a valid sequence (overlong,
// surrogate, beyond U+10FFFF, cut short) is one character, U+FFFD.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const std::size_t left = s.size() - pos;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  code_point = 0xFFFD;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !is_continuation(byte(1))) return 1;
    code_point = (char32_t(b0 & 0x1F) << 6) | (byte(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !is_continuation(byte(1)) || !is_continuation(byte(2))) return 1;
    if ((b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) >= 0xA0)) return 1;
    code_point = (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !is_continuation(byte(1)) || !is_continuation(byte(2)) || !is_continuation(byte(3))) return 1;
    if ((b0 == 0xF0 && byte(1) < 0x90) || (b0 == 0xF4 && byte(1) >= 0x90)) return 1;
    code_point = (char32_t(b0 & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
                 (byte(3) & 0x3F);
    return 4;
  }
  return 1;
}

bool is_ascii_white_space(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

std::size_t char_length_at(std::string_view s, std::size_t pos) {
  char32_t code_point;
  return decode_at(s, pos, code_point);
}

// The end of the run of white space that starts at `pos`.
std::size_t skip_white_space(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t length = white_space_at(s, pos);
    if (length == 0) break;
    pos += length;
  }
  return pos;
}

// A search whose queries never move backwards: when the last answer lies at
// or beyond the new query, it is still the answer.
template <typename Search>
std::size_t remembered(SearchMemo& memo, std::size_t from, Search&& search) {
  if (memo.known && from >= memo.query && from <= memo.at) return memo.at;
  memo = {true, from, search(from)};
  return memo.at;
}

}  // namespace

std::size_t white_space_at(std::string_view s, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(s[pos]);
  if (byte < 0x80) return is_ascii_white_space(byte) ? 1 : 0;
  char32_t code_point;
  std::size_t length = decode_at(s, pos, code_point);
  return is_white_space(code_point) ? length : 0;
}

bool is_white_space(char32_t code_point) {
  if (code_point < 0x80) return is_ascii_white_space(static_cast<unsigned char>(code_point));
  return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = skip_white_space(text, 0);
  std::size_t end = text.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!is_ascii_white_space(last)) break;
      --end;
      continue;
    }
    // Step back to the start of the last character; it counts only when
    // it decodes to exactly the bytes up to the end.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    char32_t code_point;
    std::size_t length = decode_at(text, start, code_point);
    if (start + length != end || !is_white_space(code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// ---- tags ----

std::optional<Match> TagsSearcher::next() {
  const std::string_view s = m_text;
  const std::size_t n = s.size();
  std::size_t p = m_from;
  if (p > n) return std::nullopt;
  // Only lines that start with "tag" can match: jump from one to the next.
  auto next_line_start = [&](std::size_t from) -> std::size_t {
    if (from >= n) return npos;
    const void* found = ::memmem(s.data() + from, n - from, "\ntag", 4);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - s.data()) + 1 : npos;
  };
  if (p != 0 && s[p - 1] != '\n') p = next_line_start(p - 1);
  else if (s.substr(p, 3) != "tag") p = next_line_start(p);
  for (; p != npos; p = next_line_start(p)) {
    if (s.substr(p, 3) != "tag") continue;
    std::size_t q = p + 3;
    if (q < n && s[q] == 's') ++q;
    if (q >= n || s[q] != ':') continue;
    std::size_t open = skip_white_space(s, q + 1);
    if (open >= n || s[open] != '[') continue;
    std::size_t close = remembered(m_close, open + 1,
                                   [&](std::size_t from) { return s.find(']', from); });
    if (close == npos) break;  // no later tag list can close either
    m_from = close + 1;
    return Match{{p, close + 1}, {open + 1, close}, {}};
  }
  m_from = n + 1;
  return std::nullopt;
}

// ---- wiki links ----

std::optional<Match> WikiLinkSearcher::next() {
  const std::string_view s = m_text;
  const std::size_t n = s.size();
  while (m_from < n) {
    std::size_t open = s.find("[[", m_from);
    if (open == npos) break;
    std::size_t inner = open + 2;
    // The first bracket of either kind. The next "]" is remembered, so a
    // line of "[[a" without one costs one search, not one per candidate.
    std::size_t close = remembered(m_close, inner,
                                   [&](std::size_t from) { return s.find(']', from); });
    std::size_t bracket = std::min(s.find('[', inner), close);
    if (bracket == npos) break;
    if (bracket > inner && s[bracket] == ']' && bracket + 1 < n && s[bracket + 1] == ']') {
      m_from = bracket + 2;
      return Match{{open, bracket + 2}, {inner, bracket}, {}};
    }
    m_from = open + 1;
  }
  m_from = n;
  return std::nullopt;
}

// ---- images and Markdown links ----

std::size_t LinkSearcher::next_close(std::size_t from) {
  return remembered(m_close, from,
                    [&](std::size_t q) { return m_text.find(']', q); });
}

std::size_t LinkSearcher::target_end(std::size_t from) {
  return remembered(m_target_end, from, [&](std::size_t pos) {
    const std::string_view s = m_text;
    while (pos < s.size()) {
      const auto byte = static_cast<unsigned char>(s[pos]);
      if (byte == ')' || byte == '"') break;
      if (byte < 0x80) {
        if (is_ascii_white_space(byte)) break;
        ++pos;
        continue;
      }
      char32_t code_point;
      std::size_t length = decode_at(s, pos, code_point);
      if (is_white_space(code_point)) break;
      pos += length;
    }
    return pos;
  });
}

std::size_t LinkSearcher::next_quote(std::size_t from) {
  return remembered(m_quote, from,
                    [&](std::size_t q) { return m_text.find('"', q); });
}

std::size_t LinkSearcher::angle_end(std::size_t open) const {
  const std::string_view s = m_text;
  for (std::size_t pos = open + 1; pos < s.size(); ++pos) {
    switch (s[pos]) {
      case '>': return pos + 1;
      case '<':
      case '\n':
      case '\r': return npos;
      case '\\':
        // An escaped character, but never a line break.
        if (pos + 1 < s.size() && s[pos + 1] != '\n' && s[pos + 1] != '\r') ++pos;
        break;
      default: break;
    }
  }
  return npos;
}

LinkSearcher::Tail LinkSearcher::tail_after(std::size_t close) {
  const std::string_view s = m_text;
  const std::size_t n = s.size();
  if (close + 1 >= n || s[close + 1] != '(') return {};
  const std::size_t target = close + 2;
  std::size_t end;
  if (target < n && s[target] == '<') {
    end = angle_end(target);
    if (end == npos || end >= n) return {};
    if (s[end] == ')') return {true, end + 1, {target, end}};
    if (white_space_at(s, end) == 0) return {};
  } else {
    end = target_end(target);
    if (end == target || end >= n) return {};
    if (s[end] == ')') return {true, end + 1, {target, end}};
    if (s[end] == '"') return {};
  }
  // White space: only a title in double quotes may follow.
  std::size_t quote = skip_white_space(s, end);
  if (quote >= n || s[quote] != '"') return {};
  std::size_t closing_quote = next_quote(quote + 1);
  if (closing_quote == npos || closing_quote + 1 >= n || s[closing_quote + 1] != ')') return {};
  return {true, closing_quote + 2, {target, end}};
}

std::optional<Match> LinkSearcher::next() {
  const std::string_view s = m_text;
  const std::size_t n = s.size();
  const bool image = m_kind == Kind::image;
  while (m_from < n) {
    std::size_t open = image ? s.find("![", m_from) : s.find('[', m_from);
    if (open == npos) break;
    std::size_t text = open + (image ? 2 : 1);
    std::size_t close = next_close(text);
    if (close == npos) break;  // no later candidate can close either
    if (!image && close == text) {
      m_from = open + 1;
      continue;
    }
    // Every candidate before `close` shares what follows it.
    if (!m_tail_known || m_tail_close != close) {
      m_tail = tail_after(close);
      m_tail_known = true;
      m_tail_close = close;
    }
    if (m_tail.matched) {
      m_from = m_tail.end;
      return Match{{open, m_tail.end}, {text, close}, m_tail.target};
    }
    m_from = open + 1;
  }
  m_from = n;
  return std::nullopt;
}

// ---- backslash escapes ----

namespace {

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool escapes_next(std::string_view text, std::size_t pos) {
  return text[pos] == '\\' && pos + 1 < text.size() && is_ascii_punctuation(text[pos + 1]);
}

}  // namespace

std::size_t find_unescaped(std::string_view text, char wanted) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (escapes_next(text, pos)) {
      ++pos;
    } else if (text[pos] == wanted) {
      return pos;
    }
  }
  return npos;
}

std::string read_backslash_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (escapes_next(text, pos)) ++pos;
    out += text[pos];
  }
  return out;
}

// ---- code spans ----

// Each run of backticks is paired with the next run of its length through
// one sort, which keeps this linear in the line even for runs of growing
// length.
std::vector<Span> code_spans(std::string_view line) {
  std::vector<Span> runs;
  for (std::size_t pos = line.find('`'); pos != npos; pos = line.find('`', pos)) {
    std::size_t end = pos;
    while (end < line.size() && line[end] == '`') ++end;
    runs.push_back({pos, end});
    pos = end;
  }
  std::vector<Span> spans;
  if (runs.size() < 2) return spans;
  auto length = [&](std::size_t run) { return runs[run].end - runs[run].begin; };
  std::vector<std::size_t> order(runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return length(a) < length(b); });
  std::vector<std::size_t> partner(runs.size(), npos);
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    if (length(order[i]) == length(order[i + 1])) partner[order[i]] = order[i + 1];
  }
  std::size_t resume = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].begin < resume || partner[r] == npos) continue;
    resume = runs[partner[r]].end;
    spans.push_back({runs[r].begin, resume});
  }
  return spans;
}

// ---- fences and headings ----

std::optional<Match> match_fence(std::string_view line) {
  const std::size_t n = line.size();
  std::size_t pos = 0;
  for (int count = 0; count < 3 && pos < n; ++count) {
    std::size_t length = white_space_at(line, pos);
    if (length == 0) break;
    pos += length;
  }
  if (pos >= n || (line[pos] != '`' && line[pos] != '~')) return std::nullopt;
  const char fence = line[pos];
  std::size_t end = pos;
  while (end < n && line[end] == fence) ++end;
  if (end - pos < 3) return std::nullopt;
  return Match{{0, end}, {0, pos}, {pos, end}};
}

std::optional<Match> match_heading(std::string_view line) {
  const std::size_t n = line.size();
  std::size_t hashes = 0;
  while (hashes < n && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;

  std::size_t text = hashes;
  std::size_t last_space = hashes;
  std::size_t spaces = 0;
  while (text < n) {
    std::size_t length = white_space_at(line, text);
    if (length == 0) break;
    last_space = text;
    text += length;
    ++spaces;
  }
  if (spaces == 0) return std::nullopt;
  if (text == n) {
    // Nothing but white space after the number signs: the lazy text takes
    // the last white-space character when the run leaves one for it.
    if (spaces < 2) return std::nullopt;
    return Match{{0, n}, {0, hashes}, {last_space, n}};
  }

  // The text is as short as it can be: it ends where the rest of the line
  // is white space followed by number signs up to the end, else at the end.
  std::size_t closing = n;
  while (closing > text && line[closing - 1] == '#') --closing;
  std::size_t text_end = n;
  if (closing < n) {
    std::size_t pos = text + char_length_at(line, text);
    std::size_t run = npos;
    while (pos < closing) {
      std::size_t length = white_space_at(line, pos);
      if (length != 0) {
        if (run == npos) run = pos;
        pos += length;
      } else {
        run = npos;
        pos += char_length_at(line, pos);
      }
    }
    if (run != npos) text_end = run;
  }
  return Match{{0, n}, {0, hashes}, {text, text_end}};
}

}  // namespace graph::patterns
