#pragma once

// Where the embedding model is installed for the runner to read, and
// whether that copy is complete.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace semantic {

inline constexpr std::string_view k_version_marker = "all-MiniLM-L6-v2-q-v4";
//! In the order they are copied and checked.
inline constexpr std::array<std::string_view, 5> k_model_files = {"model.onnx", "tokenizer.json", "config.json",
                                                                  "tokenizer_config.json", "special_tokens_map.json"};
//! A model file no larger than this is a placeholder, not the model.
inline constexpr std::uintmax_t k_smallest_model = 1'000'000;

//! ~/.tuvek/models/all-MiniLM-L6-v2. Creates nothing.
//! Error: "No home directory found".
[[nodiscard]] util::Result<std::filesystem::path> model_dir();

//! True when the model folder's `version.txt`, trimmed, is the current
//! marker, the five model files are there (links followed) and
//! `model.onnx` is larger than 1,000,000 bytes. Never an error.
bool is_model_available();

//! The same test on a given folder.
bool is_model_available_in(const std::filesystem::path& dir);

}  // namespace semantic
