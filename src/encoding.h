#pragma once

// Reading project files as text whatever their encoding, and the cheap test
// that tells text from binary before anything is decoded.

#include "util/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace encoding {

//! True when the first 8,192 bytes (one read) look binary: more zero bytes
//! than the larger of 4 and n / 200. A UTF-16 byte-order mark means text.
//! Errors: "Failed to open file: {}", "Failed to read file: {}".
[[nodiscard]] util::Result<bool> is_binary_file(const std::filesystem::path& path);

//! The whole file as UTF-8 text: UTF-8 byte-order mark (the rest must be
//! valid), UTF-16 BE/LE byte-order marks (decoded, malformed units become
//! U+FFFD), valid UTF-8 as is, anything else as windows-1252.
//! Errors: "Failed to read file: {}", "Invalid UTF-8 after BOM: {}".
[[nodiscard]] util::Result<std::string> read_text_file(const std::filesystem::path& path);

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

}  // namespace encoding
