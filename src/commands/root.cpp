/*
 * Turns the state's optional root into a result that fails while none is set.
 */
#include "commands/root.h"

#include "state/app_state.h"

namespace commands {

util::Result<std::string> current_root(state::AppState& state) {
  auto root = state.current_root();
  if (!root) return util::fail("No root path set");
  return std::move(*root);
}

}  // namespace commands
