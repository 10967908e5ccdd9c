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
  // word character is a letter, mark, decimal digit or connector, or a
  // zero-width (non-)joiner between two of those; the ends of the line
  // count as non-word.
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
  auto by_class = [&](int at) {
    if (at < 0 || at >= input.length()) return false;
    UChar32 c = input.char32At(at);
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
  };
  auto word = [&](int at) {
    if (at < 0 || at >= input.length()) return false;
    UChar32 c = input.char32At(at);
    if (c != 0x200C && c != 0x200D) return by_class(at);
    return at > 0 && by_class(input.moveIndex32(at, -1)) && by_class(input.moveIndex32(at, 1));
  };
  auto boundary_at = [&](int at) { return word(at == 0 ? -1 : input.moveIndex32(at, -1)) != word(at); };
  for (int start = 0;; start = input.moveIndex32(start, 1)) {
    matcher->region(start, input.length(), status);
    if (matcher->lookingAt(status) && boundary_at(start) && boundary_at(matcher->end(status))) return true;
    if (start == input.length()) return false;
  }
}

// Whether each line holds each query as a whole word, with and without
// regard to case.
struct WordCase {
  std::string query;
  std::string line;
  bool found;
};

void expect_whole_words(const std::vector<WordCase>& cases) {
  for (const auto& c : cases) {
    for (bool case_sensitive : {true, false}) {
      auto matcher = TextMatcher::create(c.query, case_sensitive, true);
      ASSERT_TRUE(matcher);
      TextMatcher::Scratch scratch;
      EXPECT_EQ(matcher->matches(c.line, scratch), c.found) << c.query << " in " << c.line << " cs " << case_sensitive;
    }
  }
}

// Whole words beside characters that show nothing: format characters
// (zero-width space, direction marks, soft hyphen) are not word
// characters, so they end a word; a combining mark is one, even alone.
TEST(TextMatcher, WholeWordsEndAtInvisibleCharactersButNotAtMarks) {
  const std::vector<WordCase> cases = {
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
  expect_whole_words(cases);
}

// A ZERO WIDTH NON-JOINER or JOINER between two word characters is part of
// their word; next to anything else it ends the word as any format
// character does.
TEST(TextMatcher, JoinersInsideAWordKeepItWhole) {
  const std::vector<WordCase> cases = {
      {"بوكس", "تطبيق أوبن\u200Cبوكس الجديد", false},
      {"أوبن\u200Cبوكس", "تطبيق أوبن\u200Cبوكس الجديد", true},
      {"ك", "ك\u200Cتاب", false},
      {"ك", "هذا ك\u200C تاب", true},
      {"می", "من می\u200Cخواهم", false},
      {"خواهم", "من می\u200Cخواهم", false},
      {"می\u200Cخواهم", "من می\u200Cخواهم.", true},
      {"می\u200C", "من می\u200Cخواهم", false},
      {"\u200Cخواهم", "من می\u200Cخواهم", false},
      {"کتاب", "این کتاب\u200C است", true},
      {"کتاب", "\u200Cکتاب", true},
      {"کتاب", "کتاب\u200C", true},
      {"می\u200C", "من می\u200C خواهم", false},
      {"क्", "क्\u200Dष", false},
      {"क्\u200Dष", "यह क्\u200Dष है", true},
      {"cat", "cat\u200Ddog", false},
      {"cat", "cat\u200D dog", true},
      {"cat", "cat\u200C\u200Cdog", true},
      {"кот", "кот\u200Dпёс", false},
      {"кот", "кот\u200D пёс", true},
  };
  expect_whole_words(cases);
}

// Random queries and lines in many scripts, drawn from the characters where
// shortcuts could go wrong: letters that other characters case-map onto,
// those characters (also where the mapping is longer or shorter than the
// character, or depends on what precedes it), caseless letters, word and
// non-word neighbours (joiners, format characters and lone combining marks
// among them), CR. A line often holds the query in another case, so that
// many lines match.
TEST(TextMatcher, ShortcutsAgreeWithThePlainRules) {
  const std::vector<std::string> common = {
      " ", ".", "_", "-", "1", "\r", "\u200B" /* zero-width space */, "\u200C" /* ZWNJ */, "\u200D" /* ZWJ */,
      "\u0301" /* lone combining acute */, "\u00AD" /* soft hyphen */, "\u0307" /* combining dot above */};
  const std::vector<std::vector<std::string>> scripts = {
      // Latin, with the characters that case-map onto ASCII.
      {"a", "A", "k", "K", "s", "S", "i", "I", "f", "F", "t", "x", "ss", "st", "fi", "\u00DF" /* ß */,
       "\u1E9E" /* ẞ */, "\u017F" /* long s */, "\u212A" /* Kelvin */, "\u0130" /* İ */, "\u0131" /* ı */,
       "\uFB01" /* ﬁ */, "\uFB06" /* ﬆ */, "\u00E9", "\u00C9", "e\u0301", "\u0149" /* ŉ */, "\u02BC",
       "\u01C5" /* ǅ */, "\uFF21" /* fullwidth A */, "\uFF41"},
      // Greek: sigma at a word's end, letters inside longer foldings.
      {"\u03A3", "\u03C3", "\u03C2", "\u03B1", "\u0391", "\u03B9", "\u0399", "\u0345", "\u1FB3" /* ᾳ */,
       "\u1FBC", "\u0390" /* ΐ */, "\u03B8", "\u03D1", "\u039D", "\u03BD", "\u03AE", "\u1FC4"},
      // Cyrillic and Armenian.
      {"\u0436", "\u0416", "\u0451", "\u0401", "\u0438", "\u0418", "\u043C", "\u041C", "\u044C",
       "\u042C", "\u0587" /* և folds to եւ */, "\u0565", "\u0582", "\u0535"},
      // Cherokee (folds to capitals, lowers to small letters), Deseret
      // (four bytes a letter), Turkic i's.
      {"\u13A0", "\uAB70", "\u13A1", "\uAB71", "\U00010400", "\U00010428", "I", "i", "\u0130",
       "\u0131"},
      // Arabic and Persian, with the joiners inside words.
      {"\u0628", "\u0648", "\u0643", "\u0633", "\u0646", "\u0623", "\u06A9", "\u06CC", "\u0645",
       "\u0660", "\u060C"},
      // Thai, Devanagari (virama, vowel signs), Chinese and Japanese.
      {"\u0E01", "\u0E34", "\u0E32", "\u0E19", "\u0915", "\u094D", "\u0937", "\u093F", "\u0964",
       "\u4E2D", "\u6587", "\u3002", "\u30AB", "\u304B", "\u3001"},
  };
  std::mt19937 random(29);
  auto draw = [&](const std::vector<std::string>& script, std::size_t max_pieces) {
    std::string s;
    std::size_t n = 1 + random() % max_pieces;
    for (std::size_t i = 0; i < n; ++i) {
      s += random() % 3 == 0 ? common[random() % common.size()] : script[random() % script.size()];
    }
    return s;
  };
  // The query in another case, as a user's text might hold it.
  auto recased = [&](const std::string& query) {
    auto u = icu::UnicodeString::fromUTF8(query);
    switch (random() % 4) {
      case 0: u.toUpper(icu::Locale::getRoot()); break;
      case 1: u.toLower(icu::Locale::getRoot()); break;
      case 2: u.foldCase(); break;
      default: break;
    }
    std::string out;
    return u.toUTF8String(out);
  };
  for (int round = 0; round < 6000; ++round) {
    const auto& script = scripts[static_cast<std::size_t>(round / 4) % scripts.size()];
    std::string query = draw(script, 3);
    bool case_sensitive = round % 2, whole_word = (round / 2) % 2;
    auto matcher = TextMatcher::create(query, case_sensitive, whole_word);
    ASSERT_TRUE(matcher);
    TextMatcher::Scratch scratch;
    std::vector<std::string> lines;
    std::string text;
    for (int l = 0; l < 12; ++l) {
      std::string line = draw(script, l % 3 == 0 ? 60 : 10);
      if (random() % 2 == 0) line = draw(script, 4) + recased(query) + draw(script, 4);
      lines.push_back(line);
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
