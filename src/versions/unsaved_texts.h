#pragma once

// Typed text that auto-save does not write (auto-save off, a tab waiting for
// the user because its file changed or is gone, a save that failed), kept by
// the page outside the user's files so that a logout, a kill or a crash does
// not lose it:
//
//   .tuvek.nosync/unsaved/<owner>/owner                 flock'ed while its process lives
//   .tuvek.nosync/unsaved/<owner>/<encoded path>.json   {"file_path": …, "content": …}
//   .tuvek.nosync/unsaved/<owner>/claimed/…             entries on their way into the history
//
// A text typed in a tab that gave way to another file's (a rename or move
// gave that tab's name to the moved file) whose version could not be made
// is kept apart from the text of the path's own document: in a folder of
// its own, made for it and let go at once, as the folder of a process that
// has ended. Nothing the page drops removes it, and any later opening takes
// it; a build that knows nothing of such texts takes it as any other.
//
// Each process keeps its texts in a folder of its own (project/owner_folder.h),
// one file per document, replaced whole by one atomic write and never
// behind a lock: the history's lock may be held by another program at the
// very moment the program is told to end. Entries that lie in "unsaved/"
// itself were written before texts had owners, and belong to nobody.
//
// Opening the project makes the texts of every process that has ended (its
// owner file free) and the ownerless ones snapshots of their files (trigger
// "session_end") and removes them; the texts of a window still open stay
// its own. A page loaded again over the project its process holds open
// takes those of its own process as well. An entry is claimed by renaming it
// into the claimer's "claimed/" before it is read: a keep that lands
// meanwhile makes a new entry, which stays, and what a claimer that died had
// claimed lies in a folder whose owner has ended, for the next opening.
//
// What lies in that folder is outside input like everything in the project
// folder: an entry that is no regular file, larger than MAX_KEPT_BYTES,
// not a kept text, named for another path than the one it holds, or holding
// a path that leaves the project is set aside as "<name>.corrupt.<seconds>"
// with one warning, never followed nor acted on. Every step goes through the
// data folder's descriptors (project/data_folder.h).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "project/owner_folder.h"
#include "state/app_state.h"
#include "util/result.h"

namespace versions::unsaved_texts {

//! The folder of the data folder that holds the kept texts.
inline constexpr std::string_view FOLDER = "unsaved";
//! The largest file of a kept text, as written (a note of 64 MiB and more
//! is not kept) and as read back.
inline constexpr std::size_t MAX_KEPT_BYTES = std::size_t{64} << 20;
//! The description of the snapshot a kept text becomes.
inline constexpr std::string_view SNAPSHOT_DESCRIPTION = "Unsaved changes when Tuvek was closed";
//! The description of the version a displaced text becomes.
inline constexpr std::string_view DISPLACED_DESCRIPTION = "Unsaved text, kept when another file took its name";

//! A snapshot made of a kept text.
struct KeptSnapshot {
  std::string file_path;
  std::string version_id;

  static constexpr std::string_view json_name = "KeptSnapshot";
  static constexpr auto json_fields() {
    return std::tuple{json::field("file_path", &KeptSnapshot::file_path),
                      json::field("version_id", &KeptSnapshot::version_id)};
  }
};

//! The name of the file that keeps the text of `relative_path`: its path
//! percent-encoded as one name, or "#" and its SHA-256 when that would be
//! too long, and ".json".
std::string kept_file_name(std::string_view relative_path);

//! This process's folder of kept texts in the open project, as the shared
//! state holds it (state::AppState::kept_texts_owner).
using OwnerSlot = state::Guarded<std::shared_ptr<project::OwnerFolder>>;

//! Keeps `text` as the unsaved text of `relative_path` in this process's
//! folder (made when it has none in this project), replacing the one kept
//! before. Errors: those of the path checks (a path that leaves the
//! project, also through a link), "Unsaved text is larger than 64 MiB",
//! "Failed to keep unsaved text: {}".
[[nodiscard]] util::Status keep(OwnerSlot& own, const std::filesystem::path& root, std::string_view relative_path,
                                std::string_view text);

//! Keeps `text`, typed in a tab that gave way to another file's, as a text
//! of `relative_path` of its own (see above): beside the path's own kept
//! text and any other such text of it, never replaced nor removed by
//! `keep` or `discard`. Errors: those of `keep`.
[[nodiscard]] util::Status keep_displaced(const std::filesystem::path& root, std::string_view relative_path,
                                          std::string_view text);

//! Removes this process's kept text of `relative_path`; none kept is
//! success. Errors: those of the path checks, "Failed to remove unsaved
//! text: {}".
[[nodiscard]] util::Status discard(OwnerSlot& own, const std::filesystem::path& root,
                                   std::string_view relative_path);

//! Whose kept texts a pass takes.
enum class Take {
  //! Those of every process that has ended, and the ownerless ones: an
  //! opening of the project.
  ended,
  //! Those and this process's own: a page loaded again over the project.
  ended_and_own,
};

//! Claims the kept texts `take` names, one by one, into this process's
//! folder and makes each a snapshot of its file (trigger "session_end",
//! SNAPSHOT_DESCRIPTION, or DISPLACED_DESCRIPTION for a displaced text; a
//! file that is gone gets it in the history under its path), then removes it; the pass's snapshots are logged as
//! "version_created" with one write of the activity feed. A kept text that
//! equals its file's text adds nothing and is only removed; one whose
//! snapshot cannot be made stays claimed, after a warning, for a later pass.
//! An ended owner's folder is removed once empty. The snapshots made, by
//! path. Never fails.
std::vector<KeptSnapshot> snapshot_kept_texts(OwnerSlot& own, const std::filesystem::path& root, Take take);

}  // namespace versions::unsaved_texts
