#pragma once

// The kind of a file from its name alone: which viewer shows it, whether the
// editor may change it, and whether it is binary and not shown at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace file_types {

//! The kind of a file. The numbers and the names are stored by other
//! modules; both must stay stable.
enum class ViewerType : std::uint8_t {
  markdown = 0,
  text = 1,  // also every file of unknown kind
  pdf = 2,
  image = 3,
  docx = 4,
  other = 5,  // binary, not shown
};

//! "markdown", "text", "pdf", "image", "docx" or "other".
std::string_view viewer_type_name(ViewerType type);
std::optional<ViewerType> viewer_type_from_name(std::string_view name);

struct FileTypeDef {
  std::span<const std::string_view> extensions;  // lower case
  ViewerType viewer;
  bool editable;
  bool searchable;
};

namespace detail {
inline constexpr std::array<std::string_view, 2> k_markdown_extensions = {"md", "markdown"};
inline constexpr std::array<std::string_view, 1> k_text_extensions = {"txt"};
inline constexpr std::array<std::string_view, 1> k_pdf_extensions = {"pdf"};
inline constexpr std::array<std::string_view, 5> k_image_extensions = {"jpg", "jpeg", "png", "gif",
                                                                       "webp"};
inline constexpr std::array<std::string_view, 1> k_docx_extensions = {"docx"};
}  // namespace detail

//! One row per shown kind, in kind order (row i has viewer i).
inline constexpr std::array<FileTypeDef, 5> FILE_TYPE_DEFS = {{
    {detail::k_markdown_extensions, ViewerType::markdown, true, true},
    {detail::k_text_extensions, ViewerType::text, true, true},
    {detail::k_pdf_extensions, ViewerType::pdf, false, true},
    {detail::k_image_extensions, ViewerType::image, false, false},
    {detail::k_docx_extensions, ViewerType::docx, false, true},
}};

//! The kind of a file name, project-relative path or absolute path, from
//! the text after the last "." (ASCII letters compared case-insensitively).
//! No "." at all, or an unknown extension, means text.
ViewerType get_viewer_type(std::string_view path);

//! Whether the editor may change the file: exactly the markdown and text
//! kinds.
bool is_editable_file(std::string_view path);

//! The row of FILE_TYPE_DEFS holding `extension` (lower case), if any.
std::optional<std::size_t> find_extension_row(std::string_view extension);

//! Whether `extension` (lower case) names a binary format that is not shown.
bool is_known_binary_extension(std::string_view extension);

}  // namespace file_types
