#pragma once

// Safe storage for files this program shares with the MCP server program and
// for every file the core replaces.
//
// Lock protocol: the lock of file P is an empty directory at P + ".lock".
// Creating a directory either succeeds or fails because it exists, so at most
// one writer holds it, across processes. A lock older than STALE_LOCK_AGE was
// left behind by a writer that died and is removed by whoever meets it; so is
// one dated more than that age ahead (copied with a project, or left before
// the clock was set back), which would otherwise never age.
//
// A writer that stalls past the stale age (stopped, swapped out) may find
// its lock taken by another writer when it resumes. So a holder makes sure
// the lock is still the very directory it made right before it replaces the
// file and before it removes the lock, and a read-modify-write that finds
// it gone starts again from a fresh read under a freshly taken lock.
//
// Replacing a file: the bytes go to a temporary file beside it, named
// P + ".tmp." + pid + "." + counter, are forced to disk and renamed over P, so
// a reader (or a crash) sees the old or the new content, never a torn one.
// Project files are replaced through a descriptor of their folder, so a
// folder swapped for a link after the caller's checks cannot redirect it.
//
// Every tool works on a file named by an open folder and its entry name
// there (FileAt), so the project's data, reached through folders opened
// beneath the project root (project/data_folder.h), never leads a lock, a
// write or a removal through a link planted in its place. The forms that
// take a path are for the program's own files in the home data folder.

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace file_locking {

inline constexpr std::chrono::seconds STALE_LOCK_AGE{15};
inline constexpr std::chrono::seconds LOCK_TIMEOUT{10};
inline constexpr std::chrono::milliseconds LOCK_POLL_INTERVAL{200};
//! Temporary files of a dead write are swept once older than this.
inline constexpr std::chrono::seconds ORPHAN_TEMP_AGE{60};
//! How often a read-modify-write whose lock was taken from it starts again.
inline constexpr int LOCK_LOST_RESTARTS = 3;

inline constexpr std::string_view BUSY_MESSAGE =
    "Claude is currently updating this project. Your changes will be saved in a moment...";

//! Counter for temporary-file names: no two writes of this process share one.
extern std::atomic<std::uint64_t> WRITE_COUNTER;

//! A file named by the folder that holds it, open (O_PATH is enough), and
//! its entry name there; `path` is how messages name it. A folder of
//! AT_FDCWD with the whole path as its name stands for a file named by
//! path (links on the way followed).
struct FileAt {
  int folder = AT_FDCWD;
  std::string name;
  std::filesystem::path path;

  //! The file at `path`, reached by path.
  static FileAt by_path(const std::filesystem::path& path);
  //! The entry `name` of the folder open as `folder`, named `path` in messages.
  static FileAt in(int folder, std::string name, std::filesystem::path path);
  //! The lock directory of this file: the same folder, the name + ".lock".
  FileAt lock() const;
};

//! A held lock. Ending its life removes the lock directory while it is still
//! the one this guard made; one that another writer took meanwhile is left
//! to it (with a warning on standard error).
class FileLockGuard {
 public:
  //! Owns the lock directory `lock`, just made by this writer (whose folder
  //! it keeps open, and the directory itself, to know it again).
  explicit FileLockGuard(const FileAt& lock);
  FileLockGuard(FileLockGuard&& other) noexcept;
  FileLockGuard& operator=(FileLockGuard&& other) noexcept;
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
  ~FileLockGuard();

  const std::filesystem::path& lock_path() const { return m_lock_path; }

  //! Whether the entry at the lock's name is still the directory this guard
  //! made: false once another writer removed it as stale (and perhaps made
  //! its own).
  bool still_held() const;
  //! still_held as a step: error "Lock on {file} was taken by another
  //! writer" when it is not.
  util::Status check() const;
  //! Dates the lock now, for a change that works long under it, so that no
  //! writer judges it stale. Errors: those of check(), the system's text.
  util::Status refresh() const;

 private:
  void release();
  int folder() const;

  util::UniqueFd m_folder;  // none for a lock named by path
  // The lock directory itself, held open: while it is, its inode number
  // cannot pass to a directory another writer makes at the name.
  util::UniqueFd m_directory;
  std::string m_name;  // empty once moved from
  std::filesystem::path m_lock_path;
};

//! P + ".lock".
std::filesystem::path lock_path_for(const std::filesystem::path& path);

//! Takes the lock of the file, polling for up to LOCK_TIMEOUT while another
//! writer holds it; a stale lock is removed on the way.
util::Result<FileLockGuard> acquire_file_lock(const FileAt& file);
util::Result<FileLockGuard> acquire_file_lock(const std::filesystem::path& path);

//! Removes a lock directory (or a file or a link of that name, never what
//! a link leads to); a missing one counts as removed.
util::Status remove_lock(const FileAt& lock);
util::Status remove_lock(const std::filesystem::path& lock_path);

//! Whether anything (a link included) stands at the lock path of the file.
bool is_file_locked(const FileAt& file);
bool is_file_locked(const std::filesystem::path& path);

//! Removes the lock of the file when its modification time lies more than
//! `max_age` in the past. True only when a lock was removed.
bool clean_stale_lock(const FileAt& file, std::chrono::nanoseconds max_age);
bool clean_stale_lock(const std::filesystem::path& path, std::chrono::nanoseconds max_age);

//! clean_stale_lock over `files` in order; the file names whose locks were removed.
std::vector<std::string> clean_stale_locks_for_files(const std::vector<FileAt>& files,
                                                     std::chrono::nanoseconds max_age);
std::vector<std::string> clean_stale_locks_for_files(const std::vector<std::filesystem::path>& paths,
                                                     std::chrono::nanoseconds max_age);

//! Replaces the entry `name` of the folder open as `dir_fd` with `bytes`
//! through a temporary file beside it, every step relative to that
//! descriptor: the temporary file is created exclusively without following
//! a link, forced to disk and renamed over `name`. A link at `name` is
//! replaced, never written through. The file keeps its permissions; on
//! failure it is unchanged and no temporary file is left. `name` is one
//! entry (no '/', no zero byte); a name too long to take the temporary
//! ending is cut short for the temporary file only.
//! Errors: "Failed to write temp file: {}", "Failed to rename temp file: {}".
util::Status atomic_write(int dir_fd, std::string_view name, std::string_view bytes);

//! The same for a file named by path; its folder is opened as named (links
//! followed). For the program's own files; project files are written
//! through a folder opened beneath the project root (project/path_safety.h).
util::Status atomic_write(const std::filesystem::path& path, std::string_view bytes);

//! The system's text of a failed atomic write, without the step that
//! failed ("Failed to write temp file: ", "Failed to rename temp file: "):
//! for a caller whose own text names the write ("Failed to write file: {}").
std::string_view failure_reason(std::string_view error);

//! Where a streamed atomic write puts its bytes: buffered writes to the
//! temporary file.
class StreamSink {
 public:
  explicit StreamSink(int fd);
  //! The system's text on failure; the write then stops.
  util::Status write(std::string_view bytes);
  util::Status flush();

 private:
  util::Status write_through(std::string_view bytes);
  static constexpr std::size_t k_capacity = 1 << 20;
  int m_fd;
  std::string m_buffer;
};

//! atomic_write of a file too large to build in memory first: `produce`
//! writes the content piece by piece. Its error ends the write, leaves the
//! file unchanged and is returned as "Failed to write temp file: " + it.
util::Status atomic_write_streamed(int dir_fd, std::string_view name,
                                   const std::function<util::Status(StreamSink&)>& produce);
util::Status atomic_write_streamed(const std::filesystem::path& path,
                                   const std::function<util::Status(StreamSink&)>& produce);

//! The names a batch stages its files under, beside the files they will
//! replace: ".tuvek-staged.<token>.<n>". Hidden, so the tree, search and
//! the walks pass them over, and carrying the token of the work that
//! staged them, so what a process cut short left behind can be told from
//! the user's own files (which a name built from the note's would not
//! allow) and removed.
inline constexpr std::string_view STAGED_NAME_PREFIX = ".tuvek-staged.";
//! Whether `name` is one that a batch with `token` stages under.
bool is_staged_name(std::string_view name, std::string_view token);

//! Many files replaced as atomic_write replaces one, with one flush of the
//! disk for all of them: a change that rewrites thousands of files would
//! otherwise wait for the disk thousands of times. `stage` writes a file's
//! bytes to its staged file, `sync` forces every staged file to disk at
//! once, and only then `publish` renames each over its name, so a crash
//! still leaves every file's old or new content, never a torn one.
//! Staged files not published are removed when the batch ends. Each
//! staged file keeps its folder open until then, so callers stage a bounded
//! number at a time.
class StagedWrites {
 public:
  //! Stages under names carrying `token` (STAGED_NAME_PREFIX); several
  //! batches may share one.
  explicit StagedWrites(std::string token) : m_token(std::move(token)) {}
  ~StagedWrites();
  StagedWrites(const StagedWrites&) = delete;
  StagedWrites& operator=(const StagedWrites&) = delete;

  //! Writes `bytes` to a new staged file beside the entry `name` of the
  //! folder (kept open by the batch) as atomic_write does, without forcing
  //! them to disk; the file's number in the batch. Several threads may stage
  //! at once. Errors: "Failed to write temp file: {}".
  util::Result<std::size_t> stage(util::UniqueFd folder, std::string_view name, std::string_view bytes);
  //! Forces every staged file to disk: a lone file by its own fsync, more by
  //! one syncfs for each file system they lie on. Once every file is staged.
  //! Errors: "Failed to write temp file: {}"; nothing can be published then.
  util::Status sync();
  //! Renames staged file `index` over its name, once `sync` succeeded.
  //! Several threads may publish at once. Errors: "Failed to rename temp
  //! file: {}".
  util::Status publish(std::size_t index);

 private:
  struct Entry {
    util::UniqueFd folder;
    std::string name;
    std::string temp;
    bool synced = false;
    bool published = false;
  };
  std::string m_token;
  std::mutex m_mutex;
  std::deque<Entry> m_entries;  // a deque: entries stay where they are as others are staged
};

//! atomic_write of a FileAt: through its folder, or by path.
util::Status atomic_write(const FileAt& file, std::string_view bytes);

//! atomic_write for the holder of the file's lock: right before the rename
//! the lock is checked (FileLockGuard::check); a lock taken by another
//! writer leaves the file as it was and gives the check's error.
util::Status atomic_write(const FileLockGuard& lock, const FileAt& file, std::string_view bytes);

//! Takes the locks of `files` in the order given (acquire_file_lock: its
//! wait and its errors) and runs `turn` holding them, the guards in that
//! order. A turn that fails while one of them is no longer held (its writes
//! refused, see atomic_write above) runs again from the start under locks
//! taken afresh, up to LOCK_LOST_RESTARTS times, after a warning on
//! standard error; then its error stands. So `turn` reads afresh whatever
//! it changes and may run more than once.
using LockedTurn = std::function<util::Status(const std::vector<FileLockGuard>&)>;
util::Status run_under_locks(const std::vector<FileAt>& files, const LockedTurn& turn);

//! atomic_write that gives way to another writer's lock without taking it:
//! 20 tries 500 ms apart when `critical`, else 3 tries 100 ms apart. A
//! non-critical write that cannot be done is reported on standard error and
//! counts as success.
util::Status write_with_recovery(const FileAt& file, std::string_view bytes, bool critical);
//! write_with_recovery of a file too large to build in memory first:
//! `produce` writes it piece by piece, once for each try that writes.
util::Status write_with_recovery(const FileAt& file, const std::function<util::Status(StreamSink&)>& produce,
                                 bool critical);
util::Status write_with_recovery(const std::filesystem::path& path, std::string_view bytes, bool critical);
//! write_with_recovery, not critical, except that a write that failed on a
//! try and was not done by a later one (those failed too or found the lock
//! folder) is that failure (after the same warning): for a file whose
//! writer must be able to tell that it is not on disk. A lock held
//! throughout still counts as success: its holder is writing the file.
util::Status write_with_recovery_or_fail(const FileAt& file, std::string_view bytes);

// ---- read-modify-write of a file shared with the MCP server program ----
//
// The other program changes the shared files at any moment, under their lock
// directories. A change that reads the file, edits it and writes it back
// must hold the lock from the read to the write, or whatever the other
// program wrote in between is lost.

//! What one turn of a read-modify-write decided, having read the file afresh.
struct Modification {
  enum class Kind {
    //! Replace the file with `text`.
    Write,
    //! Nothing to write.
    Unchanged,
    //! The file is there but could not be read (`text` says why): writing
    //! now would replace content that nobody has seen, so nothing is written.
    Unreadable,
  };
  Kind kind = Kind::Unchanged;
  std::string text;

  static Modification write(std::string bytes) { return {Kind::Write, std::move(bytes)}; }
  static Modification unchanged() { return {Kind::Unchanged, {}}; }
  static Modification unreadable(std::string reason) { return {Kind::Unreadable, std::move(reason)}; }
};

//! Reads the file, changes what it read and says what to write. Its error
//! ends the whole operation at once and is returned unchanged.
using Modify = std::function<util::Result<Modification>()>;

//! One turn, for a caller that holds the file's lock: runs `modify` and
//! writes its bytes with atomic_write, the lock checked before the rename.
//! An unreadable file gives its reason as the error. When another writer
//! took the lock before the write, the turn starts again under the lock
//! taken afresh into `lock`, as run_under_locks does.
util::Status modify_holding_lock(FileLockGuard& lock, const FileAt& file, const Modify& modify);
util::Status modify_holding_lock(FileLockGuard& lock, const std::filesystem::path& path, const Modify& modify);

//! Takes the file's lock with acquire_file_lock (its wait and its errors),
//! runs one turn and releases the lock; a turn whose lock was taken from it
//! starts again as in run_under_locks.
util::Status modify_under_lock(const FileAt& file, const Modify& modify);
util::Status modify_under_lock(const std::filesystem::path& path, const Modify& modify);

//! The tries, pauses and texts of write_with_recovery, where each try takes
//! the lock once (a stale one removed first) instead of only looking at it:
//! a try that finds it held waits for the next; one that gets it runs a turn
//! and releases it. An unreadable file or a failed write counts as a failed
//! try. A try whose lock another writer took before its write waits for the
//! next like one that found it held; after LOCK_LOST_RESTARTS such tries
//! more the check's error ends the whole operation.
util::Status modify_with_recovery(const FileAt& file, const Modify& modify, bool critical);
util::Status modify_with_recovery(const std::filesystem::path& path, const Modify& modify, bool critical);

//! Deletes the temporary files of dead writes (older than ORPHAN_TEMP_AGE;
//! one dated ahead is never taken for old) directly in the folder open as
//! `folder`, named `path` in messages, only those whose names begin with
//! `prefix`; its sub-folders are not visited.
//! project::clean_orphaned_temp_files names the project's folders.
void clean_orphaned_temp_files(int folder, const std::filesystem::path& path, std::string_view prefix = {});

}  // namespace file_locking
