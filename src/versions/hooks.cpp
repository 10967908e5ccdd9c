/*
 * Forwards calls to the application state or the named-version store, converting only at the
 * edges: trigger text to a kind, a checkpoint record to JSON.
 */
#include "versions/hooks.h"

#include "json/codec.h"
#include "state/app_state.h"
#include "versions/named_versions.h"

namespace versions {

util::Result<std::optional<std::string>> get_baseline_checkpoint_id(state::AppState& state) {
  return state.get_baseline_checkpoint_id();
}

util::Result<json::Value> create_checkpoint(state::AppState& state, std::string_view trigger,
                                            std::optional<std::string> description) {
  // Parsed first, so an unknown trigger name returns its error before any checkpoint is taken.
  auto kind = TRY(state::checkpoint_trigger_from_name(trigger));
  return json::to_value(TRY(state.create_checkpoint(kind, std::move(description))));
}

util::Status migrate_named_versions_for_file(const std::filesystem::path& root, std::string_view old_path,
                                             std::string_view new_path) {
  // Yields the number of tags moved, which is dropped here: a file with no tags gives 0, writes
  // nothing and still counts as success.
  auto moved = named_versions::migrate_named_versions_for_file(root, old_path, new_path);
  if (!moved) return util::fail(std::move(moved).error());
  return {};
}

}  // namespace versions
