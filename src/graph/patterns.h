#pragma once

// The six text patterns of the link parser, matched by hand. Written as
// regular expressions they are:
//
//   tags      (?m)^tags?:\s*\[([^\]]*)\]
//   fence     ^(\s{0,3})(```+|~~~+)
//   wiki      \[\[([^\[\]]+)\]\]
//   image     !\[([^\]]*)\]\((DEST)(?:\s+"[^"]*")?\)
//   markdown  \[([^\]]+)\]\((DEST)(?:\s+"[^"]*")?\)
//   heading   ^(#{1,6})\s+(.+?)(?:\s+#+)?$
//
// where DEST is a destination in angle brackets, <(?:[^<>\\\r\n]|\\[^\r\n])*>,
// as CommonMark reads one (up to the first ">" that no backslash escapes,
// no line break and no unescaped "<" inside), or else a plain one that
// does not start with "<", [^<)\s"][^)\s"]*; group 2 holds the angle
// brackets too. Read with these rules: `\s` is exactly the Unicode
// White_Space property; `.` is anything but a line feed; a negated class
// also takes line feeds; `^` and `$` hold at the ends of the searched text
// (and, after (?m), next to every line feed); `+?` is lazy; matching is leftmost-first and a search
// continues after the previous match. The matchers below give the spans a
// backtracking engine gives for these patterns, in time linear in the text:
// a search engine restarted after every "[" of a long line without a
// closing "]" would take quadratic time, and the parser runs on every save.
//
// Texts are UTF-8; a byte that does not start a valid sequence counts as
// one character that is not white space, so any input gives a result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graph::patterns {

//! Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

//! The length in bytes of the white-space character at `pos` of `s`, 0
//! when it is none.
std::size_t white_space_at(std::string_view s, std::size_t pos);

//! `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

//! Byte offsets [begin, end) into the searched text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
  friend bool operator==(const Span&, const Span&) = default;
};

//! One match: the whole of it and its capture groups (group 2 is empty for
//! the patterns with one group).
struct Match {
  Span whole;
  Span group1;
  Span group2;
  friend bool operator==(const Match&, const Match&) = default;
};

//! The last answer of a forward search for some character. The searches
//! of one searcher ask from positions at or after the previous one, so the
//! previous answer often stands; this keeps every search linear in the text.
struct SearchMemo {
  bool known = false;
  std::size_t query = 0;
  std::size_t at = 0;
};

//! Successive non-overlapping matches of one pattern over one text, left
//! to right. The text must outlive the searcher.
class TagsSearcher {
 public:
  explicit TagsSearcher(std::string_view text) : m_text(text) {}
  std::optional<Match> next();

 private:
  std::string_view m_text;
  std::size_t m_from = 0;
  SearchMemo m_close;
};

class WikiLinkSearcher {
 public:
  explicit WikiLinkSearcher(std::string_view text) : m_text(text) {}
  std::optional<Match> next();

 private:
  std::string_view m_text;
  std::size_t m_from = 0;
  SearchMemo m_close;
};

//! The image and the Markdown link patterns, which differ only in the
//! leading "!" and in whether the bracketed text may be empty.
class LinkSearcher {
 public:
  enum class Kind { image, markdown };
  LinkSearcher(std::string_view text, Kind kind) : m_text(text), m_kind(kind) {}
  std::optional<Match> next();

 private:
  // What follows the "]" at `close`: the end of the match and group 2.
  struct Tail {
    bool matched = false;
    std::size_t end = 0;
    Span target;
  };
  Tail tail_after(std::size_t close);
  // The end of an angle-bracket destination that opens at `open` (just
  // past its ">"), npos when none closes there.
  std::size_t angle_end(std::size_t open) const;
  std::size_t next_close(std::size_t from);
  std::size_t target_end(std::size_t from);
  std::size_t next_quote(std::size_t from);

  std::string_view m_text;
  Kind m_kind;
  std::size_t m_from = 0;
  SearchMemo m_close, m_target_end, m_quote;
  bool m_tail_known = false;
  std::size_t m_tail_close = 0;
  Tail m_tail;
};

//! The first `wanted` in `text` that no backslash escapes (a backslash
//! escapes the ASCII punctuation character after it), npos when none.
std::size_t find_unescaped(std::string_view text, char wanted);

//! `text` with its backslash escapes read: each escaped character stands
//! for itself, without its backslash.
std::string read_backslash_escapes(std::string_view text);

//! The inline code spans of one line: a run of N backticks opens a span
//! that the next run of exactly N backticks closes (both runs included); a
//! run without such a partner opens none. Left to right.
std::vector<Span> code_spans(std::string_view line);

//! The fence pattern on one line: group 1 the indentation, group 2 the run
//! of backticks or tildes.
std::optional<Match> match_fence(std::string_view line);

//! The heading pattern on one line: group 1 the number signs, group 2 the
//! text (untrimmed).
std::optional<Match> match_heading(std::string_view line);

}  // namespace graph::patterns
