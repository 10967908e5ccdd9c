#include "commands/text_matcher.h"

#include <emmintrin.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "commands/tree.h"
#include "encoding.h"
#include "util/utf8.h"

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

// The word characters as far as ASCII goes: letters, digits and '_' (there
// are no ASCII marks or other connectors).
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

// The first place at or after `from` where one of `specials` (UTF-8
// forms of characters) starts; `leads` holds their distinct first bytes.
std::size_t find_special(std::string_view text, std::size_t from, const std::vector<std::string>& specials,
                         std::string_view leads) {
  if (specials.empty()) return npos;
  const char* data = text.data();
  auto special_at = [&](std::size_t at) {
    return std::ranges::any_of(specials, [&](const std::string& s) { return text.substr(at).starts_with(s); });
  };
  std::size_t i = from;
  for (; i + 64 <= text.size(); i += 64) {
    __m128i blocks[4];
    for (int k = 0; k < 4; ++k) blocks[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16 * k));
    // Every lead byte is non-ASCII: an ASCII stretch is passed over whole.
    __m128i high = _mm_or_si128(_mm_or_si128(blocks[0], blocks[1]), _mm_or_si128(blocks[2], blocks[3]));
    if (_mm_movemask_epi8(high) == 0) continue;
    for (int k = 0; k < 4; ++k) {
      __m128i any = _mm_setzero_si128();
      for (char lead : leads) any = _mm_or_si128(any, _mm_cmpeq_epi8(blocks[k], _mm_set1_epi8(lead)));
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(any)); mask != 0; mask &= mask - 1) {
        std::size_t at = i + 16 * static_cast<std::size_t>(k) + static_cast<std::size_t>(__builtin_ctz(mask));
        if (special_at(at)) return at;
      }
    }
  }
  for (; i < text.size(); ++i) {
    if (leads.find(data[i]) != npos && special_at(i)) return i;
  }
  return npos;
}

std::string icu_lower(std::string_view text) { return encoding::lower_case_name(text); }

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

// A word character: a letter, mark, decimal digit or connector such as
// '_', of any script. ICU's own \b is not used: it sets no boundary at a
// format character (a zero-width space between Thai words, a direction
// mark) and lets a combining mark lean on whatever precedes it.
constexpr std::u16string_view k_word_class = u"[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";

bool is_word_character(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// The assertion that a word boundary lies where a match begins (`start`)
// or ends, given whether the match's own character there is a word
// character; case-insensitive matching pairs word characters with word
// characters only. Unknown (an empty query): any boundary.
icu::UnicodeString boundary(std::optional<bool> inner_is_word, bool start) {
  const icu::UnicodeString word(k_word_class.data(), static_cast<std::int32_t>(k_word_class.size()));
  icu::UnicodeString assertion;
  if (!inner_is_word) {
    return assertion.append(u"(?:(?<=").append(word).append(u")(?!").append(word).append(u")|(?<!")
        .append(word).append(u")(?=").append(word).append(u"))");
  }
  // Before a match the character outside is behind the place, after it ahead.
  assertion.append(start ? u"(?<" : u"(?").append(*inner_is_word ? u"!" : u"=").append(word).append(u")");
  return assertion;
}

// Every character of the query that has a meaning in the expression
// language is escaped on its own, so the query matches as literal text
// whatever it holds ("\E" included, which would end a \Q…\E quote).
// Letters and digits stay bare: a backslash would give them a meaning.
icu::UnicodeString whole_word_pattern(std::string_view query, bool case_sensitive) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<std::int32_t>(query.size())));
  std::optional<bool> first_word, last_word;
  if (!text.isEmpty()) {
    first_word = is_word_character(text.char32At(0));
    last_word = is_word_character(text.char32At(text.length() - 1));
  }
  icu::UnicodeString pattern = boundary(first_word, true);
  pattern.append(case_sensitive ? u"(?:" : u"(?i:");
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
  pattern.append(u")");
  pattern.append(boundary(last_word, false));
  return pattern;
}

}  // namespace

void TextMatcher::Scratch::UTextCloser::operator()(UText* text) const { utext_close(text); }

TextMatcher::Literal TextMatcher::Literal::make(std::string bytes, bool ignore_case) {
  Literal literal{std::move(bytes), ignore_case, 0, 0};
  const std::string& b = literal.bytes;
  literal.first = rarest_index(b);
  // The second place: the rarest of the others, preferring another byte.
  std::optional<std::size_t> second;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == literal.first) continue;
    auto rank = [&](std::size_t k) {
      return std::pair(b[k] == b[literal.first], commonness(static_cast<unsigned char>(b[k])));
    };
    if (!second || rank(i) < rank(*second)) second = i;
  }
  literal.second = second.value_or(literal.first);
  return literal;
}

// Looks for the two chosen bytes at their distances sixteen starts at a
// time, and compares the whole literal only where both are in place. A
// case-insensitive letter is compared with bit 0x20 set: a letter and its
// other case differ only there, and no other byte gives the letter.
std::size_t TextMatcher::Literal::find(std::string_view text, std::size_t from) const {
  const std::size_t n = bytes.size();
  if (n == 0) return from <= text.size() ? from : npos;
  if (from >= text.size() || text.size() - from < n) return npos;
  auto equal_at = [&](std::size_t start) {
    return ignore_case ? equal_ignoring_ascii_case(text.data() + start, bytes)
                       : std::memcmp(text.data() + start, bytes.data(), n) == 0;
  };
  if (n == 1) {
    char b = bytes[0];
    bool both = ignore_case && is_ascii_letter(b);
    return find_byte(text, from, both ? ascii_lower(b) : b, both);
  }
  const std::size_t last_start = text.size() - n;
  const std::size_t far = std::max(first, second);
  auto matcher_for = [&](std::size_t at) {
    char b = bytes[at];
    bool fold = ignore_case && is_ascii_letter(b);
    return std::pair(_mm_set1_epi8(fold ? static_cast<char>(b | 0x20) : b), _mm_set1_epi8(fold ? 0x20 : 0));
  };
  const auto [value1, bit1] = matcher_for(first);
  const auto [value2, bit2] = matcher_for(second);
  const char* data = text.data();
  std::size_t start = from;
  // Without a linear bound a hostile text could make each start cost a
  // whole comparison: exact literals fall back on the library's search
  // when too many places fail.
  std::size_t failed = 0;
  for (; start + far + 16 <= text.size() && start <= last_start; start += 16) {
    __m128i at1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start + first)), bit1);
    __m128i at2 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start + second)), bit2);
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at1, value1), _mm_cmpeq_epi8(at2, value2))));
    for (; mask != 0; mask &= mask - 1) {
      std::size_t candidate = start + static_cast<std::size_t>(__builtin_ctz(mask));
      if (candidate > last_start) break;
      if (equal_at(candidate)) return candidate;
      if (!ignore_case && ++failed > 64 && failed * 64 > candidate - from) {
        const void* hit = ::memmem(data + candidate + 1, text.size() - candidate - 1, bytes.data(), n);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : npos;
      }
    }
  }
  for (; start <= last_start; ++start) {
    if (equal_at(start)) return start;
  }
  return npos;
}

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
  std::string needle;
  std::string mapped;
  switch (matcher.m_mode) {
    case Mode::Exact:
    case Mode::WordExact:
      needle = std::string(query);
      mapped = needle;
      break;
    case Mode::Lower:
      needle = icu_lower(query);
      mapped = needle;
      break;
    case Mode::WordFold:
      needle = std::string(query);
      std::ranges::transform(needle, needle.begin(), ascii_lower);
      mapped = icu_fold(query);
      break;
  }
  bool ignore_case = matcher.m_mode == Mode::Lower || matcher.m_mode == Mode::WordFold;
  matcher.m_needle_ascii = is_ascii(needle);
  matcher.m_needle = Literal::make(std::move(needle), ignore_case);

  // No line holds a line feed, and no case mapping makes one.
  if (mapped.find('\n') != npos || query.find('\n') != std::string_view::npos) {
    matcher.m_prefilter = Prefilter::Nowhere;
  } else if (!ignore_case) {
    matcher.m_run = Literal::make(std::move(mapped), false);
    matcher.m_prefilter = Prefilter::Run;
  } else if (auto run = longest_ascii_run(mapped); !run.empty()) {
    // A non-ASCII character can stand for part of the run only when its
    // mapped form shares an ASCII letter with the run ("ß" cannot help to
    // spell "zanzibarite"); lines holding one are candidates too.
    bool lower = matcher.m_mode == Mode::Lower;
    for (char32_t c : lower ? std::span<const char32_t>(text_matcher_detail::k_lowers_to_ascii)
                            : std::span<const char32_t>(text_matcher_detail::k_folds_to_ascii)) {
      std::string form;
      util::append_utf8(form, c);
      std::string image = lower ? icu_lower(form) : icu_fold(form);
      bool shares = std::ranges::any_of(
          image, [&](char b) { return static_cast<unsigned char>(b) < 0x80 && run.find(b) != npos; });
      if (!shares) continue;
      if (matcher.m_special_leads.find(form[0]) == npos) matcher.m_special_leads += form[0];
      matcher.m_specials.push_back(std::move(form));
    }
    matcher.m_run = Literal::make(std::move(run), true);
    matcher.m_prefilter = Prefilter::Run;
  } else {
    // A query whose mapped form has no ASCII at all can only be found in
    // a line with non-ASCII characters.
    matcher.m_prefilter = Prefilter::NonAscii;
  }
  return matcher;
}

bool TextMatcher::may_miss_in_windows_1252() const {
  if (m_prefilter != Prefilter::Run) return false;
  // Windows-1252 keeps every ASCII byte, and its one character among the
  // case-mapping specials is "ß" (the byte DF there).
  if (!m_run.ignore_case) return !is_ascii(m_run.bytes);
  return std::ranges::find(m_specials, "\xC3\x9F") != m_specials.end();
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
    m_run = m.m_run.find(m_text, from);
    m_run_known = true;
  }
  if (exact) return m_run;
  if (!m_special_known || m_special < from) {
    m_special = find_special(m_text, from, m.m_specials, m.m_special_leads);
    m_special_known = true;
  }
  return std::min(m_run, m_special);
}

bool TextMatcher::matches(std::string_view text, Scratch& scratch) const {
  switch (m_mode) {
    case Mode::Exact:
      return m_needle.find(text, 0) != npos;
    case Mode::Lower:
      if (m_needle.bytes.empty()) return true;
      if (is_ascii(text)) {
        // The lower-case form of ASCII text is ASCII, letter for letter.
        return m_needle_ascii && m_needle.find(text, 0) != npos;
      }
      scratch.m_lowered = icu_lower(text);
      // The needle is lower case: ignoring ASCII case changes nothing here.
      return m_needle.find(scratch.m_lowered, 0) != npos;
    case Mode::WordExact:
    case Mode::WordFold:
      if (m_needle_ascii && !m_needle.bytes.empty() && is_ascii(text)) return matches_ascii_word(text);
      return matches_regex(text, scratch);
  }
  return false;
}

// The whole-word expression over ASCII text and an ASCII query: a match is
// an occurrence with a word boundary at both ends, a boundary being a place
// where a word character meets a non-word character or an end of the text.
bool TextMatcher::matches_ascii_word(std::string_view line) const {
  const std::string& needle = m_needle.bytes;
  bool first_word = is_ascii_word(needle.front());
  bool last_word = is_ascii_word(needle.back());
  for (std::size_t at = 0;; ++at) {
    at = m_needle.find(line, at);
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
