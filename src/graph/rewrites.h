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
//! relative link texts are computed from there.
std::vector<types::LinkReplacement> scan_links_for_rename(
    const types::GraphIndex& index, const std::filesystem::path& root, std::string_view old_path,
    std::string_view new_path, Resolver* resolver = nullptr,
    const std::function<std::string(const std::string&)>& moved_source = {});

//! What an apply achieved: the files rewritten, and the error that stopped
//! it, if one did.
struct AppliedReplacements {
  std::vector<std::string> rewritten;
  std::optional<std::string> error;
};
//! Rewrites the planned links on disk, file by file; a replacement whose
//! line no longer holds its old text is skipped, a file with no change is
//! not written. Stops at the first file that cannot be read or written.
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
