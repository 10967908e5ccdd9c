#pragma once

// Version pruning and the store's statistics. Per file, the newest version,
// tagged versions and proposal snapshots are kept; of the rest, every recent
// version, one per UTC day within the daily window and one per ISO week
// within the weekly window; then a cap trims the oldest untagged versions.
// Content files that no version names any more, nor any index set aside as
// corrupt, are removed afterwards, and a store over its size limit gets one
// harsher pass. While an index set aside as corrupt cannot be read whole
// (cut short, say), no content file goes: the part it lost may have named
// any of them.
//
// Pruning never runs without the tags (see named_versions.h), and it only
// ever deletes regular files named like content files, inside a content
// folder that is no link: a cloned project must not be able to point it at
// the user's documents.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "util/result.h"
#include "versions/types.h"

namespace versions::pruning {

using types::VersionPruneResult;
using types::VersionPruningSettings;
using types::VersionStats;

//! Applies the rules to one history and saves it (also when nothing was
//! removed). Content files are not touched.
[[nodiscard]] util::Result<VersionPruneResult> prune_file_versions(const std::filesystem::path& root,
                                                                   std::string_view relative_path,
                                                                   const VersionPruningSettings& settings);

//! Prunes every history in listing order (the first error stops the run;
//! histories pruned before it stay pruned), then removes orphaned content.
//! `enabled` is not consulted. Orphaned content kept for a damaged
//! set-aside index is counted in `warning`, which names that index's file.
[[nodiscard]] util::Result<VersionPruneResult> prune_all_versions(const std::filesystem::path& root,
                                                                  const VersionPruningSettings& settings);

//! Removes the content files no version names; the number removed and
//! their summed size. Those kept for a damaged set-aside index are told on
//! standard error.
[[nodiscard]] util::Result<std::pair<std::uint64_t, std::uint64_t>> prune_orphaned_content(
    const std::filesystem::path& root);

//! Over the size limit: one pass with the windows and the cap halved, and a
//! warning when the store is still too large. All zeros under the limit.
[[nodiscard]] util::Result<VersionPruneResult> enforce_storage_limit(const std::filesystem::path& root,
                                                                     const VersionPruningSettings& settings);

//! After an accepted proposal: both passes when `enabled`; never fails,
//! reports nothing.
void auto_prune_if_enabled(const std::filesystem::path& root, const VersionPruningSettings& settings);

//! Histories, versions, content files and their size, tags. A project
//! without a data folder gives zeros and gets none.
[[nodiscard]] util::Result<VersionStats> get_version_stats(const std::filesystem::path& root);

}  // namespace versions::pruning
