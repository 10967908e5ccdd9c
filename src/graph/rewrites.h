#pragma once

// Rewriting links in the project's files: the links to a file that moves,
// planned from the index before the move and applied to the linking files
// after it, and the single-line wiki-link edits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/resolution.h"
#include "graph/types.h"

namespace graph::index {

//! Plans the rewrite of every link that resolves to `old_path` (which the
//! index still holds) so that it points to `new_path`. A linking file that
//! the move itself carries (the moved file linking to itself, or a file in
//! a moved folder) is named by `moved_source` under its new path, and its
//! wiki link texts are planned from there; its Markdown links and images
//! are left to `scan_own_links_for_move`.
std::vector<types::LinkReplacement> scan_links_for_rename(
    const types::GraphIndex& index, const std::filesystem::path& root, std::string_view old_path,
    std::string_view new_path, Resolver* resolver = nullptr,
    const std::function<std::string(const std::string&)>& moved_source = {});

//! Plans the rewrites that keep links working when `old_path`, a file or a
//! folder, moves to `new_path`: the links to what moves, from every file
//! (`scan_links_for_rename` for each moved file), and the moved files' own
//! Markdown links and images (`scan_own_links_for_move`). Run before the
//! move, on an index whose derived data is current; a file that moves is
//! named by its new path, as the rewrite runs after the move.
std::vector<types::LinkReplacement> scan_links_for_move(const types::GraphIndex& index,
                                                        const std::filesystem::path& root, std::string_view old_path,
                                                        std::string_view new_path);

//! A file or a folder that moves, and where the paths it carries land.
struct Move {
  std::string old_path;
  std::string new_path;
  bool is_folder = false;

  //! Whether `path` is the moved file, or lies in the moved folder.
  bool carries(std::string_view path) const;
  //! Where `path` lies after the move (unchanged when it stays).
  std::string after(std::string_view path) const;
};

//! The Markdown links and images of the indexed files that `move` carries
//! that find a file now and would not find it after the move, where that
//! file lands too when it moves: each rewritten to the file's path relative
//! to the linking file's new folder, in the form of the old target. A link
//! that still reaches its file as written, or that finds nothing now, stays.
std::vector<types::LinkReplacement> scan_own_links_for_move(const types::GraphIndex& index,
                                                            const std::filesystem::path& root, const Move& move,
                                                            Resolver& resolver);

//! What an apply achieved: the files rewritten, and the error that stopped
//! it, if one did.
struct AppliedReplacements {
  std::vector<std::string> rewritten;
  std::optional<std::string> error;
};
//! Rewrites the planned links on disk, several files at once; a
//! replacement whose line no longer holds its old text is skipped, and a
//! file whose text would not change is not written. After a file that
//! cannot be read or written no further file is begun; the files written
//! are listed in the order they first appear in `replacements`, and the
//! error is that of the first failed file in that order.
AppliedReplacements apply_link_replacements(const std::filesystem::path& root,
                                            const std::vector<types::LinkReplacement>& replacements);

//! Turns the wiki link to `target` on line `line` into plain text.
[[nodiscard]] std::optional<std::string> remove_wiki_link_in_file(const std::filesystem::path& root,
                                                                  std::string_view file_path, std::uint64_t line,
                                                                  std::string_view target);
//! Points the wiki links to `old_target` on line `line` at `new_target`.
[[nodiscard]] std::optional<std::string> update_wiki_link_in_file(const std::filesystem::path& root,
                                                                  std::string_view file_path, std::uint64_t line,
                                                                  std::string_view old_target,
                                                                  std::string_view new_target);

//! Refuses a project-relative path that is absolute, climbs out, or leads
//! out through a link ("{reason}: {path}"); a missing path passes.
[[nodiscard]] std::optional<std::string> refuse_outside_path(const std::filesystem::path& root,
                                                             std::string_view file_path);

}  // namespace graph::index
