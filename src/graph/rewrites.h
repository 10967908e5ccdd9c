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

//! Plans the rewrite of every Markdown link and image that resolves to
//! `old_path` (which the index still holds) so that it points to
//! `new_path` by its path from the linking file's folder. A linking file
//! that the move itself carries (named under its new path by
//! `moved_source`) is left to `scan_own_links_for_move`; wiki links to
//! `scan_wiki_links_for_move`.
std::vector<types::LinkReplacement> scan_links_for_rename(
    const types::GraphIndex& index, const std::filesystem::path& root, std::string_view old_path,
    std::string_view new_path, Resolver* resolver = nullptr,
    const std::function<std::string(const std::string&)>& moved_source = {});

//! Plans the rewrites that keep links working when `old_path`, a file or a
//! folder, moves to `new_path`: the Markdown links and images to what
//! moves, from every file (`scan_links_for_rename` for each moved file),
//! the moved files' own Markdown links and images
//! (`scan_own_links_for_move`) and the wiki links the move would send
//! elsewhere (`scan_wiki_links_for_move`). Run before the
//! move, on an index whose derived data is current; a file that moves is
//! named by its new path, as the rewrite runs after the move.
std::vector<types::LinkReplacement> scan_links_for_move(const types::GraphIndex& index,
                                                        const std::filesystem::path& root, std::string_view old_path,
                                                        std::string_view new_path);

//! The Markdown links and images of the indexed files that `move` carries
//! that find a file now and would not find it on disk after the move, where
//! that file lands too when it moves: each rewritten to the file's path
//! relative to the linking file's new folder, in the form of the old
//! target. A link that only reaches its file by a ".." above the top, which
//! the resolution drops and the disk does not, counts as not reaching it. A
//! link that still reaches its file as written, or that finds nothing now,
//! stays.
std::vector<types::LinkReplacement> scan_own_links_for_move(const types::GraphIndex& index,
                                                            const std::filesystem::path& root, const Move& move,
                                                            Resolver& resolver);

//! The wiki links that would find another file after `move` than now,
//! each rewritten to a text that finds its file after the move, found as
//! links will then resolve: a link to what moves takes the file's new name
//! (its path where another file bears the name); another link, which the
//! move would hand to a file of the same name nearer to it or carried away
//! from its own, takes the file's path (`[[a/Index]]`). Its heading and
//! alias stay. A link that finds nothing now stays as written.
std::vector<types::LinkReplacement> scan_wiki_links_for_move(const types::GraphIndex& index,
                                                             const std::filesystem::path& root, const Move& move,
                                                             Resolver& resolver);

//! What an apply achieved.
struct AppliedReplacements {
  //! Every name given of each file rewritten whose rewrites all stand in
  //! it, in the order the names first appear in the replacements.
  std::vector<std::string> rewritten;
  //! The rewritten files under the names the index holds them by: the
  //! names given, normalised ("./a.md" as "a.md"), and each file's own name
  //! when only a link to it was given; each once.
  std::vector<std::string> indexed;
  //! What was left out, when something was: the one file's "Failed to read
  //! {path}: {reason}", "Failed to write {path}: {reason}" or refusal, or
  //! for several "Failed to update links in {n} files: {path} ({reason}),
  //! …" naming the first five as their files first appear, then "… and {k}
  //! more".
  std::optional<std::string> error;
};
//! Rewrites the planned links on disk, several files at once; a
//! replacement whose line no longer holds its old text is skipped, and a
//! file whose text would not change is not written. The names that reach
//! one file (a path and the same path with "./", a link inside the project
//! and its target) are gathered: all their rewrites are made in input
//! order in one read and one write, under the file's own name, never
//! through a link. Where those names plan different texts for one link,
//! the first text that reaches its file from every name is written, else
//! the one planned under the file's own name. Hard links are files of
//! their own names. A file that cannot be read or written is left as it
//! is; every other file is still rewritten.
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
