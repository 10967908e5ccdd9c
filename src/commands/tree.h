#pragma once

// Listing the project for the file tree: the entries of one folder, or a
// nested tree as deep as asked. Names that begin with "." are never listed,
// nor links that lead outside the project; everything else is, build and
// dependency folders too. The order at every
// level: folders first, then by Unicode lower-cased name compared as UTF-8
// bytes, ties kept in the order the system listed them.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "state/file_info.h"
#include "util/result.h"

namespace commands {

struct TreeNode {
  std::string path;  // relative to the project root, like state::FileInfo
  std::string name;
  bool is_directory = false;
  bool is_editable = false;  // false for folders
  bool is_viewable = false;  // false for folders
  //! A folder's listed entries, or none when it was not listed (at the
  //! depth limit, or a link back to a folder it lies in); always empty for
  //! a file.
  std::optional<std::vector<TreeNode>> children;

  static constexpr std::string_view json_name = "TreeNode";
  static constexpr auto json_fields() {
    return std::tuple{json::field("path", &TreeNode::path),
                      json::field("name", &TreeNode::name),
                      json::field("is_directory", &TreeNode::is_directory),
                      json::field("is_editable", &TreeNode::is_editable),
                      json::field("is_viewable", &TreeNode::is_viewable),
                      json::field("children", &TreeNode::children)};
  }
};

inline constexpr std::uint32_t NO_DEPTH_LIMIT = std::numeric_limits<std::uint32_t>::max();

//! The entries of `folder` (an existing folder at or below `root`) in list
//! order; paths are relative to `root`. Error: "Failed to read directory: {}".
[[nodiscard]] util::Result<std::vector<state::FileInfo>> list_folder(const std::filesystem::path& root,
                                                                     const std::filesystem::path& folder);

//! The sorted nodes of `folder`; a folder entry gets its own nodes while
//! `depth` is below `depth_limit`. A folder reached again through a link
//! inside itself is not listed a second time, so link loops end. Any folder
//! that cannot be read fails the whole call: "Failed to read directory: {}".
[[nodiscard]] util::Result<std::vector<TreeNode>> build_tree_nodes(const std::filesystem::path& root,
                                                                   const std::filesystem::path& folder,
                                                                   std::uint32_t depth_limit, std::uint32_t depth);

}  // namespace commands
