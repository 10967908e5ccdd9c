#pragma once

// Reading project files as text whatever their encoding, and the cheap test
// that tells text from binary before anything is decoded.

#include "util/result.h"

#include <filesystem>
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

//! The binary test of is_binary_file over a file's bytes already in memory:
//! only the first 8,192 bytes are looked at.
bool is_binary_content(std::string_view bytes);

//! The decoding of read_text_file over a file's bytes already in memory.
//! Error: "Invalid UTF-8 after BOM: {}".
[[nodiscard]] util::Result<std::string> decode_text(std::string bytes);

}  // namespace encoding
