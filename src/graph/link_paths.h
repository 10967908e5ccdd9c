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

// How the target of a Markdown link or image names its file. Standard
// Markdown writes characters of a path that a link cannot hold as `%XX`
// escapes (a space as "%20"): a target whose every "%" begins an escape,
// and whose escapes decode to UTF-8, is looked up by its decoded form first
// and then as written; any other target as written. An escape must not slip
// in what a path may not hold: a NUL, or a ".." segment that the target does
// not write as such, and the link leads nowhere.
struct LinkTarget {
  enum class Form { as_written, decoded, refused };
  Form form = Form::as_written;
  //! The decoded target, for `Form::decoded`.
  std::string decoded;
};
LinkTarget decode_link_target(std::string_view target);

// `path` as the target of a Markdown link or image with `%XX` escapes for
// the characters a target cannot hold as written or that decoding would
// read otherwise (white space, "%", "#", brackets, quotes and the like), and
// for every other non-ASCII character unless `keep_non_ascii`.
std::string encode_link_target(std::string_view path, bool keep_non_ascii);

// Whether `path`, written plainly as a link target, would not be read back
// as that path (it holds white space, a closing parenthesis or a quote).
bool needs_encoding(std::string_view path);

}  // namespace graph::index::detail
