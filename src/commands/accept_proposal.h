#pragma once

// Accepting a proposal: every change of one pending proposal is applied to
// the project as one unit. The new texts are written into a staging folder
// first and every file the proposal can touch is kept there as a backup;
// only then are the project files changed, by renames and moves to the
// Trash, in change order (commands/accept_changes.h). When one step fails,
// every backed-up path gets its bytes back and the proposal stays pending.
// After a successful application come the version snapshots, the read
// records, the decision in the proposals file (under its lock), the
// activity entry and pruning. A journal beside the staging folder lets an
// accept cut short by a crash be finished or undone when the project opens
// again.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "commands/accept_set_aside.h"
#include "json/codec.h"
#include "util/result.h"
#include "versions/storage.h"
#include "versions/types.h"

namespace state {
class AppState;
}

namespace commands {

//! What an accept records beyond the project files and the shared files;
//! each result is ignored. The version store, the text cache and version
//! pruning by default; tests put a recorder in their place.
struct AcceptFollowUps {
  using Root = const std::filesystem::path&;
  using Source = const versions::types::VersionSource&;

  //! A version of `text` for `path` with the trigger file_created; its id.
  std::function<util::Result<std::string>(Root, const std::string& path, const std::string& text, Source,
                                          const std::string& description, const std::string& proposal_id)>
      create_version;
  //! The snapshot of an accepted change: the text before it, which the
  //! accept has stored in the version store already (streamed from its
  //! backup, never read whole; the backup can be opened again until the
  //! follow-ups are flushed), and the text after; the version's id.
  std::function<util::Result<std::string>(Root, const std::string& path,
                                          const versions::storage::StreamedText& before, const std::string& after,
                                          Source, const std::string& description, const std::string& proposal_id)>
      create_proposal_version;
  std::function<void(Root, const std::string& path, const std::string& version_id, Source,
                     const std::string& description)>
      log_version_created;
  std::function<void(Root, const std::string& old_path, const std::string& new_path)> migrate_file_version_history;
  std::function<void(Root, const std::string& old_path, const std::string& new_path)> migrate_named_versions_for_file;
  std::function<void(Root, const std::string& old_path, const std::string& new_path)> migrate_activity_for_file;
  std::function<void(Root, const std::string& path)> invalidate_cache_entry;
  //! Writes what the calls above have held back to write together, after
  //! the last change's follow-ups (none by default): the paths whose
  //! versions could not be written, since the accept began.
  std::function<std::set<std::string>(Root)> flush;
  std::function<void(Root, const std::string& proposal_id, const std::string& description, Source)>
      log_proposal_accepted;
  std::function<void(Root, const versions::types::VersionPruningSettings&)> auto_prune_if_enabled;

  static AcceptFollowUps subsystems();
};

//! What an accept answers when it did not make every move of the proposal:
//! the moves it did not make (skipped, or done already), by change index
//! from 0 in change order.
struct AcceptReply {
  std::vector<std::size_t> moves_not_made;

  friend bool operator==(const AcceptReply&, const AcceptReply&) = default;
  static constexpr std::string_view json_name = "AcceptReply";
  static constexpr auto json_fields() { return std::tuple{json::field("moves_not_made", &AcceptReply::moves_not_made)}; }
};

//! Applies the pending proposal with key `id`; none, or the moves it did not
//! make. Errors: "Proposal not
//! found", "Proposal is not pending", "No root path set", "Invalid proposal
//! id: {}", the path checks' texts, "Proposal too large to accept: …", "This
//! proposal is being accepted by another window" (another process accepts
//! it now; nothing is touched), "This proposal has an interrupted accept
//! from another computer or user" (nothing is touched), "An interrupted
//! accept of this proposal could not be finished or undone yet", "Failed
//! to create staging directory: {}",
//! "Two changes of {path} start from the same text, so accepting both would
//! lose the first change. Ask Claude to suggest them again as one.", the
//! planning texts, "Proposal failed: {}. All changes have been rolled
//! back." or, when some path could not be put back, "Proposal failed: {}.
//! These files could not be put back as they were: {}." (their originals
//! stay in the staging folder and go back when the project next opens),
//! and, once the files are applied, "No project open" and the proposals
//! file's write errors.
[[nodiscard]] util::Result<std::optional<AcceptReply>> accept_proposal(state::AppState& state, const std::string& id);
[[nodiscard]] util::Result<std::optional<AcceptReply>> accept_proposal_in(state::AppState& state, const std::string& id,
                                                                          const AcceptFollowUps& follow_ups);

//! The event the page hears when opening a project finished ("completed")
//! or undid ("rolled_back") an accept that a crash had cut short.
inline constexpr std::string_view ACCEPT_RECOVERED_EVENT = "accept-recovered";

//! The event the page hears when opening a project finds journals of
//! accepts that another computer or user began: the ids of their proposals,
//! which can be neither accepted nor rejected until they are set aside.
inline constexpr std::string_view ACCEPT_ELSEWHERE_EVENT = "accept-interrupted-elsewhere";

struct RecoveredAccepts {
  bool rolled_back = false;
  bool completed = false;
  //! The ids of the journals another computer or user wrote, left as they
  //! stand.
  std::vector<std::string> elsewhere;
  //! The accepts begun here that another computer or user set aside.
  std::vector<SetAsideHere> set_aside;
};

//! Finishes or undoes every accept of the open project that a crash or a
//! power cut interrupted, as far as its journal says it got: one still
//! staging is dropped, one applying is rolled back from its backups, one
//! applied gets its follow-ups and decision (while the proposal is still
//! pending), and one whose replaced texts the history could not take gets
//! those versions. Only journals of this user's program whose accept no
//! live process owns are acted on (commands/accept_changes.h); every other
//! is set aside or left to its owner, and one of its own that another
//! computer or user set aside gives the texts its backups kept to the
//! history (commands/accept_set_aside.h). One whose decision cannot be recorded
//! yet is kept, its journal and backups with it, as one that cannot be put
//! back is. Then the registrations of the project's accepts that are lost
//! go. Run when a project opens; never fails.
RecoveredAccepts recover_interrupted_accepts(state::AppState& state);

}  // namespace commands
