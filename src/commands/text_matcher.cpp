#include "commands/text_matcher.h"

#include <emmintrin.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "commands/case_forms.h"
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
  // In text of one script nearly every character starts with one of a few
  // lead bytes; the bytes after the lead tell the characters apart.
  if (byte >= 0xC0) return 60;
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
// ZERO WIDTH NON-JOINER and ZERO WIDTH JOINER: word characters between two
// word characters, as Unicode's word rules let them extend a word.
constexpr std::u16string_view k_joiner_class = u"[\\x{200C}\\x{200D}]";

bool is_word_character(UChar32 c) {
  if (c < 0x80) return is_ascii_word(static_cast<char>(c));
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool is_joiner(UChar32 c) { return c == 0x200C || c == 0x200D; }

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// Whether the character of valid UTF-8 `text` that ends at `at` (or starts
// there) is a word character by its class alone; an end of the text is not.
bool word_class_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  UChar32 c;
  U8_PREV_UNSAFE(bytes_of(text), at, c);
  return is_word_character(c);
}

bool word_class_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  UChar32 c;
  U8_NEXT_UNSAFE(bytes_of(text), at, c);
  return is_word_character(c);
}

// Whether a word boundary lies at `at` of valid UTF-8 `text`, a joiner
// counting as a word character between two word characters.
bool is_word_boundary(std::string_view text, std::size_t at) {
  bool before = false;
  if (at > 0) {
    std::size_t start = at;
    UChar32 c;
    U8_PREV_UNSAFE(bytes_of(text), start, c);
    before = is_joiner(c) ? word_class_before(text, start) && word_class_at(text, at) : is_word_character(c);
  }
  bool after = false;
  if (at < text.size()) {
    std::size_t end = at;
    UChar32 c;
    U8_NEXT_UNSAFE(bytes_of(text), end, c);
    after = is_joiner(c) ? word_class_before(text, at) && word_class_at(text, end) : is_word_character(c);
  }
  return before != after;
}

// What the query's character at one end is: a word character, another
// character, or unknown (an empty query, or a joiner, which is a word
// character or not by its neighbours in the text).
enum class Edge { Word, NotWord, Unknown };

Edge edge_of(std::optional<UChar32> c) {
  if (!c || is_joiner(*c)) return Edge::Unknown;
  return is_word_character(*c) ? Edge::Word : Edge::NotWord;
}

// The assertion that a word boundary lies where a match begins (`start`)
// or ends, given the match's own character there; case-insensitive
// matching pairs word characters with word characters only. Before a match
// the character outside is behind the place, after it ahead; a joiner
// outside joins the match's word character to a word character beyond.
icu::UnicodeString boundary(Edge inner, bool start) {
  const icu::UnicodeString word(k_word_class.data(), static_cast<std::int32_t>(k_word_class.size()));
  const icu::UnicodeString joiner(k_joiner_class.data(), static_cast<std::int32_t>(k_joiner_class.size()));
  icu::UnicodeString assertion;
  switch (inner) {
    case Edge::Word:
      if (start) return assertion.append(u"(?<!").append(word).append(u")(?<!").append(word).append(joiner).append(u")");
      return assertion.append(u"(?!").append(word).append(u")(?!").append(joiner).append(word).append(u")");
    case Edge::NotWord:
      return assertion.append(start ? u"(?<=" : u"(?=").append(word).append(u")");
    case Edge::Unknown:
      break;
  }
  // Whether the character behind and the one ahead are word characters,
  // each a joiner counting by its neighbours; a boundary where they differ.
  icu::UnicodeString behind = icu::UnicodeString(u"(?:(?<=").append(word).append(u")|(?<=").append(word)
      .append(joiner).append(u")(?=").append(word).append(u"))");
  icu::UnicodeString ahead = icu::UnicodeString(u"(?:(?=").append(word).append(u")|(?<=").append(word)
      .append(u")(?=").append(joiner).append(word).append(u"))");
  return assertion.append(u"(?:").append(behind).append(u"(?!").append(ahead).append(u")|(?!").append(behind)
      .append(u")").append(ahead).append(u")");
}

// Every character of the query that has a meaning in the expression
// language is escaped on its own, so the query matches as literal text
// whatever it holds ("\E" included, which would end a \Q…\E quote).
// Letters and digits stay bare: a backslash would give them a meaning.
icu::UnicodeString whole_word_pattern(std::string_view query, bool case_sensitive) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<std::int32_t>(query.size())));
  std::optional<UChar32> first, last;
  if (!text.isEmpty()) {
    first = text.char32At(0);
    last = text.char32At(text.length() - 1);
  }
  icu::UnicodeString pattern = boundary(edge_of(first), true);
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
  pattern.append(boundary(edge_of(last), false));
  return pattern;
}

// The code points of valid UTF-8 `text` with where each starts.
std::vector<std::pair<char32_t, std::size_t>> code_points(std::string_view text) {
  std::vector<std::pair<char32_t, std::size_t>> points;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    UChar32 c;
    U8_NEXT_UNSAFE(bytes_of(text), i, c);
    points.emplace_back(static_cast<char32_t>(c), start);
  }
  return points;
}

std::string utf8_of(char32_t c) {
  std::string out;
  util::append_utf8(out, c);
  return out;
}

// Whether valid UTF-8 `text` holds a character other than ASCII that a
// file in windows-1252 can hold: such a file, decoded, may hold what its
// bytes do not show.
bool has_windows_1252_character(std::string_view text) {
  static const std::vector<std::string> k_high = [] {
    std::vector<std::string> decoded;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      // A lone byte above ASCII is not UTF-8: it decodes as windows-1252.
      if (auto text = encoding::decode_text(std::string(1, static_cast<char>(byte)))) decoded.push_back(*text);
    }
    return decoded;
  }();
  return std::ranges::any_of(code_points(text), [&](const auto& point) {
    return point.first >= 0x80 && std::ranges::find(k_high, utf8_of(point.first)) != k_high.end();
  });
}

// The UTF-8 forms of the non-ASCII characters whose lower-case form
// (`lower`) or case folding holds an ASCII byte of `ascii_from`: only
// they can stand for part of an ASCII stretch of the query ("ß" cannot
// help to spell "zanzibarite").
std::vector<std::string> specials_for(std::string_view ascii_from, bool lower) {
  std::vector<std::string> specials;
  for (char32_t c : lower ? std::span<const char32_t>(text_matcher_detail::k_lowers_to_ascii)
                          : std::span<const char32_t>(text_matcher_detail::k_folds_to_ascii)) {
    std::string form = utf8_of(c);
    std::string image = lower ? icu_lower(form) : icu_fold(form);
    bool shares = std::ranges::any_of(
        image, [&](char b) { return static_cast<unsigned char>(b) < 0x80 && ascii_from.find(b) != npos; });
    if (shares) specials.push_back(std::move(form));
  }
  return specials;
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

TextMatcher::Forms TextMatcher::Forms::make(std::string_view mapped) {
  // The characters whose forms can stand in the stretch, each with its
  // forms; a character that is part of some longer mapping ("s" of the
  // folding of "ß") cannot, nor one whose forms differ in length.
  std::vector<std::optional<std::vector<std::string>>> usable;
  for (const auto& point : code_points(mapped)) {
    std::optional<std::vector<std::string>> forms;
    if (case_forms::always_alone(point.first)) {
      forms.emplace();
      for (char32_t form : case_forms::forms_of(point.first)) forms->push_back(utf8_of(form));
      std::size_t size = forms->front().size();
      if (!std::ranges::all_of(*forms, [&](const std::string& f) { return f.size() == size; })) forms.reset();
    }
    usable.push_back(std::move(forms));
  }
  // The longest stretch in bytes, cut to 16 characters so that checking
  // one place costs little whatever the query.
  constexpr std::size_t k_max_places = 16;
  std::size_t best_begin = 0, best_end = 0, best_bytes = 0;
  for (std::size_t begin = 0; begin < usable.size();) {
    if (!usable[begin]) {
      ++begin;
      continue;
    }
    std::size_t end = begin, bytes = 0;
    while (end < usable.size() && usable[end] && end - begin < k_max_places) {
      bytes += usable[end]->front().size();
      ++end;
    }
    if (bytes > best_bytes) std::tie(best_begin, best_end, best_bytes) = std::tuple(begin, end, bytes);
    begin = end;
  }
  Forms stretch;
  for (std::size_t i = best_begin; i < best_end; ++i) {
    stretch.places.push_back({stretch.length, std::move(*usable[i])});
    stretch.length += stretch.places.back().forms.front().size();
  }
  if (stretch.places.empty()) return stretch;

  // The two byte places whose allowed bytes are rarest.
  struct Byte {
    std::size_t at;
    std::string allowed;
    int rarity;  // lower is rarer
  };
  std::vector<Byte> bytes;
  for (const auto& place : stretch.places) {
    for (std::size_t b = 0; b < place.forms.front().size(); ++b) {
      Byte byte{place.offset + b, {}, 0};
      for (const auto& form : place.forms) {
        if (byte.allowed.find(form[b]) == npos) {
          byte.allowed += form[b];
          byte.rarity += commonness(static_cast<unsigned char>(form[b]));
        }
      }
      bytes.push_back(std::move(byte));
    }
  }
  std::ranges::stable_sort(bytes, {}, &Byte::rarity);
  stretch.first = bytes[0].at;
  stretch.first_bytes = bytes[0].allowed;
  const Byte& second = bytes.size() > 1 ? bytes[1] : bytes[0];
  stretch.second = second.at;
  stretch.second_bytes = second.allowed;
  return stretch;
}

bool TextMatcher::Forms::at(std::string_view text, std::size_t start) const {
  return std::ranges::all_of(places, [&](const Place& place) {
    return std::ranges::any_of(place.forms, [&](const std::string& form) {
      return std::memcmp(text.data() + start + place.offset, form.data(), form.size()) == 0;
    });
  });
}

// As Literal::find, with a set of bytes allowed at each of the two places.
std::size_t TextMatcher::Forms::find(std::string_view text, std::size_t from) const {
  if (places.empty() || from >= text.size() || text.size() - from < length) return npos;
  const std::size_t last_start = text.size() - length;
  const std::size_t far = std::max(first, second);
  auto matching = [](const char* data, std::string_view allowed) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i any = _mm_setzero_si128();
    for (char b : allowed) any = _mm_or_si128(any, _mm_cmpeq_epi8(block, _mm_set1_epi8(b)));
    return any;
  };
  const char* data = text.data();
  std::size_t start = from;
  for (; start + far + 16 <= text.size() && start <= last_start; start += 16) {
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(matching(data + start + first, first_bytes), matching(data + start + second, second_bytes))));
    for (; mask != 0; mask &= mask - 1) {
      std::size_t candidate = start + static_cast<std::size_t>(__builtin_ctz(mask));
      if (candidate > last_start) break;
      if (at(text, candidate)) return candidate;
    }
  }
  for (; start <= last_start; ++start) {
    if (at(text, start)) return start;
  }
  return npos;
}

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
  std::string ascii_lowered(query);
  std::ranges::transform(ascii_lowered, ascii_lowered.begin(), ascii_lower);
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
      needle = ascii_lowered;
      mapped = icu_fold(query);
      break;
  }
  bool ignore_case = matcher.m_mode == Mode::Lower || matcher.m_mode == Mode::WordFold;
  bool valid = !query.empty() && !util::validate_utf8(query);
  // Without case beyond ASCII the query maps onto itself with ASCII
  // letters lowered, and a text character can stand for one of its
  // characters other than ASCII only by being that character.
  auto without_case = [](const auto& point) { return point.first < 0x80 || case_forms::is_caseless(point.first); };
  bool caseless = valid && (!ignore_case || (mapped == ascii_lowered && std::ranges::all_of(code_points(query), without_case)));
  matcher.m_compare_bytes = caseless;
  matcher.m_needle_ascii = is_ascii(needle);
  matcher.m_needle = Literal::make(std::move(needle), ignore_case);
  bool lower = matcher.m_mode == Mode::Lower;

  // No line holds a line feed, and no case mapping makes one.
  if (mapped.find('\n') != npos || query.find('\n') != std::string_view::npos) {
    matcher.m_prefilter = Prefilter::Nowhere;
  } else if (!ignore_case) {
    matcher.m_run = Literal::make(std::move(mapped), false);
    matcher.m_prefilter = Prefilter::Run;
  } else if (caseless) {
    // The whole needle, and the characters that could spell part of it.
    matcher.m_specials = specials_for(mapped, lower);
    matcher.m_run = Literal::make(std::move(mapped), true);
    matcher.m_prefilter = Prefilter::Run;
  } else {
    // Either the longest ASCII run, with the characters that could spell
    // part of it, or the longest stretch the text can spell only in a few
    // ways (a Cyrillic or Greek word in its cases), whichever is longer.
    std::string run = longest_ascii_run(mapped);
    // (ICU wrote the mapped form: it is valid UTF-8.)
    Forms forms = Forms::make(mapped);
    if (!forms.places.empty() && forms.length > run.size()) {
      matcher.m_forms = std::move(forms);
      matcher.m_prefilter = Prefilter::Forms;
    } else if (!run.empty()) {
      matcher.m_specials = specials_for(run, lower);
      matcher.m_run = Literal::make(std::move(run), true);
      matcher.m_prefilter = Prefilter::Run;
    } else {
      // A query whose mapped form has no ASCII at all can only be found in
      // a line with non-ASCII characters.
      matcher.m_prefilter = Prefilter::NonAscii;
    }
  }
  for (const auto& special : matcher.m_specials) {
    if (matcher.m_special_leads.find(special[0]) == npos) matcher.m_special_leads += special[0];
  }
  matcher.m_may_miss_in_windows_1252 = matcher.looks_for_windows_1252();
  return matcher;
}

bool TextMatcher::looks_for_windows_1252() const {
  switch (m_prefilter) {
    case Prefilter::Run:
      return has_windows_1252_character(m_run.bytes) || std::ranges::any_of(m_specials, has_windows_1252_character);
    case Prefilter::Forms:
      return std::ranges::any_of(m_forms.places, [](const Forms::Place& place) {
        return std::ranges::any_of(place.forms, has_windows_1252_character);
      });
    default:
      return false;
  }
}

std::size_t TextMatcher::Candidates::next(std::size_t from) {
  const TextMatcher& m = m_matcher;
  if (from >= m_text.size()) return npos;
  switch (m.m_prefilter) {
    case Prefilter::Nowhere: return npos;
    case Prefilter::EveryLine: return from;
    case Prefilter::NonAscii: return find_non_ascii(m_text, from);
    case Prefilter::Forms:
      if (!m_run_known || m_run < from) {
        m_run = m.m_forms.find(m_text, from);
        m_run_known = true;
      }
      return m_run;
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

bool TextMatcher::bytes_decide(std::string_view text) const {
  return m_compare_bytes && find_special(text, 0, m_specials, m_special_leads) == npos;
}

bool TextMatcher::matches(std::string_view text, Scratch& scratch) const {
  switch (m_mode) {
    case Mode::Exact:
      return m_needle.find(text, 0) != npos;
    case Mode::Lower:
      if (m_needle.bytes.empty()) return true;
      // Without a special, lower-casing the text changes no byte the
      // needle could meet except ASCII capitals.
      if (bytes_decide(text)) return m_needle.find(text, 0) != npos;
      if (is_ascii(text)) {
        // The lower-case form of ASCII text is ASCII, letter for letter.
        return m_needle_ascii && m_needle.find(text, 0) != npos;
      }
      scratch.m_lowered = icu_lower(text);
      // The needle is lower case: ignoring ASCII case changes nothing here.
      return m_needle.find(scratch.m_lowered, 0) != npos;
    case Mode::WordExact:
    case Mode::WordFold:
      if (bytes_decide(text)) return matches_word_bytes(text);
      return matches_regex(text, scratch);
  }
  return false;
}

// The whole-word expression where the needle's bytes decide: a match is an
// occurrence with a word boundary at both ends.
bool TextMatcher::matches_word_bytes(std::string_view line) const {
  const std::size_t size = m_needle.bytes.size();
  for (std::size_t at = 0;; ++at) {
    at = m_needle.find(line, at);
    if (at == npos) return false;
    if (is_word_boundary(line, at) && is_word_boundary(line, at + size)) return true;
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
