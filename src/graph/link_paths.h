#pragma once

// Inside the graph index: the texts of paths as links name them (folders
// joined, segments normalised, names and stems) and the disk checks that
// resolution makes on them.

#include <filesystem>
#include <string>
#include <string_view>

namespace graph::index::detail {

std::string lower(std::string_view text);

inline std::filesystem::path joined(const std::filesystem::path& root, std::string_view relative) {
  return root / std::filesystem::path(std::string(relative));
}

bool exists_on_disk(const std::filesystem::path& path);
bool is_plain_file(const std::filesystem::path& path);

inline std::string_view file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name whose only "." is its first character is its own stem.
inline std::string_view stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

inline bool is_text_kind(std::string_view file_type) { return file_type == "markdown" || file_type == "text"; }

// Splits at "/", drops empty and "." segments, lets ".." remove the last
// kept one (never climbing above the start).
std::string normalize(std::string_view combined);

bool has_dot_dot_segment(std::string_view path);

// Wiki targets that look like paths are tried relative to the source first.
bool looks_like_path(std::string_view target);

// The text a link is resolved from before normalising: the target joined to
// the source's folder (a file at the root has no folder).
std::string joined_to_folder(std::string_view source, std::string_view target);

// `key` is `path`, or lies below it when `path` is a folder.
bool at_or_below(std::string_view key, std::string_view path, bool is_folder);

}  // namespace graph::index::detail
