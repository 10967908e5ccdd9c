#pragma once

// An interrupted accept set aside keeps the texts it replaced in view. Its
// backups lie in a staging folder renamed aside, which no view shows, and
// they may be the only copy of the user's earlier texts; so whoever sets it
// aside, and the program that began it once it learns of that, first keeps
// each earlier text that differs from the file now as a version of that
// file ("external_change", SET_ASIDE_DESCRIPTION), where the History shows
// it. Only the history is written: no project file is touched from a
// journal this program cannot prove its own (commands/accept_changes.h
// reads the backups as the accept's recovery reads its own).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

//! The description of a version that keeps a text an interrupted accept
//! replaced, once that accept is set aside.
inline constexpr std::string_view SET_ASIDE_DESCRIPTION = "Earlier text, kept when an interrupted accept was set aside";

//! The event the page hears when opening a project finds that an accept
//! interrupted here was set aside on another computer or by another user.
inline constexpr std::string_view ACCEPT_SET_ASIDE_EVENT = "accept-set-aside-elsewhere";

//! What setting an interrupted accept aside found.
struct SetAsideAccept {
  //! The files that hold the interrupted accept's text, whose earlier
  //! texts are now versions in their history.
  std::vector<std::string> changed_files;
  //! The files the interrupted accept created.
  std::vector<std::string> created_files;
  //! How many earlier texts were not kept: those of files the accept had
  //! changed, whose backups had not reached this computer when the user set
  //! it aside anyway (a file it never reached still holds its own).
  std::uint64_t not_kept = 0;

  static constexpr std::string_view json_name = "SetAsideAccept";
  static constexpr auto json_fields() {
    return std::tuple{json::field("changed_files", &SetAsideAccept::changed_files),
                      json::field("created_files", &SetAsideAccept::created_files),
                      json::field("not_kept", &SetAsideAccept::not_kept)};
  }
};

//! An accept begun here that another computer or user set aside: the
//! payload of ACCEPT_SET_ASIDE_EVENT.
struct SetAsideHere {
  std::string id;
  //! The files whose earlier texts are now versions in this history.
  std::vector<std::string> paths;

  static constexpr std::string_view json_name = "SetAsideHere";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &SetAsideHere::id), json::field("paths", &SetAsideHere::paths)};
  }
};

//! Sets aside, on the user's word, the interrupted accept of proposal `id`
//! that another computer or user began: the earlier texts its backups hold
//! go to this history first, then its journal and its staging folder (the
//! backups inside) are renamed aside, after which the proposal can be
//! accepted or rejected here. While a backup its journal names has not
//! reached this computer, nothing is set aside, unless `anyway` says to
//! keep those that are there. Nothing happens when there is none. Errors:
//! "No root path set", "Invalid proposal id: {}", "This proposal is being
//! accepted by another window", "The earlier texts of this accept have not
//! all arrived on this computer yet. Try again once the project has
//! synced.", "Failed to set aside the interrupted accept: {}" (a history
//! that cannot be written included; nothing is set aside then).
[[nodiscard]] util::Result<SetAsideAccept> set_aside_interrupted_accept(state::AppState& state, const std::string& id,
                                                                        const std::optional<bool>& anyway);

//! For each accept of this program's in the project at `root` whose journal
//! another computer or user set aside: keeps the earlier texts its backups
//! hold in this history, then forgets its registration. One whose staging
//! folder, or a backup in it, has not arrived (a synced folder), or whose
//! texts cannot all be kept yet, keeps its registration for the next open,
//! unless whoever set it aside let the missing backups go: then those that
//! are there are kept. Run when a project opens; never fails.
std::vector<SetAsideHere> keep_accepts_set_aside_elsewhere(const std::filesystem::path& root);

}  // namespace commands
