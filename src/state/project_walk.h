#pragma once

// The walks over a project folder that list the files the indexes work on.
// They never fail: what cannot be read is left out, and nothing is printed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace state {

//! Whether a file or folder of this name is left out of every walk: hidden
//! names (starting with "."), and build or dependency folders ("dist",
//! "build", "target", "__pycache__", "node_modules", case-sensitive).
bool should_skip_dir(std::string_view name);

//! `path` relative to `root` ("" for the root itself), compared component by
//! component without touching the file system ("." and empty components
//! ignored); none when `root` is not a leading part of `path`. Bytes as
//! they are, '/'-joined.
std::optional<std::string> root_relative_path(std::string_view path, std::string_view root);

//! Whether the entry at `path` is a symbolic link whose target, links
//! resolved, lies outside `canonical_root` (an empty root: outside
//! anything). A link that leads nowhere does not: it is left to the caller,
//! like a file. The walks and the listings pass such links over, as the
//! file commands refuse what lies behind them.
bool link_leads_outside(const std::string& path, const std::filesystem::path& canonical_root);

//! Root-relative paths ("/"-joined, invalid UTF-8 replaced by U+FFFD) of the
//! files at or below `folder` whose extension is exactly "md" or
//! "markdown". Depth-first in the system's listing order, unsorted.
//! Links to folders are followed while they stay inside the project; a
//! link whose target lies outside the root is passed over, and a link back
//! to a folder being walked is not followed, so cycles end.
std::vector<std::string> collect_markdown_files(const std::filesystem::path& folder,
                                                const std::filesystem::path& root);

//! The same walk, listing every file whose kind is not "other": Markdown in
//! any letter case, text (also unknown extensions and names without one),
//! PDF, image and DOCX.
std::vector<std::string> collect_viewable_files(const std::filesystem::path& folder,
                                                const std::filesystem::path& root);

//! One file of the walk over everything: its path relative to the root (the
//! full path when the file does not lie below the root) and its name, both
//! with invalid UTF-8 replaced by U+FFFD.
struct WalkedFile {
  std::string path;
  std::string name;
};

//! Every file at or below `folder`, of any kind, depth-first in the
//! system's listing order. Only names starting with "." are left out (no
//! build or dependency folders); symbolic links are neither followed nor
//! listed; an entry whose type cannot be read counts as a file.
std::vector<WalkedFile> collect_every_file(const std::filesystem::path& folder,
                                           const std::filesystem::path& root);

//! A folder that a walk could not list, and the system's error number.
struct UnreadableFolder {
  std::filesystem::path folder;
  int error;
};

//! What a visiting walk does at a folder it cannot list (the start included).
enum class OnUnreadable { Skip, Stop };

//! The indexes' walk of collect_markdown_files over files of every kind,
//! handing each to `visit` as it is reached, with its root-relative path
//! and its name. With OnUnreadable::Stop the first folder that cannot be
//! listed ends the walk and is returned.
std::optional<UnreadableFolder> visit_project_files(const std::filesystem::path& folder,
                                                    const std::filesystem::path& root, OnUnreadable on_unreadable,
                                                    const std::function<void(WalkedFile)>& visit);

}  // namespace state
