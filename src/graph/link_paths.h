#pragma once

// Inside the graph index: the texts of paths as links name them (folders
// joined, segments normalised, names and stems) and the disk checks that
// resolution makes on them.

#include <filesystem>
#include <optional>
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

// `combined` normalised as `normalize` does, but only when no ".." climbs
// above its start: the path the disk and every other reader find.
std::optional<std::string> normalize_within(std::string_view combined);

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

// How a destination is written: plainly, or between angle brackets, which
// hold white space as it is.
enum class TargetForm { plain, angle };

// `path` as the target of a Markdown link or image with `%XX` escapes for
// the characters a target cannot hold as written or that decoding would
// read otherwise ("%", "#"; in a plain target also white space, brackets,
// quotes and the like; between angle brackets "<", ">" and "\"), and for
// every other non-ASCII character unless `keep_non_ascii`.
std::string encode_link_target(std::string_view path, bool keep_non_ascii, TargetForm form = TargetForm::plain);

// Whether `path`, written as a link target in `form`, would not be read
// back as that path by this program or another Markdown reader (white
// space, parentheses or a quote in a plain one, angle brackets or a
// backslash in either, a "#" that starts an anchor, a "%" that decoding
// reads).
bool needs_encoding(std::string_view path, TargetForm form = TargetForm::plain);

}  // namespace graph::index::detail
