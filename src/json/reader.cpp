/*
 * Reads JSON text through a cursor, m_index, that moves forward over m_text, and words the errors
 * found on the way. parse_value() looks at the next byte, hands over to the token methods and
 * calls itself for nested values to build a Value tree. A container is walked in a fixed order:
 * enter_container(), then next_key() and object_colon(), or next_element(), before each value,
 * then leave_container() and end_map() or end_seq(). Failing methods return false or -1 after
 * recording an error, and the first error recorded is the one kept.
 */
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/number_text.h"
#include "json/plain_bytes.h"
#include "util/diagnostics.h"
#include "util/utf8.h"

namespace json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kTrailingComma = "trailing comma";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Length of the valid UTF-8 sequence starting at s[0], or 0 when invalid.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t available) {
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only code
  // points past 0x10FFFF, so they give 0, as does a stray continuation byte. ASCII gives 0 too, so
  // the caller has to handle it first.
  unsigned char c = s[0];
  std::size_t need;
  std::uint32_t min;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (available < need) return 0;
  for (std::size_t i = 1; i < need; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // Rejects what the lead byte alone lets through: E0 80 80 decodes to 0, below the three-byte
  // minimum of 0x800; ED A0 80 decodes to the surrogate 0xD800; F4 90 80 80 decodes to 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need;
}


}  // namespace

std::string Error::text() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string unexpected_null() { return "null"; }
std::string unexpected_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string unexpected_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::PosInt: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::NegInt: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: return "floating point `" + display_double(n.f) + "`";
  }
  return {};
}
std::string unexpected_string(std::string_view s) { return "string " + util::debug_quoted(s); }

std::string unexpected_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return unexpected_null();
    case Value::Kind::Bool: return unexpected_bool(v.as_bool());
    case Value::Kind::NegInt: return "integer `" + std::to_string(v.as_i64()) + "`";
    case Value::Kind::PosInt: return "integer `" + std::to_string(v.as_u64()) + "`";
    case Value::Kind::Float: return "floating point `" + display_double(v.as_double()) + "`";
    case Value::Kind::String: return unexpected_string(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return {};
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// ---- positions and failures ----

void TextReader::locate(std::size_t index, Error& error) const {
  // index counts the bytes up to and including the one to blame, so the column is 1-based with
  // nothing added. In "[1,]" the ']' is the fourth byte, which gives index 4 and column 4. Columns
  // count bytes, not characters.
  std::string_view before = m_text.substr(0, index);
  auto last_newline = before.rfind('\n');
  std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  error.column = index - start_of_line;
}

// Later failures are dropped: a container still tries to close after a failed element, and an
// error from that must not replace the cause. The result is false in either case, so callers can
// fail and return in one statement.
bool TextReader::set_error(std::string message, std::size_t position_index, bool positioned) {
  if (m_failed) return false;
  m_failed = true;
  m_error.message = std::move(message);
  if (positioned) locate(position_index, m_error);
  return false;
}

// Blames the byte that was looked at but not eaten, hence the + 1, where fail_here() blames the
// one eaten last. At the end of the text the position stays at the end.
bool TextReader::fail_peek(std::string message) {
  return set_error(std::move(message), std::min(m_text.size(), m_index + 1), true);
}

bool TextReader::fail_here(std::string message) { return set_error(std::move(message), m_index, true); }

bool TextReader::fail_custom(std::string message) { return set_error(std::move(message), 0, false); }

// Fills in only a missing position, as fail_custom() leaves it, so the outer levels of a recursion
// that call this on their way out do not overwrite an inner one.
void TextReader::fix_position() {
  if (m_failed && !m_error.has_position()) locate(m_index, m_error);
}

// Reads a scalar in full first, both to quote it in the message and to put the position at its
// end: the word true at the start of the text is reported at column 4. A malformed scalar yields
// its own syntax error instead. Arrays and objects are not entered, so the cursor stays in front
// of the bracket.
bool TextReader::fail_invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = unexpected_null();
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = unexpected_bool(true);
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = unexpected_bool(false);
      break;
    case '-': {
      eat();
      Number n;
      if (!parse_number(false, n)) return false;
      found = unexpected_number(n);
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      found = unexpected_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (is_digit(c)) {
        Number n;
        if (!parse_number(true, n)) return false;
        found = unexpected_number(n);
        break;
      }
      return fail_peek(std::string(kExpectedValue));
  }
  fail_custom(invalid_type(found, expected));
  fix_position();
  return false;
}

// ---- tokens ----

int TextReader::peek_ws() {
  while (m_index < m_text.size()) {
    char c = m_text[m_index];
    // The cast keeps bytes above 0x7F positive, so that a negative result can only mean the end of
    // the text. The byte returned is not eaten.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++m_index;
  }
  return -1;
}

// Matches what follows the first letter of null, true or false, which the caller has eaten. In
// nullx the x is left for whatever reads next to reject.
bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = peek();
    if (c < 0) return fail_here(std::string(kEofValue));
    eat();
    if (c != static_cast<unsigned char>(expected)) return fail_here("expected ident");
  }
  return true;
}

// The opening quote must already be eaten; on success the cursor stands after the closing one.
// Runs of plain bytes are copied whole, with escapes decoded between them. After a failure out may
// hold part of the string.
bool TextReader::parse_string(std::string& out) {
  out.clear();
  const auto* data = reinterpret_cast<const unsigned char*>(m_text.data());
  const std::size_t size = m_text.size();
  for (;;) {
    // Copy the run of plain bytes in one go.
    std::size_t start = m_index;
    while (m_index < size) {
      while (m_index + 8 <= size && detail::is_plain_word(data + m_index)) m_index += 8;
      // The word test stops at a special byte among the next eight or when fewer than eight are
      // left, so from here one character is examined before the word test is tried again.
      if (m_index >= size) break;
      unsigned char c = data[m_index];
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++m_index;
        continue;
      }
      std::size_t length = utf8_sequence_length(data + m_index, size - m_index);
      if (length == 0) {
        out.append(m_text.substr(start, m_index - start));
        ++m_index;
        return fail_here("invalid unicode code point");
      }
      m_index += length;
    }
    out.append(m_text.substr(start, m_index - start));
    if (m_index >= size) return fail_here(std::string(kEofString));
    unsigned char c = data[m_index++];
    if (c == '"') return true;
    if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (m_index >= size) return fail_here(std::string(kEofString));
    unsigned char escape = data[m_index++];
    switch (escape) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto read_hex4 = [&](std::uint32_t& value) {
          if (size - m_index < 4) {
            m_index = size;
            return fail_here(std::string(kEofString));
          }
          value = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(data[m_index++]);
            if (h < 0) return fail_here(std::string(kInvalidEscape));
            value = value * 16 + static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (m_index + 1 >= size || data[m_index] != '\\' || data[m_index + 1] != 'u') {
            if (m_index < size) ++m_index;
            return fail_here("unexpected end of hex escape");
          }
          m_index += 2;
          std::uint32_t low;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          // Joins ten bits from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        util::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        return fail_here(std::string(kInvalidEscape));
    }
  }
}

// positive is false when a '-' was eaten. Whole numbers that fit stay integers; a fraction, an
// exponent or too many digits makes a Float. The grammar is checked by hand because from_chars
// accepts forms that JSON forbids, such as 01 or a point with no digit after it.
bool TextReader::parse_number(bool positive, Number& out) {
  // The first digit sits at m_index; a '-' before it was eaten.
  const std::size_t digits_start = m_index;
  int c = peek();
  if (c < 0) return fail_here(std::string(kEofValue));
  eat();
  std::uint64_t significand = 0;
  bool overflowed = false;
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(std::string(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    while (is_digit(c = peek())) {
      auto digit = static_cast<std::uint64_t>(c - '0');
      constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      // Tests before multiplying, so the arithmetic cannot wrap. After 1844674407370955161 a 5
      // still fits and gives the largest uint64; a 6 does not, and the remaining digits are only
      // eaten, to be converted from the text as a double.
      if (significand > (max - digit) / 10) {
        overflowed = true;
        while (is_digit(peek())) eat();
        break;
      }
      significand = significand * 10 + digit;
      eat();
    }
  } else {
    return fail_here(std::string(kInvalidNumber));
  }

  bool is_float = overflowed;
  if (peek() == '.') {
    is_float = true;
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) return fail_peek(std::string(peek() < 0 ? kEofValue : kInvalidNumber));
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    if (peek() == '+' || peek() == '-') eat();
    int first = peek();
    if (first < 0) return fail_here(std::string(kEofValue));
    eat();
    if (!is_digit(first)) return fail_here(std::string(kInvalidNumber));
    while (is_digit(peek())) eat();
  }

  if (!is_float) {
    if (positive) {
      out.kind = Number::Kind::PosInt;
      // The + 1 admits 9223372036854775808, whose negative is the lowest int64.
      out.u = significand;
    } else if (significand == 0 || significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      // "-0" and integers below i64's range become doubles.
      out.kind = Number::Kind::Float;
      out.f = -static_cast<double>(significand);
    } else {
      out.kind = Number::Kind::NegInt;
      // Negates in unsigned arithmetic, where 2^63 is no special case; negating it as an int64
      // would overflow.
      out.i = static_cast<std::int64_t>(0 - significand);
    }
    return true;
  }

  // The sign stays out of the lexeme and is put back at the end, so -1.5 is converted as 1.5.
  std::string_view lexeme = m_text.substr(digits_start, m_index - digits_start);
  double value = 0;
  auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the magnitude: where the first
    // non-zero digit stands relative to the point, plus the exponent.
    auto e = lexeme.find_first_of("eE");
    std::string_view mantissa = lexeme.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view exp_text = lexeme.substr(e + 1);
      bool negative = !exp_text.empty() && exp_text[0] == '-';
      if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) exp_text.remove_prefix(1);
      for (char d : exp_text) {
        exponent = std::min(exponent * 10 + (d - '0'), 100000L);
      }
      if (negative) exponent = -exponent;
    }
    auto point = mantissa.find('.');
    std::string_view integer_part = mantissa.substr(0, point);
    auto first_nonzero_int = integer_part.find_first_not_of('0');
    // Integer digits from the first nonzero one count up; zeros right after the point count down.
    // 12e400 gives 2 + 400 and is out of range; 0.001e-400 gives -2 - 400 and becomes zero without
    // an error.
    long magnitude;
    if (first_nonzero_int != std::string_view::npos) {
      magnitude = static_cast<long>(integer_part.size() - first_nonzero_int);
    } else {
      std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
      auto first_nonzero_frac = fraction.find_first_not_of('0');
      magnitude = first_nonzero_frac == std::string_view::npos ? -100000 : -static_cast<long>(first_nonzero_frac);
    }
    if (magnitude + exponent > 0) return fail_here("number out of range");
    value = 0;
  } else if (ec != std::errc() || ptr != lexeme.data() + lexeme.size()) {
    return fail_here(std::string(kInvalidNumber));
  }
  if (std::isinf(value)) return fail_here("number out of range");
  out.kind = Number::Kind::Float;
  out.f = positive ? value : -value;
  return true;
}

// ---- containers ----

bool TextReader::enter_container() {
  // Counts down before testing, so a remaining depth of 3 admits two nested containers and refuses
  // the third. This bounds the recursion of parse_value(). A successful call is to be paired with
  // leave_container().
  if (--m_remaining_depth == 0) return fail_peek("recursion limit exceeded");
  eat();
  return true;
}

// Returns 1 with key filled and the cursor after its closing quote, 0 at the '}', which is left
// for end_map() to eat, and -1 after a failure. The caller starts with first set to true; it is
// cleared at the first member, and from then on a comma is required.
int TextReader::next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    fail_peek(std::string(kEofObject));
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek("expected `,` or `}`");
    return -1;
  }
  if (c == '"') {
    eat();
    return parse_string(key) ? 1 : -1;
  }
  if (c == '}') {
    fail_peek(std::string(kTrailingComma));
  } else if (c < 0) {
    fail_peek(std::string(kEofValue));
  } else {
    fail_peek("key must be a string");
  }
  return -1;
}

bool TextReader::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(std::string(c < 0 ? kEofObject : "expected `:`"));
}

// Works like next_key() but eats nothing of the element: 1 means only that some byte other than
// ']' is there. So [,1] passes here and fails in parse_value() with "expected value".
int TextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    fail_peek(std::string(kEofList));
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek("expected `,` or `]`");
    return -1;
  }
  if (c == ']') {
    fail_peek(std::string(kTrailingComma));
    return -1;
  }
  if (c < 0) {
    fail_peek(std::string(kEofValue));
    return -1;
  }
  return 1;
}

// Eats the '}' at which next_key() stopped. A reader that stops while members remain gets an error
// here, unless an earlier one is already recorded.
bool TextReader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek(std::string(kTrailingComma));
  if (c < 0) return fail_peek(std::string(kEofObject));
  return fail_peek(std::string(kTrailingCharacters));
}

bool TextReader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  // A reader that took only the first two elements of [1,2,3] stands at a comma here. Looking past
  // it tells surplus elements from a comma with nothing after it.
  if (c == ',') {
    eat();
    return fail_peek(std::string(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters));
  }
  if (c < 0) return fail_peek(std::string(kEofList));
  return fail_peek(std::string(kTrailingCharacters));
}

bool TextReader::end() {
  if (peek_ws() >= 0) return fail_peek(std::string(kTrailingCharacters));
  return true;
}

// ---- values ----

namespace {

// Objects keep the first position of a key and the last value given for it.
void drop_duplicate_keys(Object& object) {
  if (object.size() < 2) return;
  bool any = false;
  if (object.size() <= 8) {
    for (std::size_t i = 1; i < object.size() && !any; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (object[i].first == object[j].first) {
          any = true;
          break;
        }
      }
    }
  } else {
    // Files this program writes keep their keys in order: one pass decides.
    auto in_order = [](const Member& a, const Member& b) { return !(a.first < b.first); };
    // The predicate holds for a pair that is not strictly ascending, so finding no such pair
    // proves that all keys differ.
    if (std::adjacent_find(object.begin(), object.end(), in_order) == object.end()) return;
    std::vector<std::string_view> keys;
    keys.reserve(object.size());
    // Sorts views of the keys, because the order of the members themselves has to survive. The
    // views must be finished with before the members are moved below.
    for (const auto& member : object) keys.emplace_back(member.first);
    std::sort(keys.begin(), keys.end());
    any = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }
  if (!any) return;
  // With a = 1, b = 2, a = 3 the result is a = 3, b = 2. The linear search for each member is paid
  // only when a key does repeat.
  Object unique;
  for (auto& member : object) {
    auto found = std::find_if(unique.begin(), unique.end(), [&](const Member& m) { return m.first == member.first; });
    if (found != unique.end()) {
      found->second = std::move(member.second);
    } else {
      unique.push_back(std::move(member));
    }
  }
  object = std::move(unique);
}

}  // namespace

// Picks the parser from the first byte. out is assigned only on success, so a failed call leaves
// the old value in place.
bool TextReader::parse_value(Value& out) {
  int c = peek_ws();
  if (c < 0) return fail_peek(std::string(kEofValue));
  bool ok = true;
  switch (c) {
    case 'n':
      eat();
      ok = parse_ident("ull");
      if (ok) out = Value();
      break;
    case 't':
      eat();
      ok = parse_ident("rue");
      if (ok) out = Value(true);
      break;
    case 'f':
      eat();
      ok = parse_ident("alse");
      if (ok) out = Value(false);
      break;
    case '"': {
      eat();
      std::string s;
      ok = parse_string(s);
      if (ok) out = Value(std::move(s));
      break;
    }
    case '[': {
      if (!enter_container()) return false;
      Array array;
      bool first = true;
      for (;;) {
        int more = next_element(first);
        if (more < 0) {
          ok = false;
          break;
        }
        if (more == 0) break;
        array.emplace_back();
        if (!parse_value(array.back())) {
          ok = false;
          break;
        }
      }
      // Leaving and closing also happen after a failed element. closed is worked out before it is
      // combined with ok, so that end_seq() runs in either case.
      leave_container();
      bool closed = end_seq();
      ok = ok && closed;
      if (ok) out = Value(std::move(array));
      break;
    }
    case '{': {
      if (!enter_container()) return false;
      Object object;
      bool first = true;
      std::string key;
      for (;;) {
        int more = next_key(first, key);
        if (more < 0) {
          ok = false;
          break;
        }
        if (more == 0) break;
        if (!object_colon()) {
          ok = false;
          break;
        }
        // key can be moved from because parse_string() clears it before reading the next one.
        object.emplace_back(std::move(key), Value());
        if (!parse_value(object.back().second)) {
          ok = false;
          break;
        }
      }
      leave_container();
      bool closed = end_map();
      ok = ok && closed;
      if (ok) {
        drop_duplicate_keys(object);
        out = Value(std::move(object));
      }
      break;
    }
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek(std::string(kExpectedValue));
      bool positive = c != '-';
      if (!positive) eat();
      Number n;
      ok = parse_number(positive, n);
      if (ok) {
        switch (n.kind) {
          case Number::Kind::PosInt: out = Value(n.u); break;
          case Number::Kind::NegInt: out = Value(static_cast<long long>(n.i)); break;
          case Number::Kind::Float: out = Value(n.f); break;
        }
      }
    }
  }
  if (!ok) fix_position();
  return ok;
}

// Parses the value in full and throws it away, so a skipped value is held to the same grammar and
// depth limit as one that is kept.
bool TextReader::skip_value() {
  Value ignored;
  return parse_value(ignored);
}

}  // namespace json
