#pragma once

// UTF-8 as bytes: the validity test, the encoder of one code point and the
// lossy decoder. The lowest floor, so the helpers beside it (whole-file
// reads, quoting for diagnostics) and every module above can share one
// definition of what valid UTF-8 is.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

//! Where a byte sequence stops being valid UTF-8.
struct Utf8Error {
  std::size_t valid_up_to;
  //! Length of the invalid sequence (1 to 3); none when the input ends in
  //! the middle of an otherwise valid sequence.
  std::optional<std::size_t> error_len;

  //! "invalid utf-8 sequence of {n} bytes from index {i}" or
  //! "incomplete utf-8 byte sequence from index {i}".
  std::string describe() const;
};

//! None when `bytes` is valid UTF-8 (no surrogates, no overlong forms,
//! nothing above U+10FFFF); otherwise the first fault.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

//! Appends the UTF-8 form of a Unicode scalar value (not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

//! `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace util
