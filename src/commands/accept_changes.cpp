#include "commands/accept_changes.h"

#include "accept_registry.h"
#include "file_locking.h"
#include "platform/trash.h"
#include "project/path_safety.h"
#include "state/data_dir.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/path_parts.h"
#include "util/test_pause.h"
#include "util/utf8.h"
#include "versions/content_hash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <limits>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace commands::accept {
namespace {

constexpr std::string_view BACKUP_DIR_NAME = ".tuvek_backup";
constexpr std::string_view JOURNAL_SUFFIX = ".journal.json";
constexpr std::string_view OWNER_SUFFIX = ".owner";
// "<id><infix><nonce>": left by a set aside that let missing backups go.
constexpr std::string_view ANYWAY_INFIX = ".set_aside_anyway.";

// Folders are held open for reading: the *at calls work through them, and
// so does fsync, which an O_PATH descriptor refuses.
constexpr int k_folder = O_RDONLY | O_DIRECTORY;

std::string journal_name(const std::string& id) { return id + std::string(JOURNAL_SUFFIX); }

fs::path absolute(const fs::path& root, const std::string& relative) { return root / relative; }

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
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

// A backup's name as this program gives it: the number of the backup.
bool is_kept_name(std::string_view name) {
  return !name.empty() && name.size() <= 10 && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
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

bool is_link_error(int error) { return error == ELOOP || error == EXDEV; }
bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

// The entry of a project path, or the errno of the step that failed (ELOOP
// or EXDEV for a link on the way).
std::expected<Entry, int> entry_at(const fs::path& root, const std::string& relative, Make make) {
  auto parts = util::path_parts(relative);
  if (parts.empty()) return std::unexpected(EINVAL);
  util::UniqueFd folder(::open(root.c_str(), k_folder | O_CLOEXEC));
  if (!folder) return std::unexpected(errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    auto next = project::open_beneath(folder.get(), name, k_folder);
    if (!next && next.error() == ENOENT && make == Make::yes) {
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = project::open_beneath(folder.get(), name, k_folder);
    }
    if (!next) return std::unexpected(next.error());
    folder = std::move(*next);
  }
  return Entry{std::move(folder), std::string(parts.back())};
}

// entry_at for an application step: `linked` for a link on the way,
// "{failed}: {}" for any other failure.
util::Result<Entry> entry_for(const fs::path& root, const std::string& relative, Make make, std::string_view linked,
                              std::string_view failed) {
  auto entry = entry_at(root, relative, make);
  if (entry) return std::move(*entry);
  if (is_link_error(entry.error())) return util::fail(std::string(linked));
  return util::fail(std::string(failed) + ": " + util::os_error_text(entry.error()));
}

std::optional<struct stat> entry_stat(int folder, const std::string& name) {
  struct stat info{};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

// What stands at a project path, its folder open.
struct Standing {
  Entry entry;
  //! The entry itself (a link not followed).
  struct stat info;
};

// What stands at a project path; none when nothing does (the path or a
// folder on its way is missing). Not being able to look is never taken for
// nothing: a link on the way, a folder that cannot be searched or an I/O
// error fails with a text naming the path.
util::Result<std::optional<Standing>> look(const fs::path& root, const std::string& relative) {
  const std::string path = absolute(root, relative).string();
  auto failed = [&](int error) { return util::fail("Failed to check " + path + ": " + util::os_error_text(error)); };
  auto entry = entry_at(root, relative, Make::no);
  if (!entry) {
    if (is_missing(entry.error())) return std::optional<Standing>();
    if (is_link_error(entry.error())) return util::fail("Security: symlink detected in parent of " + path);
    return failed(entry.error());
  }
  struct stat info{};
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (is_missing(errno)) return std::optional<Standing>();
    return failed(errno);
  }
  return std::optional<Standing>(Standing{std::move(*entry), info});
}

// What a path leads to (a link followed): a link to nothing stands for
// nothing, as the accept's rule of what exists has it.
util::Result<std::optional<struct stat>> look_through(const fs::path& root, const std::string& relative) {
  auto standing = TRY(look(root, relative));
  if (!standing) return std::optional<struct stat>();
  if (!S_ISLNK(standing->info.st_mode)) return std::optional<struct stat>(standing->info);
  struct stat target{};
  if (::fstatat(standing->entry.folder.get(), standing->entry.name.c_str(), &target, 0) == 0) {
    return std::optional<struct stat>(target);
  }
  if (is_missing(errno)) return std::optional<struct stat>();
  // A loop of links, or one that cannot be followed: the link itself stands
  // there, and the application refuses it.
  return std::optional<struct stat>(standing->info);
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
  auto entry = TRY(entry_for(root, op.target, Make::yes, "Security: symlink detected in parent of " + target,
                             "Failed to create directory for " + target));
  if (auto info = entry_stat(entry.folder.get(), entry.name); info && S_ISLNK(info->st_mode)) {
    return util::fail("Security: symlink detected at destination " + target);
  }
  if (::renameat(staging.fd(), op.from.c_str(), entry.folder.get(), entry.name.c_str()) != 0) {
    return util::fail("Failed to apply " + target + ": " + util::os_error_text(errno));
  }
  changed.add(entry.folder);
  return {};
}

util::Status apply_delete(const fs::path& root, const Operation& op, ChangedFolders& changed) {
  const std::string target = absolute(root, op.target).string();
  auto entry = TRY(entry_for(root, op.target, Make::no, "Security: symlink detected in parent of " + target,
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
  auto source = TRY(entry_for(root, op.from, Make::no, "Security: symlink detected in parent of " + from,
                              "Failed to move " + from + " to " + to));
  if (auto info = entry_stat(source.folder.get(), source.name); info && S_ISLNK(info->st_mode)) {
    return util::fail("Security: symlink detected at move source " + from);
  }
  auto destination = TRY(entry_for(root, op.target, Make::yes, "Security: symlink detected in parent of " + to,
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

// ---- what the staging area holds ----

// Sets an entry of the staging area aside as "<name>.corrupt.<seconds>",
// with one warning; never acts on it.
util::Status set_aside(const project::DataFolder& area, const std::string& name, std::string_view what,
                       std::string_view why,
                       state::detail::CorruptOriginal original = state::detail::CorruptOriginal::Remove) {
  auto file = TRY(area.file(name, project::Create::no));
  return state::detail::set_aside_corrupt_file(file.at, what, why, original);
}

// An owner entry that is no regular file can never be locked. It is set
// aside under an exclusive lock of the staging area, and looked at again
// there without following a link, so that of two processes meeting it one
// sets it aside and the other finds the fresh owner file the first made
// (and may hold) in its place, which it leaves alone.
util::Status set_aside_owner_entry(const project::DataFolder& area, const std::string& name) {
  util::UniqueFd folder(::openat(area.fd(), ".", k_folder | O_CLOEXEC));
  if (!folder) return util::fail(util::os_error_text(errno));
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return util::fail(util::os_error_text(errno));
  }
  auto info = area.stat(name);
  if (!info || S_ISREG(info->st_mode)) return {};
  return set_aside(area, name, "accept owner file", "it is no regular file", state::detail::CorruptOriginal::Move);
}

// Whether everything the journal names has the form this program writes:
// a phase it knows, paths that pass the accept's own checks (so none leaves
// the project or reaches its data folder or the shared files), and backup
// names that are numbers.
bool in_own_form(const Journal& journal) {
  static const std::set<std::string_view> phases = {PHASE_STAGING, PHASE_APPLYING, PHASE_APPLIED, PHASE_VERSIONS};
  if (!phases.contains(journal.phase)) return false;
  auto path_ok = [](const std::string& path) { return static_cast<bool>(check_change_path(path, PathRole::Source)); };
  auto kept_ok = [](const std::optional<std::string>& kept) { return !kept || is_kept_name(*kept); };
  for (const auto& backup : journal.backups) {
    if (!path_ok(backup.path) || !kept_ok(backup.kept)) return false;
  }
  for (const auto& before : journal.befores) {
    if (!kept_ok(before.kept)) return false;
  }
  for (const auto& version : journal.versions) {
    if (!path_ok(version.path) || !kept_ok(version.text) || !kept_ok(version.before)) return false;
    if (version.moved_to && !path_ok(*version.moved_to)) return false;
    if (version.proposal_id != journal.proposal_id) return false;
  }
  return true;
}

// What stands for an id in the staging area (see the header).
struct Judged {
  enum class Kind { None, Own, Elsewhere, NotWellFormed };
  Kind kind = Kind::None;
  //! Own and Elsewhere: the journal.
  std::optional<Journal> journal;
  //! NotWellFormed: why; and the nonce it carries, when it parsed.
  std::string why;
  std::optional<std::string> nonce;
};

// Judges the journal of `id` without acting on it.
Judged judge_journal(const fs::path& root, const project::DataFolder& area, const std::string& id) {
  using Kind = Judged::Kind;
  auto file = area.file(journal_name(id), project::Create::no);
  if (!file) return {Kind::None};
  auto bytes = project::read_file(file->at, JOURNAL_CAP + 1);
  if (!bytes) return {Kind::NotWellFormed, std::nullopt, bytes.error()};
  if (!*bytes) return {Kind::None};
  if ((*bytes)->size() > JOURNAL_CAP) return {Kind::NotWellFormed, std::nullopt, "larger than 16 MiB"};
  auto parsed = json::from_text<Journal>(**bytes);
  if (!parsed) return {Kind::NotWellFormed, std::nullopt, parsed.error()};
  const std::optional<std::string> nonce = parsed->nonce;
  if (parsed->proposal_id != id) return {Kind::NotWellFormed, std::nullopt, "it names another proposal", nonce};
  if (!accept_registry::is_nonce(parsed->nonce) || !in_own_form(*parsed)) {
    return {Kind::NotWellFormed, std::nullopt, "it names a path or a backup this program never writes", nonce};
  }
  if (!accept_registry::is_registered(root, id, parsed->nonce)) return {Kind::Elsewhere, std::move(*parsed)};
  return {Kind::Own, std::move(*parsed)};
}

// Sets aside the staging folder of `id` (when there is one), then its
// journal, each with one warning, and forgets the journal's registration
// when it is this project's and id's. `original` says how the journal goes.
util::Status set_aside_accept(const fs::path& root, const project::DataFolder& area, const std::string& id,
                              const std::optional<std::string>& nonce, std::string_view why,
                              state::detail::CorruptOriginal original) {
  if (nonce && accept_registry::is_registered(root, id, *nonce)) accept_registry::unregister_accept(*nonce);
  if (area.stat(id)) TRY_STATUS(set_aside(area, id, "accept staging folder", why));
  auto file = TRY(area.file(journal_name(id), project::Create::no));
  return state::detail::set_aside_corrupt_file(file.at, "accept journal", why, original);
}

// ---- what an interrupted accept set aside leaves ----

// The stamp of a name set aside as "<prefix><seconds>" or
// "<prefix><seconds>.<n>" (state::detail::set_aside_corrupt_file).
struct AsideStamp {
  std::uint64_t seconds = 0;
  std::uint64_t n = 0;
  auto operator<=>(const AsideStamp&) const = default;
};

std::optional<std::uint64_t> number_of(std::string_view digits) {
  if (digits.empty() || digits.size() > 19 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(std::string(digits));
}

std::optional<AsideStamp> aside_stamp(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  const auto dot = rest.find('.');
  auto seconds = number_of(rest.substr(0, dot));
  if (!seconds) return std::nullopt;
  if (dot == std::string_view::npos) return AsideStamp{*seconds, 0};
  auto n = number_of(rest.substr(dot + 1));
  if (!n) return std::nullopt;
  return AsideStamp{*seconds, *n};
}

// A folder is set aside a moment before its journal (set_aside_accept);
// one named further back belongs to something else. Only for a journal
// whose folder carries no nonce (an older build's).
constexpr std::uint64_t k_aside_window_seconds = 60;

// The nonce a staging folder of the area carries; none when it carries
// none.
std::optional<std::string> nonce_in(const project::DataFolder& area, const std::string& folder) {
  if (!is_plain_name(folder)) return std::nullopt;
  util::UniqueFd opened(::openat(area.fd(), folder.c_str(), k_folder | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) return std::nullopt;
  util::UniqueFd fd(::openat(opened.get(), std::string(NONCE_FILE_NAME).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // A nonce is 32 bytes: anything longer is not one.
  auto bytes = util::read_fd_bytes(fd.get(), util::FileKinds::RegularOnly, 64);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Whether the entry `folder` of the area is the staging folder of
// `journal`: a folder carrying its nonce, or, for a journal that an older
// build wrote, any folder.
bool is_folder_of(const project::DataFolder& area, const std::string& folder, const Journal& journal) {
  auto info = area.stat(folder);
  if (!info || !S_ISDIR(info->st_mode)) return false;
  return !journal.nonce_file || nonce_in(area, folder) == journal.nonce;
}

// The journal of `id` carrying `nonce` among the entries set aside in the
// staging area, with its staging folder: the one that carries the nonce,
// renamed aside or (a synced folder may bring the journal's rename first)
// not yet; for a journal of an older build's, the folder set aside just
// before it.
std::optional<SetAsideOwn> find_set_aside(const project::DataFolder& area, const std::vector<project::DataEntry>& entries,
                                          const std::string& id, const std::string& nonce) {
  const std::string journal_prefix = journal_name(id) + ".corrupt.";
  std::optional<SetAsideOwn> found;
  AsideStamp journal_stamp;
  for (const auto& entry : entries) {
    auto stamp = aside_stamp(entry.name, journal_prefix);
    if (!stamp) continue;
    auto file = area.file(entry.name, project::Create::no);
    if (!file) continue;
    auto bytes = project::read_file(file->at, JOURNAL_CAP + 1);
    if (!bytes || !*bytes || (*bytes)->size() > JOURNAL_CAP) continue;
    auto journal = json::from_text<Journal>(**bytes);
    if (!journal || journal->nonce != nonce || journal->proposal_id != id || !in_own_form(*journal)) continue;
    found = SetAsideOwn{nonce, std::move(*journal)};
    journal_stamp = *stamp;
    break;
  }
  if (!found) return std::nullopt;
  const std::string folder_prefix = id + ".corrupt.";
  std::optional<AsideStamp> best;
  for (const auto& entry : entries) {
    auto stamp = aside_stamp(entry.name, folder_prefix);
    if (found->journal.nonce_file) {
      if ((entry.name == id || stamp) && is_folder_of(area, entry.name, found->journal)) {
        found->folder = entry.name;
        break;
      }
      continue;
    }
    if (!stamp || stamp->seconds > journal_stamp.seconds ||
        journal_stamp.seconds - stamp->seconds > k_aside_window_seconds || (best && *stamp < *best)) {
      continue;
    }
    if (!is_folder_of(area, entry.name, found->journal)) continue;
    best = stamp;
    found->folder = entry.name;
  }
  auto note = area.stat(id + std::string(ANYWAY_INFIX) + nonce);
  found->anyway = note && S_ISREG(note->st_mode);
  return found;
}

// Whether the journal of `id` standing where its accept wrote it carries
// `nonce`. A journal that cannot be read may.
bool journal_carries(const project::DataFolder& area, const std::string& id, const std::string& nonce) {
  auto file = area.file(journal_name(id), project::Create::no);
  if (!file) return true;
  auto bytes = project::read_file(file->at, JOURNAL_CAP + 1);
  if (!bytes) return true;
  if (!*bytes) return false;
  auto journal = json::from_text<Journal>(**bytes);
  return journal && journal->nonce == nonce;
}

// The text a backup kept, read as the accept's recovery reads its own, and
// within ORIGINAL_CAP: it goes whole into the history.
util::Result<std::string> read_kept_text(Staging& staging, const std::string& kept) {
  constexpr std::string_view too_large = "larger than 64 MiB";
  auto fd = TRY(staging.open_kept(kept));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return util::fail(util::os_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) > ORIGINAL_CAP) return util::fail(std::string(too_large));
  auto bytes = util::read_fd_bytes(fd.get(), util::FileKinds::RegularOnly, ORIGINAL_CAP + 1);
  if (!bytes) return util::fail(std::move(bytes.error().text));
  if (bytes->size() > ORIGINAL_CAP) return util::fail(std::string(too_large));
  if (util::validate_utf8(*bytes)) return util::fail("not UTF-8 text");
  return std::move(*bytes);
}

enum class LineEnds { exact, either };

// Whether the regular file standing at a path holds `text`: exactly, or
// with "\r\n" and "\n" taken for one another.
bool holds(const Standing& now, const std::string& text, LineEnds ends = LineEnds::exact) {
  if (!S_ISREG(now.info.st_mode)) return false;
  // Every line break of the text may stand as two bytes in the file.
  const std::size_t most = ends == LineEnds::exact ? text.size() : 2 * text.size();
  const auto size = static_cast<std::uint64_t>(now.info.st_size);
  if (ends == LineEnds::exact ? size != text.size() : size > most) return false;
  util::UniqueFd fd(::openat(now.entry.folder.get(), now.entry.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  auto bytes = util::read_fd_bytes(fd.get(), util::FileKinds::RegularOnly, most + 1);
  if (!bytes) return false;
  if (ends == LineEnds::exact) return *bytes == text;
  return versions::storage::normalize_line_endings(*bytes) == versions::storage::normalize_line_endings(text);
}

// The first backup the journal names for each path, in order: what stood
// there before the accept.
std::vector<Backup> first_backups(const Journal& journal) {
  std::vector<Backup> first;
  std::set<std::string> seen;
  for (const auto& backup : journal.backups) {
    if (seen.insert(backup.path).second) first.push_back(backup);
  }
  return first;
}

// The paths whose earlier text the journal's backups kept, but whose
// backup is not in the staging folder (yet).
std::vector<std::string> missing_originals(const project::DataFolder& area, const std::optional<std::string>& folder,
                                           const Journal& journal) {
  Staging staging = Staging::reading(area, folder.value_or(""));
  std::vector<std::string> missing;
  for (const auto& backup : first_backups(journal)) {
    if (backup.kept && staging.lacks_kept(*backup.kept)) missing.push_back(backup.path);
  }
  return missing;
}

util::Status read_originals_in(const fs::path& root, const project::DataFolder& area,
                               const std::optional<std::string>& folder, const Journal& journal,
                               const OriginalSink& sink) {
  Staging staging = Staging::reading(area, folder.value_or(""));
  for (const auto& backup : first_backups(journal)) {
    auto skipped = [&](const std::string& why) {
      util::print_diagnostic("Warning: The earlier text of " + absolute(root, backup.path).string() +
                             " is not kept in its history: " + why);
    };
    // A link on the way leads out of the project, or elsewhere in it: the
    // path is not the file the journal names.
    auto now = look(root, backup.path);
    if (!now) {
      skipped(now.error());
      continue;
    }
    if (*now && S_ISLNK((*now)->info.st_mode)) {
      skipped("it is a symbolic link");
      continue;
    }
    const bool file_now = *now && S_ISREG((*now)->info.st_mode);
    if (!backup.kept) {
      if (file_now) TRY_STATUS(sink({backup.path, std::nullopt}));
      continue;
    }
    auto earlier = read_kept_text(staging, *backup.kept);
    if (!earlier) {
      skipped(earlier.error());
      continue;
    }
    if (file_now && holds(**now, *earlier)) continue;
    TRY_STATUS(sink({backup.path, std::move(*earlier)}));
  }
  return {};
}

}  // namespace

// ---- the accept's own checks ----

bool is_plain_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

util::Status check_change_path(std::string_view path, PathRole role) {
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

util::Status check_journal_size(const state::Proposal& proposal) {
  // The journal at its largest: every path backed up, every version still
  // to be written, with the widest numbers.
  constexpr auto widest = std::numeric_limits<std::uint64_t>::max();
  const std::string kept = std::to_string(std::numeric_limits<std::uint32_t>::max());
  Journal journal{proposal.id, std::string(32, '0'), std::string(PHASE_APPLYING), {}, {}, true};
  const auto source = versions::types::VersionSource::ai(proposal.source.identifier, "Collaborator");
  for (const auto& change : proposal.changes) {
    for (const auto* path : {&change.file_path, change.new_path ? &*change.new_path : nullptr}) {
      if (!path) continue;
      journal.backups.push_back({*path, kept, change.file_path, FileIdentity{widest, widest}});
      journal.versions.push_back({*path, versions::types::VersionTrigger::ProposalAccepted, change.description,
                                  proposal.id, source, kept, kept, change.new_path});
    }
    journal.befores.push_back({kept, std::numeric_limits<std::size_t>::max()});
    journal.moves_not_made.push_back(std::numeric_limits<std::size_t>::max());
  }
  if (json::to_pretty(journal).size() > JOURNAL_CAP) {
    return util::fail("Proposal too large to accept: its journal would pass 16 MiB");
  }
  return {};
}

void test_pause() { util::test_pause("TUVEK_TEST_ACCEPT_PAUSE_MS"); }

// ---- the owner and the claim ----

util::Result<std::optional<Owner>> Owner::take(const project::DataFolder& area, const std::string& id) {
  const std::string name = id + std::string(OWNER_SUFFIX);
  auto taken = project::OwnerLock::take(area, name);
  if (!taken) {
    // A crafted project, or another program, put something there that is
    // no regular file. Another process may have set it aside since the
    // take looked: either way, a fresh owner file is taken once more.
    if (auto info = area.stat(name); info && !S_ISREG(info->st_mode)) TRY_STATUS(set_aside_owner_entry(area, name));
    taken = project::OwnerLock::take(area, name);
  }
  auto lock = TRY(std::move(taken));
  if (!lock) return std::optional<Owner>();
  return std::optional<Owner>(Owner(std::move(*lock)));
}

util::Result<std::optional<Claim>> Claim::take(const fs::path& root, const std::string& id, project::Create create) {
  auto project = TRY(project::DataFolder::project_root(root));
  auto area = TRY(project.folder(STAGING_DIR_NAME, create));
  if (!area.present()) return std::optional<Claim>();
  auto owner = TRY(Owner::take(area, id));
  if (!owner) return std::optional<Claim>();
  Claim claim{std::move(area), std::move(*owner), std::nullopt};
  auto judged = judge_journal(root, claim.area, id);
  switch (judged.kind) {
    case Judged::Kind::None: break;
    case Judged::Kind::Own: claim.journal = std::move(judged.journal); break;
    case Judged::Kind::Elsewhere: claim.elsewhere = true; break;
    case Judged::Kind::NotWellFormed:
      (void)set_aside_accept(root, claim.area, id, judged.nonce, judged.why, state::detail::CorruptOriginal::Remove);
      break;
  }
  return std::optional<Claim>(std::move(claim));
}

std::vector<std::string> journal_ids(const fs::path& root) {
  std::vector<std::string> ids;
  auto project = project::DataFolder::project_root(root);
  if (!project) return ids;
  auto area = project->folder(STAGING_DIR_NAME, project::Create::no);
  if (!area) return ids;
  auto entries = area->list();
  if (!entries) return ids;
  for (const auto& entry : *entries) {
    if (!entry.name.ends_with(JOURNAL_SUFFIX)) continue;
    std::string id = entry.name.substr(0, entry.name.size() - JOURNAL_SUFFIX.size());
    if (is_plain_name(id)) {
      ids.push_back(std::move(id));
    } else {
      (void)set_aside(*area, entry.name, "accept journal", "its name holds no proposal id");
    }
  }
  return ids;
}

bool interrupted_elsewhere(const fs::path& root, const std::string& id) {
  if (!is_plain_name(id)) return false;
  auto project = project::DataFolder::project_root(root);
  if (!project) return false;
  auto area = project->folder(STAGING_DIR_NAME, project::Create::no);
  if (!area || !area->present() || judge_journal(root, *area, id).kind != Judged::Kind::Elsewhere) return false;
  return project::OwnerLock::look(*area, id + std::string(OWNER_SUFFIX)) != project::OwnerLock::Seen::held;
}

util::Status read_originals(const fs::path& root, const std::optional<std::string>& folder, const Journal& journal,
                            const OriginalSink& sink) {
  auto project = TRY(project::DataFolder::project_root(root));
  auto area = TRY(project.folder(STAGING_DIR_NAME, project::Create::no));
  return read_originals_in(root, area, folder, journal, sink);
}

util::Result<std::vector<std::string>> set_aside_elsewhere(const fs::path& root, const std::string& id,
                                                           Backups backups, const OriginalSink& keep) {
  constexpr std::string_view failure = "Failed to set aside the interrupted accept: ";
  auto project = project::DataFolder::project_root(root);
  if (!project) return util::fail(std::string(failure) + project.error());
  auto area = project->folder(STAGING_DIR_NAME, project::Create::no);
  if (!area) return util::fail(std::string(failure) + area.error());
  if (!area->present()) return std::vector<std::string>();
  auto owner = Owner::take(*area, id);
  if (!owner) return util::fail(std::string(failure) + owner.error());
  if (!*owner) return util::fail(std::string(BUSY_TEXT));
  auto judged = judge_journal(root, *area, id);
  if (judged.kind != Judged::Kind::Elsewhere) return std::vector<std::string>();
  const Journal& journal = *judged.journal;
  std::optional<std::string> folder;
  if (is_folder_of(*area, id, journal)) folder = id;
  // A synced folder may bring the journal before the backups: setting it
  // aside now would lose the earlier texts from every history.
  auto missing = missing_originals(*area, folder, journal);
  if (!missing.empty() && backups == Backups::all) return util::fail(std::string(NOT_ARRIVED_TEXT));
  // Their originals are in the history before the backups leave the view.
  if (auto kept = read_originals_in(root, *area, folder, journal, keep); !kept) {
    return util::fail(std::string(failure) + kept.error());
  }
  // The program that began the accept waits for every backup before it
  // keeps its earlier texts; this note tells it that the missing ones will
  // not come, so it keeps those it has.
  if (!missing.empty()) {
    const std::string note = id + std::string(ANYWAY_INFIX) + journal.nonce;
    if (auto written = area->write(note, json::to_pretty(missing)); !written) {
      return util::fail(std::string(failure) + written.error());
    }
  }
  // The folder goes first: should the journal's rename fail, the proposal
  // is still held back, and the next try finds the journal alone.
  if (auto moved = set_aside_accept(root, *area, id, std::nullopt,
                                    "an accept that another computer or user began, set aside by the user",
                                    state::detail::CorruptOriginal::Move);
      !moved) {
    return util::fail(std::string(failure) + moved.error());
  }
  return missing;
}

std::vector<SetAsideOwn> set_aside_own(const fs::path& root) {
  std::vector<SetAsideOwn> found;
  auto registered = accept_registry::registrations_of(root);
  if (registered.empty()) return found;
  auto project = project::DataFolder::project_root(root);
  if (!project) return found;
  auto area = project->folder(STAGING_DIR_NAME, project::Create::no);
  if (!area || !area->present()) return found;
  auto entries = area->list();
  if (!entries) return found;
  for (const auto& registration : registered) {
    const std::string& id = registration.proposal_id;
    if (!is_plain_name(id) || journal_carries(*area, id, registration.nonce)) continue;
    if (auto own = find_set_aside(*area, *entries, id, registration.nonce)) {
      own->missing = missing_originals(*area, own->folder, own->journal);
      found.push_back(std::move(*own));
    }
  }
  return found;
}

void forget_lost_registrations(const fs::path& root) {
  auto registered = accept_registry::registrations_of(root);
  if (registered.empty()) return;
  auto project = project::DataFolder::project_root(root);
  if (!project) return;
  auto area = project->folder(STAGING_DIR_NAME, project::Create::no);
  if (!area) return;  // the staging area cannot be looked at: nothing is known
  std::optional<std::vector<project::DataEntry>> entries;
  for (const auto& registration : registered) {
    const std::string& id = registration.proposal_id;
    // Held while the journal is read and the registration goes, so that no
    // accept of the id registers and writes its journal meanwhile.
    std::optional<Owner> owner;
    if (area->present() && is_plain_name(id)) {
      auto taken = Owner::take(*area, id);
      if (!taken || !*taken) continue;  // a live accept, or nothing known
      owner = std::move(*taken);
      if (journal_carries(*area, id, registration.nonce)) continue;
      if (!entries) {
        auto listed = area->list();
        if (!listed) continue;
        entries = std::move(*listed);
      }
      if (find_set_aside(*area, *entries, id, registration.nonce)) continue;
    }
    accept_registry::unregister_accept(registration.nonce);
  }
}

// ---- the staging folder and its journal ----

util::Result<Staging> Staging::create(const fs::path& root, const Claim& claim, const std::string& id) {
  constexpr std::string_view failure = "Failed to create staging directory: ";
  const project::DataFolder& area = claim.area;
  // A journal still here (one that could not be removed or set aside) keeps
  // the backups of an accept that may not be finished: nothing goes over it.
  if (area.stat(journal_name(id))) return util::fail(std::string(KEPT_TEXT));
  // A folder that no journal of this program's stands for is never a live
  // accept of it (that would hold the owner): one left by an earlier build
  // or by the other program. It is kept aside, not used and not removed.
  if (area.stat(id)) {
    if (auto kept = set_aside(area, id, "accept staging folder", "no accept journal stands for it"); !kept) {
      return util::fail(std::string(failure) + kept.error());
    }
  }
  Staging staging;
  staging.m_parent = &area;
  staging.m_id = id;
  auto nonce = accept_registry::register_accept(root, id);
  if (!nonce) return util::fail(std::string(failure) + nonce.error());
  staging.m_nonce = std::move(*nonce);
  // The journal comes first: a folder is never left behind without one.
  if (auto written = staging.write_journal(PHASE_STAGING, {}); !written) {
    staging.remove();
    return util::fail(std::string(failure) + written.error());
  }
  if (::mkdirat(area.fd(), id.c_str(), 0777) != 0) {
    int error = errno;
    staging.remove();
    return util::fail(std::string(failure) + util::os_error_text(error));
  }
  staging.m_fd.reset(::openat(area.fd(), id.c_str(), k_folder | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.m_fd) {
    int error = errno;
    staging.remove();
    return util::fail(std::string(failure) + util::os_error_text(error));
  }
  // Forced to disk with the staged texts, by Staging::sync.
  util::UniqueFd marker(::openat(staging.m_fd.get(), std::string(NONCE_FILE_NAME).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  auto marked = marker ? write_all(marker.get(), staging.m_nonce) : util::fail(util::os_error_text(errno));
  if (!marked) {
    staging.remove();
    return util::fail(std::string(failure) + marked.error());
  }
  return staging;
}

Staging Staging::open(const Claim& claim, const Journal& journal) {
  Staging staging;
  staging.m_parent = &claim.area;
  staging.m_id = journal.proposal_id;
  staging.m_nonce = journal.nonce;
  staging.m_fd.reset(::openat(claim.area.fd(), journal.proposal_id.c_str(), k_folder | O_NOFOLLOW | O_CLOEXEC));
  return staging;
}

util::Result<int> Staging::backups_fd() {
  if (!m_fd) return util::fail(util::os_error_text(ENOENT));
  if (!m_backups) m_backups = TRY(open_folder_in(m_fd.get(), std::string(BACKUP_DIR_NAME)));
  return m_backups.get();
}

Staging Staging::reading(const project::DataFolder& area, const std::string& folder) {
  Staging staging;
  if (is_plain_name(folder)) staging.m_fd.reset(::openat(area.fd(), folder.c_str(), k_folder | O_NOFOLLOW | O_CLOEXEC));
  return staging;
}

int Staging::open_backups_for_reading() {
  if (m_backups) return 0;
  if (!m_fd) return ENOENT;
  m_backups.reset(::openat(m_fd.get(), std::string(BACKUP_DIR_NAME).c_str(), k_folder | O_NOFOLLOW | O_CLOEXEC));
  return m_backups ? 0 : errno;
}

bool Staging::lacks_kept(const std::string& kept) {
  if (!is_kept_name(kept)) return false;
  if (int error = open_backups_for_reading(); error != 0) return error == ENOENT;
  struct stat info{};
  return ::fstatat(m_backups.get(), kept.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

util::Result<util::UniqueFd> Staging::open_kept(const std::string& kept) {
  if (!is_kept_name(kept)) return util::fail(util::os_error_text(EINVAL));
  if (int error = open_backups_for_reading(); error != 0) return util::fail(util::os_error_text(error));
  util::UniqueFd fd(::openat(m_backups.get(), kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return util::fail(util::os_error_text(errno));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return util::fail(util::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return util::fail("Not a regular file");
  return fd;
}

util::Result<std::string> Staging::keep_text(std::string_view text) {
  int folder = TRY(backups_fd());
  for (;; ++m_next_kept) {
    const std::string name = std::to_string(m_next_kept);
    util::UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno == EEXIST) continue;
    if (!fd) return util::fail(util::os_error_text(errno));
    TRY_STATUS(write_all(fd.get(), text));
    if (::fsync(fd.get()) != 0) return util::fail(util::os_error_text(errno));
    ++m_next_kept;
    return name;
  }
}

util::Status Staging::write_journal(std::string_view phase, const std::vector<Backup>& backups,
                                    const std::vector<PendingVersion>& versions, const Plan* plan) {
  Journal journal{m_id, m_nonce, std::string(phase), backups, versions, true};
  if (plan) {
    journal.befores = plan->befores;
    journal.moves_not_made = plan->moves_not_made;
  }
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
  accept_registry::unregister_accept(m_nonce);
}

// ---- planning ----

namespace {

// Writes a change's new text into the staging folder under `name`, the
// change's own (two changes of one path never share a staged file), with
// the mode of the file it replaces: the identity of the staged file, which
// the application moves into place.
util::Result<FileIdentity> stage_text(Staging& staging, const std::string& name, const std::string& path,
                                      const std::string& text, std::optional<mode_t> mode) {
  auto write_failed = [&](const std::string& error) {
    return util::fail("Staging write failed for " + path + ": " + error);
  };
  util::UniqueFd file(
      ::openat(staging.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return write_failed(util::os_error_text(errno));
  if (mode) ::fchmod(file.get(), *mode);
  if (auto written = write_all(file.get(), text); !written) return write_failed(written.error());
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return write_failed(util::os_error_text(errno));
  // Forced to disk with everything else staged, by Staging::sync.
  if (::close(file.release()) != 0) return write_failed(util::os_error_text(errno));
  test_pause();
  return identity_of(info);
}

// Keeps what stands at the path as the next backup: a hard link to it (a
// link is kept as itself), or a copy made piece by piece where the file
// system has no hard links. Returns the backup's index.
util::Result<std::size_t> back_up(const fs::path& root, Staging& staging, Plan& plan, const std::string& relative,
                                  std::optional<std::string> change) {
  Backup backup{relative, std::nullopt, std::move(change), std::nullopt};
  const std::string path = absolute(root, relative).string();
  auto failed = [&](const std::string& error) { return util::fail("Failed to back up " + path + ": " + error); };
  auto standing = TRY(look(root, relative));
  if (standing) {
    const std::string name = std::to_string(plan.backups.size());
    int backups = TRY(staging.backups_fd());
    const Entry& entry = standing->entry;
    if (::linkat(entry.folder.get(), entry.name.c_str(), backups, name.c_str(), 0) != 0) {
      int error = errno;
      if (error != EPERM && error != EXDEV && error != EOPNOTSUPP && error != EMLINK) {
        return failed(util::os_error_text(error));
      }
      util::UniqueFd from(::openat(entry.folder.get(), entry.name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!from) return failed(util::os_error_text(errno));
      struct stat info{};
      if (::fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode)) return failed("Not a regular file");
      util::UniqueFd copy(::openat(backups, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!copy) return failed(util::os_error_text(errno));
      auto copied = util::read_fd_in_pieces(from.get(), [&](std::string_view piece) { return write_all(copy.get(), piece); });
      if (!copied) return failed(copied.error());
    }
    backup.kept = name;
  }
  plan.backups.push_back(std::move(backup));
  return plan.backups.size() - 1;
}

using proposal_order::Origin;

// What the plan knows of the files that stand at paths when each change
// comes: those that stood before the proposal, as backed up, and those the
// changes' staged texts put there.
class Standings {
 public:
  explicit Standings(const fs::path& root) : m_root(root) {}

  // Records a backup: a path's text before the proposal is the one it kept.
  void backed_up(const Backup& backup) {
    if (backup.kept) m_kept.emplace(backup.path, *backup.kept);
  }
  void staged(std::size_t change, FileIdentity identity, std::optional<mode_t> mode) {
    m_staged[change] = {identity, mode};
  }

  // Where the text that stands at a change's path lies.
  BeforeText before_text(const Origin& origin) const {
    switch (origin.kind) {
      case Origin::Kind::Original:
        if (auto kept = m_kept.find(origin.path); kept != m_kept.end()) return {kept->second, std::nullopt};
        return {};
      case Origin::Kind::Written: return {std::nullopt, origin.change};
      case Origin::Kind::Nothing: return {};
    }
    return {};
  }

  // The file that stands there, which a move takes along.
  util::Result<std::optional<FileIdentity>> identity(const Origin& origin) const {
    switch (origin.kind) {
      case Origin::Kind::Original: {
        auto standing = TRY(look(m_root, origin.path));
        if (!standing) return std::optional<FileIdentity>();
        return std::optional<FileIdentity>(identity_of(standing->info));
      }
      case Origin::Kind::Written: return std::optional<FileIdentity>(m_staged.at(origin.change).identity);
      case Origin::Kind::Nothing: return std::optional<FileIdentity>();
    }
    return std::optional<FileIdentity>();
  }

  // The mode of the regular file that stands there, for the text that
  // replaces it.
  std::optional<mode_t> mode(const Origin& origin) const {
    switch (origin.kind) {
      case Origin::Kind::Original: {
        auto standing = look(m_root, origin.path);
        if (!standing || !*standing || !S_ISREG((*standing)->info.st_mode)) return std::nullopt;
        return (*standing)->info.st_mode & 07777;
      }
      case Origin::Kind::Written: return m_staged.at(origin.change).mode;
      case Origin::Kind::Nothing: return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  struct Staged {
    FileIdentity identity;
    std::optional<mode_t> mode;
  };
  const fs::path& m_root;
  std::map<std::string, std::string> m_kept;
  std::map<std::size_t, Staged> m_staged;
};

}  // namespace

util::Result<std::vector<proposal_order::Step>> judge_changes(const fs::path& root,
                                                              const std::vector<state::FileChange>& changes) {
  // A change names a file: a folder at either of its paths is refused before
  // anything is written, since its content could be neither kept nor put
  // back.
  std::map<std::string, bool> existed;
  for (const auto& change : changes) {
    for (const std::string* path : {&change.file_path, change.new_path ? &*change.new_path : nullptr}) {
      if (!path) continue;
      std::string key = proposal_order::normalised(*path);
      if (existed.contains(key)) continue;
      auto found = TRY(look_through(root, key));
      if (found && S_ISDIR(found->st_mode)) return util::fail("Proposal changes must name files, not folders: " + *path);
      existed.emplace(std::move(key), found.has_value());
    }
  }
  auto root_fd = TRY(project::open_root(root));
  auto steps = proposal_order::walk(changes, proposal_order::reader_beneath(root_fd.get()), [&](const std::string& path) {
    auto found = existed.find(path);
    return found != existed.end() && found->second;
  });
  if (auto refused = proposal_order::refusal(changes, steps)) return util::fail(std::move(*refused));
  return steps;
}

util::Result<Plan> plan_changes(const fs::path& root, Staging& staging, const std::vector<state::FileChange>& changes,
                                const std::vector<proposal_order::Step>& steps) {
  Plan plan;
  plan.befores.resize(changes.size());
  Standings standings(root);
  auto keep = [&](const std::string& path, std::optional<std::string> change) -> util::Result<std::size_t> {
    std::size_t backup = TRY(back_up(root, staging, plan, path, std::move(change)));
    standings.backed_up(plan.backups[backup]);
    return backup;
  };
  for (std::size_t i = 0; i < changes.size() && i < steps.size(); ++i) {
    const state::FileChange& change = changes[i];
    const proposal_order::Step& step = steps[i];
    if (!step.made) {
      if (change.operation == state::FileOperation::Move) plan.moves_not_made.push_back(i);
      continue;
    }
    const std::string target = proposal_order::normalised(change.file_path);
    switch (change.operation) {
      case state::FileOperation::Create:
      case state::FileOperation::Edit: {
        std::size_t backup = TRY(keep(target, change.file_path));
        const auto mode = standings.mode(step.before);
        const std::string name = std::to_string(i);
        FileIdentity staged = TRY(stage_text(staging, name, change.file_path, *change.new_content, mode));
        standings.staged(i, staged, mode);
        if (!plan.backups[backup].kept) plan.backups[backup].placed = staged;
        plan.operations.push_back({Operation::Kind::Write, name, target});
        break;
      }
      case state::FileOperation::Delete:
        TRY(keep(target, change.file_path));
        plan.operations.push_back({Operation::Kind::Delete, "", target});
        break;
      case state::FileOperation::Move: {
        const std::string destination = proposal_order::normalised(*change.new_path);
        TRY(keep(target, change.file_path));
        std::size_t backup = TRY(keep(destination, std::nullopt));
        // What lands at the destination is what the earlier changes leave
        // at the source: a rollback removes only that.
        if (!plan.backups[backup].kept) plan.backups[backup].placed = TRY(standings.identity(step.before));
        plan.operations.push_back({Operation::Kind::Move, target, destination});
        break;
      }
    }
    plan.befores[i] = standings.before_text(step.before);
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

std::vector<Backup> rollback_from_backups(const fs::path& root, Staging& staging, const std::vector<Backup>& backups) {
  std::vector<Backup> left;
  for (const auto& backup : backups) {
    const std::string path = absolute(root, backup.path).string();
    auto entry = entry_at(root, backup.path, backup.kept ? Make::yes : Make::no);
    if (!entry) {
      // Where nothing stood and no folder leads there now, nothing is there.
      if (!backup.kept && is_missing(entry.error())) continue;
      if (is_link_error(entry.error())) util::print_diagnostic("Rollback: skipping " + path + " - parent is a symlink");
      left.push_back(backup);
      continue;
    }
    struct stat now{};
    bool there = ::fstatat(entry->folder.get(), entry->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && !is_missing(errno)) {
      left.push_back(backup);
      continue;
    }
    if (!backup.kept) {
      // Nothing stood here before the proposal: only the file the accept
      // put here goes, never one that someone else made since.
      if (!there) continue;
      if (S_ISLNK(now.st_mode)) {
        util::print_diagnostic("Rollback: skipping " + path + " - path is a symlink");
        continue;
      }
      if (backup.placed && identity_of(now) == *backup.placed &&
          ::unlinkat(entry->folder.get(), entry->name.c_str(), 0) != 0 && errno != ENOENT) {
        left.push_back(backup);
      }
      continue;
    }
    // The kept entry as it is (a link kept as itself), to tell a path the
    // application never touched.
    auto kept_folder = staging.backups_fd();
    struct stat kept_info{};
    bool kept_there = kept_folder && is_kept_name(*backup.kept) &&
                      ::fstatat(*kept_folder, backup.kept->c_str(), &kept_info, AT_SYMLINK_NOFOLLOW) == 0;
    if (kept_there && there && identity_of(now) == identity_of(kept_info)) continue;
    if (there && S_ISLNK(now.st_mode)) {
      util::print_diagnostic("Rollback: skipping " + path + " - path is a symlink");
      left.push_back(backup);
      continue;
    }
    // The kept bytes go back as a new file, piece by piece, so that nothing
    // shares its content with the copy a delete left in the Trash.
    auto kept = staging.open_kept(*backup.kept);
    bool restored = kept && file_locking::atomic_write_streamed(
                                entry->folder.get(), entry->name, [&](file_locking::StreamSink& sink) {
                                  return util::read_fd_in_pieces(kept->get(),
                                                                 [&](std::string_view piece) { return sink.write(piece); });
                                });
    if (!restored) {
      left.push_back(backup);
      continue;
    }
    util::UniqueFd written(::openat(entry->folder.get(), entry->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (written) ::fchmod(written.get(), kept_info.st_mode & 07777);
  }
  return left;
}

}  // namespace commands::accept
