#pragma once

// The test the project search applies to file names and to lines: a byte
// substring, a substring of the Unicode lower-cased text, or the query as a
// whole word, optionally case-insensitive (ICU regular expression). A word
// boundary lies where a word character (a letter, mark, decimal digit or
// connector punctuation of any script) meets a character that is not one
// or an end of the text; format characters such as a zero-width space are
// not word characters, except that a ZERO WIDTH NON-JOINER or JOINER
// between two word characters belongs to their word (Persian and Arabic
// write "می‌خواهم" as one word with one inside). Besides the test of one
// text it finds, over a whole file's text, the places where a matching
// line can start, so that lines are split and case-mapped only around
// possible hits.
//
// The shortcuts are exact: a line counts as matching exactly when the plain
// rule above says it does. A query whose characters are ASCII or have no
// case (case_forms.h) is compared as bytes, ASCII letters folded, in every
// line without a non-ASCII character that case-maps onto ASCII the query
// holds (U+212A KELVIN SIGN lower-cases to "k", "ß" folds to "ss"); the
// prefilters account for those characters, and for a query with case
// outside ASCII they look for the text's possible spellings of a stretch
// of it.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
class RegexMatcher;
U_NAMESPACE_END
struct UText;

namespace commands {

namespace text_matcher_detail {
//! The non-ASCII characters whose full lower-case form (root locale)
//! contains ASCII: "İ" → "i̇", KELVIN SIGN → "k".
extern const std::array<char32_t, 2> k_lowers_to_ascii;
//! The non-ASCII characters whose full case folding contains ASCII: "ß" →
//! "ss", "ﬁ" → "fi", LONG S → "s", ….
extern const std::array<char32_t, 19> k_folds_to_ascii;
}  // namespace text_matcher_detail

class TextMatcher {
 public:
  enum class Mode {
    Exact,      // case-sensitive substring, byte for byte
    Lower,      // substring of the full Unicode lower-cased text
    WordExact,  // whole word, case-sensitive
    WordFold,   // whole word, case-insensitive
  };

  //! Working memory of the tests: the regular-expression matcher and
  //! case-mapping buffers. One per thread and TextMatcher, living no longer
  //! than it; the TextMatcher itself may be shared by threads.
  class Scratch {
   public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

   private:
    friend class TextMatcher;
    struct UTextCloser {
      void operator()(UText* text) const;
    };
    std::unique_ptr<icu::RegexMatcher> m_regex;
    std::unique_ptr<UText, UTextCloser> m_text;
    std::string m_lowered;
  };

  //! Errors: the regular-expression engine's text when the whole-word
  //! expression cannot be compiled.
  [[nodiscard]] static util::Result<TextMatcher> create(std::string_view query, bool case_sensitive,
                                                        bool whole_word);

  TextMatcher(TextMatcher&&) noexcept;
  TextMatcher& operator=(TextMatcher&&) noexcept;
  ~TextMatcher();

  Mode mode() const { return m_mode; }

  //! Whether one file name or one line (without its line break) matches.
  //! `text` must be valid UTF-8.
  bool matches(std::string_view text, Scratch& scratch) const;

  //! Walks the places of a text where a matching line may lie, in order.
  //! Every line that matches contains at least one place; a line without
  //! one cannot match. Moving on never goes back, so a whole text costs one
  //! pass per prefilter.
  class Candidates {
   public:
    Candidates(const TextMatcher& matcher, std::string_view text) : m_matcher(matcher), m_text(text) {}
    //! The first place at or after `from`, or npos.
    std::size_t next(std::size_t from);

   private:
    const TextMatcher& m_matcher;
    std::string_view m_text;
    // The next place found by each prefilter, valid when not below `from`.
    std::size_t m_run = 0;
    bool m_run_known = false;
    std::size_t m_special = 0;
    bool m_special_known = false;
  };

  //! A text that may hold a match: one place in it is enough. Used to
  //! decide whether a file's text needs to be read closely at all.
  bool may_match(std::string_view text) const { return Candidates(*this, text).next(0) != std::string_view::npos; }

  //! Whether a text that is not UTF-8 may hold a match that may_match does
  //! not see in its bytes, once decoded as windows-1252 (which keeps ASCII
  //! bytes and makes every other byte a non-ASCII character).
  bool may_miss_in_windows_1252() const { return m_may_miss_in_windows_1252; }

 private:
  TextMatcher() = default;

  //! Whether the needle's bytes alone settle the test of `text`: the
  //! query has no case beyond ASCII, and `text` holds none of the
  //! specials.
  bool bytes_decide(std::string_view text) const;
  bool matches_word_bytes(std::string_view line) const;
  //! Whether the prefilter looks for a character other than ASCII that
  //! windows-1252 has: windows-1252 keeps every ASCII byte, so only such
  //! a character can show in a decoded text and not in its bytes.
  bool looks_for_windows_1252() const;
  bool matches_regex(std::string_view text, Scratch& scratch) const;

  // How candidates are found: the literal run (for Exact: the whole
  // query) or the non-ASCII characters that case-map onto ASCII, a
  // stretch of the query in any of its spellings, any non-ASCII byte,
  // every line, or nowhere (a query holding a line feed).
  enum class Prefilter { Run, Forms, NonAscii, EveryLine, Nowhere };

  //! A byte string to look for, optionally ignoring ASCII case (then held
  //! in lower case), with the places of its two rarest bytes, which are
  //! looked for first.
  struct Literal {
    std::string bytes;
    bool ignore_case = false;
    std::size_t first = 0;
    std::size_t second = 0;

    static Literal make(std::string bytes, bool ignore_case);
    //! The first occurrence starting at or after `from`, or npos.
    std::size_t find(std::string_view text, std::size_t from) const;
  };

  //! A stretch of the query's lower-cased or folded form as the text may
  //! spell it: at each character's place one of the characters that map
  //! onto that character alone (its forms, all of one length in bytes),
  //! with the two byte places looked for first and the bytes allowed there.
  struct Forms {
    struct Place {
      std::size_t offset = 0;
      std::vector<std::string> forms;
    };
    std::vector<Place> places;
    std::size_t length = 0;
    std::size_t first = 0;
    std::size_t second = 0;
    std::string first_bytes;
    std::string second_bytes;

    //! The longest such stretch of `mapped` (valid UTF-8), up to 16
    //! characters; no places when there is none.
    static Forms make(std::string_view mapped);
    //! Whether `text` spells the stretch at `start`.
    bool at(std::string_view text, std::size_t start) const;
    //! The first place at or after `from` that spells it, or npos.
    std::size_t find(std::string_view text, std::size_t from) const;
  };

  Mode m_mode = Mode::Exact;
  //! The query as the tests compare it: as given for Exact and WordExact,
  //! lower-cased for Lower, ASCII-lower-cased for WordFold.
  Literal m_needle;
  bool m_needle_ascii = false;
  //! The needle compared as bytes decides, in a text without specials.
  bool m_compare_bytes = false;
  Prefilter m_prefilter = Prefilter::EveryLine;
  //! Exact: the whole query; for a query without case beyond ASCII the
  //! whole needle; otherwise the longest ASCII run of the query's
  //! lower-cased (Lower) or case-folded (WordFold) form, compared without
  //! regard to ASCII case.
  Literal m_run;
  Forms m_forms;
  //! With a case-insensitive run: the UTF-8 forms of the non-ASCII
  //! characters that case-map onto letters of the run (of the whole
  //! needle when its bytes decide), and their distinct first bytes.
  std::vector<std::string> m_specials;
  std::string m_special_leads;
  bool m_may_miss_in_windows_1252 = false;
  std::shared_ptr<const icu::RegexPattern> m_pattern;
};

}  // namespace commands
