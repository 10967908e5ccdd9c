#include "file_types.h"

#include <algorithm>
#include <string>
#include <utility>

namespace file_types {
namespace {

// Both lookup tables are sorted at compile time, so there is nothing to
// initialise at run time and any thread may read them.

struct ExtensionRow {
  std::string_view extension;
  std::size_t row;
};

static_assert(std::ranges::all_of(FILE_TYPE_DEFS, [](const FileTypeDef& def) {
  return static_cast<std::size_t>(def.viewer) == static_cast<std::size_t>(&def - FILE_TYPE_DEFS.data());
}));

constexpr std::size_t count_extensions() {
  std::size_t count = 0;
  for (const auto& def : FILE_TYPE_DEFS) count += def.extensions.size();
  return count;
}

// Every extension of every row of FILE_TYPE_DEFS → its row.
constexpr auto EXT_MAP = [] {
  std::array<ExtensionRow, count_extensions()> map{};
  std::size_t i = 0;
  for (std::size_t row = 0; row < FILE_TYPE_DEFS.size(); ++row) {
    for (auto extension : FILE_TYPE_DEFS[row].extensions) map[i++] = {extension, row};
  }
  std::ranges::sort(map, {}, &ExtensionRow::extension);
  return map;
}();
static_assert(EXT_MAP.size() == 10);
static_assert(std::ranges::adjacent_find(EXT_MAP, {}, &ExtensionRow::extension) == EXT_MAP.end());

// Formats that are binary and not shown. Pictures in formats the image
// viewer cannot show (svg, tif, bmp, heic, ico, psd…) belong here too.
constexpr auto KNOWN_BINARY_EXTENSIONS = [] {
  auto set = std::to_array<std::string_view>({
      "exe",  "dll", "so",    "dylib", "o",   "a",    "lib",  "bin",    "dat", "zip",
      "tar",  "gz",  "bz2",   "xz",    "7z",  "rar",  "iso",  "dmg",    "woff", "woff2",
      "ttf",  "otf", "eot",   "class", "pyc", "wasm", "sqlite", "db",   "mp3", "mp4",
      "avi",  "mov", "flac",  "wav",   "ogg", "mkv",  "ico",  "psd",    "ai",  "sketch",
      "fig",  "tif", "tiff",  "bmp",   "heic", "heif", "svg",
  });
  std::ranges::sort(set);
  return set;
}();
static_assert(KNOWN_BINARY_EXTENSIONS.size() == 47);
static_assert(std::ranges::adjacent_find(KNOWN_BINARY_EXTENSIONS) == KNOWN_BINARY_EXTENSIONS.end());

constexpr std::array<std::string_view, 6> k_viewer_type_names = {"markdown", "text", "pdf",
                                                                 "image",    "docx", "other"};

// The text after the last "." of the whole text; none without a ".". The
// last "." may lie in a folder name, and then the extension holds a "/"
// and matches nothing, as for a name without ".".
std::optional<std::string_view> extension_of(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return path.substr(dot + 1);
}

// Only A-Z are lowered: a locale-aware or Unicode lowering would make
// extensions such as "İ" match differently on different machines.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::string_view viewer_type_name(ViewerType type) {
  return k_viewer_type_names[static_cast<std::size_t>(type)];
}

std::optional<ViewerType> viewer_type_from_name(std::string_view name) {
  auto found = std::ranges::find(k_viewer_type_names, name);
  if (found == k_viewer_type_names.end()) return std::nullopt;
  return static_cast<ViewerType>(found - k_viewer_type_names.begin());
}

std::optional<std::size_t> find_extension_row(std::string_view extension) {
  auto found = std::ranges::lower_bound(EXT_MAP, extension, {}, &ExtensionRow::extension);
  if (found == EXT_MAP.end() || found->extension != extension) return std::nullopt;
  return found->row;
}

bool is_known_binary_extension(std::string_view extension) {
  return std::ranges::binary_search(KNOWN_BINARY_EXTENSIONS, extension);
}

ViewerType get_viewer_type(std::string_view path) {
  auto extension = extension_of(path);
  if (!extension) return ViewerType::text;
  // The table holds lower-case keys only, so the lowered lookup also
  // covers the exact one.
  std::string lowered = ascii_lower(*extension);
  if (auto row = find_extension_row(lowered)) return FILE_TYPE_DEFS[*row].viewer;
  if (is_known_binary_extension(lowered)) return ViewerType::other;
  return ViewerType::text;
}

bool is_editable_file(std::string_view path) {
  switch (get_viewer_type(path)) {
    case ViewerType::markdown:
    case ViewerType::text:
      return true;
    case ViewerType::other:
      return false;
    default: {
      auto row = find_extension_row(ascii_lower(extension_of(path).value_or("")));
      return row && FILE_TYPE_DEFS[*row].editable;
    }
  }
}

}  // namespace file_types
