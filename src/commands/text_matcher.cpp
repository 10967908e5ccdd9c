#include "commands/text_matcher.h"

#include <emmintrin.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "commands/tree.h"

namespace commands {

namespace text_matcher_detail {
const std::array<char32_t, 2> k_lowers_to_ascii = {0x0130, 0x212A};
const std::array<char32_t, 19> k_folds_to_ascii = {0x00DF, 0x0130, 0x0149, 0x017F, 0x01F0, 0x1E96, 0x1E97,
                                                   0x1E98, 0x1E99, 0x1E9A, 0x1E9E, 0x212A, 0xFB00, 0xFB01,
                                                   0xFB02, 0xFB03, 0xFB04, 0xFB05, 0xFB06};
}  // namespace text_matcher_detail

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ICU's word characters as far as ASCII goes: letters, digits and '_'
// (there are no ASCII marks, format characters or other connectors).
bool is_ascii_word(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Whether `text` at `at` equals `lowered` (ASCII, lower case) ignoring ASCII case.
bool equal_ignoring_ascii_case(const char* text, std::string_view lowered) {
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (ascii_lower(text[i]) != lowered[i]) return false;
  }
  return true;
}

// How often a byte turns up in prose and notes, higher for more often; the
// prefilter looks for the query's least common byte first. Letters count
// in both cases because the case-insensitive search finds both.
int commonness(unsigned char byte) {
  static constexpr std::string_view k_by_frequency = "etaoinsrhldcumfpgwybvkxjqz";
  if (byte == ' ') return 100;
  char lower = ascii_lower(static_cast<char>(byte));
  if (auto at = k_by_frequency.find(lower); at != npos && lower >= 'a') {
    return 90 - static_cast<int>(at) * 3;
  }
  if (byte >= '0' && byte <= '9') return 20;
  if (byte == '.' || byte == ',' || byte == '\n' || byte == '-') return 40;
  if (byte >= 0x80) return 15;
  return 10;
}

std::size_t rarest_index(std::string_view run) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < run.size(); ++i) {
    if (commonness(static_cast<unsigned char>(run[i])) < commonness(static_cast<unsigned char>(run[best]))) best = i;
  }
  return best;
}

// The next position at or after `from` holding `byte`, or, when
// `both_cases` (an ASCII letter, given in lower case), its upper-case form.
std::size_t find_byte(std::string_view text, std::size_t from, char byte, bool both_cases) {
  if (from >= text.size()) return npos;
  if (!both_cases) {
    const void* hit = std::memchr(text.data() + from, byte, text.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : npos;
  }
  // An ASCII letter and its other case differ only in bit 0x20, and no
  // other byte gives the letter when that bit is set.
  const char* data = text.data();
  std::size_t i = from;
  const __m128i folded = _mm_set1_epi8(byte);
  const __m128i bit = _mm_set1_epi8(0x20);
  for (; i + 16 <= text.size(); i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(block, bit), folded));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i < text.size(); ++i) {
    if ((data[i] | 0x20) == byte) return i;
  }
  return npos;
}

// The first occurrence at or after `from` of `lowered` (ASCII, lower
// case, not empty) ignoring ASCII case: its rarest byte `rare` is looked
// for first, then the rest compared.
std::size_t find_ignoring_ascii_case(std::string_view text, std::size_t from, std::string_view lowered,
                                     std::size_t rare) {
  char byte = lowered[rare];
  bool both_cases = is_ascii_letter(byte);
  for (std::size_t at = find_byte(text, from + rare, byte, both_cases); at != npos;
       at = find_byte(text, at + 1, byte, both_cases)) {
    std::size_t start = at - rare;
    if (start + lowered.size() > text.size()) break;
    if (equal_ignoring_ascii_case(text.data() + start, lowered)) return start;
  }
  return npos;
}

std::size_t find_exact(std::string_view text, std::size_t from, std::string_view needle) {
  if (from > text.size()) return npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : npos;
}

std::size_t find_non_ascii(std::string_view text, std::size_t from) {
  const char* data = text.data();
  std::size_t i = from;
  for (; i + 16 <= text.size(); i += 16) {
    int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80) return i;
  }
  return npos;
}

// The code point whose UTF-8 form starts at `at` (a lead byte of valid
// UTF-8); 0 when the text ends early.
char32_t code_point_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  unsigned first = byte(at);
  if (first < 0x80) return first;
  if (first < 0xE0) return ((first & 0x1F) << 6) | (byte(at + 1) & 0x3F);
  if (first < 0xF0) return ((first & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
  return ((first & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) | ((byte(at + 2) & 0x3F) << 6) | (byte(at + 3) & 0x3F);
}

bool listed(std::span<const char32_t> list, char32_t c) { return std::ranges::find(list, c) != list.end(); }

// The first non-ASCII character at or after `from` that case-maps onto
// ASCII under the mode's mapping.
std::size_t find_special(std::string_view text, std::size_t from, TextMatcher::Mode mode) {
  for (std::size_t at = find_non_ascii(text, from); at != npos; at = find_non_ascii(text, at + 1)) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0xC0) continue;  // a continuation byte
    char32_t c = code_point_at(text, at);
    bool special = mode == TextMatcher::Mode::Lower ? listed(text_matcher_detail::k_lowers_to_ascii, c)
                                                    : listed(text_matcher_detail::k_folds_to_ascii, c);
    if (special) return at;
  }
  return npos;
}

std::string icu_lower(std::string_view text) { return lower_case_name(text); }

std::string icu_fold(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.foldCase();
  std::string folded;
  unicode.toUTF8String(folded);
  return folded;
}

// The longest run of ASCII bytes in `text` (the first of equal length).
std::string longest_ascii_run(std::string_view text) {
  std::string_view best;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || static_cast<unsigned char>(text[i]) >= 0x80) {
      if (i - start > best.size()) best = text.substr(start, i - start);
      start = i + 1;
    }
  }
  return std::string(best);
}

// Every character of the query that has a meaning in the expression
// language is escaped on its own, so the query matches as literal text
// whatever it holds ("\E" included, which would end a \Q…\E quote).
// Letters and digits stay bare: a backslash would give them a meaning.
icu::UnicodeString whole_word_pattern(std::string_view query, bool case_sensitive) {
  icu::UnicodeString pattern(case_sensitive ? u"\\b" : u"(?i)\\b");
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<std::int32_t>(query.size())));
  for (std::int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    bool plain = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      pattern.append(c);
    } else {
      // \x{hh} stands for the character itself, also for controls and
      // NUL, which a backslash alone might not quote.
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\x{%X}", static_cast<unsigned>(c));
      pattern.append(icu::UnicodeString(escaped, -1, US_INV));
    }
  }
  pattern.append(u"\\b");
  return pattern;
}

}  // namespace

void TextMatcher::Scratch::UTextCloser::operator()(UText* text) const { utext_close(text); }

TextMatcher::Scratch::Scratch() = default;
TextMatcher::Scratch::~Scratch() = default;

TextMatcher::TextMatcher(TextMatcher&&) noexcept = default;
TextMatcher& TextMatcher::operator=(TextMatcher&&) noexcept = default;
TextMatcher::~TextMatcher() = default;

util::Result<TextMatcher> TextMatcher::create(std::string_view query, bool case_sensitive, bool whole_word) {
  TextMatcher matcher;
  matcher.m_mode = whole_word ? (case_sensitive ? Mode::WordExact : Mode::WordFold)
                              : (case_sensitive ? Mode::Exact : Mode::Lower);
  if (whole_word) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::shared_ptr<const icu::RegexPattern> pattern(
        icu::RegexPattern::compile(whole_word_pattern(query, case_sensitive), 0, where, status));
    if (U_FAILURE(status) || !pattern) return util::fail(u_errorName(status));
    matcher.m_pattern = std::move(pattern);
  }

  // What the tests compare, and the form of the query whose ASCII runs any
  // matching text must show.
  std::string mapped;
  switch (matcher.m_mode) {
    case Mode::Exact:
    case Mode::WordExact:
      matcher.m_needle = std::string(query);
      mapped = matcher.m_needle;
      break;
    case Mode::Lower:
      matcher.m_needle = icu_lower(query);
      mapped = matcher.m_needle;
      break;
    case Mode::WordFold:
      matcher.m_needle = std::string(query);
      std::ranges::transform(matcher.m_needle, matcher.m_needle.begin(), ascii_lower);
      mapped = icu_fold(query);
      break;
  }
  matcher.m_needle_ascii = is_ascii(matcher.m_needle);
  matcher.m_rare_in_needle = rarest_index(matcher.m_needle);

  // No line holds a line feed, and no case mapping makes one.
  if (mapped.find('\n') != npos || query.find('\n') != std::string_view::npos) {
    matcher.m_prefilter = Prefilter::Nowhere;
  } else if (matcher.m_mode == Mode::Exact || matcher.m_mode == Mode::WordExact) {
    matcher.m_run = mapped;
    matcher.m_prefilter = Prefilter::Run;
  } else if (auto run = longest_ascii_run(mapped); !run.empty()) {
    matcher.m_run = std::move(run);
    matcher.m_prefilter = Prefilter::Run;
  } else {
    // A query whose mapped form has no ASCII at all can only be found in
    // a line with non-ASCII characters.
    matcher.m_prefilter = Prefilter::NonAscii;
  }
  matcher.m_rare = rarest_index(matcher.m_run);
  return matcher;
}

std::size_t TextMatcher::Candidates::next(std::size_t from) {
  const TextMatcher& m = m_matcher;
  if (from >= m_text.size()) return npos;
  switch (m.m_prefilter) {
    case Prefilter::Nowhere: return npos;
    case Prefilter::EveryLine: return from;
    case Prefilter::NonAscii: return find_non_ascii(m_text, from);
    case Prefilter::Run: break;
  }
  bool exact = m.m_mode == Mode::Exact || m.m_mode == Mode::WordExact;
  if (!m_run_known || m_run < from) {
    m_run = exact ? find_exact(m_text, from, m.m_run) : find_ignoring_ascii_case(m_text, from, m.m_run, m.m_rare);
    m_run_known = true;
  }
  if (exact) return m_run;
  if (!m_special_known || m_special < from) {
    m_special = find_special(m_text, from, m.m_mode);
    m_special_known = true;
  }
  return std::min(m_run, m_special);
}

bool TextMatcher::matches(std::string_view text, Scratch& scratch) const {
  switch (m_mode) {
    case Mode::Exact:
      return find_exact(text, 0, m_needle) != npos;
    case Mode::Lower:
      if (m_needle.empty()) return true;
      if (is_ascii(text)) {
        // The lower-case form of ASCII text is ASCII, letter for letter.
        return m_needle_ascii && find_ignoring_ascii_case(text, 0, m_needle, m_rare_in_needle) != npos;
      }
      scratch.m_lowered = icu_lower(text);
      return find_exact(scratch.m_lowered, 0, m_needle) != npos;
    case Mode::WordExact:
    case Mode::WordFold:
      if (m_needle_ascii && !m_needle.empty() && is_ascii(text)) return matches_ascii_word(text);
      return matches_regex(text, scratch);
  }
  return false;
}

// The whole-word expression over ASCII text and an ASCII query: a match is
// an occurrence with a word boundary at both ends, a boundary being a place
// where a word character meets a non-word character or an end of the text.
bool TextMatcher::matches_ascii_word(std::string_view line) const {
  const std::string& needle = m_needle;
  bool first_word = is_ascii_word(needle.front());
  bool last_word = is_ascii_word(needle.back());
  bool fold = m_mode == Mode::WordFold;
  for (std::size_t at = 0;; ++at) {
    at = fold ? find_ignoring_ascii_case(line, at, needle, m_rare_in_needle) : find_exact(line, at, needle);
    if (at == npos) return false;
    bool before = at > 0 && is_ascii_word(line[at - 1]);
    std::size_t end = at + needle.size();
    bool after = end < line.size() && is_ascii_word(line[end]);
    if (before != first_word && after != last_word) return true;
  }
}

bool TextMatcher::matches_regex(std::string_view text, Scratch& scratch) const {
  UErrorCode status = U_ZERO_ERROR;
  if (!scratch.m_regex || &scratch.m_regex->pattern() != m_pattern.get()) {
    scratch.m_regex.reset(m_pattern->matcher(status));
    if (U_FAILURE(status)) {
      scratch.m_regex.reset();
      return false;
    }
  }
  UText* input = utext_openUTF8(scratch.m_text.get(), text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  if (!scratch.m_text) scratch.m_text.reset(input);
  scratch.m_regex->reset(input);
  bool found = scratch.m_regex->find(0, status);
  // The matcher keeps a pointer to the input; let go of it before the
  // caller's text goes away.
  static const icu::UnicodeString k_nothing;
  scratch.m_regex->reset(k_nothing);
  return U_SUCCESS(status) && found;
}

}  // namespace commands
