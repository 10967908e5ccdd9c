#include "commands/case_forms.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace commands::case_forms {
namespace {

struct Relations {
  //! For a character: the other characters whose mappings contain it.
  std::unordered_map<char32_t, std::vector<char32_t>> sources;
  //! The characters found in a mapping longer than one character.
  std::unordered_set<char32_t> in_longer;
  //! The characters that some mapping changes.
  std::unordered_set<char32_t> changed;
};

std::u32string code_points(const icu::UnicodeString& text) {
  std::u32string out;
  for (std::int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

// The forms a character takes under the mappings the search compares
// through: the lower-case form alone and after a letter (where a final
// sigma differs), the full and the simple case folding.
std::vector<std::u32string> mappings_of(UChar32 c) {
  icu::UnicodeString alone(c);
  icu::UnicodeString lower(alone);
  lower.toLower(icu::Locale::getRoot());
  icu::UnicodeString after_letter = icu::UnicodeString(u'A').append(c);
  after_letter.toLower(icu::Locale::getRoot());
  icu::UnicodeString folded(alone);
  folded.foldCase();
  return {code_points(lower), code_points(after_letter).substr(1), code_points(folded),
          std::u32string(1, static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)))};
}

Relations gather() {
  Relations relations;
  UErrorCode status = U_ZERO_ERROR;
  // Every character outside these sets maps onto itself under all four
  // mappings, so it adds nothing.
  icu::UnicodeString pattern(u"[[:Changes_When_Casemapped:][:Changes_When_Casefolded:]]");
  icu::UnicodeSet changing(pattern, status);
  if (U_FAILURE(status)) return relations;
  for (std::int32_t r = 0; r < changing.getRangeCount(); ++r) {
    for (UChar32 c = changing.getRangeStart(r); c <= changing.getRangeEnd(r); ++c) {
      auto self = static_cast<char32_t>(c);
      for (const auto& mapped : mappings_of(c)) {
        if (mapped.size() == 1 && mapped[0] == self) continue;
        relations.changed.insert(self);
        for (char32_t part : mapped) {
          if (mapped.size() > 1) relations.in_longer.insert(part);
          if (part == self) continue;
          auto& sources = relations.sources[part];
          if (std::ranges::find(sources, self) == sources.end()) sources.push_back(self);
        }
      }
    }
  }
  return relations;
}

const Relations& relations() {
  static const Relations gathered = gather();
  return gathered;
}

}  // namespace

std::vector<char32_t> forms_of(char32_t c) {
  std::vector<char32_t> forms{c};
  if (auto found = relations().sources.find(c); found != relations().sources.end()) {
    forms.insert(forms.end(), found->second.begin(), found->second.end());
  }
  std::ranges::sort(forms);
  return forms;
}

bool always_alone(char32_t c) { return !relations().in_longer.contains(c); }

bool is_caseless(char32_t c) {
  return !relations().changed.contains(c) && !relations().sources.contains(c);
}

}  // namespace commands::case_forms
