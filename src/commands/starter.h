#pragma once

// A new user's first project: the starter folder in the home folder, the
// starter documents written into a project that has no checkpoint yet, and
// their restoration when the guided tour restarts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "json/value.h"
#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

struct InitializeProjectResult {
  //! The baseline checkpoint made by this call (its JSON record), or null.
  json::Value checkpoint;
  //! The name under which Starter_Document.md was written, or none.
  std::optional<std::string> welcome_file_path;

  static constexpr std::string_view json_name = "InitializeProjectResult";
  static constexpr auto json_fields() {
    using S = InitializeProjectResult;
    return std::tuple{json::field("checkpoint", &S::checkpoint),
                      json::field("welcome_file_path", &S::welcome_file_path)};
  }
};

//! `name` when nothing stands at folder/name (a link to nothing counts as
//! something), else the first free "<name without .md>_<n>.md" for n = 1, 2, ...
std::string find_unique_file_path(const std::filesystem::path& folder, std::string_view name);

//! The folder "Tuvek Starter Project" in the home folder, created when
//! nothing stands there. Errors: "Could not determine home directory",
//! "Failed to create starter project directory: {}", "Path contains
//! invalid UTF-8".
[[nodiscard]] util::Result<std::string> create_starter_project();

//! In an open project without a baseline checkpoint: writes the starter
//! documents (only while the user has never started the guided tour) and
//! makes the baseline checkpoint. Both fields are null when nothing was
//! done. Errors: those of the checkpoints.
[[nodiscard]] util::Result<InitializeProjectResult> initialize_project_if_needed(state::AppState& state);

//! Writes each starter document that is missing from the project root
//! under its own name; "Starter_Document.md", or none with no project open.
std::optional<std::string> restore_onboarding_files(state::AppState& state);

}  // namespace commands
