/*
 * Parses a version text strictly from left to right and orders the results. SemVer::parse owns the
 * position, which parse_number and parse_identifiers move past what they accept, so each step
 * starts where the last one stopped. The first failure ends the parse. Comparison goes from the
 * three numbers down to the identifier lists.
 */
#include "util/semver.h"

#include <algorithm>

namespace util {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Gives the start of a message, to which the caller adds the part's name. Control and non-ASCII
// bytes are not quoted: a lone byte of a multi-byte character would make the message invalid
// UTF-8.
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    return "unexpected character while parsing ";
  }
  return std::string("unexpected character '") + c + "' while parsing ";
}

Result<std::uint64_t> parse_number(std::string_view text, std::size_t& pos, std::string_view what) {
  if (pos >= text.size()) return fail("unexpected end of input while parsing " + std::string(what));
  if (!is_digit(text[pos])) return fail(describe(text[pos]) + std::string(what));
  const std::size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. After
    // 1844674407370955161 a digit 5 still fits (it gives UINT64_MAX), a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return fail("value of " + std::string(what) + " exceeds u64::MAX");
    value = value * 10 + digit;
    ++pos;
  }
  // "0" alone passes, "01" does not.
  if (pos - start > 1 && text[start] == '0') return fail("invalid leading zero in " + std::string(what));
  return value;
}

// Dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::size_t& pos, char stop,
                                                   bool numeric_leading_zero_allowed, std::string_view what) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    if (pos == start) {
      // Catches "1.0.0-", "1.0.0-a..b" and "1.0.0-+b"; any other character here is reported by
      // itself.
      if (pos >= text.size() || text[pos] == '.' || text[pos] == stop) {
        return fail("empty identifier segment in " + std::string(what));
      }
      return fail(describe(text[pos]) + std::string(what));
    }
    std::string_view ident = text.substr(start, pos - start);
    const bool numeric = std::all_of(ident.begin(), ident.end(), is_digit);
    // Only all-digit identifiers are held to this: "1.0.0-01" fails, while "1.0.0-0a" and
    // "1.0.0+01" pass.
    if (numeric && !numeric_leading_zero_allowed && ident.size() > 1 && ident[0] == '0') {
      return fail("invalid leading zero in " + std::string(what));
    }
    out.emplace_back(ident);
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      continue;
    }
    // The stop character is left unread for the caller, who checks for it.
    if (pos < text.size() && text[pos] != stop) return fail(describe(text[pos]) + std::string(what));
    return out;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = std::all_of(a.begin(), a.end(), is_digit);
  const bool bn = std::all_of(b.begin(), b.end(), is_digit);
  if (an && bn) {
    // Compare as numbers without overflow: leading zeros aside, longer is larger.
    const auto strip = [](const std::string& s) {
      // Keeps the last digit, so "000" becomes "0" and not an empty text.
      std::size_t i = 0;
      while (i + 1 < s.size() && s[i] == '0') ++i;
      return std::string_view(s).substr(i);
    };
    const std::string_view sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c <=> 0;
    // Equal numbers with different zeros stay distinct, the shorter first: build "7" sorts before
    // "07". Otherwise operator== would call two different texts equal.
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  if (auto c = a.compare(b); c != 0) return c <=> 0;
  return std::strong_ordering::equal;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer v;
  std::size_t pos = 0;
  v.major = TRY(parse_number(text, pos, "major version number"));
  if (pos >= text.size()) return fail("unexpected end of input while parsing major version number");
  if (text[pos] != '.') return fail(describe(text[pos]) + "major version number");
  ++pos;
  v.minor = TRY(parse_number(text, pos, "minor version number"));
  if (pos >= text.size()) return fail("unexpected end of input while parsing minor version number");
  if (text[pos] != '.') return fail(describe(text[pos]) + "minor version number");
  ++pos;
  v.patch = TRY(parse_number(text, pos, "patch version number"));
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    v.pre_release = TRY(parse_identifiers(text, pos, '+', false, "pre-release identifier"));
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    // Build metadata is the last part, so no printable character ends it. A zero byte does end the
    // list, and the check below then refuses it.
    v.build = TRY(parse_identifiers(text, pos, '\0', true, "build metadata"));
  }
  if (pos < text.size()) {
    return fail(describe(text[pos]) + (v.build.empty() && v.pre_release.empty() ? "patch version number"
                                                                                 : "version"));
  }
  return v;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Decided before compare_lists, which would put the empty list first: "1.0.0-rc.1" must sort
  // below "1.0.0".
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_lists(a.build, b.build);
}

}  // namespace util
