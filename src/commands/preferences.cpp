#include "commands/preferences.h"

#include "state/app_state.h"

#include <utility>

namespace commands {

util::Result<state::Preferences> get_preferences(state::AppState& state) {
  TRY_STATUS(state.load_preferences());
  return state.preferences.get();
}

util::Status save_preferences(state::AppState& state, state::PreferencesUpdate update) {
  // The merge and the write take the preferences mutex separately: the
  // write may wait for seconds on another program's lock.
  state.preferences.lock()->apply_update(std::move(update));
  return state.save_preferences();
}

util::Status reload_state(state::AppState& state) {
  TRY_STATUS(state.load_config());
  return state.load_proposals();
}

}  // namespace commands
