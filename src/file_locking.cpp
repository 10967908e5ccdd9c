#include "file_locking.h"

#include "util/clock.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <set>

namespace file_locking {

std::atomic<std::uint64_t> WRITE_COUNTER{0};

namespace {

namespace fs = std::filesystem;
using SystemTime = std::chrono::system_clock::time_point;

// Metadata with links followed, as the lock checks and the folder checks need.
std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool path_exists(const fs::path& path) { return stat_of(path).has_value(); }

// Metadata of the entry itself: a link is looked at, never followed.
std::optional<struct stat> entry_stat(const FileAt& file) {
  struct stat info{};
  if (::fstatat(file.folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

SystemTime modification_time(const struct stat& info) {
  auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(since_epoch));
}

// Strictly older than `max_age`; a time in the future is never old, so a
// temporary file a live write dated ahead is never swept.
bool older_than(const struct stat& info, std::chrono::nanoseconds max_age) {
  auto modified = modification_time(info);
  auto now = util::clock().wall_now();
  return modified <= now && now - modified > max_age;
}

// Dated strictly more than `max_age` before now, or after it: a lock dated
// ahead (shipped in a cloned project, left before the clock was set back)
// would otherwise never age and block every writer for good. A live holder
// judged so loses nothing: it checks its lock before it writes.
bool lock_is_stale(const struct stat& info, std::chrono::nanoseconds max_age) {
  auto modified = modification_time(info);
  auto now = util::clock().wall_now();
  return modified <= now ? now - modified > max_age : modified - now > max_age;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<name>.tmp.<pid>.<counter>", the names atomic_write gives its temporary files.
bool is_temp_file_name(std::string_view name) {
  auto marker = name.rfind(".tmp.");
  if (marker == std::string_view::npos) return false;
  auto tail = name.substr(marker + 5);
  auto dot = tail.find('.');
  return dot != std::string_view::npos && all_digits(tail.substr(0, dot)) && all_digits(tail.substr(dot + 1));
}

// Removes the temporary file of a write that did not reach its rename, so a
// failed write leaves nothing behind.
class TempFileGuard {
 public:
  TempFileGuard(int dir_fd, const std::string& name) : m_dir_fd(dir_fd), m_name(name) {}
  ~TempFileGuard() {
    if (m_armed) ::unlinkat(m_dir_fd, m_name.c_str(), 0);
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void disarm() { m_armed = false; }

 private:
  int m_dir_fd;
  const std::string& m_name;
  bool m_armed = true;
};

// The longest name a folder entry may have on the file systems we meet.
constexpr std::size_t k_name_max = NAME_MAX;

// "<name>.tmp.<pid>.<counter>". A name near the length limit leaves no room
// for the ending, so the name is cut (never inside a UTF-8 sequence) and the
// ending kept whole: the orphan sweep and the MCP server program recognise
// temporary files by it.
std::string temp_name_for(std::string_view name, std::uint64_t counter) {
  std::string ending = ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter);
  std::size_t room = k_name_max - ending.size();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return std::string(name) + ending;
}

// Writes all of `bytes` to a new file `name` in the folder and forces it to
// disk; the rename that follows must never publish a file whose data is
// still only in the page cache, or a power cut leaves an empty target.
//
// Temporary names are predictable (pid and a counter from 0), so something
// may already sit there: a leftover of a crashed process that had the same
// id, or a link planted in a project folder. The file is created
// exclusively, which never follows a link; what stands in the way is
// removed and the creation tried once more. The bytes land beside the
// target and nowhere else.
//
// A write of a batch (`to_disk` false) leaves the forcing to the batch's
// sync, which does it for all its files at once.
util::Status write_durably(int dir_fd, const std::string& name, std::optional<mode_t> mode,
                           const std::function<util::Status(StreamSink&)>& produce, bool to_disk = true) {
  constexpr int k_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  util::UniqueFd fd(::openat(dir_fd, name.c_str(), k_flags, 0666));
  if (!fd && errno == EEXIST) {
    ::unlinkat(dir_fd, name.c_str(), 0);
    fd.reset(::openat(dir_fd, name.c_str(), k_flags, 0666));
  }
  if (!fd) return util::fail(util::os_error_text(errno));
  if (mode) ::fchmod(fd.get(), *mode);  // best effort: the write matters more than the mode
  StreamSink sink(fd.get());
  util::Status produced = produce(sink);
  if (produced) produced = sink.flush();
  int error = 0;
  if (produced && to_disk && ::fsync(fd.get()) != 0) error = errno;
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (!produced) return produced;
  if (error != 0) return util::fail(util::os_error_text(error));
  return {};
}

}  // namespace

FileAt FileAt::by_path(const fs::path& path) { return FileAt{AT_FDCWD, path.native(), path}; }

FileAt FileAt::in(int folder, std::string name, fs::path path) {
  return FileAt{folder, std::move(name), std::move(path)};
}

FileAt FileAt::lock() const { return FileAt{folder, name + ".lock", lock_path_for(path)}; }

FileLockGuard::FileLockGuard(const FileAt& lock) : m_name(lock.name), m_lock_path(lock.path) {
  // The folder stays open with the guard, so the checks and the release
  // look at the lock's own folder, whatever happens to the path meanwhile.
  if (lock.folder != AT_FDCWD) m_folder.reset(::fcntl(lock.folder, F_DUPFD_CLOEXEC, 0));
  // Opened right after it was made, before any writer could judge it
  // stale. Without it the lock counts as lost at the first check.
  m_directory.reset(::openat(lock.folder, lock.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

FileLockGuard::FileLockGuard(FileLockGuard&& other) noexcept
    : m_folder(std::move(other.m_folder)),
      m_directory(std::move(other.m_directory)),
      m_name(std::move(other.m_name)),
      m_lock_path(std::move(other.m_lock_path)) {
  other.m_name.clear();
}

FileLockGuard& FileLockGuard::operator=(FileLockGuard&& other) noexcept {
  if (this != &other) {
    release();
    m_folder = std::move(other.m_folder);
    m_directory = std::move(other.m_directory);
    m_name = std::move(other.m_name);
    m_lock_path = std::move(other.m_lock_path);
    other.m_name.clear();
  }
  return *this;
}

FileLockGuard::~FileLockGuard() { release(); }

int FileLockGuard::folder() const { return m_folder ? m_folder.get() : AT_FDCWD; }

bool FileLockGuard::still_held() const {
  if (m_name.empty() || !m_directory) return false;
  struct stat mine{};
  struct stat there{};
  if (::fstat(m_directory.get(), &mine) != 0) return false;
  if (::fstatat(folder(), m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(there.st_mode) && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
}

util::Status FileLockGuard::check() const {
  if (still_held()) return {};
  std::string file = m_lock_path.native();
  if (file.ends_with(".lock")) file.resize(file.size() - std::string_view(".lock").size());
  return util::fail("Lock on " + file + " was taken by another writer");
}

util::Status FileLockGuard::refresh() const {
  TRY_STATUS(check());
  auto since_epoch = util::clock().wall_now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const struct timespec now{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
  const struct timespec times[2] = {now, now};
  if (::utimensat(folder(), m_name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return util::fail("Failed to refresh lock " + m_lock_path.string() + ": " + util::os_error_text(errno));
  }
  return {};
}

void FileLockGuard::release() {
  if (m_name.empty()) return;
  // Another writer's lock at the name is its own to remove.
  if (!still_held()) {
    util::print_diagnostic("Warning: lock " + m_lock_path.string() + " is no longer this writer's; left alone");
  } else if (auto removed = remove_lock(FileAt{folder(), m_name, m_lock_path}); !removed) {
    util::print_diagnostic("Warning: failed to release lock " + m_lock_path.string() + ": " + removed.error());
  }
  m_name.clear();
  m_directory.reset();
  m_folder.reset();
}

fs::path lock_path_for(const fs::path& path) {
  fs::path lock = path;
  lock += ".lock";
  return lock;
}

namespace {

// One attempt at the lock, a stale one removed first: the guard, or nothing
// while another writer holds it.
util::Result<std::optional<FileLockGuard>> try_lock_once(const FileAt& file) {
  FileAt lock = file.lock();
  if (entry_stat(lock)) clean_stale_lock(file, STALE_LOCK_AGE);
  if (::mkdirat(lock.folder, lock.name.c_str(), 0777) == 0) return std::optional<FileLockGuard>(FileLockGuard(lock));
  int error = errno;
  if (error == EEXIST) return std::optional<FileLockGuard>();
  return util::fail("Failed to acquire lock on " + file.path.string() + ": " + util::os_error_text(error));
}

}  // namespace

util::Result<FileLockGuard> acquire_file_lock(const FileAt& file) {
  auto& clock = util::clock();
  auto start = clock.monotonic_now();
  for (;;) {
    auto taken = TRY(try_lock_once(file));
    if (taken) return std::move(*taken);
    if (clock.monotonic_now() - start > LOCK_TIMEOUT) {
      return util::fail("Timed out waiting for lock on " + file.path.string() + " (waited " +
                        std::to_string(LOCK_TIMEOUT.count()) + "s)");
    }
    clock.sleep_for(LOCK_POLL_INTERVAL);
  }
}

util::Result<FileLockGuard> acquire_file_lock(const fs::path& path) { return acquire_file_lock(FileAt::by_path(path)); }

util::Status remove_lock(const FileAt& lock) {
  // A link in the lock's place is removed as the entry it is; what it leads
  // to is never touched.
  auto info = entry_stat(lock);
  bool is_folder = info && S_ISDIR(info->st_mode);
  int result = ::unlinkat(lock.folder, lock.name.c_str(), is_folder ? AT_REMOVEDIR : 0);
  int error = errno;
  if (result == 0 || error == ENOENT) return {};
  return util::fail("Failed to remove stale lock " + lock.path.string() + ": " + util::os_error_text(error));
}

util::Status remove_lock(const fs::path& lock_path) { return remove_lock(FileAt::by_path(lock_path)); }

bool is_file_locked(const FileAt& file) { return entry_stat(file.lock()).has_value(); }

bool is_file_locked(const fs::path& path) { return is_file_locked(FileAt::by_path(path)); }

bool clean_stale_lock(const FileAt& file, std::chrono::nanoseconds max_age) {
  FileAt lock = file.lock();
  auto info = entry_stat(lock);
  if (!info || !lock_is_stale(*info, max_age)) return false;
  util::print_diagnostic("Detected stale lock on " + lock.path.string() + ", removing");
  if (auto removed = remove_lock(lock); !removed) {
    util::print_diagnostic("Warning: " + removed.error());
    return false;
  }
  return true;
}

bool clean_stale_lock(const fs::path& path, std::chrono::nanoseconds max_age) {
  return clean_stale_lock(FileAt::by_path(path), max_age);
}

std::vector<std::string> clean_stale_locks_for_files(const std::vector<FileAt>& files, std::chrono::nanoseconds max_age) {
  std::vector<std::string> cleaned;
  for (const auto& file : files) {
    if (clean_stale_lock(file, max_age)) cleaned.push_back(util::decode_utf8_lossy(file.path.filename().native()));
  }
  return cleaned;
}

std::vector<std::string> clean_stale_locks_for_files(const std::vector<fs::path>& paths,
                                                     std::chrono::nanoseconds max_age) {
  std::vector<FileAt> files;
  files.reserve(paths.size());
  for (const auto& path : paths) files.push_back(FileAt::by_path(path));
  return clean_stale_locks_for_files(files, max_age);
}

StreamSink::StreamSink(int fd) : m_fd(fd) {}

util::Status StreamSink::write(std::string_view bytes) {
  if (m_buffer.size() + bytes.size() > k_capacity) TRY_STATUS(flush());
  if (bytes.size() >= k_capacity) return write_through(bytes);
  m_buffer += bytes;
  return {};
}

util::Status StreamSink::flush() {
  auto status = write_through(m_buffer);
  m_buffer.clear();
  return status;
}

util::Status StreamSink::write_through(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(m_fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return util::fail(util::os_error_text(n == 0 ? EIO : errno));
    }
  }
  return {};
}

namespace {

using Produce = std::function<util::Status(StreamSink&)>;

Produce bytes_of(std::string_view bytes) {
  return [bytes](StreamSink& sink) { return sink.write(bytes); };
}

// atomic_write_streamed, and for the holder of `held` (when given) only
// while that lock is still its own, checked right before the rename.
// One entry of the folder: a zero byte would cut the name short (and the
// temporary name with it, onto another file), a '/' would reach elsewhere.
util::Status require_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return util::fail("Failed to write temp file: " + util::os_error_text(EINVAL));
  }
  return {};
}

// The permissions a replacement of `target` keeps, so a file the user made
// private stays private; none for a link in its place, which is replaced,
// not followed.
std::optional<mode_t> kept_mode(int dir_fd, const std::string& target) {
  struct stat info{};
  if (::fstatat(dir_fd, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
    return info.st_mode & 07777;
  }
  return std::nullopt;
}

util::Status replace_file(int dir_fd, std::string_view name, const Produce& produce, const FileLockGuard* held) {
  TRY_STATUS(require_entry_name(name));
  const std::string target(name);
  const std::string temp = temp_name_for(name, WRITE_COUNTER.fetch_add(1));
  TempFileGuard guard(dir_fd, temp);
  if (auto written = write_durably(dir_fd, temp, kept_mode(dir_fd, target), produce); !written) {
    return util::fail("Failed to write temp file: " + written.error());
  }
  if (held) TRY_STATUS(held->check());
  if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) {
    return util::fail("Failed to rename temp file: " + util::os_error_text(errno));
  }
  guard.disarm();
  return {};
}

// replace_file of a file named by path: its folder is opened as named,
// links followed, as callers of this form write files of their own (the
// home data folder), chosen by path.
util::Status replace_file(const fs::path& path, const Produce& produce, const FileLockGuard* held) {
  if (!util::passable(path)) return util::fail("Failed to write temp file: " + util::os_error_text(EINVAL));
  util::UniqueFd folder;
  if (path.has_parent_path()) {
    folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return util::fail("Failed to write temp file: " + util::os_error_text(errno));
  }
  return replace_file(folder ? folder.get() : AT_FDCWD, path.filename().native(), produce, held);
}

// replace_file of a FileAt: through its folder, or by path.
util::Status replace_file(const FileAt& file, const Produce& produce, const FileLockGuard* held) {
  if (file.folder == AT_FDCWD) return replace_file(fs::path(file.name), produce, held);
  return replace_file(file.folder, file.name, produce, held);
}

}  // namespace

util::Status atomic_write(int dir_fd, std::string_view name, std::string_view bytes) {
  return replace_file(dir_fd, name, bytes_of(bytes), nullptr);
}

util::Status atomic_write_streamed(int dir_fd, std::string_view name, const Produce& produce) {
  return replace_file(dir_fd, name, produce, nullptr);
}

StagedWrites::~StagedWrites() {
  for (auto& entry : m_entries) {
    if (!entry.published) ::unlinkat(entry.folder.get(), entry.temp.c_str(), 0);
  }
}

bool is_staged_name(std::string_view name, std::string_view token) {
  if (!name.starts_with(STAGED_NAME_PREFIX)) return false;
  name.remove_prefix(STAGED_NAME_PREFIX.size());
  if (token.empty() || !name.starts_with(token) || name.substr(token.size(), 1) != ".") return false;
  return all_digits(name.substr(token.size() + 1));
}

util::Result<std::size_t> StagedWrites::stage(util::UniqueFd folder, std::string_view name, std::string_view bytes) {
  TRY_STATUS(require_entry_name(name));
  // The process-wide counter: batches of one token never meet on a name.
  std::string staged = std::string(STAGED_NAME_PREFIX) + m_token + "." + std::to_string(WRITE_COUNTER.fetch_add(1));
  Entry entry{std::move(folder), std::string(name), std::move(staged)};
  TempFileGuard guard(entry.folder.get(), entry.temp);
  if (auto written = write_durably(entry.folder.get(), entry.temp, kept_mode(entry.folder.get(), entry.name),
                                   bytes_of(bytes), false);
      !written) {
    return util::fail("Failed to write temp file: " + written.error());
  }
  guard.disarm();
  std::lock_guard lock(m_mutex);
  m_entries.push_back(std::move(entry));
  return m_entries.size() - 1;
}

util::Status StagedWrites::sync() {
  std::lock_guard lock(m_mutex);
  auto failed = [](int error) { return util::fail("Failed to write temp file: " + util::os_error_text(error)); };
  // The staged file itself, opened again: the folders are open with
  // O_PATH, which neither fsync nor syncfs accepts.
  auto open_temp = [](const Entry& entry) {
    return util::UniqueFd(::openat(entry.folder.get(), entry.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  };
  if (m_entries.size() == 1) {
    util::UniqueFd fd = open_temp(m_entries.front());
    if (!fd || ::fsync(fd.get()) != 0) return failed(errno);
  } else {
    // One flush for each file system the files lie on: a folder of the
    // project may be another disk's mount point.
    std::set<dev_t> synced;
    for (const auto& entry : m_entries) {
      struct stat info{};
      if (::fstat(entry.folder.get(), &info) != 0) return failed(errno);
      if (synced.contains(info.st_dev)) continue;
      util::UniqueFd fd = open_temp(entry);
      if (!fd || ::syncfs(fd.get()) != 0) return failed(errno);
      synced.insert(info.st_dev);
    }
  }
  for (auto& entry : m_entries) entry.synced = true;
  return {};
}

util::Status StagedWrites::publish(std::size_t index) {
  Entry* entry = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // A file that was not forced to disk must never take its name's place.
    if (index >= m_entries.size() || !m_entries[index].synced) return util::fail("Failed to rename temp file: " + util::os_error_text(EINVAL));
    entry = &m_entries[index];
  }
  if (::renameat(entry->folder.get(), entry->temp.c_str(), entry->folder.get(), entry->name.c_str()) != 0) {
    return util::fail("Failed to rename temp file: " + util::os_error_text(errno));
  }
  entry->published = true;
  return {};
}

std::string_view failure_reason(std::string_view error) {
  for (std::string_view step : {"Failed to write temp file: ", "Failed to rename temp file: "}) {
    if (error.starts_with(step)) return error.substr(step.size());
  }
  return error;
}

util::Status atomic_write(const fs::path& path, std::string_view bytes) {
  return replace_file(path, bytes_of(bytes), nullptr);
}

util::Status atomic_write_streamed(const fs::path& path, const Produce& produce) {
  return replace_file(path, produce, nullptr);
}

util::Status atomic_write(const FileAt& file, std::string_view bytes) {
  return replace_file(file, bytes_of(bytes), nullptr);
}

util::Status atomic_write(const FileLockGuard& lock, const FileAt& file, std::string_view bytes) {
  return replace_file(file, bytes_of(bytes), &lock);
}

namespace {

bool all_held(const std::vector<FileLockGuard>& locks) {
  return std::ranges::all_of(locks, [](const FileLockGuard& lock) { return lock.still_held(); });
}

util::Result<std::vector<FileLockGuard>> acquire_file_locks(const std::vector<FileAt>& files) {
  std::vector<FileLockGuard> locks;
  locks.reserve(files.size());
  for (const auto& file : files) locks.push_back(TRY(acquire_file_lock(file)));
  return locks;
}

// Runs `turn` under `locks`, and again under the locks of `files` taken
// afresh while it fails having lost one of them.
util::Status restart_while_lost(std::vector<FileLockGuard>& locks, const std::vector<FileAt>& files,
                                const LockedTurn& turn) {
  for (int restart = 0;; ++restart) {
    auto done = turn(locks);
    if (done || restart == LOCK_LOST_RESTARTS || all_held(locks)) return done;
    util::print_diagnostic("Warning: " + done.error() + "; starting again");
    locks.clear();
    locks = TRY(acquire_file_locks(files));
  }
}

}  // namespace

util::Status run_under_locks(const std::vector<FileAt>& files, const LockedTurn& turn) {
  auto locks = TRY(acquire_file_locks(files));
  return restart_while_lost(locks, files, turn);
}

namespace {

// How one try of a retried write ended.
struct Attempt {
  enum class Outcome {
    Done,
    //! Another writer holds the lock: wait for the next try.
    Locked,
    //! The write failed; the next try may fare better.
    Failed,
    //! A decision that no later try changes.
    Stopped,
  };
  Outcome outcome;
  std::string error;
};

// Up to 20 tries 500 ms apart when `critical`, else 3 tries 100 ms apart; the
// last try's outcome decides the result and the texts. A lenient write that
// fails counts as success unless `failure_stands`: then a try that failed
// stays the result when the later tries only found the file locked, as
// nothing of its bytes reached the disk.
util::Status retry_while_locked(const fs::path& path, bool critical, const std::function<Attempt()>& attempt_once,
                                bool failure_stands = false) {
  const int attempts = critical ? 20 : 3;
  const std::chrono::milliseconds pause = critical ? std::chrono::milliseconds(500) : std::chrono::milliseconds(100);
  std::optional<std::string> failure;
  auto lenient_failure = [&](std::string error) -> util::Status {
    util::print_diagnostic("Warning: Could not write " + path.string() + " after " + std::to_string(attempts) +
                           " attempts: " + error);
    if (failure_stands) return util::fail(std::move(error));
    return {};
  };
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    Attempt result = attempt_once();
    switch (result.outcome) {
      case Attempt::Outcome::Done: return {};
      case Attempt::Outcome::Stopped: return util::fail(std::move(result.error));
      case Attempt::Outcome::Failed:
        if (attempt < attempts) {
          failure = std::move(result.error);
          break;
        }
        if (critical) return util::fail(std::move(result.error));
        return lenient_failure(std::move(result.error));
      case Attempt::Outcome::Locked: break;
    }
    if (attempt < attempts) util::clock().sleep_for(pause);
  }
  if (critical) return util::fail(std::string(BUSY_MESSAGE));
  if (failure_stands && failure) return lenient_failure(std::move(*failure));
  util::print_diagnostic("Warning: Could not write " + path.string() + " (locked), will retry later");
  return {};
}

}  // namespace

util::Status write_with_recovery(const FileAt& file, std::string_view bytes, bool critical) {
  return write_with_recovery(file, [bytes](StreamSink& sink) { return sink.write(bytes); }, critical);
}

namespace {

util::Status write_giving_way(const FileAt& file, const std::function<util::Status(StreamSink&)>& produce,
                              bool critical, bool failure_stands) {
  return retry_while_locked(
      file.path, critical,
      [&] {
        if (is_file_locked(file)) clean_stale_lock(file, STALE_LOCK_AGE);
        if (is_file_locked(file)) return Attempt{Attempt::Outcome::Locked, {}};
        auto written = replace_file(file, produce, nullptr);
        if (!written) return Attempt{Attempt::Outcome::Failed, std::move(written).error()};
        return Attempt{Attempt::Outcome::Done, {}};
      },
      failure_stands);
}

}  // namespace

util::Status write_with_recovery(const FileAt& file, const std::function<util::Status(StreamSink&)>& produce,
                                 bool critical) {
  return write_giving_way(file, produce, critical, false);
}

util::Status write_with_recovery_or_fail(const FileAt& file, std::string_view bytes) {
  return write_giving_way(file, [bytes](StreamSink& sink) { return sink.write(bytes); }, false, true);
}

util::Status write_with_recovery(const fs::path& path, std::string_view bytes, bool critical) {
  return write_with_recovery(FileAt::by_path(path), bytes, critical);
}

namespace {

// One read-modify-write of the file under its lock.
util::Status modify_turn(const FileLockGuard& lock, const FileAt& file, const Modify& modify) {
  Modification change = TRY(modify());
  switch (change.kind) {
    case Modification::Kind::Write: return atomic_write(lock, file, change.text);
    case Modification::Kind::Unchanged: return {};
    case Modification::Kind::Unreadable: return util::fail(std::move(change.text));
  }
  return {};
}

}  // namespace

util::Status modify_holding_lock(FileLockGuard& lock, const FileAt& file, const Modify& modify) {
  std::vector<FileLockGuard> locks;
  locks.push_back(std::move(lock));
  auto done = restart_while_lost(locks, {file}, [&](const std::vector<FileLockGuard>& held) {
    return modify_turn(held.front(), file, modify);
  });
  // The caller holds the lock taken last, or none when it could not be had.
  if (!locks.empty()) lock = std::move(locks.front());
  return done;
}

util::Status modify_holding_lock(FileLockGuard& lock, const fs::path& path, const Modify& modify) {
  return modify_holding_lock(lock, FileAt::by_path(path), modify);
}

util::Status modify_under_lock(const FileAt& file, const Modify& modify) {
  return run_under_locks({file}, [&](const std::vector<FileLockGuard>& held) {
    return modify_turn(held.front(), file, modify);
  });
}

util::Status modify_under_lock(const fs::path& path, const Modify& modify) {
  return modify_under_lock(FileAt::by_path(path), modify);
}

util::Status modify_with_recovery(const FileAt& file, const Modify& modify, bool critical) {
  int lost = 0;
  return retry_while_locked(file.path, critical, [&] {
    auto taken = try_lock_once(file);
    if (!taken) return Attempt{Attempt::Outcome::Failed, std::move(taken).error()};
    if (!*taken) return Attempt{Attempt::Outcome::Locked, {}};
    const FileLockGuard& lock = **taken;
    auto change = modify();
    if (!change) return Attempt{Attempt::Outcome::Stopped, std::move(change).error()};
    switch (change->kind) {
      case Modification::Kind::Unchanged: return Attempt{Attempt::Outcome::Done, {}};
      case Modification::Kind::Unreadable: return Attempt{Attempt::Outcome::Failed, std::move(change->text)};
      case Modification::Kind::Write: break;
    }
    auto written = atomic_write(lock, file, change->text);
    if (written) return Attempt{Attempt::Outcome::Done, {}};
    if (lock.still_held()) return Attempt{Attempt::Outcome::Failed, std::move(written).error()};
    // The writer that took the lock holds it now: the next try waits for it
    // and reads afresh.
    if (++lost > LOCK_LOST_RESTARTS) return Attempt{Attempt::Outcome::Stopped, std::move(written).error()};
    util::print_diagnostic("Warning: " + written.error() + "; starting again");
    return Attempt{Attempt::Outcome::Locked, {}};
  });
}

util::Status modify_with_recovery(const fs::path& path, const Modify& modify, bool critical) {
  return modify_with_recovery(FileAt::by_path(path), modify, critical);
}

void clean_orphaned_temp_files(int folder, const fs::path& path, std::string_view prefix) {
  // Listed through a descriptor of its own: the folder's O_PATH one cannot
  // be read, and closedir closes what it lists.
  DIR* listing = nullptr;
  if (int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    listing = ::fdopendir(fd);
    if (!listing) ::close(fd);
  }
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (!name.starts_with(prefix) || !is_temp_file_name(util::decode_utf8_lossy(name))) continue;
    struct stat info{};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode) ||
        !older_than(info, ORPHAN_TEMP_AGE)) {
      continue;
    }
    if (::unlinkat(folder, name.c_str(), 0) == 0) util::print_diagnostic("Cleaned orphaned temp file: " + (path / name).string());
  }
  ::closedir(listing);
}

}  // namespace file_locking
