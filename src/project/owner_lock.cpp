/*
 * Ties a claim of ownership to an exclusive flock on a named file, which take creates if needed.
 * The object holds its own descriptor of the folder, the file's name and the locked descriptor;
 * that last one being set is what marks the claim as real. Release acts on all three, from the
 * destructor or before a move assignment, while look only probes with a shared lock.
 */
#include "project/owner_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"

namespace project {
namespace {

// O_NONBLOCK keeps a read-only open of a FIFO from waiting for a writer, so the fstat after it can
// turn the FIFO down.
constexpr int k_open_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

util::Result<std::optional<OwnerLock>> OwnerLock::take(const DataFolder& folder, std::string name) {
  OwnerLock owner;
  owner.m_name = std::move(name);
  owner.m_folder.reset(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
  if (!owner.m_folder) return util::fail(util::os_error_text(errno));
  for (;;) {
    util::UniqueFd fd(::openat(folder.fd(), owner.m_name.c_str(), O_RDWR | O_CREAT | k_open_flags, 0600));
    if (!fd) return util::fail(util::os_error_text(errno));
    struct stat held{};
    if (::fstat(fd.get(), &held) != 0) return util::fail(util::os_error_text(errno));
    if (!S_ISREG(held.st_mode)) return util::fail("Not a regular file");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::optional<OwnerLock>();
      return util::fail(util::os_error_text(errno));
    }
    // The lock counts only on the file that still has the name: the one
    // who held it before may have removed it meanwhile.
    struct stat named{};
    if (::fstatat(folder.fd(), owner.m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, held)) {
      // Set only now: on every earlier return m_fd is empty, so the destructor of `owner` does not
      // unlink a file that someone else holds.
      owner.m_fd = std::move(fd);
      return std::optional<OwnerLock>(std::move(owner));
    }
  }
}

OwnerLock::Seen OwnerLock::look(const DataFolder& folder, std::string_view name) {
  if (!folder.present()) return Seen::missing;
  const std::string entry(name);
  util::UniqueFd fd(::openat(folder.fd(), entry.c_str(), O_RDONLY | k_open_flags));
  // A link at the name fails with ELOOP under O_NOFOLLOW and so counts as unopenable, not missing.
  if (!fd) return errno == ENOENT ? Seen::missing : Seen::unopenable;
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Seen::unopenable;
  // A shared lock is refused only while someone holds the exclusive one;
  // it is let go at once, with the descriptor.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Seen::held : Seen::unopenable;
  return Seen::free;
}

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept {
  if (this != &other) {
    // Must come first, since it needs the old folder and name to unlink the old file.
    release();
    m_folder = std::move(other.m_folder);
    m_name = std::move(other.m_name);
    m_fd = std::move(other.m_fd);
  }
  return *this;
}

OwnerLock::~OwnerLock() { release(); }

void OwnerLock::release() {
  if (!m_fd) return;
  ::unlinkat(m_folder.get(), m_name.c_str(), 0);
  m_fd.reset();
}

}  // namespace project
