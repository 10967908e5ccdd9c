#include "versions/hooks.h"

namespace versions {

// There is no checkpoint store yet. Answering "no baseline" would make the
// project initialisation write the starter documents on every opening, so
// the question fails instead, and nothing is written.
util::Result<std::optional<std::string>> get_baseline_checkpoint_id(state::AppState&) {
  return util::fail("Checkpoints are not available yet");
}

util::Result<json::Value> create_checkpoint(state::AppState&, std::string_view, std::optional<std::string>) {
  return util::fail("Checkpoints are not available yet");
}

// No named versions are kept yet, so none has to follow a rename.
util::Status migrate_named_versions_for_file(const std::filesystem::path&, std::string_view, std::string_view) {
  return {};
}

// Version pruning is not built yet; until it is, nothing is pruned.
void auto_prune_if_enabled(const std::filesystem::path&, const types::VersionPruningSettings&) {}

}  // namespace versions
