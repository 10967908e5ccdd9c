#pragma once

// The file side of accepting a proposal: the staging folder with its
// journal, the backups, the application of the changes and the rollback,
// every step through descriptors opened beneath the project root, so that
// a folder swapped for a link at any moment can neither carry a write, a
// move, a deletion or a rollback out of the project nor be written through.
//
// The journal, `.tuvek_staging/<id>.journal.json` beside the proposal's
// staging folder, says how far an accept got, so that one cut short by a
// crash or a power cut is finished or undone when the project is next
// opened:
//   "staging"   written before the staging folder exists; nothing of the
//               project has changed yet.
//   "applying"  written once every staged text and backup is on the disk;
//               the project may be partly changed, and the backups put it
//               back.
//   "applied"   written once every change is on the disk; what remains
//               are the follow-ups, which the backups' texts feed.
//   "versions"  the accept is done, but the history could not take the
//               versions that hold the texts the proposal replaced; the
//               backups stay until it can.
// The journal is replaced by a rename at each phase and goes last, after
// the staging folder.
//
// `.tuvek_staging` travels with a cloned folder and is shared with the
// assistant's server program, so what lies there is judged, never trusted:
//   - An accept holds an flock on `<id>.owner` (a file that is never
//     replaced) from before its journal exists until after it is gone. A
//     journal whose owner another process holds is a live accept: nobody
//     else touches it, and a second accept of the id answers at once.
//   - A journal is well formed when its id is a plain name, it is not
//     larger than JOURNAL_CAP, it names its own id, and its nonce and every
//     path and backup name in it have the form this program writes. One
//     that is not is set aside with its staging folder
//     ("<name>.corrupt.<seconds>", one warning) and never acted on.
//   - A well-formed journal is this program's own only when the user's
//     registry of accepts (accept_registry.h) holds its nonce for this
//     project and id. Any other is an accept that another computer or user
//     began (a synced or shared folder, a home set up again): it is left as
//     it stands with its staging folder, never acted on, never set aside
//     but on the user's word, never written over, and its proposal can be
//     neither accepted nor rejected until then (ELSEWHERE_TEXT).
//   - A staging folder that no journal stands for is set aside when an
//     accept of its id begins.
//   - Where nothing stood before the proposal, a rollback removes only the
//     very file the accept put there (its device and inode are journaled).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/proposal_order.h"
#include "json/codec.h"
#include "project/data_folder.h"
#include "project/owner_lock.h"
#include "state/proposals.h"
#include "util/result.h"
#include "util/unique_fd.h"
#include "versions/types.h"

namespace commands::accept {

//! Name of the staging folder under the project root; one subfolder per
//! proposal id, which lives only during one accept.
using project::STAGING_DIR_NAME;

//! The largest journal this program writes or reads: a proposal whose
//! journal would be larger is refused, a larger journal found is set aside.
inline constexpr std::size_t JOURNAL_CAP = 16 << 20;

//! What a second accept of a proposal answers while the first runs.
inline constexpr std::string_view BUSY_TEXT = "This proposal is being accepted by another window";

//! What an accept or a reject of a proposal answers while the journal of an
//! accept of it that another computer or user began stands in the project.
inline constexpr std::string_view ELSEWHERE_TEXT =
    "This proposal has an interrupted accept from another computer or user";

//! What setting aside an accept that another computer or user began
//! answers while a backup its journal names is not in its staging folder
//! (yet): nothing is set aside then.
inline constexpr std::string_view NOT_ARRIVED_TEXT =
    "The earlier texts of this accept have not all arrived on this computer yet. Try again once the project has "
    "synced.";

//! What an accept of a proposal answers while this program's interrupted
//! accept of it can be neither finished nor undone (its journal and backups
//! wait for a later open).
inline constexpr std::string_view KEPT_TEXT =
    "An interrupted accept of this proposal could not be finished or undone yet";

//! A file, by its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  static constexpr std::string_view json_name = "FileIdentity";
  static constexpr auto json_fields() {
    return std::tuple{json::field("device", &FileIdentity::device), json::field("inode", &FileIdentity::inode)};
  }
};

//! A path the accept may change, and what stood there before it.
struct Backup {
  //! Project-relative, plain names joined by "/".
  std::string path;
  //! The name of its copy in the backups folder (a hard link to it, or a
  //! copy): a number; none when nothing stood at the path.
  std::optional<std::string> kept;
  //! The change (by its `file_path`) whose before-text this is.
  std::optional<std::string> change;
  //! Where nothing stood: the file the accept puts there (the staged text,
  //! the moved file), the only one a rollback removes.
  std::optional<FileIdentity> placed;

  static constexpr std::string_view json_name = "Backup";
  static constexpr auto json_fields() {
    return std::tuple{json::field("path", &Backup::path), json::field("kept", &Backup::kept),
                      json::field("change", &Backup::change), json::field("placed", &Backup::placed)};
  }
};

//! A version holding a text the proposal replaced, which the history could
//! not take yet; its texts wait in the backups folder.
struct PendingVersion {
  std::string path;
  versions::types::VersionTrigger trigger = versions::types::VersionTrigger::ProposalAccepted;
  std::optional<std::string> description;
  std::string proposal_id;
  versions::types::VersionSource source;
  //! The version's text (a kept name); none for the empty text.
  std::optional<std::string> text;
  //! The text before the change (a kept name), for a proposal snapshot.
  std::optional<std::string> before;
  //! For the old path of a move: where its history goes once written.
  std::optional<std::string> moved_to;

  static constexpr std::string_view json_name = "PendingVersion";
  static constexpr auto json_fields() {
    return std::tuple{json::field("path", &PendingVersion::path), json::field("trigger", &PendingVersion::trigger),
                      json::field("description", &PendingVersion::description),
                      json::field("proposal_id", &PendingVersion::proposal_id),
                      json::field("source", &PendingVersion::source), json::field("text", &PendingVersion::text),
                      json::field("before", &PendingVersion::before),
                      json::field("moved_to", &PendingVersion::moved_to)};
  }
};

//! Where the text a change replaced lies, for its version and read record:
//! a backup (what stood at a path before the proposal), or the new text of
//! an earlier change of the proposal; neither when nothing stood there.
struct BeforeText {
  std::optional<std::string> kept;
  std::optional<std::size_t> written_by;

  friend bool operator==(const BeforeText&, const BeforeText&) = default;
  static constexpr std::string_view json_name = "BeforeText";
  static constexpr auto json_fields() {
    return std::tuple{json::field("kept", &BeforeText::kept), json::field("written_by", &BeforeText::written_by)};
  }
};

//! What the journal holds.
struct Journal {
  std::string proposal_id;
  //! The accept's registration (accept_registry.h).
  std::string nonce;
  std::string phase;
  std::vector<Backup> backups;
  std::vector<PendingVersion> versions;
  //! Whether its staging folder carries the nonce (NONCE_FILE_NAME). One
  //! that an older build wrote does not; its folder is known by its name.
  bool nonce_file = false;
  //! Each change's before-text, by change index. An older build's journal
  //! has none: its before-texts are found by the changes' paths.
  std::vector<BeforeText> befores;
  //! The moves the accept does not make, by change index.
  std::vector<std::size_t> moves_not_made;

  static constexpr std::string_view json_name = "Journal";
  static constexpr auto json_fields() {
    return std::tuple{json::field("proposal_id", &Journal::proposal_id), json::field("nonce", &Journal::nonce),
                      json::field("phase", &Journal::phase), json::field("backups", &Journal::backups),
                      json::field("versions", &Journal::versions, [] { return std::vector<PendingVersion>{}; }),
                      json::field("nonce_file", &Journal::nonce_file, [] { return false; }),
                      json::field("befores", &Journal::befores, [] { return std::vector<BeforeText>{}; }),
                      json::field("moves_not_made", &Journal::moves_not_made, [] { return std::vector<std::size_t>{}; })};
  }
};

inline constexpr std::string_view PHASE_STAGING = "staging";
inline constexpr std::string_view PHASE_APPLYING = "applying";
inline constexpr std::string_view PHASE_APPLIED = "applied";
inline constexpr std::string_view PHASE_VERSIONS = "versions";

//! The file in a staging folder that holds its journal's nonce. No change
//! path can name it: a path may not begin with ".tuvek".
inline constexpr std::string_view NONCE_FILE_NAME = ".tuvek_nonce";

//! One planned step of the application; paths relative to the root.
struct Operation {
  enum class Kind { Write, Delete, Move };
  Kind kind;
  //! Write: the staged text's name in the staging folder; Move: the source.
  std::string from;
  //! The path written, deleted or moved to.
  std::string target;
};

//! The plan: backups in the order they were taken, operations in change
//! order, each change's before-text by change index, and the moves it does
//! not make (skipped, or done already), by change index.
struct Plan {
  std::vector<Backup> backups;
  std::vector<Operation> operations;
  std::vector<BeforeText> befores;
  std::vector<std::size_t> moves_not_made;
};

// ---- the accept's own checks ----

//! A proposal id the staging area can name: not empty, not "." or "..", no
//! "/", no NUL.
bool is_plain_name(std::string_view id);

enum class PathRole { Source, Destination };

//! A change's path as a proposal may give it. Errors: "Absolute path not
//! allowed in proposal: {}", "Path escapes project root: {}", "Invalid path
//! characters in proposal: {}", "Cannot modify Tuvek system files via
//! proposals", "Proposal path names the project folder: {}" (and the move
//! destination's texts).
[[nodiscard]] util::Status check_change_path(std::string_view path, PathRole role);

//! Refuses a proposal whose journal would pass JOURNAL_CAP, before anything
//! is written. Error: "Proposal too large to accept: its journal would pass
//! 16 MiB".
[[nodiscard]] util::Status check_journal_size(const state::Proposal& proposal);

//! A test hook: a pause after each staged text, each applied change and
//! each change followed up (TUVEK_TEST_ACCEPT_PAUSE_MS), so that tests can
//! stop or meet an accept in any phase. None otherwise.
void test_pause();

// ---- the staging area ----

//! The flock on `.tuvek_staging/<id>.owner` that marks one accept of the
//! id as live. Released (the file removed first) when it ends.
class Owner {
 public:
  //! Takes the owner of `id` in the staging area `area`, without waiting:
  //! none while another process (or another claim of this one) holds it.
  //! Something that is no regular file at the owner's name (a folder, a
  //! FIFO, a link) could never be held, and would hold the proposal back
  //! for good: it is set aside as it stands ("<name>.corrupt.<seconds>")
  //! and a fresh owner file taken. Errors: the system's text.
  static util::Result<std::optional<Owner>> take(const project::DataFolder& area, const std::string& id);

 private:
  explicit Owner(project::OwnerLock lock) : m_lock(std::move(lock)) {}
  project::OwnerLock m_lock;
};

//! One proposal id of the staging area, its owner held.
struct Claim {
  project::DataFolder area;
  Owner owner;
  //! This program's journal of an earlier accept of the id, when one is
  //! there.
  std::optional<Journal> journal;
  //! A well-formed journal of the id that another computer or user wrote
  //! stands there, untouched.
  bool elsewhere = false;

  //! Claims `id` (a plain name) in the project at `root`: its owner, and the
  //! judged journal (one that is not well formed is set aside with its
  //! staging folder). None when another process holds the owner (a live
  //! accept). With Create::no and no staging area, none as well. Errors: the
  //! system's text.
  static util::Result<std::optional<Claim>> take(const std::filesystem::path& root, const std::string& id,
                                                 project::Create create);
};

//! The ids of the journals in the project's staging area; a journal under a
//! name that holds no plain id is set aside.
std::vector<std::string> journal_ids(const std::filesystem::path& root);

//! Whether a well-formed journal that another computer or user wrote stands
//! for `id` in the project at `root`, and no live process owns it. Another
//! registry's accept running on this computer holds its owner file's lock,
//! which is seen here; the lock of one on another computer is not (a synced
//! folder), and neither is that of an owner file this user cannot open:
//! those count as interrupted. Only reads; never makes the owner file.
bool interrupted_elsewhere(const std::filesystem::path& root, const std::string& id);

//! The largest backup that an interrupted accept set aside gives to the
//! history: a larger one stays where it lies.
inline constexpr std::size_t ORIGINAL_CAP = std::size_t{64} << 20;

//! A path the journal of an interrupted accept backs up, against what
//! stands there now.
struct Original {
  std::string path;
  //! The text that stood there before the accept, where it differs from
  //! what stands there now; none for a file the accept created (nothing
  //! stood there before, a file does now).
  std::optional<std::string> earlier;
};
//! Takes the originals one by one; its first failure ends the reading.
using OriginalSink = std::function<util::Status(Original)>;

//! Hands `sink` each path of `journal` (once) where its backup differs from
//! the file now, and each file the accept created. A journal that this
//! program cannot prove its own may name anything, so a backup is read only
//! as the accept's recovery reads its own: a name in this program's form, a
//! regular file directly in `folder`'s backups folder, never through a
//! link, here also within ORIGINAL_CAP and UTF-8 text; and a path only where
//! it is reached beneath the root with no link on the way and is no link
//! itself. Whatever fails that is skipped, with a warning. `folder` is the
//! accept's staging folder in the staging area (its own name, or the one it
//! was set aside under); none when there is none. The sink's first error is
//! returned.
util::Status read_originals(const std::filesystem::path& root, const std::optional<std::string>& folder,
                            const Journal& journal, const OriginalSink& sink);

//! Which backups setting aside an accept begun elsewhere wants.
enum class Backups {
  //! Every one its journal names (NOT_ARRIVED_TEXT otherwise).
  all,
  //! Those that are there; the program that began the accept is told that
  //! the others will not come.
  present,
};

//! Sets aside, on the user's word, the journal of `id` that another
//! computer or user wrote, with its staging folder (the one that carries
//! its nonce): first, holding the owner, `keep` takes its originals
//! (read_originals); only once it took them all, one rename each
//! ("<name>.corrupt.<seconds>"), the backups kept inside the folder. With
//! Backups::present, a note of the backups that were not there is left for
//! the program that began it first. The paths whose backups were not there
//! (none but with Backups::present). Nothing happens when no such journal
//! is there. Errors: BUSY_TEXT while an accept of the id runs,
//! NOT_ARRIVED_TEXT, "Failed to set aside the interrupted accept: {}" (also
//! with `keep`'s error); nothing is renamed then.
util::Result<std::vector<std::string>> set_aside_elsewhere(const std::filesystem::path& root, const std::string& id,
                                                           Backups backups, const OriginalSink& keep);

//! An accept of this program's whose journal another computer or user set
//! aside: found as "<id>.journal.json.corrupt.<seconds>" carrying the
//! registration's nonce, so proven this program's own.
struct SetAsideOwn {
  std::string nonce;
  Journal journal;
  //! Its staging folder (renamed aside, or not yet), when it is there.
  std::optional<std::string> folder;
  //! The paths whose backups its journal names but its folder lacks (yet).
  std::vector<std::string> missing;
  //! Whoever set it aside let those backups go (Backups::present): they
  //! will not come.
  bool anyway = false;
};

//! This project's registrations whose journal is no longer where the accept
//! wrote it but was found set aside. Only reads.
std::vector<SetAsideOwn> set_aside_own(const std::filesystem::path& root);

//! Removes the registrations of this project's accepts whose journal is
//! gone (never written: a crash came between the registration and the
//! journal) or carries another nonce, and whose accept no live process
//! owns. One whose journal was set aside elsewhere stays for set_aside_own,
//! which the next open reads: its originals go to this history first.
void forget_lost_registrations(const std::filesystem::path& root);

//! The staging folder of one proposal, with its journal.
class Staging {
 public:
  //! Begins an accept of the claimed id: a staging folder that no journal
  //! stands for is set aside, the accept is registered, the journal
  //! ("staging") written, then the folder made with its nonce file
  //! (NONCE_FILE_NAME). A journal still standing
  //! for the id is never written over, nor its backups: KEPT_TEXT. Error:
  //! "Failed to create staging directory: {}".
  static util::Result<Staging> create(const std::filesystem::path& root, const Claim& claim,
                                      const std::string& id);
  //! The staging folder of a claimed journal (it may be missing).
  static Staging open(const Claim& claim, const Journal& journal);
  //! The folder `folder` of the staging area `area`, to read its backups
  //! only (it may be missing).
  static Staging reading(const project::DataFolder& area, const std::string& folder);

  const std::string& id() const { return m_id; }
  //! The folder itself, open for reading (none when it is missing).
  int fd() const { return m_fd.get(); }
  //! `.tuvek_staging/<id>/.tuvek_backup`, made on first use.
  util::Result<int> backups_fd();
  //! Whether the backups folder holds nothing under the name `kept`, the
  //! folder itself missing included: what a synced folder has not brought
  //! yet. Something there that cannot be read is not lacking.
  bool lacks_kept(const std::string& kept);
  //! The kept file `kept` (a name in this program's form), open for
  //! reading; never through a link, never making the backups folder.
  //! Errors: the system's text, "Not a regular file".
  util::Result<util::UniqueFd> open_kept(const std::string& kept);
  //! Keeps `text` in the backups folder under the next free number; its
  //! name. Error: the system's text.
  util::Result<std::string> keep_text(std::string_view text);

  //! Replaces the journal, then forces it and its folder to disk. Error:
  //! "Failed to write accept journal: {}".
  //! With `plan`, its before-texts and the moves it does not make go in
  //! too: the follow-ups that finish an interrupted accept need them.
  util::Status write_journal(std::string_view phase, const std::vector<Backup>& backups,
                             const std::vector<PendingVersion>& versions = {}, const Plan* plan = nullptr);
  //! Forces the staged texts and the backups (and every folder holding
  //! them) to disk.
  util::Status sync();
  //! Removes the staging folder, then the journal, then the registration.
  void remove();
  //! Removes the staging folder only (its backups with it).
  void remove_folder();

 private:
  Staging() = default;
  //! Opens the backups folder for reading when it is not open: 0, or the
  //! errno of the failure.
  int open_backups_for_reading();

  //! `.tuvek_staging`, opened beneath the root: the claim's, which
  //! outlives the staging.
  const project::DataFolder* m_parent = nullptr;
  std::string m_id;
  std::string m_nonce;
  util::UniqueFd m_fd;
  util::UniqueFd m_backups;
  std::size_t m_next_kept = 0;
};

// ---- planning, application, rollback ----

//! Judges `changes` (already validated) in order against the project at
//! `root` (commands/proposal_order.h), counting as standing what the
//! application would find: a link to nothing stands for nothing. A path
//! that cannot be looked at (a link on the way, no permission, an I/O error)
//! fails the accept here, before anything changes: it is never taken for a
//! path where nothing stands. Errors: "Proposal changes must name files, not
//! folders: {}", "Security: symlink detected in parent of {}", "Failed to
//! check {}: {}", and the refusal of two changes written against one text.
util::Result<std::vector<proposal_order::Step>> judge_changes(const std::filesystem::path& root,
                                                              const std::vector<state::FileChange>& changes);

//! Plans `changes` as judge_changes judged them (`steps`): stages each new
//! text under a name of its own, keeps what stood before the proposal at
//! every path a change touches. Errors: "Staging write failed for {}: {}",
//! "Failed to back up {}: {}", "Failed to check {}: {}".
util::Result<Plan> plan_changes(const std::filesystem::path& root, Staging& staging,
                                const std::vector<state::FileChange>& changes,
                                const std::vector<proposal_order::Step>& steps);

//! Applies the operations in order under `root` (`completed` counts those
//! finished), refusing any that would go through a symbolic link, then
//! forces every folder it changed to disk. The first failure ends it, with
//! the texts of the accept ("Security: symlink detected at destination {}",
//! "Failed to apply {}: {}", "Failed to delete {}: {}", "Failed to move {}
//! to {}: {}", …; absolute paths).
util::Status apply_staged_operations(const std::filesystem::path& root, const Staging& staging,
                                     const std::vector<Operation>& operations, std::size_t& completed);

//! Puts every backed-up path back, first to last: its kept bytes when it
//! changed (copied piece by piece), and where nothing stood the file the
//! accept put there removed. A path that is, or lies under, a symbolic link
//! is skipped with a line on standard error. The backups that could not be
//! put back, in order.
std::vector<Backup> rollback_from_backups(const std::filesystem::path& root, Staging& staging,
                                          const std::vector<Backup>& backups);

}  // namespace commands::accept
