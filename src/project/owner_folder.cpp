#include "project/owner_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/ids.h"
#include "util/os_error.h"

namespace project {
namespace {

// Names of 16 characters of 0-9a-z: never drawn twice.
constexpr std::size_t k_name_length = 16;
// A maker beaten to its own owner file tries again; more than a few such
// losses in a row is no race but a folder that cannot hold one.
constexpr int k_tries = 4;

}  // namespace

util::Result<std::unique_ptr<OwnerFolder>> OwnerFolder::make(const DataFolder& parent) {
  util::UniqueFd held_parent(::fcntl(parent.fd(), F_DUPFD_CLOEXEC, 0));
  if (!held_parent) return util::fail(util::os_error_text(errno));
  std::string error;
  for (int attempt = 0; attempt < k_tries; ++attempt) {
    std::string name = util::random_base36(k_name_length);
    auto folder = TRY(parent.folder(name, Create::yes));
    auto lock = OwnerLock::take(folder, std::string(OWNER_FILE));
    if (lock && *lock) {
      return std::unique_ptr<OwnerFolder>(
          new OwnerFolder(std::move(held_parent), std::move(name), std::move(folder), std::move(**lock)));
    }
    // Taken by someone who found it empty, or removed by them already.
    error = lock ? "Owner file taken by another process" : lock.error();
    (void)parent.remove_folder(name);
  }
  return util::fail(std::move(error));
}

bool OwnerFolder::stands_in(const DataFolder& parent) const {
  auto named = parent.stat(m_name);
  struct stat held{};
  if (!named || ::fstat(m_folder.fd(), &held) != 0) return false;
  return named->st_dev == held.st_dev && named->st_ino == held.st_ino;
}

OwnerFolder::~OwnerFolder() {
  m_lock.reset();
  ::unlinkat(m_parent.get(), m_name.c_str(), AT_REMOVEDIR);
}

}  // namespace project
