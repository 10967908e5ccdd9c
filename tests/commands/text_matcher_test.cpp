#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/text_matcher.h"

namespace {

using commands::TextMatcher;

// The characters the prefilters must account for, recomputed from ICU over
// every code point: those whose lower-case or folded form contains ASCII.
TEST(TextMatcher, CaseMappingsOntoAsciiAreAllListed) {
  std::vector<char32_t> lowers, folds;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    icu::UnicodeString lower(c), fold(c);
    lower.toLower(icu::Locale::getRoot());
    fold.foldCase();
    auto has_ascii = [](const icu::UnicodeString& s) {
      for (int i = 0; i < s.length(); ++i) {
        if (s[i] < 0x80) return true;
      }
      return false;
    };
    if (has_ascii(lower)) lowers.push_back(static_cast<char32_t>(c));
    if (has_ascii(fold)) folds.push_back(static_cast<char32_t>(c));
  }
  using commands::text_matcher_detail::k_folds_to_ascii;
  using commands::text_matcher_detail::k_lowers_to_ascii;
  EXPECT_EQ(lowers, std::vector<char32_t>(k_lowers_to_ascii.begin(), k_lowers_to_ascii.end()));
  EXPECT_EQ(folds, std::vector<char32_t>(k_folds_to_ascii.begin(), k_folds_to_ascii.end()));
}

// The plain rules, computed the slow way with ICU alone.
bool reference_match(const std::string& query, const std::string& text, bool case_sensitive, bool whole_word) {
  auto unicode = [](const std::string& s) { return icu::UnicodeString::fromUTF8(s); };
  if (!whole_word) {
    if (case_sensitive) return text.find(query) != std::string::npos;
    auto lower = [&](const std::string& s) {
      auto u = unicode(s);
      u.toLower(icu::Locale::getRoot());
      std::string out;
      return u.toUTF8String(out);
    };
    return lower(text).find(lower(query)) != std::string::npos;
  }
  // The query as a literal, tried at every place of the line; a place
  // counts when a word boundary lies at both ends of what it matched. A
  // word character is a letter, mark, decimal digit or connector, and the
  // ends of the line count as non-word.
  icu::UnicodeString pattern;
  auto q = unicode(query);
  for (int i = 0; i < q.length();) {
    UChar32 c = q.char32At(i);
    i += U16_LENGTH(c);
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\x{%X}", static_cast<unsigned>(c));
    pattern.append(icu::UnicodeString(hex));
  }
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(pattern, case_sensitive ? 0 : UREGEX_CASE_INSENSITIVE, where, status));
  auto input = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  auto word = [&](int at) {
    if (at < 0 || at >= input.length()) return false;
    UChar32 c = input.char32At(at);
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
  };
  auto boundary_at = [&](int at) { return word(at == 0 ? -1 : input.moveIndex32(at, -1)) != word(at); };
  for (int start = 0;; start = input.moveIndex32(start, 1)) {
    matcher->region(start, input.length(), status);
    if (matcher->lookingAt(status) && boundary_at(start) && boundary_at(matcher->end(status))) return true;
    if (start == input.length()) return false;
  }
}

// Whole words beside characters that show nothing: format characters
// (zero-width space, direction marks, soft hyphen) are not word
// characters, so they end a word; a combining mark is one, even alone.
TEST(TextMatcher, WholeWordsEndAtInvisibleCharactersButNotAtMarks) {
  struct Case {
    std::string query;
    std::string line;
    bool found;
  };
  const std::vector<Case> cases = {
      {"cat", "see cat\u200Bdog", true},
      {"dog", "see cat\u200Bdog", true},
      {"word", "word\u200F end", true},
      {"word", "\u200Eword", true},
      {"co", "co\u00ADoperate", true},
      {"operate", "co\u00ADoperate", true},
      {"\u0E41\u0E21\u0E27", "\u0E09\u0E31\u0E19\u0E23\u0E31\u0E01\u200B\u0E41\u0E21\u0E27\u200B\u0E21\u0E32\u0E01", true},
      {"\u0E41\u0E21\u0E27", "\u0E23\u0E31\u0E01\u0E41\u0E21\u0E27", false},
      {"cat", " \u0301cat", false},
      {"cat", "\u0301cat.", false},
      {"cat", "cat\u0301 ", false},
      {"caf\u00E9", "caf\u00E9\u0301", false},
  };
  for (const auto& c : cases) {
    for (bool case_sensitive : {true, false}) {
      auto matcher = TextMatcher::create(c.query, case_sensitive, true);
      ASSERT_TRUE(matcher);
      TextMatcher::Scratch scratch;
      EXPECT_EQ(matcher->matches(c.line, scratch), c.found) << c.query << " in " << c.line << " cs " << case_sensitive;
    }
  }
}

// Random queries and lines drawn from the characters where shortcuts could
// go wrong: letters that non-ASCII characters case-map onto, those
// characters, word and non-word neighbours (format characters and lone
// combining marks among them), CR, final sigma.
TEST(TextMatcher, ShortcutsAgreeWithThePlainRules) {
  const std::vector<std::string> pieces = {
      "a", "A", "k", "K", "s", "S", "i", "I", "f", "F", "t", "x", "ss", "st", "fi", "\xC3\x9F" /* ß */,
      "\xE1\xBA\x9E" /* ẞ */, "\xC5\xBF" /* long s */, "\xE2\x84\xAA" /* Kelvin */, "\xC4\xB0" /* İ */,
      "\xEF\xAC\x81" /* ﬁ */, "\xEF\xAC\x86" /* ﬆ */, "\xC3\xA9" /* é */, "\xC3\x89" /* É */,
      "e\xCC\x81" /* e + combining acute */, "\xCE\xA3" /* Σ */, "\xCF\x83", "_", " ", ".", "-", "1", "\r",
      "\xE6\x9D\xB1" /* 東 */, "\xE2\x80\x8B" /* zero-width space */, "\xCC\x81" /* lone combining acute */,
      "\xC2\xAD" /* soft hyphen */};
  std::mt19937 random(29);
  auto draw = [&](std::size_t max_pieces) {
    std::string s;
    std::size_t n = 1 + random() % max_pieces;
    for (std::size_t i = 0; i < n; ++i) s += pieces[random() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string query = draw(3);
    bool case_sensitive = round % 2, whole_word = (round / 2) % 2;
    auto matcher = TextMatcher::create(query, case_sensitive, whole_word);
    ASSERT_TRUE(matcher);
    TextMatcher::Scratch scratch;
    std::vector<std::string> lines;
    std::string text;
    for (int l = 0; l < 12; ++l) {
      lines.push_back(draw(l % 3 == 0 ? 60 : 10));
      text += lines.back() + "\n";
    }
    std::size_t begin = 0;
    for (const auto& line : lines) {
      bool expected = reference_match(query, line, case_sensitive, whole_word);
      ASSERT_EQ(matcher->matches(line, scratch), expected)
          << "query \"" << query << "\" line \"" << line << "\" cs " << case_sensitive << " ww " << whole_word;
      if (expected) {
        // A matching line holds a candidate place: the next one from its
        // start lies before its line feed.
        TextMatcher::Candidates candidates(*matcher, text);
        EXPECT_LE(candidates.next(begin), begin + line.size()) << "query \"" << query << "\" line \"" << line << "\"";
      }
      begin += line.size() + 1;
    }
  }
}

TEST(TextMatcher, LineFeedsInTheQueryMatchNoLine) {
  for (int mode = 0; mode < 4; ++mode) {
    auto matcher = TextMatcher::create("a\nb", mode & 1, mode & 2);
    ASSERT_TRUE(matcher);
    EXPECT_FALSE(matcher->may_match("a\nb a\nb"));
  }
}

// Texts where the two bytes looked for first are nearly everywhere, so the
// search falls back on comparing the whole query at many places.
TEST(TextMatcher, RepetitiveTextsAreSearchedCorrectly) {
  const std::string text = std::string(20000, 'a') + "b" + std::string(100, 'a');
  for (int mode = 0; mode < 4; ++mode) {
    bool case_sensitive = mode & 1, whole_word = mode & 2;
    TextMatcher::Scratch scratch;
    for (const auto& [query, found] : std::vector<std::pair<std::string, bool>>{
             {std::string(60, 'a') + "b", !whole_word},
             {std::string(60, 'a') + "c", false},
             {"A" + text.substr(1), !case_sensitive}}) {
      auto matcher = TextMatcher::create(query, case_sensitive, whole_word);
      ASSERT_TRUE(matcher);
      EXPECT_EQ(matcher->matches(text, scratch), found) << query.size() << " " << mode;
      EXPECT_EQ(matcher->may_match(text) || !found, true);
    }
  }
}

}  // namespace
