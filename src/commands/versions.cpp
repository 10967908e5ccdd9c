/*
 * Connects the user's version commands to the version store. A command first gets the open
 * project's root from current_root, then hands the work to the versions modules, and TRY returns
 * the first error to the caller. Commands that touch a project file go through checked_target
 * before the store is asked for anything; after that, read_checked_file fetches the text for a new
 * version and write_restored puts a restored one back. Activity events are logged last, once the
 * work they describe has succeeded, and a failed log entry is ignored.
 */
#include "commands/versions.h"

#include "commands/files.h"
#include "file_locking.h"
#include "project/path_safety.h"
#include "state/app_state.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
#include "versions/named_versions.h"
#include "versions/pruning.h"
#include "versions/storage.h"
#include "versions/unsaved_texts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>

namespace fs = std::filesystem;

namespace commands {

namespace {

namespace fv = versions::file_versions;
using versions::types::local_user;

// Cuts a list down to its leading entries. Both callers pass lists that are newest first, so a
// limit of 2 on five entries keeps the two newest. No limit, or one at or above the size, returns
// the list unchanged; a limit of 0 returns an empty one.
template <typename T>
std::vector<T> first(std::vector<T> list, std::optional<std::uint64_t> limit) {
  // The comparison comes before the cast, so the 64-bit limit is known to be below list.size() and
  // the cast cannot lose bits.
  if (limit && *limit < list.size()) list.resize(static_cast<std::size_t>(*limit));
  return list;
}

// The project file a version command reads or restores: screened, and,
// where it exists, canonically inside the project (a link leading out is
// refused before anything is read or written). A restore checks the folder
// it writes into too. What exists is returned checked, for the open
// beneath the root that follows.
enum class Checked { File, FileAndParent };
// Holds one of two states: checked is set and missing_error is 0, or checked is empty and
// missing_error is the errno that stat gave. The second state covers any stat failure, such as a
// folder that may not be searched, not just an absent file.
struct Target {
  fs::path path;
  std::optional<project::CheckedPath> checked;  // none when nothing is there
  int missing_error = 0;               // why not, then
};
// The path text is screened before it is joined to the root, so a refused path never reaches the
// file system. An absent file is no error here: read_checked_file turns it into one, while a
// restore or a version made from given content goes on without the file.
util::Result<Target> checked_target(const fs::path& root, std::string_view file_path, Checked what) {
  TRY_STATUS(project::screen_relative_path(file_path));
  Target target{project::join_root(root, file_path), std::nullopt, 0};
  struct stat info{};
  // The folder gets its own check because the file may not exist, and then the check further down
  // never runs. A folder that is absent too is passed over here and left to the write to report.
  if (what == Checked::FileAndParent && ::stat(target.path.parent_path().c_str(), &info) == 0) {
    TRY(project::check_inside_root(root, target.path.parent_path()));
  }
  // stat follows links, so a link whose target is gone counts as missing.
  if (::stat(target.path.c_str(), &info) == 0) {
    target.checked = TRY(project::check_inside_root(root, target.path));
  } else {
    // Saved straight after the failed stat, since a later system call could overwrite errno before
    // read_checked_file turns it into text.
    target.missing_error = errno;
  }
  return target;
}

// The text of a project file as it stands on disk: strictly UTF-8 (a
// version is never made of a guess at another encoding), read through a
// descriptor opened beneath the root, so a folder swapped for a link after
// the checks cannot redirect the read.
util::Result<std::string> read_checked_file(const fs::path& root, const Target& target) {
  constexpr std::string_view prefix = "Failed to read file";
  if (!target.checked) return util::fail(std::string(prefix) + ": " + util::os_error_text(target.missing_error));
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOCTTY keeps
  // a terminal device from becoming the controlling terminal.
  auto fd = TRY(project::open_beneath_root(root, *target.checked, O_RDONLY | O_NONBLOCK | O_NOCTTY,
                                  project::BeneathTexts{"Path escape attempt detected", prefix}));
  auto bytes = TRY(project::read_opened(fd.get(), prefix));
  // validate_utf8 returns an error when the bytes are malformed and nothing when they are valid,
  // so a true result is the failing case.
  if (util::validate_utf8(bytes)) return util::fail(std::string(prefix) + ": stream did not contain valid UTF-8");
  return bytes;
}

// Replaces the project file whole, through its folder opened beneath the
// root: a write that fails or dies part way leaves the user's text, never a
// torn mix of the two, and a folder swapped for a link meanwhile makes it
// fail instead of landing outside. A link to a file inside the project is
// written through to that file; no folder is made.
util::Status write_restored(const fs::path& root, const fs::path& target, std::string_view text) {
  // The three steps sit in a lambda so that a failure in any of them leaves by the same route and
  // gets the one prefix added below.
  auto write = [&]() -> util::Status {
    // The destination is worked out afresh instead of reusing the earlier Target, because the
    // store has done its own work since that check and the disk may have changed.
    auto destination = TRY(project::check_write_destination(root, target));
    auto entry = TRY(project::open_parent_beneath_root(root, destination));
    // Takes the open folder and a bare name, so the folder part of the path is not walked again
    // between the check and the write.
    return file_locking::atomic_write(entry.folder.get(), entry.name, text);
  };
  auto written = write();
  if (!written) return util::fail("Failed to write restored content: " + written.error());
  return {};
}

}  // namespace

util::Result<FileVersion> create_file_version(state::AppState& state, std::string file_path, std::string trigger,
                                              std::optional<std::string> description,
                                              std::optional<std::string> content) {
  const fs::path root = TRY(current_root(state));
  // Runs even when content is given and the file will not be read, so a version cannot be recorded
  // under a refused path.
  const Target target = TRY(checked_target(root, file_path, Checked::File));
  std::string text;
  if (content) {
    text = std::move(*content);
  } else {
    text = TRY(read_checked_file(root, target));
  }
  // Parsed before create_version, so an unknown trigger name leaves nothing in the store.
  auto parsed_trigger = versions::types::trigger_from_name(trigger);
  if (!parsed_trigger) return util::fail("Unknown trigger: " + trigger);
  // The description is passed on without a move because the activity entry below still needs it.
  auto version = TRY(fv::create_version(root, file_path, text, local_user(), *parsed_trigger, description, std::nullopt));
  // A feed that cannot be written loses the event, never the version.
  (void)versions::activity::log_version_created(root, file_path, version.version_id, local_user(),
                                                description.value_or("Version saved"));
  return version;
}

util::Status keep_unsaved_text(state::AppState& state, std::string file_path, std::optional<std::string> content,
                               std::optional<bool> displaced) {
  const fs::path root = TRY(current_root(state));
  // True only for a set flag holding true; an absent flag and false both go on to the path's own
  // text. This case comes first so that a displaced text without content is an error and does not
  // fall through to discard.
  if (displaced == true) {
    if (!content) return util::fail("A displaced text is kept with its content");
    return versions::unsaved_texts::keep_displaced(root, file_path, *content);
  }
  // Discard and keep use the same owner, root and path, so clearing removes what an earlier keep
  // from this process stored.
  if (!content) return versions::unsaved_texts::discard(state.kept_texts_owner, root, file_path);
  return versions::unsaved_texts::keep(state.kept_texts_owner, root, file_path, *content);
}

// Passes the same kept_texts_owner that keep_unsaved_text stores under, which is how the texts of
// this process are recognised as its own.
util::Result<std::vector<versions::unsaved_texts::KeptSnapshot>> snapshot_unsaved_texts(state::AppState& state) {
  return versions::unsaved_texts::snapshot_kept_texts(state.kept_texts_owner, TRY(current_root(state)),
                                                      versions::unsaved_texts::Take::ended_and_own);
}

util::Result<std::vector<FileVersion>> get_file_versions(state::AppState& state, std::string file_path,
                                                         std::optional<std::uint64_t> limit) {
  const fs::path root = TRY(current_root(state));
  // The whole index is loaded before the cut, so a small limit shortens the answer but does not
  // spare the reading.
  return first(TRY(fv::load_file_version_index(root, file_path)).versions, limit);
}

util::Result<std::optional<FileVersion>> get_latest_version(state::AppState& state, std::string file_path) {
  const fs::path root = TRY(current_root(state));
  auto index = TRY(fv::load_file_version_index(root, file_path));
  // An empty history is a success with no value, which callers can tell apart from an index that
  // failed to load.
  if (index.versions.empty()) return std::optional<FileVersion>();
  return std::optional<FileVersion>(std::move(index.versions.front()));
}

util::Result<bool> has_file_versions(state::AppState& state, std::string file_path) {
  return fv::has_versions(TRY(current_root(state)), file_path);
}

util::Result<std::string> get_version_content(state::AppState& state, std::string file_path, std::string version_id) {
  return fv::get_version_content_by_id(TRY(current_root(state)), file_path, version_id);
}

// Has three outcomes: an unknown id is an error, a version without a before hash gives an empty
// optional, and otherwise the text is loaded by that hash. A hash whose content cannot be loaded
// is an error too, not an empty result.
util::Result<std::optional<std::string>> get_version_before_content(state::AppState& state, std::string file_path,
                                                                    std::string version_id) {
  const fs::path root = TRY(current_root(state));
  auto version = TRY(fv::get_version_by_id(root, file_path, version_id));
  if (!version) return util::fail("Version not found: " + version_id);
  if (!version->before_content_hash) return std::optional<std::string>();
  return std::optional<std::string>(TRY(versions::storage::load_content(root, *version->before_content_hash)));
}

util::Result<FileVersion> restore_file_to_version(state::AppState& state, std::string file_path,
                                                  std::string version_id) {
  const fs::path root = TRY(current_root(state));
  // Checked before the store is touched, so a refused path does not leave a restore version
  // behind.
  const Target target = TRY(checked_target(root, file_path, Checked::FileAndParent));
  auto restored = TRY(fv::restore_to_version(root, file_path, version_id, local_user()));
  // Read back under the id of the new version, not the requested one, so the file receives what
  // the history now shows as its newest entry.
  std::string text = TRY(fv::get_version_content_by_id(root, file_path, restored.version_id));
  // The version is saved before the file is replaced. If the write fails, the command returns here
  // and no restore event is logged.
  TRY_STATUS(write_restored(root, target.path, text));
  (void)versions::activity::log_file_restored(root, file_path, version_id, restored.version_id, local_user());
  return restored;
}

util::Result<FileVersion> restore_file_to_version_before(state::AppState& state, std::string file_path,
                                                         std::string version_id) {
  const fs::path root = TRY(current_root(state));
  const Target target = TRY(checked_target(root, file_path, Checked::FileAndParent));
  auto snapshot = TRY(fv::get_version_by_id(root, file_path, version_id));
  if (!snapshot) return util::fail("Version not found: " + version_id);
  if (!snapshot->before_content_hash) {
    return util::fail("This version doesn't have before content (not a proposal snapshot)");
  }
  // Loaded before create_version, so before-content that cannot be read stops the command with the
  // history and the file unchanged.
  std::string text = TRY(versions::storage::load_content(root, *snapshot->before_content_hash));
  auto restored = TRY(fv::create_version(root, file_path, text, local_user(), versions::types::VersionTrigger::Restore,
                                         fv::describe_restore(*snapshot, fv::RestoreOf::BeforeProposal),
                                         std::nullopt));
  TRY_STATUS(write_restored(root, target.path, text));
  (void)versions::activity::log_file_restored(root, file_path, version_id, restored.version_id, local_user());
  return restored;
}

util::Result<FileVersion> update_version_description(state::AppState& state, std::string file_path,
                                                     std::string version_id, std::optional<std::string> description) {
  return fv::update_version_description(TRY(current_root(state)), file_path, version_id, std::move(description));
}

util::Result<bool> delete_file_version(state::AppState& state, std::string file_path, std::string version_id) {
  return fv::delete_version(TRY(current_root(state)), file_path, version_id);
}

util::Result<versions::types::WorkingChanges> get_working_changes(state::AppState& state) {
  return fv::compute_working_changes(TRY(current_root(state)));
}

util::Result<std::vector<std::string>> get_files_needing_versioning(state::AppState& state) {
  auto changes = TRY(fv::compute_working_changes(TRY(current_root(state))));
  std::vector<std::string> paths = std::move(changes.files_modified);
  paths.insert(paths.end(), std::make_move_iterator(changes.files_new.begin()),
               std::make_move_iterator(changes.files_new.end()));
  // Sorted after joining, since the two lists arrive one behind the other: modified "b.md" and new
  // "a.md" come out as "a.md", "b.md". The comparison is by bytes, so "B.md" sorts ahead of
  // "a.md".
  std::sort(paths.begin(), paths.end());
  return paths;
}

util::Result<std::vector<versions::types::NamedVersion>> get_named_versions(state::AppState& state,
                                                                           std::optional<std::string> file_path) {
  auto tags = versions::named_versions::load_named_versions(TRY(current_root(state))).named_versions;
  // Compares path strings exactly, so the caller must spell the path as the tag stores it. Erasing
  // keeps the remaining tags in their loaded order.
  if (file_path) std::erase_if(tags, [&](const auto& tag) { return tag.file_path != *file_path; });
  return tags;
}

util::Result<versions::types::NamedVersion> create_named_version(state::AppState& state, std::string file_path,
                                                                 std::string version_id, std::string name,
                                                                 std::optional<std::string> label,
                                                                 std::optional<std::string> color) {
  const fs::path root = TRY(current_root(state));
  // The label and color are moved away, but the name is not, because the activity entry needs it
  // afterwards.
  auto tag = TRY(versions::named_versions::create_named_version(root, file_path, version_id, name, std::move(label),
                                                                std::move(color)));
  (void)versions::activity::log_named_version_created(root, file_path, version_id, name, local_user());
  return tag;
}

util::Result<versions::types::NamedVersion> update_named_version(state::AppState& state, std::string id,
                                                                 std::optional<std::string> name,
                                                                 std::optional<std::string> color) {
  return versions::named_versions::update_named_version(TRY(current_root(state)), id, std::move(name),
                                                        std::move(color));
}

util::Result<bool> delete_named_version(state::AppState& state, std::string id) {
  return versions::named_versions::delete_named_version(TRY(current_root(state)), id);
}

util::Result<versions::types::VersionStats> get_version_stats(state::AppState& state) {
  return versions::pruning::get_version_stats(TRY(current_root(state)));
}

util::Result<versions::types::VersionPruneResult> prune_versions_manual(state::AppState& state) {
  const fs::path root = TRY(current_root(state));
  // Has to come before the settings are read, so that they reflect the loaded preferences.
  state.load_preferences_leniently();
  // Copies the settings out, and the temporary that lock() returns ends with this statement, so
  // the preferences are not held while pruning runs.
  const auto settings = state.preferences.lock()->version_pruning;
  return versions::pruning::prune_all_versions(root, settings);
}

util::Result<std::vector<versions::types::ActivityEvent>> get_activity_feed(state::AppState& state,
                                                                            std::optional<std::uint64_t> limit) {
  const fs::path root = TRY(current_root(state));
  return first(versions::activity::load_activity_feed(root).events, limit);
}

}  // namespace commands
