#include "file_locking.h"

#include "util/clock.h"
#include "util/data_dir_name.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>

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

SystemTime modification_time(const struct stat& info) {
  auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(since_epoch));
}

// Strictly older than `max_age`; a time in the future is never old, so a
// clock step backwards cannot make a live lock look abandoned.
bool older_than(const struct stat& info, std::chrono::nanoseconds max_age) {
  auto modified = modification_time(info);
  auto now = util::clock().wall_now();
  return modified <= now && now - modified > max_age;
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
// id, or a link planted in a project folder. It is removed and the file is
// created exclusively, which never follows a link: the bytes land beside
// the target and nowhere else.
util::Status write_durably(int dir_fd, const std::string& name, std::optional<mode_t> mode,
                           const std::function<util::Status(StreamSink&)>& produce) {
  ::unlinkat(dir_fd, name.c_str(), 0);
  util::UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return util::fail(util::os_error_text(errno));
  if (mode) ::fchmod(fd.get(), *mode);  // best effort: the write matters more than the mode
  StreamSink sink(fd.get());
  util::Status produced = produce(sink);
  if (produced) produced = sink.flush();
  int error = 0;
  if (produced && ::fsync(fd.get()) != 0) error = errno;
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (!produced) return produced;
  if (error != 0) return util::fail(util::os_error_text(error));
  return {};
}

}  // namespace

FileLockGuard::FileLockGuard(fs::path lock_path) : m_lock_path(std::move(lock_path)) {}

FileLockGuard::FileLockGuard(FileLockGuard&& other) noexcept : m_lock_path(std::move(other.m_lock_path)) {
  other.m_lock_path.clear();
}

FileLockGuard& FileLockGuard::operator=(FileLockGuard&& other) noexcept {
  if (this != &other) {
    release();
    m_lock_path = std::move(other.m_lock_path);
    other.m_lock_path.clear();
  }
  return *this;
}

FileLockGuard::~FileLockGuard() { release(); }

void FileLockGuard::release() {
  if (m_lock_path.empty()) return;
  if (auto removed = remove_lock(m_lock_path); !removed) {
    util::print_diagnostic("Warning: failed to release lock " + m_lock_path.string() + ": " + removed.error());
  }
  m_lock_path.clear();
}

fs::path lock_path_for(const fs::path& path) {
  fs::path lock = path;
  lock += ".lock";
  return lock;
}

namespace {

// One attempt at the lock, a stale one removed first: the guard, or nothing
// while another writer holds it.
util::Result<std::optional<FileLockGuard>> try_lock_once(const fs::path& path) {
  auto lock = lock_path_for(path);
  if (path_exists(lock)) clean_stale_lock(path, STALE_LOCK_AGE);
  if (::mkdir(lock.c_str(), 0777) == 0) return std::optional<FileLockGuard>(FileLockGuard(lock));
  int error = errno;
  if (error == EEXIST) return std::optional<FileLockGuard>();
  return util::fail("Failed to acquire lock on " + path.string() + ": " + util::os_error_text(error));
}

}  // namespace

util::Result<FileLockGuard> acquire_file_lock(const fs::path& path) {
  auto& clock = util::clock();
  auto start = clock.monotonic_now();
  for (;;) {
    auto taken = TRY(try_lock_once(path));
    if (taken) return std::move(*taken);
    if (clock.monotonic_now() - start > LOCK_TIMEOUT) {
      return util::fail("Timed out waiting for lock on " + path.string() + " (waited " +
                        std::to_string(LOCK_TIMEOUT.count()) + "s)");
    }
    clock.sleep_for(LOCK_POLL_INTERVAL);
  }
}

util::Status remove_lock(const fs::path& lock_path) {
  auto info = stat_of(lock_path);
  bool is_folder = info && S_ISDIR(info->st_mode);
  int result = is_folder ? ::rmdir(lock_path.c_str()) : ::unlink(lock_path.c_str());
  int error = errno;
  if (result == 0 || error == ENOENT) return {};
  return util::fail("Failed to remove stale lock " + lock_path.string() + ": " + util::os_error_text(error));
}

bool is_file_locked(const fs::path& path) { return path_exists(lock_path_for(path)); }

bool clean_stale_lock(const fs::path& path, std::chrono::nanoseconds max_age) {
  auto lock = lock_path_for(path);
  auto info = stat_of(lock);
  if (!info || !older_than(*info, max_age)) return false;
  util::print_diagnostic("Detected stale lock on " + lock.string() + ", removing");
  if (auto removed = remove_lock(lock); !removed) {
    util::print_diagnostic("Warning: " + removed.error());
    return false;
  }
  return true;
}

std::vector<std::string> clean_stale_locks_for_files(const std::vector<fs::path>& paths,
                                                     std::chrono::nanoseconds max_age) {
  std::vector<std::string> cleaned;
  for (const auto& path : paths) {
    if (clean_stale_lock(path, max_age)) cleaned.push_back(util::decode_utf8_lossy(path.filename().native()));
  }
  return cleaned;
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

util::Status atomic_write(int dir_fd, std::string_view name, std::string_view bytes) {
  return atomic_write_streamed(dir_fd, name, [bytes](StreamSink& sink) { return sink.write(bytes); });
}

util::Status atomic_write_streamed(int dir_fd, std::string_view name,
                                   const std::function<util::Status(StreamSink&)>& produce) {
  // One entry of the folder: a zero byte would cut the name short (and the
  // temporary name with it, onto another file), a '/' would reach elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return util::fail("Failed to write temp file: " + util::os_error_text(EINVAL));
  }
  const std::string target(name);
  const std::string temp = temp_name_for(name, WRITE_COUNTER.fetch_add(1));

  // The replacement keeps the permissions of the file it replaces, so a file
  // the user made private stays private. A link in its place is replaced,
  // not followed.
  std::optional<mode_t> mode;
  struct stat info{};
  if (::fstatat(dir_fd, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
    mode = info.st_mode & 07777;
  }

  TempFileGuard guard(dir_fd, temp);
  if (auto written = write_durably(dir_fd, temp, mode, produce); !written) {
    return util::fail("Failed to write temp file: " + written.error());
  }
  if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) {
    return util::fail("Failed to rename temp file: " + util::os_error_text(errno));
  }
  guard.disarm();
  return {};
}

util::Status atomic_write(const fs::path& path, std::string_view bytes) {
  return atomic_write_streamed(path, [bytes](StreamSink& sink) { return sink.write(bytes); });
}

util::Status atomic_write_streamed(const fs::path& path, const std::function<util::Status(StreamSink&)>& produce) {
  // The folder is opened as named, links followed: callers of this form
  // write files of their own (the home data folder), chosen by path.
  if (!util::passable(path)) return util::fail("Failed to write temp file: " + util::os_error_text(EINVAL));
  util::UniqueFd folder;
  if (path.has_parent_path()) {
    folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return util::fail("Failed to write temp file: " + util::os_error_text(errno));
  }
  return atomic_write_streamed(folder ? folder.get() : AT_FDCWD, path.filename().native(), produce);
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
// last try's outcome decides the result and the texts.
util::Status retry_while_locked(const fs::path& path, bool critical, const std::function<Attempt()>& attempt_once) {
  const int attempts = critical ? 20 : 3;
  const std::chrono::milliseconds pause = critical ? std::chrono::milliseconds(500) : std::chrono::milliseconds(100);
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    Attempt result = attempt_once();
    switch (result.outcome) {
      case Attempt::Outcome::Done: return {};
      case Attempt::Outcome::Stopped: return util::fail(std::move(result.error));
      case Attempt::Outcome::Failed:
        if (attempt < attempts) break;
        if (critical) return util::fail(std::move(result.error));
        util::print_diagnostic("Warning: Could not write " + path.string() + " after " + std::to_string(attempts) +
                               " attempts: " + result.error);
        return {};
      case Attempt::Outcome::Locked: break;
    }
    if (attempt < attempts) util::clock().sleep_for(pause);
  }
  if (critical) return util::fail(std::string(BUSY_MESSAGE));
  util::print_diagnostic("Warning: Could not write " + path.string() + " (locked), will retry later");
  return {};
}

}  // namespace

util::Status write_with_recovery(const fs::path& path, std::string_view bytes, bool critical) {
  return retry_while_locked(path, critical, [&] {
    if (is_file_locked(path)) clean_stale_lock(path, STALE_LOCK_AGE);
    if (is_file_locked(path)) return Attempt{Attempt::Outcome::Locked, {}};
    auto written = atomic_write(path, bytes);
    if (!written) return Attempt{Attempt::Outcome::Failed, std::move(written).error()};
    return Attempt{Attempt::Outcome::Done, {}};
  });
}

util::Status modify_holding_lock(const FileLockGuard&, const fs::path& path, const Modify& modify) {
  Modification change = TRY(modify());
  switch (change.kind) {
    case Modification::Kind::Write: return atomic_write(path, change.text);
    case Modification::Kind::Unchanged: return {};
    case Modification::Kind::Unreadable: return util::fail(std::move(change.text));
  }
  return {};
}

util::Status modify_under_lock(const fs::path& path, const Modify& modify) {
  FileLockGuard lock = TRY(acquire_file_lock(path));
  return modify_holding_lock(lock, path, modify);
}

util::Status modify_with_recovery(const fs::path& path, const Modify& modify, bool critical) {
  return retry_while_locked(path, critical, [&] {
    auto taken = try_lock_once(path);
    if (!taken) return Attempt{Attempt::Outcome::Failed, std::move(taken).error()};
    if (!*taken) return Attempt{Attempt::Outcome::Locked, {}};
    auto change = modify();
    if (!change) return Attempt{Attempt::Outcome::Stopped, std::move(change).error()};
    switch (change->kind) {
      case Modification::Kind::Unchanged: return Attempt{Attempt::Outcome::Done, {}};
      case Modification::Kind::Unreadable: return Attempt{Attempt::Outcome::Failed, std::move(change->text)};
      case Modification::Kind::Write: break;
    }
    auto written = atomic_write(path, change->text);
    if (!written) return Attempt{Attempt::Outcome::Failed, std::move(written).error()};
    return Attempt{Attempt::Outcome::Done, {}};
  });
}

void clean_orphaned_temp_files(const fs::path& root) {
  // The semantic stores and the checkpoints are replaced whole like every
  // other file: a save cut short leaves a store- or project-sized temporary
  // file there.
  const fs::path data = root / util::TUVEK_DIR_NAME;
  for (const auto& folder : {root, data, data / "semantic", data / "checkpoints"}) {
    auto info = stat_of(folder);
    if (!info || !S_ISDIR(info->st_mode)) continue;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) continue;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      const auto& entry_path = entries->path();
      if (!is_temp_file_name(util::decode_utf8_lossy(entry_path.filename().native()))) continue;
      struct stat entry_info{};
      if (::lstat(entry_path.c_str(), &entry_info) != 0 || !older_than(entry_info, ORPHAN_TEMP_AGE)) continue;
      if (::unlink(entry_path.c_str()) == 0) util::print_diagnostic("Cleaned orphaned temp file: " + entry_path.string());
    }
  }
}

}  // namespace file_locking
