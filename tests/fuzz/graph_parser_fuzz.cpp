// Fuzz target for the link parser: parse_markdown must give a result for
// any bytes without a crash or a sanitizer report, and on valid UTF-8 each
// hand-written pattern matcher must find exactly the matches and groups that
// PCRE2 finds for the same pattern, with `\s` spelled out as the Unicode
// White_Space class (PCRE2's own `\s` in UCP mode also takes U+180E) and `$`
// meaning the very end of the text.
//
// Built on request by scripts/fuzz (clang with libFuzzer).

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/parser.h"
#include "graph/patterns.h"

namespace {

using graph::patterns::Match;
using graph::patterns::Span;

#define WS_CHARS \
  "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
#define WS "[" WS_CHARS "]"
// A link's destination: in angle brackets up to the first ">" that no
// backslash escapes, with no line break and no unescaped "<" inside; else a
// plain one, which cannot start with "<".
#define DEST "<(?:[^<>\\\\\\r\\n]|\\\\[^\\r\\n])*>|[^<)\"" WS_CHARS "][^)\"" WS_CHARS "]*"

struct Pattern {
  const char* name;
  const char* source;
  pcre2_code* code = nullptr;
};

Pattern patterns[] = {
    {"tags", "(?m)^tags?:" WS "*\\[([^\\]]*)\\]"},
    {"fence", "^(" WS "{0,3})(```+|~~~+)"},
    {"wiki", "\\[\\[([^\\[\\]]+)\\]\\]"},
    {"image", "!\\[([^\\]]*)\\]\\((" DEST ")(?:" WS "+\"[^\"]*\")?\\)"},
    {"markdown", "\\[([^\\]]+)\\]\\((" DEST ")(?:" WS "+\"[^\"]*\")?\\)"},
    {"heading", "^(#{1,6})" WS "+(.+?)(?:" WS "+#+)?$"},
};

pcre2_code* compile(const char* source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_NO_UTF_CHECK, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (!code) {
    std::fprintf(stderr, "pattern does not compile: %s\n", source);
    std::abort();
  }
  return code;
}

// Every match of a PCRE2 pattern, left to right, none overlapping. None when
// PCRE2 gives up (its match limit): that is no answer, not "no match".
std::optional<std::vector<Match>> pcre2_matches(pcre2_code* code, std::string_view text) {
  std::vector<Match> out;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  std::size_t from = 0;
  for (;;) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      pcre2_match_data_free(data);
      return std::nullopt;
    }
    PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
    auto group = [&](int i) {
      if (i >= rc || v[2 * i] == PCRE2_UNSET) return Span{};
      return Span{v[2 * i], v[2 * i + 1]};
    };
    out.push_back(Match{group(0), group(1), group(2)});
    from = v[1];
    if (v[1] == v[0]) break;  // none of the six can match empty
  }
  pcre2_match_data_free(data);
  return out;
}

template <typename Searcher>
std::vector<Match> all(Searcher searcher) {
  std::vector<Match> out;
  while (auto m = searcher.next()) out.push_back(*m);
  return out;
}

std::vector<Match> at_most_one(std::optional<Match> m) {
  return m ? std::vector<Match>{*m} : std::vector<Match>{};
}

void compare(const Pattern& pattern, std::string_view text, const std::vector<Match>& ours) {
  auto theirs = pcre2_matches(pattern.code, text);
  if (!theirs || *theirs == ours) return;
  std::fprintf(stderr, "pattern %s differs on %zu bytes: ours %zu matches, PCRE2 %zu\n", pattern.name, text.size(),
               ours.size(), theirs->size());
  for (std::size_t i = 0; i < ours.size() || i < theirs->size(); ++i) {
    auto show = [](const std::vector<Match>& list, std::size_t k) {
      if (k >= list.size()) return std::string("-");
      const Match& m = list[k];
      char buffer[160];
      std::snprintf(buffer, sizeof buffer, "[%zu,%zu) g1[%zu,%zu) g2[%zu,%zu)", m.whole.begin, m.whole.end,
                    m.group1.begin, m.group1.end, m.group2.begin, m.group2.end);
      return std::string(buffer);
    };
    std::fprintf(stderr, "  %zu: ours %s, PCRE2 %s\n", i, show(ours, i).c_str(), show(*theirs, i).c_str());
  }
  std::abort();
}

bool valid_utf8(std::string_view text) {
  // A pattern that matches nothing: only the UTF check of the subject runs.
  static pcre2_code* check = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>("(*FAIL)"), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error, &offset,
                         nullptr);
  }();
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  int rc = pcre2_match(check, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
  pcre2_match_data_free(data);
  return rc == PCRE2_ERROR_NOMATCH;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (auto& pattern : patterns) pattern.code = compile(pattern.source);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = graph::parser::parse_markdown(text);
  for (const auto& link : result.links) {
    if (link.context.size() > 120) std::abort();
  }
  if (!valid_utf8(text)) return 0;

  using namespace graph::patterns;
  compare(patterns[0], text, all(TagsSearcher(text)));
  // The line patterns run on single lines, as the parser uses them.
  std::size_t start = 0;
  for (;;) {
    std::size_t newline = text.find('\n', start);
    std::string_view line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos
                                                                                 : newline - start);
    compare(patterns[1], line, at_most_one(match_fence(line)));
    compare(patterns[2], line, all(WikiLinkSearcher(line)));
    compare(patterns[3], line, all(LinkSearcher(line, LinkSearcher::Kind::image)));
    compare(patterns[4], line, all(LinkSearcher(line, LinkSearcher::Kind::markdown)));
    compare(patterns[5], line, at_most_one(match_heading(line)));
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return 0;
}
