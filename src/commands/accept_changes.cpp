#include "commands/accept_changes.h"

#include "file_locking.h"
#include "platform/trash.h"
#include "project/path_safety.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/path_parts.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace commands::accept {
namespace {

constexpr std::string_view BACKUP_DIR_NAME = ".tuvek_backup";
constexpr std::string_view JOURNAL_SUFFIX = ".journal.json";

// Folders are held open for reading: the *at calls work through them, and
// so does fsync, which an O_PATH descriptor refuses.
constexpr int k_folder = O_RDONLY | O_DIRECTORY;

std::string journal_name(const std::string& id) { return id + std::string(JOURNAL_SUFFIX); }

// A pause after each staged text and each applied change, for the tests
// that kill an accept part way (TUVEK_TEST_ACCEPT_PAUSE_MS): without it the
// application lasts too short a moment to be hit. None otherwise.
void test_pause() {
  static const long pause_ms = [] {
    const char* text = std::getenv("TUVEK_TEST_ACCEPT_PAUSE_MS");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
}

fs::path absolute(const fs::path& root, const std::string& relative) { return root / relative; }

std::optional<struct stat> entry_stat(int folder, const std::string& name, bool follow = false) {
  struct stat info{};
  if (::fstatat(folder, name.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

util::Status sync_folder(int folder) {
  if (::fsync(folder) != 0 && errno != EINVAL) return util::fail(util::os_error_text(errno));
  return {};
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

// The whole bytes of the entry `name` of `folder`, a link never followed.
util::Result<std::string> read_entry(int folder, const std::string& name) {
  util::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return util::fail(util::os_error_text(errno));
  auto bytes = util::read_fd_bytes(fd.get(), util::FileKinds::RegularOnly);
  if (!bytes) return util::fail(std::move(bytes.error().text));
  return std::move(*bytes);
}

// ---- project folders beneath the root ----

// The folder that holds a project path, and the path's name in it. Opened
// beneath the root with no link followed anywhere on the way: a link among
// the folders of an accepted path is refused outright.
struct Entry {
  util::UniqueFd folder;
  std::string name;
};

enum class Make { no, yes };

util::Result<util::UniqueFd> open_root(const fs::path& root) {
  util::UniqueFd fd(::open(root.c_str(), k_folder | O_CLOEXEC));
  if (!fd) return util::fail("Invalid root: " + util::os_error_text(errno));
  return fd;
}

// Errors: `linked` for a link on the way, "{missing}: {}" when a folder
// cannot be opened or made.
util::Result<Entry> entry_of(const fs::path& root, const std::string& relative, Make make, std::string_view linked,
                             std::string_view missing) {
  auto parts = util::path_parts(relative);
  if (parts.empty()) return util::fail(std::string(missing) + ": " + util::os_error_text(EINVAL));
  auto folder = TRY(open_root(root));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    auto next = project::open_beneath(folder.get(), name, k_folder);
    if (!next && next.error() == ENOENT && make == Make::yes) {
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return util::fail(std::string(missing) + ": " + util::os_error_text(errno));
      }
      next = project::open_beneath(folder.get(), name, k_folder);
    }
    if (!next) {
      if (next.error() == ELOOP || next.error() == EXDEV) return util::fail(std::string(linked));
      return util::fail(std::string(missing) + ": " + util::os_error_text(next.error()));
    }
    folder = std::move(*next);
  }
  return Entry{std::move(folder), std::string(parts.back())};
}

// The folders an application changed, forced to disk at the end: one
// flush of each file system they lie on.
class ChangedFolders {
 public:
  void add(const util::UniqueFd& folder) {
    struct stat info{};
    if (::fstat(folder.get(), &info) != 0 || !m_devices.insert(info.st_dev).second) return;
    m_folders.emplace_back(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  }
  util::Status sync() {
    for (const auto& folder : m_folders) {
      if (::syncfs(folder.get()) != 0) return util::fail(util::os_error_text(errno));
    }
    return {};
  }

 private:
  std::set<dev_t> m_devices;
  std::vector<util::UniqueFd> m_folders;
};

util::Status apply_write(const fs::path& root, const Staging& staging, const Operation& op, ChangedFolders& changed) {
  const std::string target = absolute(root, op.target).string();
  auto entry = TRY(entry_of(root, op.target, Make::yes, "Security: symlink detected in parent of " + target,
                            "Failed to create directory for " + target));
  if (auto info = entry_stat(entry.folder.get(), entry.name); info && S_ISLNK(info->st_mode)) {
    return util::fail("Security: symlink detected at destination " + target);
  }
  auto parts = util::path_parts(op.from);
  util::UniqueFd staged(::fcntl(staging.fd(), F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i + 1 < parts.size() && staged; ++i) {
    auto next = project::open_beneath(staged.get(), std::string(parts[i]), k_folder);
    if (!next) return util::fail("Failed to apply " + target + ": " + util::os_error_text(next.error()));
    staged = std::move(*next);
  }
  if (::renameat(staged.get(), std::string(parts.back()).c_str(), entry.folder.get(), entry.name.c_str()) != 0) {
    return util::fail("Failed to apply " + target + ": " + util::os_error_text(errno));
  }
  changed.add(entry.folder);
  return {};
}

util::Status apply_delete(const fs::path& root, const Operation& op, ChangedFolders& changed) {
  const std::string target = absolute(root, op.target).string();
  auto entry = TRY(entry_of(root, op.target, Make::no, "Security: symlink detected in parent of " + target,
                            "Failed to delete " + target));
  auto info = entry_stat(entry.folder.get(), entry.name);
  if (info && S_ISLNK(info->st_mode)) return util::fail("Security: symlink detected at delete target " + target);
  if (auto trashed = platform::move_to_trash_at(entry.folder.get(), entry.name, target); !trashed) {
    return util::fail("Failed to delete " + target + ": " + trashed.error());
  }
  changed.add(entry.folder);
  return {};
}

util::Status apply_move(const fs::path& root, const Operation& op, ChangedFolders& changed) {
  const std::string from = absolute(root, op.from).string();
  const std::string to = absolute(root, op.target).string();
  auto source = TRY(entry_of(root, op.from, Make::no, "Security: symlink detected in parent of " + from,
                             "Failed to move " + from + " to " + to));
  if (auto info = entry_stat(source.folder.get(), source.name); info && S_ISLNK(info->st_mode)) {
    return util::fail("Security: symlink detected at move source " + from);
  }
  auto destination = TRY(entry_of(root, op.target, Make::yes, "Security: symlink detected in parent of " + to,
                                  "Failed to create directory for " + to));
  if (auto info = entry_stat(destination.folder.get(), destination.name); info && S_ISLNK(info->st_mode)) {
    return util::fail("Security: symlink detected at move destination " + to);
  }
  if (::renameat(source.folder.get(), source.name.c_str(), destination.folder.get(), destination.name.c_str()) != 0) {
    return util::fail("Failed to move " + from + " to " + to + ": " + util::os_error_text(errno));
  }
  changed.add(source.folder);
  changed.add(destination.folder);
  return {};
}

// Opens (making when missing) the folder `name` inside `parent`, never
// through a link.
util::Result<util::UniqueFd> open_folder_in(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return util::fail(util::os_error_text(errno));
  util::UniqueFd fd(::openat(parent, name.c_str(), k_folder | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return util::fail(util::os_error_text(errno));
  return fd;
}

}  // namespace

// ---- the staging folder and its journal ----

util::Result<Staging> Staging::create(const fs::path& root, const std::string& id) {
  constexpr std::string_view failure = "Failed to create staging directory: ";
  auto project = project::DataFolder::project_root(root);
  if (!project) return util::fail(std::string(failure) + project.error());
  auto parent = project->folder(STAGING_DIR_NAME, project::Create::yes);
  if (!parent) return util::fail(std::string(failure) + parent.error());
  Staging staging;
  staging.m_parent = std::move(*parent);
  staging.m_id = id;
  // The journal comes first: a folder is never left behind without one.
  if (auto written = staging.write_journal(PHASE_STAGING, {}); !written) {
    return util::fail(std::string(failure) + written.error());
  }
  if (::mkdirat(staging.m_parent->fd(), id.c_str(), 0777) != 0) {
    int error = errno;
    // Someone else's folder (or one this program left without a journal)
    // stays as it is, and so does no journal of ours.
    (void)staging.m_parent->remove(journal_name(id));
    return util::fail(std::string(failure) + util::os_error_text(error));
  }
  staging.m_fd.reset(::openat(staging.m_parent->fd(), id.c_str(), k_folder | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.m_fd) {
    int error = errno;
    staging.remove();
    return util::fail(std::string(failure) + util::os_error_text(error));
  }
  return staging;
}

util::Result<Staging> Staging::open(const fs::path& root, const std::string& id) {
  auto project = TRY(project::DataFolder::project_root(root));
  Staging staging;
  staging.m_parent = TRY(project.folder(STAGING_DIR_NAME, project::Create::no));
  staging.m_id = id;
  if (staging.m_parent->present()) {
    staging.m_fd.reset(::openat(staging.m_parent->fd(), id.c_str(), k_folder | O_NOFOLLOW | O_CLOEXEC));
  }
  return staging;
}

std::vector<Journal> Staging::journals(const fs::path& root) {
  std::vector<Journal> found;
  auto project = project::DataFolder::project_root(root);
  if (!project) return found;
  auto parent = project->folder(STAGING_DIR_NAME, project::Create::no);
  if (!parent) return found;
  auto entries = parent->list();
  if (!entries) return found;
  for (const auto& entry : *entries) {
    if (!entry.name.ends_with(JOURNAL_SUFFIX)) continue;
    auto text = parent->read(entry.name);
    auto journal = text && *text ? json::from_text<Journal>(**text) : util::Result<Journal>(util::fail("unreadable"));
    const std::string id = entry.name.substr(0, entry.name.size() - JOURNAL_SUFFIX.size());
    if (!journal || journal->proposal_id != id) {
      util::print_diagnostic("Warning: Accept journal " + parent->path_of(entry.name).string() +
                             " cannot be read; it is left as it is");
      continue;
    }
    found.push_back(std::move(*journal));
  }
  return found;
}

util::Result<int> Staging::backups_fd() {
  if (!m_backups) m_backups = TRY(open_folder_in(m_fd.get(), std::string(BACKUP_DIR_NAME)));
  return m_backups.get();
}

util::Status Staging::write_journal(std::string_view phase, const std::vector<Backup>& backups) {
  Journal journal{m_id, std::string(phase), backups};
  if (auto written = m_parent->write(journal_name(m_id), json::to_pretty(journal)); !written) {
    return util::fail("Failed to write accept journal: " + written.error());
  }
  // The rename that put it in place is on the disk only once its folder is.
  util::UniqueFd folder(::openat(m_parent->fd(), ".", k_folder | O_CLOEXEC));
  if (!folder) return util::fail("Failed to write accept journal: " + util::os_error_text(errno));
  if (auto synced = sync_folder(folder.get()); !synced) {
    return util::fail("Failed to write accept journal: " + synced.error());
  }
  return {};
}

util::Status Staging::sync() {
  // The staged texts, the copied backups and every folder naming them (the
  // hard-linked backups included) at once: one flush of the file system
  // rather than one wait for the disk per file.
  if (::syncfs(m_fd.get()) != 0) return util::fail(util::os_error_text(errno));
  return {};
}

void Staging::remove_folder() {
  m_backups.reset();
  m_fd.reset();
  if (m_parent) (void)m_parent->remove_tree(m_id);
}

void Staging::remove() {
  remove_folder();
  if (m_parent) (void)m_parent->remove(journal_name(m_id));
}

// ---- planning ----

namespace {

// A change names a file: a folder at either of its paths is refused before
// anything is written, since its content could be neither kept nor put back.
util::Status refuse_folder(const fs::path& root, const std::string& relative) {
  auto entry = entry_of(root, relative, Make::no, "", "");
  if (!entry) return {};
  if (auto info = entry_stat(entry->folder.get(), entry->name, true); info && S_ISDIR(info->st_mode)) {
    return util::fail("Proposal changes must name files, not folders: " + relative);
  }
  return {};
}

// Whether something stands at the path (links followed: a link to nothing
// stands for nothing).
bool exists(const fs::path& root, const std::string& relative) {
  auto entry = entry_of(root, relative, Make::no, "", "");
  return entry && entry_stat(entry->folder.get(), entry->name, true).has_value();
}

// Writes a change's new text at its path inside the staging folder, with
// the mode of the file it replaces.
util::Status stage_text(Staging& staging, const std::string& relative, const std::string& text,
                        std::optional<mode_t> mode) {
  auto parts = util::path_parts(relative);
  util::UniqueFd folder(::fcntl(staging.fd(), F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto opened = open_folder_in(folder.get(), std::string(parts[i]));
    if (!opened) return util::fail("Failed to create staging subdirectory: " + opened.error());
    folder = std::move(*opened);
  }
  const std::string name(parts.back());
  auto write_failed = [&](const std::string& error) {
    return util::fail("Staging write failed for " + relative + ": " + error);
  };
  util::UniqueFd file(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return write_failed(util::os_error_text(errno));
  if (mode) ::fchmod(file.get(), *mode);
  if (auto written = write_all(file.get(), text); !written) return write_failed(written.error());
  // Forced to disk with everything else staged, by Staging::sync.
  if (::close(file.release()) != 0) return write_failed(util::os_error_text(errno));
  test_pause();
  return {};
}

// Keeps what stands at the path as backup `number`: a hard link to it (a
// link is kept as itself), or a copy where the file system has no hard
// links. Its text, when it is UTF-8, goes with it.
util::Status back_up(const fs::path& root, Staging& staging, Plan& plan, const std::string& relative,
                     std::optional<std::string> change) {
  Backup backup{relative, std::nullopt, std::nullopt, std::nullopt};
  const std::string path = absolute(root, relative).string();
  auto failed = [&](const std::string& error) { return util::fail("Failed to back up " + path + ": " + error); };
  auto entry = entry_of(root, relative, Make::no, "", "");
  if (entry && entry_stat(entry->folder.get(), entry->name)) {
    const std::string name = std::to_string(plan.backups.size());
    int backups = TRY(staging.backups_fd());
    if (auto bytes = read_entry(entry->folder.get(), entry->name); bytes && !util::validate_utf8(*bytes)) {
      backup.content = std::move(*bytes);
    }
    if (::linkat(entry->folder.get(), entry->name.c_str(), backups, name.c_str(), 0) != 0) {
      auto bytes = read_entry(entry->folder.get(), entry->name);
      if (!bytes) return failed(bytes.error());
      util::UniqueFd copy(::openat(backups, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!copy) return failed(util::os_error_text(errno));
      if (auto written = write_all(copy.get(), *bytes); !written) return failed(written.error());
    }
    backup.kept = name;
  }
  if (change) {
    backup.change = change;
    plan.backup_of[*change] = plan.backups.size();
  }
  plan.backups.push_back(std::move(backup));
  return {};
}

// The mode of the regular file at a path, for the text that replaces it.
std::optional<mode_t> mode_of(const fs::path& root, const std::string& relative) {
  auto entry = entry_of(root, relative, Make::no, "", "");
  if (!entry) return std::nullopt;
  auto info = entry_stat(entry->folder.get(), entry->name);
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  return info->st_mode & 07777;
}

// The path's names joined by "/": one spelling per path for the whole accept.
std::string normalised(std::string_view path) {
  std::string out;
  for (auto part : util::path_parts(path)) out += (out.empty() ? "" : "/") + std::string(part);
  return out;
}

}  // namespace

util::Result<Plan> plan_changes(const fs::path& root, Staging& staging, const std::vector<state::FileChange>& changes) {
  Plan plan;
  for (const auto& change : changes) {
    TRY_STATUS(refuse_folder(root, change.file_path));
    if (change.new_path) TRY_STATUS(refuse_folder(root, *change.new_path));
    const std::string target = normalised(change.file_path);
    switch (change.operation) {
      case state::FileOperation::Create:
      case state::FileOperation::Edit:
        if (!change.new_content) break;
        TRY_STATUS(back_up(root, staging, plan, target, change.file_path));
        TRY_STATUS(stage_text(staging, target, *change.new_content, mode_of(root, target)));
        plan.operations.push_back({Operation::Kind::Write, target, target});
        break;
      case state::FileOperation::Delete:
        if (!exists(root, target)) break;
        TRY_STATUS(back_up(root, staging, plan, target, change.file_path));
        plan.operations.push_back({Operation::Kind::Delete, "", target});
        break;
      case state::FileOperation::Move:
        if (!change.new_path || !exists(root, target)) break;
        const std::string destination = normalised(*change.new_path);
        TRY_STATUS(back_up(root, staging, plan, target, change.file_path));
        TRY_STATUS(back_up(root, staging, plan, destination, std::nullopt));
        plan.operations.push_back({Operation::Kind::Move, target, destination});
        break;
    }
  }
  return plan;
}

util::Status apply_staged_operations(const fs::path& root, const Staging& staging,
                                     const std::vector<Operation>& operations, std::size_t& completed) {
  completed = 0;
  ChangedFolders changed;
  for (const auto& operation : operations) {
    switch (operation.kind) {
      case Operation::Kind::Write: TRY_STATUS(apply_write(root, staging, operation, changed)); break;
      case Operation::Kind::Delete: TRY_STATUS(apply_delete(root, operation, changed)); break;
      case Operation::Kind::Move: TRY_STATUS(apply_move(root, operation, changed)); break;
    }
    ++completed;
    test_pause();
  }
  if (auto synced = changed.sync(); !synced) return util::fail("Failed to apply the changes: " + synced.error());
  return {};
}

void rollback_from_backups(const fs::path& root, Staging& staging, const std::vector<Backup>& backups) {
  auto kept_folder = staging.fd() >= 0 ? staging.backups_fd() : util::Result<int>(util::fail(""));
  for (const auto& backup : backups) {
    const std::string path = absolute(root, backup.path).string();
    auto entry = entry_of(root, backup.path, Make::yes, "linked", "missing");
    if (!entry) {
      if (entry.error() == "linked") util::print_diagnostic("Rollback: skipping " + path + " - parent is a symlink");
      continue;
    }
    auto now = entry_stat(entry->folder.get(), entry->name);
    if (now && S_ISLNK(now->st_mode)) {
      util::print_diagnostic("Rollback: skipping " + path + " - path is a symlink");
      continue;
    }
    if (!backup.kept) {
      // Nothing stood here before the proposal: a file there now goes.
      if (now && !S_ISDIR(now->st_mode)) ::unlinkat(entry->folder.get(), entry->name.c_str(), 0);
      continue;
    }
    if (!kept_folder) continue;
    auto kept = entry_stat(*kept_folder, *backup.kept);
    if (!kept || !S_ISREG(kept->st_mode)) continue;
    if (now && now->st_dev == kept->st_dev && now->st_ino == kept->st_ino) continue;  // never touched
    // The kept bytes go back as a new file, so that nothing shares its
    // content with the copy a delete left in the Trash.
    auto bytes = read_entry(*kept_folder, *backup.kept);
    if (!bytes) continue;
    if (!file_locking::atomic_write(entry->folder.get(), entry->name, *bytes)) continue;
    util::UniqueFd restored(::openat(entry->folder.get(), entry->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (restored) ::fchmod(restored.get(), kept->st_mode & 07777);
  }
}

void read_backup_contents(Staging& staging, std::vector<Backup>& backups) {
  auto kept_folder = staging.fd() >= 0 ? staging.backups_fd() : util::Result<int>(util::fail(""));
  if (!kept_folder) return;
  for (auto& backup : backups) {
    if (!backup.kept) continue;
    if (auto bytes = read_entry(*kept_folder, *backup.kept); bytes && !util::validate_utf8(*bytes)) {
      backup.content = std::move(*bytes);
    }
  }
}

}  // namespace commands::accept
