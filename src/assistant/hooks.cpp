#include "assistant/hooks.h"

#include "file_locking.h"
#include "state/app_state.h"
#include "state/reads.h"

namespace assistant {

void write_desktop_status(state::AppState& state) { (void)state.write_desktop_status(); }

void migrate_reads_entry(const std::filesystem::path& root, const std::string& old_path,
                         const std::string& new_path) {
  (void)state::migrate_reads_entry(root, old_path, new_path);
}

void follow_move_in_proposals(state::AppState& state, const std::string& old_path, const std::string& new_path,
                              bool is_folder) {
  auto file = state.proposals_file();
  if (!file || !*file) return;
  // Rewritten under the file's lock, turn by turn, so that a proposal the
  // other program adds meanwhile is not lost; written only when a path moved.
  auto follow = [&](state::ProposalsState& table) -> util::Result<bool> {
    return state::update_pending_proposals_for_move(table, old_path, new_path, is_folder) > 0;
  };
  const file_locking::FileAt& at = (*file)->at;
  (void)file_locking::modify_with_recovery(at, state.proposals_modification(at, follow), true);
}

}  // namespace assistant
