#pragma once

// A folder of the project's data that belongs to one process for as long as
// it lives: made under a fresh random name, with its owner file taken
// (project/owner_lock.h) before anything is put in it. While the owner
// lives, others leave the folder alone; once it has ended (its lock is
// free), whoever takes the lock may take what the folder holds.
//
// A name is never used twice, so a folder whose owner ended stays ended.
// Someone who takes the owner file of a folder it found without one may
// beat a process that has just made that folder; the maker then tries
// another name.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "project/data_folder.h"
#include "project/owner_lock.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace project {

class OwnerFolder {
 public:
  //! The owner file in each such folder.
  static constexpr std::string_view OWNER_FILE = "owner";

  //! Makes a folder of a new random name in `parent` and takes its owner
  //! file. Errors: those of DataFolder::folder and OwnerLock::take.
  static util::Result<std::unique_ptr<OwnerFolder>> make(const DataFolder& parent);

  const std::string& name() const { return m_name; }
  const DataFolder& folder() const { return m_folder; }

  //! Whether this folder still stands in `parent` under its name (not
  //! removed, nor another folder in its place).
  bool stands_in(const DataFolder& parent) const;

  OwnerFolder(const OwnerFolder&) = delete;
  OwnerFolder& operator=(const OwnerFolder&) = delete;
  //! Lets the owner file go (removed while still held) and removes the
  //! folder when nothing else is in it; what is left stays for whoever
  //! takes the folder next.
  ~OwnerFolder();

 private:
  OwnerFolder(util::UniqueFd parent, std::string name, DataFolder folder, OwnerLock lock)
      : m_parent(std::move(parent)), m_name(std::move(name)), m_folder(std::move(folder)), m_lock(std::move(lock)) {}

  util::UniqueFd m_parent;
  std::string m_name;
  DataFolder m_folder;
  std::optional<OwnerLock> m_lock;
};

}  // namespace project
