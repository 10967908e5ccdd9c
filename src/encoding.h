#pragma once

// Reading project files as text whatever their encoding, and the cheap test
// that tells text from binary before anything is decoded. Each comes in a
// form that takes bytes, for callers that read the file themselves (through
// a descriptor opened beneath the project root), and in a form that takes
// a path.

#include "util/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace encoding {

//! How much of a file the binary test looks at.
inline constexpr std::size_t BINARY_PROBE_SIZE = 8192;

//! True when the first BINARY_PROBE_SIZE bytes of `bytes` look binary: more
//! zero bytes than the larger of 4 and n / 200. A UTF-16 byte-order mark
//! means text.
bool is_binary_content(std::string_view bytes);

//! `bytes` as UTF-8 text: UTF-8 byte-order mark (the rest must be valid),
//! UTF-16 BE/LE byte-order marks (decoded, malformed units become U+FFFD),
//! valid UTF-8 as is, anything else as windows-1252.
//! Error: "Invalid UTF-8 after BOM: {}".
[[nodiscard]] util::Result<std::string> decode_text(std::string bytes);

//! is_binary_content on the first BINARY_PROBE_SIZE bytes of the file at
//! `path`. Errors: "Failed to open file: {}", "Failed to read file: {}".
[[nodiscard]] util::Result<bool> is_binary_file(const std::filesystem::path& path);

//! The Unicode lower-case form of a name, the same in every locale (a
//! final sigma becomes "ς"): the key of list orders and of name lookups.
std::string lower_case_name(std::string_view name);

//! decode_text on the whole file at `path`.
//! Errors: "Failed to read file: {}", "Invalid UTF-8 after BOM: {}".
[[nodiscard]] util::Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace encoding
