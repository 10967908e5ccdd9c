#pragma once

// Command bodies for the preferences and the state reload.

#include "state/preferences.h"
#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

//! Reloads the preferences file (when it exists) into the live record and
//! returns a copy of it. A read or parse error is returned and the live
//! record stays as it was.
util::Result<state::Preferences> get_preferences(state::AppState& state);

//! Merges the update into the live record, then writes the whole record to
//! the preferences file. A failed write leaves the merge in place, so the
//! next successful save writes it.
util::Status save_preferences(state::AppState& state, state::PreferencesUpdate update);

//! Rereads the configuration file, then the open project's proposals. A
//! configuration error stops before the proposals.
util::Status reload_state(state::AppState& state);

}  // namespace commands
