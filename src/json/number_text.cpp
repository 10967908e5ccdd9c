/*
 * Turns floating-point numbers into decimal text in two styles. Both split the value into its
 * shortest digits and a power of ten, then work out from kk, the place of the decimal point, where
 * zeros, the point and, in the JSON style alone, an exponent go. Zero and non-finite values are
 * dealt with first, because the split needs a finite, nonzero value; the sign is taken from the
 * input, since the split drops it.
 */
#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace json {
namespace {

// The shortest decimal digits of |d| and the power of ten of the last one:
// |d| == digits * 10^exponent. d must be finite and not zero.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// Float stays a template parameter so that to_chars picks digits for that width; a float widened
// to double first would get the longer digits of the double.
template <typename Float>
Decimal shortest_decimal(Float d) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(d), std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // "d.ddde+XX" or "de-XX"
  auto e = text.find('e');
  Decimal out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  int scientific_exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // Moves the exponent from the first digit to the last: 1.7 gives "17" and 0 - 2 + 1 = -1, so 17
  // * 10^-1.
  out.exponent = scientific_exponent - static_cast<int>(out.digits.size()) + 1;
  return out;
}

}  // namespace

template <typename Float>
std::string format_number(Float d) {
  if (!std::isfinite(d)) return "null";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  Decimal dec = shortest_decimal(d);
  const int length = static_cast<int>(dec.digits.size());
  const int k = dec.exponent;
  const int kk = length + k;  // where the decimal point falls, counted from the first digit
  std::string out = std::signbit(d) ? "-" : "";
  // 1e15 has kk = 16 and is written out in full; 1e16 has kk = 17 and falls through to the
  // exponent form.
  if (k >= 0 && kk <= 16) {
    out += dec.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += dec.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += dec.digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += dec.digits;
  } else if (length == 1) {
    out += dec.digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += dec.digits[0];
    out += '.';
    out += dec.digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string format_double(double d) { return format_number(d); }

std::string format_float(float f) { return format_number(f); }

std::string display_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out = std::signbit(d) ? "-" : "";
  if (d == 0) return out + "0.0";
  Decimal dec = shortest_decimal(d);
  const int length = static_cast<int>(dec.digits.size());
  const int kk = length + dec.exponent;
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += dec.digits;
  } else if (kk >= length) {
    out += dec.digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else {
    out += dec.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += dec.digits.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

}  // namespace json
