#pragma once

// The names under which the index holds one file. A file may be reached by
// its own path, by a link to it beneath the root, and through a folder that
// is a link; the walk indexes it under each, and each name reads its links
// from its own folder. A file rewritten under one name reads anew under all.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "graph/types.h"
#include "util/result.h"

namespace graph::index {

//! The path of the file `relative` names beneath the canonical root, every
//! link on its way followed: the one path no link is on. Errors: those of
//! project::check_project_path.
[[nodiscard]] util::Result<std::string> own_path(const std::filesystem::path& root, std::string_view relative);

//! The keys of `index`, other than `paths`, that reach one of the files
//! `paths` name, as the disk stands now.
std::vector<std::string> other_names(const types::GraphIndex& index, const std::filesystem::path& root,
                                     const std::vector<std::string>& paths);

}  // namespace graph::index
