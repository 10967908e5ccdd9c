#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/case_forms.h"

namespace {

namespace case_forms = commands::case_forms;

// The relations recomputed over every assigned code point, not only over
// those ICU says some mapping changes: lower-casing alone and after a
// letter (a final sigma), full and simple case folding. Unassigned and
// private-use code points have no case.
TEST(CaseForms, AgreeWithIcuOverEveryCodePoint) {
  std::map<char32_t, std::set<char32_t>> forms;
  std::set<char32_t> in_longer, changed;
  auto code_points = [](const icu::UnicodeString& s) {
    std::u32string out;
    for (int i = 0; i < s.length(); i += U16_LENGTH(s.char32At(i))) out.push_back(static_cast<char32_t>(s.char32At(i)));
    return out;
  };
  auto assigned = [](UChar32 c) {
    auto type = u_charType(c);
    return type != U_UNASSIGNED && type != U_PRIVATE_USE_CHAR && type != U_SURROGATE;
  };
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (!assigned(c)) continue;
    icu::UnicodeString lower(c), after_letter = icu::UnicodeString(u'Z').append(c), folded(c);
    lower.toLower(icu::Locale::getRoot());
    after_letter.toLower(icu::Locale::getRoot());
    folded.foldCase();
    for (const auto& mapped : {code_points(lower), code_points(after_letter).substr(1), code_points(folded),
                               std::u32string(1, static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)))}) {
      ASSERT_FALSE(mapped.empty()) << c;
      if (mapped == std::u32string(1, static_cast<char32_t>(c))) continue;
      changed.insert(static_cast<char32_t>(c));
      for (char32_t part : mapped) {
        forms[part].insert(static_cast<char32_t>(c));
        if (mapped.size() > 1) in_longer.insert(part);
      }
    }
  }
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (!assigned(c)) continue;
    auto code_point = static_cast<char32_t>(c);
    std::set<char32_t> expected = forms[code_point];
    expected.insert(code_point);
    auto got = case_forms::forms_of(code_point);
    ASSERT_EQ(std::set<char32_t>(got.begin(), got.end()), expected) << std::hex << c;
    ASSERT_EQ(case_forms::always_alone(code_point), !in_longer.contains(code_point)) << std::hex << c;
    ASSERT_EQ(case_forms::is_caseless(code_point), expected.size() == 1 && !changed.contains(code_point))
        << std::hex << c;
    if (forms[code_point].empty()) forms.erase(code_point);
  }
}

// Named cases of the rules, the hard ones among them.
TEST(CaseForms, TheHardCases) {
  using V = std::vector<char32_t>;
  EXPECT_EQ(case_forms::forms_of(U'k'), (V{U'K', U'k', 0x212A}));        // KELVIN SIGN
  EXPECT_EQ(case_forms::forms_of(0x03C2), (V{0x03A3, 0x03C2}));          // final sigma, from capital sigma
  EXPECT_EQ(case_forms::forms_of(0x13A0), (V{0x13A0, 0xAB70}));          // Cherokee folds to its capitals
  EXPECT_FALSE(case_forms::always_alone(U's'));                          // "ß" folds to "ss"
  EXPECT_FALSE(case_forms::always_alone(0x03B9));                        // "ᾳ" folds to "αι"
  EXPECT_FALSE(case_forms::always_alone(0x0307));                        // "İ" lowers to "i̇"
  EXPECT_TRUE(case_forms::always_alone(0x0436));                         // "ж"
  // Arabic, Persian, Thai, Chinese, Hindi, kana, ZWNJ, an Arabic-Indic
  // digit; and the Turkic dotless i, which upper-cases to "I" but which
  // neither lower-casing nor folding makes or changes.
  for (char32_t c : std::u32string(U"\u0628\u06A9\u0E01\u4E2D\u0915\u30AB\u200C\u0660\u0131")) {
    EXPECT_TRUE(case_forms::is_caseless(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : std::u32string(U"ksi\u0307\u02BC\u0436\u00DF\u13A0\u0345")) {
    EXPECT_FALSE(case_forms::is_caseless(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
