#include "commands/accept_proposal.h"

#include "commands/proposals.h"
#include "file_locking.h"
#include "platform/trash.h"
#include "project/data_folder.h"
#include "project/path_safety.h"
#include "state/app_state.h"
#include "state/reads.h"
#include "text_cache.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/path_parts.h"
#include "util/unique_fd.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
#include "versions/named_versions.h"
#include "versions/pruning.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

namespace commands {

namespace {

namespace fs = std::filesystem;
using state::FileChange;
using state::FileOperation;
using versions::types::VersionSource;

constexpr std::string_view BACKUP_DIR_NAME = ".tuvek_backup";

std::unexpected<std::string> fail_with_errno(const std::string& prefix) {
  return util::fail(prefix + util::os_error_text(errno));
}

std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat info{};
  if (!util::passable(path) || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat info{};
  if (!util::passable(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// The root joined with the names of a checked relative path ("." and empty
// components dropped), so that every path of an accept has one spelling.
fs::path under_root(const fs::path& root, std::string_view relative) {
  fs::path path = root;
  for (auto part : util::path_parts(relative)) path /= std::string(part);
  return path;
}

// The first folder between the root and `path` (both ends excluded) that is
// a symbolic link, if any.
std::optional<fs::path> linked_folder_between(const fs::path& root, const fs::path& path) {
  fs::path relative = path.lexically_relative(root);
  fs::path folder = root;
  for (auto part = relative.begin(); part != relative.end() && std::next(part) != relative.end(); ++part) {
    folder /= *part;
    if (project::is_symlink(folder)) return folder;
  }
  return std::nullopt;
}

util::Status refuse_linked_parents(const fs::path& root, const fs::path& path) {
  if (linked_folder_between(root, path)) return util::fail("Security: symlink detected in parent of " + path.string());
  return {};
}

util::Status make_parent(const fs::path& path) {
  if (stat_of(path.parent_path())) return {};
  if (auto error = util::create_directories(path.parent_path())) {
    return util::fail("Failed to create directory for " + path.string() + ": " + util::os_error_text(error));
  }
  return {};
}

// ---- checks of the proposal ----

bool plain_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

enum class PathRole { Source, Destination };

util::Status validate_path(std::string_view path, PathRole role) {
  bool source = role == PathRole::Source;
  std::string quoted(path);
  if (path.starts_with('/')) {
    return util::fail((source ? "Absolute path not allowed in proposal: " : "Absolute path not allowed in move destination: ") +
                      quoted);
  }
  int depth = 0;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) {
        return util::fail((source ? "Path escapes project root: " : "Move destination escapes project root: ") + quoted);
      }
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  if (path.find('\0') != std::string_view::npos || path.find("..") != std::string_view::npos) {
    return util::fail((source ? "Invalid path characters in proposal: " : "Invalid path characters in move destination: ") +
                      quoted);
  }
  // Judged by the first name rather than the text, so "./.tuvek_reads.json"
  // is refused as ".tuvek_reads.json" is.
  auto parts = util::path_parts(path);
  if (!parts.empty() && parts.front().starts_with(".tuvek")) {
    return util::fail(source ? "Cannot modify Tuvek system files via proposals" : "Cannot move files to Tuvek system paths");
  }
  if (source && parts.empty()) return util::fail("Proposal path names the project folder: " + quoted);
  return {};
}

// Changes name files: a folder at either path is refused before anything is
// written, since its content could be neither kept nor put back.
util::Status refuse_folder(const fs::path& root, const std::string& relative) {
  auto info = stat_of(under_root(root, relative));
  if (info && S_ISDIR(info->st_mode)) return util::fail("Proposal changes must name files, not folders: " + relative);
  return {};
}

VersionSource version_source_of(const state::ProposalSource& source) {
  switch (source.type) {
    case state::ProposalSourceType::Ai: return VersionSource::ai(source.identifier, "Claude");
    case state::ProposalSourceType::User: return VersionSource::human(source.identifier, "User");
    case state::ProposalSourceType::Collaborator: return VersionSource::ai(source.identifier, "Collaborator");
  }
  return VersionSource::ai(source.identifier, "Claude");
}

// ---- the staging folder ----

// `.tuvek_staging/<id>`, made a real folder inside the root or refused: a
// link there would take the staged texts (and the cleanup) elsewhere, and
// an existing `<id>` may hold the backups of an accept that crashed.
struct Staging {
  //! `.tuvek_staging`, opened beneath the root.
  project::DataFolder parent;
  std::string id;
  fs::path folder;
  util::UniqueFd fd;
  util::UniqueFd backups_fd;
};

util::Result<Staging> create_staging(const fs::path& root, const std::string& id) {
  constexpr std::string_view failure = "Failed to create staging directory: ";
  auto project = project::DataFolder::project_root(root);
  if (!project) return util::fail(std::string(failure) + project.error());
  auto parent = project->folder(STAGING_DIR_NAME, project::Create::yes);
  if (!parent) return util::fail(std::string(failure) + parent.error());
  if (::mkdirat(parent->fd(), id.c_str(), 0777) != 0) return fail_with_errno(std::string(failure));
  util::UniqueFd fd(::openat(parent->fd(), id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail_with_errno(std::string(failure));
  return Staging{std::move(*parent), id, root / STAGING_DIR_NAME / id, std::move(fd), {}};
}

// Opens (making when missing) the folder `name` inside `parent`, never
// through a link.
util::Result<util::UniqueFd> open_folder_in(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return fail_with_errno("");
  util::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail_with_errno("");
  return fd;
}

util::Status write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return util::fail(util::os_error_text(n == 0 ? EIO : errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes a change's new text at its path inside the staging folder, forced
// to disk before it can be renamed into the project, with the mode of the
// file it replaces.
util::Result<fs::path> stage_text(const Staging& staging, const std::string& relative, const std::string& text,
                                  const fs::path& target) {
  auto parts = util::path_parts(relative);
  util::UniqueFd folder(::dup(staging.fd.get()));
  fs::path staged = staging.folder;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto opened = open_folder_in(folder.get(), std::string(parts[i]));
    if (!opened) return util::fail("Failed to create staging subdirectory: " + opened.error());
    folder = std::move(*opened);
    staged /= std::string(parts[i]);
  }
  std::string name(parts.back());
  staged /= name;
  auto write_failed = [&](const std::string& error) {
    return util::fail("Staging write failed for " + relative + ": " + error);
  };
  util::UniqueFd file(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return write_failed(util::os_error_text(errno));
  if (auto info = stat_of(target); info && S_ISREG(info->st_mode)) ::fchmod(file.get(), info->st_mode & 07777);
  if (auto written = write_all(file.get(), text); !written) return write_failed(written.error());
  if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) return write_failed(util::os_error_text(errno));
  return staged;
}

// Keeps what stands at `path` as backup `number`: a hard link to it (a
// link is kept as itself), or a copy where the file system has no links.
util::Result<fs::path> keep_bytes(const Staging& staging, const fs::path& path, std::size_t number) {
  std::string name = std::to_string(number);
  fs::path kept = staging.folder / BACKUP_DIR_NAME / name;
  if (::linkat(AT_FDCWD, path.c_str(), staging.backups_fd.get(), name.c_str(), 0) == 0) return kept;
  auto failed = [&](const std::string& error) { return util::fail("Failed to back up " + path.string() + ": " + error); };
  auto bytes = util::read_file_bytes(path, util::FileKinds::RegularOnly);
  if (!bytes) return failed(bytes.error().text);
  util::UniqueFd copy(
      ::openat(staging.backups_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy) return failed(util::os_error_text(errno));
  if (auto written = write_all(copy.get(), *bytes); !written) return failed(written.error());
  if (::fsync(copy.get()) != 0) return failed(util::os_error_text(errno));
  return kept;
}

// Removes the proposal's staging folder, every step through descriptors: a
// link anywhere in it goes as the entry it is.
void cleanup_staging(const Staging& staging) { (void)staging.parent.remove_tree(staging.id); }

// ---- planning ----

struct Plan {
  std::vector<FileBackup> backups;
  std::vector<StagedOperation> operations;
  //! A change's `file_path` → its backup (the later of two changes of one path).
  std::map<std::string, std::size_t> backup_of;
};

util::Status back_up(Plan& plan, const Staging& staging, const fs::path& path, std::optional<std::string> relative) {
  FileBackup backup{path, std::nullopt, std::nullopt};
  if (stat_of(path)) {
    if (auto text = util::read_utf8_file(path)) backup.content = std::move(*text);
  }
  if (lstat_of(path)) backup.kept = TRY(keep_bytes(staging, path, plan.backups.size()));
  if (relative) plan.backup_of[*relative] = plan.backups.size();
  plan.backups.push_back(std::move(backup));
  return {};
}

util::Result<Plan> plan_changes(const fs::path& root, const Staging& staging, const std::vector<FileChange>& changes) {
  Plan plan;
  for (const auto& change : changes) {
    TRY_STATUS(refuse_folder(root, change.file_path));
    if (change.new_path) TRY_STATUS(refuse_folder(root, *change.new_path));
    fs::path target = under_root(root, change.file_path);
    switch (change.operation) {
      case FileOperation::Create:
      case FileOperation::Edit: {
        if (!change.new_content) break;
        TRY_STATUS(back_up(plan, staging, target, change.file_path));
        fs::path staged = TRY(stage_text(staging, change.file_path, *change.new_content, target));
        plan.operations.push_back({StagedOperation::Write{staged, target}});
        break;
      }
      case FileOperation::Delete:
        if (!stat_of(target)) break;
        TRY_STATUS(back_up(plan, staging, target, change.file_path));
        plan.operations.push_back({StagedOperation::Delete{target}});
        break;
      case FileOperation::Move: {
        if (!change.new_path || !stat_of(target)) break;
        fs::path destination = under_root(root, *change.new_path);
        TRY_STATUS(back_up(plan, staging, target, change.file_path));
        TRY_STATUS(back_up(plan, staging, destination, std::nullopt));
        plan.operations.push_back({StagedOperation::Move{target, destination}});
        break;
      }
    }
  }
  return plan;
}

// ---- application ----

util::Status apply_one(const fs::path& root, const StagedOperation::Write& write) {
  if (project::is_symlink(write.target)) return util::fail("Security: symlink detected at destination " + write.target.string());
  TRY_STATUS(refuse_linked_parents(root, write.target));
  TRY_STATUS(make_parent(write.target));
  if (::rename(write.staged.c_str(), write.target.c_str()) != 0) {
    return fail_with_errno("Failed to apply " + write.target.string() + ": ");
  }
  return {};
}

util::Status apply_one(const fs::path& root, const StagedOperation::Delete& remove) {
  if (project::is_symlink(remove.target)) return util::fail("Security: symlink detected at delete target " + remove.target.string());
  TRY_STATUS(refuse_linked_parents(root, remove.target));
  if (auto trashed = platform::move_to_trash(remove.target); !trashed) {
    return util::fail("Failed to delete " + remove.target.string() + ": " + trashed.error());
  }
  return {};
}

util::Status apply_one(const fs::path& root, const StagedOperation::Move& move) {
  if (project::is_symlink(move.from)) return util::fail("Security: symlink detected at move source " + move.from.string());
  if (project::is_symlink(move.to)) return util::fail("Security: symlink detected at move destination " + move.to.string());
  TRY_STATUS(refuse_linked_parents(root, move.to));
  TRY_STATUS(refuse_linked_parents(root, move.from));
  TRY_STATUS(make_parent(move.to));
  if (::rename(move.from.c_str(), move.to.c_str()) != 0) {
    return fail_with_errno("Failed to move " + move.from.string() + " to " + move.to.string() + ": ");
  }
  return {};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---- after the application ----

void follow_up_change(const FileChange& change, const fs::path& root, const std::optional<std::string>& before,
                      const std::string& proposal_id, const VersionSource& source, bool snapshot,
                      const AcceptFollowUps& f) {
  switch (change.operation) {
    case FileOperation::Create:
    case FileOperation::Edit:
      if (!change.new_content) return;
      if (snapshot && change.operation == FileOperation::Create) {
        (void)f.create_version(root, change.file_path, *change.new_content, source, change.description, proposal_id);
      } else if (snapshot && before) {
        auto version = f.create_proposal_version(root, change.file_path, *before, *change.new_content, source,
                                                 change.description, proposal_id);
        if (version) f.log_version_created(root, change.file_path, *version, source, change.description);
      }
      (void)state::update_reads_for_accepted_content(root, change.file_path, *change.new_content);
      return;
    case FileOperation::Delete:
      if (snapshot && before) {
        (void)f.create_proposal_version(root, change.file_path, *before, "", source, change.description, proposal_id);
      }
      (void)state::remove_reads_entry(root, change.file_path);
      f.invalidate_cache_entry(root, change.file_path);
      return;
    case FileOperation::Move:
      if (!change.new_path) return;
      if (snapshot && before) {
        (void)f.create_proposal_version(root, change.file_path, *before, "", source, "Moved to " + *change.new_path,
                                        proposal_id);
        (void)f.create_version(root, *change.new_path, *before, source, "Moved from " + change.file_path, proposal_id);
      }
      (void)state::remove_reads_entry(root, change.file_path);
      if (before) (void)state::update_reads_for_accepted_content(root, *change.new_path, *before);
      f.migrate_file_version_history(root, change.file_path, *change.new_path);
      f.migrate_named_versions_for_file(root, change.file_path, *change.new_path);
      f.migrate_activity_for_file(root, change.file_path, *change.new_path);
      return;
  }
}

// Marks the proposal accepted in the file, holding the file's lock from the
// reread to the write. When the lock cannot be had, each retried write
// takes it in turn, so what the other program wrote meanwhile stays.
util::Status record_acceptance(state::AppState& state, const std::string& id) {
  auto file = TRY(state.proposals_file());
  if (!file) return util::fail("No project open");
  auto accept = [&](state::ProposalsState& table) -> util::Result<bool> {
    if (auto found = table.proposals.find(id); found != table.proposals.end()) {
      found->second.status = state::ProposalStatus::Accepted;
    }
    return true;
  };
  auto turn = state.proposals_modification(file->at, accept);
  auto lock = file_locking::acquire_file_lock(file->at);
  if (lock) return file_locking::modify_holding_lock(*lock, file->at, turn);
  util::print_diagnostic("Warning: could not acquire proposals lock (" + lock.error() +
                         "), falling back to write_with_recovery");
  return file_locking::modify_with_recovery(file->at, turn, true);
}

}  // namespace

AcceptFollowUps AcceptFollowUps::subsystems() {
  using versions::types::VersionTrigger;
  AcceptFollowUps f;
  f.create_version = [](Root root, const std::string& path, const std::string& text, Source source,
                        const std::string& description, const std::string& proposal_id) -> util::Result<std::string> {
    auto version = TRY(versions::file_versions::create_version(root, path, text, source, VersionTrigger::FileCreated,
                                                               description, proposal_id));
    return version.version_id;
  };
  f.create_proposal_version = [](Root root, const std::string& path, const std::string& before,
                                 const std::string& after, Source source, const std::string& description,
                                 const std::string& proposal_id) -> util::Result<std::string> {
    auto version = TRY(versions::file_versions::create_proposal_version(root, path, before, after, source, description,
                                                                        proposal_id));
    return version.version_id;
  };
  f.log_version_created = [](Root root, const std::string& path, const std::string& version_id, Source source,
                             const std::string& description) {
    (void)versions::activity::log_version_created(root, path, version_id, source, description);
  };
  f.migrate_file_version_history = [](Root root, const std::string& from, const std::string& to) {
    (void)versions::file_versions::migrate_file_version_history(root, from, to);
  };
  f.migrate_named_versions_for_file = [](Root root, const std::string& from, const std::string& to) {
    (void)versions::named_versions::migrate_named_versions_for_file(root, from, to);
  };
  f.migrate_activity_for_file = [](Root root, const std::string& from, const std::string& to) {
    (void)versions::activity::migrate_activity_for_file(root, from, to);
  };
  f.invalidate_cache_entry = [](Root root, const std::string& path) { text_cache::invalidate_cache_entry(root, path); };
  f.log_proposal_accepted = [](Root root, const std::string& id, const std::string& description, Source source) {
    (void)versions::activity::log_proposal_accepted(root, id, description, source);
  };
  f.auto_prune_if_enabled = [](Root root, const versions::types::VersionPruningSettings& settings) {
    versions::pruning::auto_prune_if_enabled(root, settings);
  };
  return f;
}

util::Status accept_proposal(state::AppState& state, const std::string& id) {
  return accept_proposal_in(state, id, AcceptFollowUps::subsystems());
}

util::Status accept_proposal_in(state::AppState& state, const std::string& id, const AcceptFollowUps& follow_ups) {
  // 1. Preconditions.
  (void)state.load_proposals();
  std::optional<state::Proposal> proposal;
  {
    auto table = state.proposals.lock();
    if (auto found = table->proposals.find(id); found != table->proposals.end()) proposal = found->second;
  }
  if (!proposal) return util::fail("Proposal not found");
  if (proposal->status != state::ProposalStatus::Pending) return util::fail("Proposal is not pending");
  auto root_text = state.current_root();
  if (!root_text) return util::fail("No root path set");
  const fs::path root(*root_text);
  state.load_preferences_leniently();
  const bool snapshot = state.preferences.lock()->auto_versioning.snapshot_on_proposal;
  const VersionSource source = version_source_of(proposal->source);

  // 2. The staging folder.
  if (!plain_component(id)) return util::fail("Invalid proposal id: " + id);
  Staging staging = TRY(create_staging(root, id));

  // 3. and 4. Validation and planning; from here every failure removes the
  // staging folder first.
  auto planned = [&]() -> util::Result<Plan> {
    for (const auto& change : proposal->changes) {
      TRY_STATUS(validate_path(change.file_path, PathRole::Source));
      if (change.new_path) TRY_STATUS(validate_path(*change.new_path, PathRole::Destination));
    }
    auto backups = open_folder_in(staging.fd.get(), std::string(BACKUP_DIR_NAME));
    if (!backups) return util::fail("Failed to create staging subdirectory: " + backups.error());
    staging.backups_fd = std::move(*backups);
    return plan_changes(root, staging, proposal->changes);
  }();
  if (!planned) {
    cleanup_staging(staging);
    return util::fail(std::move(planned).error());
  }
  Plan& plan = *planned;

  // 5. and 6. Application, or rollback of all of it.
  std::size_t completed = 0;
  if (auto applied = apply_staged_operations(root, plan.operations, completed); !applied) {
    util::print_diagnostic("Proposal " + id + " failed after " + std::to_string(completed) +
                           " operations, rolling back...");
    rollback_from_backups(root, plan.backups);
    cleanup_staging(staging);
    return util::fail("Proposal failed: " + applied.error() + ". All changes have been rolled back.");
  }
  cleanup_staging(staging);

  // 7. Follow-ups, each change in order, skipped ones included.
  for (const auto& change : proposal->changes) {
    std::optional<std::string> before;
    if (auto found = plan.backup_of.find(change.file_path); found != plan.backup_of.end()) {
      before = plan.backups[found->second].content;
    }
    follow_up_change(change, root, before, id, source, snapshot, follow_ups);
  }

  // 8. The decision; 9. activity and pruning.
  TRY_STATUS(record_acceptance(state, id));
  follow_ups.log_proposal_accepted(root, id, proposal->description, source);
  TRY_STATUS(prune_proposals_if_enabled(state));
  state.load_preferences_leniently();
  auto version_pruning = state.preferences.lock()->version_pruning;
  if (version_pruning.enabled) follow_ups.auto_prune_if_enabled(root, version_pruning);
  return {};
}

util::Status apply_staged_operations(const fs::path& root, const std::vector<StagedOperation>& operations,
                                     std::size_t& completed) {
  completed = 0;
  for (const auto& operation : operations) {
    TRY_STATUS(std::visit([&](const auto& step) { return apply_one(root, step); }, operation.step));
    ++completed;
  }
  return {};
}

void rollback_from_backups(const fs::path& root, const std::vector<FileBackup>& backups) {
  for (const auto& backup : backups) {
    if (project::is_symlink(backup.path)) {
      util::print_diagnostic("Rollback: skipping " + backup.path.string() + " - path is a symlink");
      continue;
    }
    if (linked_folder_between(root, backup.path)) {
      util::print_diagnostic("Rollback: skipping " + backup.path.string() + " - parent is a symlink");
      continue;
    }
    auto now = lstat_of(backup.path);
    if (!backup.kept) {
      // Nothing stood here before the proposal: whatever does now goes.
      if (now) ::unlink(backup.path.c_str());
      continue;
    }
    auto kept = lstat_of(*backup.kept);
    if (!kept || !S_ISREG(kept->st_mode)) continue;
    if (now && same_file(*now, *kept)) continue;  // never touched
    // The kept bytes go back as a new file, so that nothing shares its
    // content with the copy a delete left in the Trash.
    auto bytes = util::read_file_bytes(*backup.kept);
    if (!bytes) continue;
    (void)util::create_directories(backup.path.parent_path());
    if (file_locking::atomic_write(backup.path, *bytes)) ::chmod(backup.path.c_str(), kept->st_mode & 07777);
  }
}

}  // namespace commands
