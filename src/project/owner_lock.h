#pragma once

// An owner file: a plain file in a folder of the project's data whose flock
// tells, across processes, that a piece of work (an accept, a batch of
// staged rewrites, a window's kept texts) is still alive. Its holder keeps
// the lock for as long as the work runs; a process that dies drops it with
// its descriptors, so whatever the work left can be told apart from what a
// live process still uses. A lock is not seen across a synced folder: on
// another computer the same file is always free.
//
// The file is opened beneath its folder's descriptor without following a
// link; something that is not a regular file at the name is never locked.

#include <optional>
#include <string>
#include <string_view>

#include "project/data_folder.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace project {

class OwnerLock {
 public:
  //! Takes the owner file `name` of `folder` (made when missing) without
  //! waiting: none while another process, or another take in this one,
  //! holds it. Errors: the system's text, "Not a regular file".
  static util::Result<std::optional<OwnerLock>> take(const DataFolder& folder, std::string name);

  //! What a look at an owner file finds, without making it or holding it.
  enum class Seen {
    held,        //!< a live owner holds it
    free,        //!< it stands and nobody holds it
    missing,     //!< nothing stands at the name
    unopenable,  //!< it stands but cannot be opened (another user's)
  };
  //! Looks at the owner file `name` of `folder`: opened read-only, never
  //! made, never followed through a link.
  static Seen look(const DataFolder& folder, std::string_view name);

  OwnerLock(OwnerLock&&) noexcept = default;
  OwnerLock& operator=(OwnerLock&&) noexcept;
  //! Removes the file while the lock is still held, then lets it go:
  //! whoever opens the name afterwards makes a new file, and one who
  //! opened this one finds it gone once it has the lock.
  ~OwnerLock();

 private:
  OwnerLock() = default;
  void release();

  util::UniqueFd m_folder;
  std::string m_name;
  util::UniqueFd m_fd;
};

}  // namespace project
