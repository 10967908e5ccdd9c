#include "versions/hooks.h"

#include "versions/named_versions.h"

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

util::Status migrate_named_versions_for_file(const std::filesystem::path& root, std::string_view old_path,
                                             std::string_view new_path) {
  auto moved = named_versions::migrate_named_versions_for_file(root, old_path, new_path);
  if (!moved) return util::fail(std::move(moved).error());
  return {};
}

}  // namespace versions
