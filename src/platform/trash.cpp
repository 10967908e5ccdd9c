#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/rename.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

using util::UniqueFd;

struct GFree {
  void operator()(void* pointer) const { g_free(pointer); }
};

// The name the item gets in the Trash the `id`-th time a name is taken, as
// GIO gives it: "notes.md", then "notes.2.md", "notes.3.md"…
std::string trash_name(const std::string& name, int id) {
  if (id == 1) return name;
  auto dot = name.find('.');
  if (dot == std::string::npos) return name + "." + std::to_string(id);
  return name.substr(0, dot) + "." + std::to_string(id) + name.substr(dot);
}

// The home Trash's folder `name` ("files", "info"), made with the folders
// above it (mode 0700, as the layout asks) when missing, open. Made here,
// not left to GIO: a Trash that cannot be opened sends the item to GIO by
// its path, which a folder swapped for a link meanwhile would redirect.
int open_trash_folder(const fs::path& trash, const char* name) {
  const fs::path folder = trash / name;
  (void)g_mkdir_with_parents(folder.c_str(), 0700);
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Where a file system is mounted: the mount's identity where the system
// gives one (a bind mount of the same file system is a mount of its own,
// and nothing is renamed across mounts), else the device.
struct Place {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t mount = 0;
  bool has_mount = false;
};

std::optional<Place> place_of(int fd) {
  struct statx info{};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &info) != 0) return std::nullopt;
  Place place;
  place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  place.inode = info.stx_ino;
  place.has_mount = (info.stx_mask & STATX_MNT_ID) != 0;
  place.mount = info.stx_mnt_id;
  return place;
}

// The place of `path`, or of its nearest ancestor that exists.
std::optional<Place> nearest_place(fs::path path) {
  for (;;) {
    UniqueFd opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (opened) return place_of(opened.get());
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

bool same_file_system(const Place& a, const Place& b) {
  if (a.device != b.device) return false;
  return !a.has_mount || !b.has_mount || a.mount == b.mount;
}

// The top folder of the file system that holds the folder open as `folder`:
// its ancestors, through "..", while they stay on that file system. Found
// from the descriptor, never from a path that could be swapped meanwhile.
util::Result<UniqueFd> open_top_folder(int folder) {
  UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return util::fail(util::os_error_text(errno));
  auto here = place_of(current.get());
  if (!here) return util::fail(util::os_error_text(errno));
  for (;;) {
    UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return util::fail(util::os_error_text(errno));
    auto above = place_of(parent.get());
    if (!above) return util::fail(util::os_error_text(errno));
    // "/" is its own parent.
    bool is_top = !same_file_system(*above, *here) || (above->device == here->device && above->inode == here->inode);
    if (is_top) return current;
    current = std::move(parent);
    here = above;
  }
}

// The folder `name` of `parent`, made (mode 0700) when missing, open; it
// must be a real folder (never a link) that this user owns and that no one
// else may write. The error says why not.
util::Result<UniqueFd> own_folder(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return util::fail(util::os_error_text(errno));
  UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return util::fail(util::os_error_text(errno));
  struct stat info{};
  if (::fstat(folder.get(), &info) != 0) return util::fail(util::os_error_text(errno));
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return util::fail(std::string("The Trash folder ") + name + " is not this user's own");
  }
  return folder;
}

// The shared ".Trash" folder of a volume, when it is one the layout lets us
// use: a real folder (not a link) with the sticky bit set.
UniqueFd open_shared_trash(int top) {
  UniqueFd shared(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info{};
  if (!shared || ::fstat(shared.get(), &info) != 0 || (info.st_mode & S_ISVTX) == 0) return {};
  return shared;
}

struct TrashFolders {
  UniqueFd files;
  UniqueFd info;
};

util::Result<TrashFolders> open_files_and_info(int trash) {
  TrashFolders folders;
  folders.files = TRY(own_folder(trash, "files"));
  folders.info = TRY(own_folder(trash, "info"));
  return folders;
}

// Moves the entry `name` of `folder` into the Trash's `files`, with its
// record (Path=`recorded`, already escaped) in `info`. The record's
// exclusive creation claims a name; the item goes from the folder it was
// checked in, whatever its path names by now.
util::Status move_into(int folder, const std::string& name, const TrashFolders& trash, const std::string& recorded) {
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> now(g_date_time_new_now_local(), g_date_time_unref);
  std::unique_ptr<char, GFree> deleted(g_date_time_format(now.get(), "%Y-%m-%dT%H:%M:%S"));
  const std::string record = "[Trash Info]\nPath=" + recorded + "\nDeletionDate=" + std::string(deleted.get()) + "\n";
  for (int id = 1; id < 10000; ++id) {
    const std::string taken = trash_name(name, id);
    const std::string info_name = taken + ".trashinfo";
    int record_fd =
        ::openat(trash.info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (record_fd < 0) {
      if (errno == EEXIST) continue;
      return util::fail(util::os_error_text(errno));
    }
    bool written = ::write(record_fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    int write_error = errno;
    ::close(record_fd);
    struct stat occupied{};
    if (written && ::fstatat(trash.files.get(), taken.c_str(), &occupied, AT_SYMLINK_NOFOLLOW) == 0) {
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      continue;
    }
    int error = written ? rename_no_replace(folder, name.c_str(), trash.files.get(), taken.c_str()) : write_error;
    if (error == 0) return {};
    ::unlinkat(trash.info.get(), info_name.c_str(), 0);
    if (written && error == EEXIST) continue;
    return util::fail(util::os_error_text(error));
  }
  return util::fail(util::os_error_text(EEXIST));
}

std::string escaped(const std::string& path) {
  std::unique_ptr<char, GFree> text(g_uri_escape_string(path.c_str(), "/", FALSE));
  return text.get();
}

// `original` without its first components: the part below a top folder
// that lies `levels` folders above the item's own folder.
std::string below_top(const fs::path& original, int levels) {
  fs::path tail = original.filename();
  fs::path folder = original.parent_path();
  for (int i = 0; i < levels && folder.has_relative_path(); ++i) {
    tail = folder.filename() / tail;
    folder = folder.parent_path();
  }
  return tail.string();
}

// How many folders lie between the folder open as `folder` and the top
// folder open as `top`, both on one file system.
int levels_between(int folder, int top) {
  auto top_place = place_of(top);
  UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int levels = 0; current && top_place && levels < 4096; ++levels) {
    auto here = place_of(current.get());
    if (!here || (here->device == top_place->device && here->inode == top_place->inode)) return levels;
    current = UniqueFd(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return 0;
}

}  // namespace

util::Result<VolumeTrash> open_volume_trash(int top) {
  const std::string uid = std::to_string(::geteuid());
  // The volume's shared Trash first, where an administrator made one...
  if (UniqueFd shared = open_shared_trash(top)) {
    if (auto own = own_folder(shared.get(), uid.c_str())) {
      if (auto folders = open_files_and_info(own->get())) {
        return VolumeTrash{std::move(folders->files), std::move(folders->info), ".Trash/" + uid};
      }
    }
  }
  // ...else this user's own, made when missing.
  const std::string name = ".Trash-" + uid;
  auto own = own_folder(top, name.c_str());
  if (!own) return util::fail("Cannot use the Trash of this volume: " + own.error());
  auto folders = open_files_and_info(own->get());
  if (!folders) return util::fail("Cannot use the Trash of this volume: " + folders.error());
  return VolumeTrash{std::move(folders->files), std::move(folders->info), name};
}

util::Status move_to_trash_at(int folder, const std::string& name, const fs::path& original) {
  struct stat item{};
  if (::fstatat(folder, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) return util::fail(util::os_error_text(errno));
  auto folder_place = place_of(folder);
  if (!folder_place) return util::fail(util::os_error_text(errno));
  const fs::path trash = fs::path(g_get_user_data_dir()) / "Trash";
  UniqueFd files(open_trash_folder(trash, "files"));
  const int files_error = errno;
  UniqueFd info(open_trash_folder(trash, "info"));
  const int info_error = errno;
  // The home Trash serves its own file system, also when it cannot be made
  // there (then the deletion fails with the reason): a volume's Trash at
  // the top of the home's file system is no place the user would look.
  auto home_place = files ? place_of(files.get()) : nearest_place(trash);
  if (home_place && same_file_system(*folder_place, *home_place)) {
    if (!files) return util::fail(util::os_error_text(files_error));
    if (!info) return util::fail(util::os_error_text(info_error));
    return move_into(folder, name, {std::move(files), std::move(info)}, escaped(original.string()));
  }
  // Another file system keeps a Trash of its own at its top folder, which
  // is found from the folder already open, as the item is moved from it.
  // Where none can be had the deletion fails: going by the item's path
  // instead would follow a folder swapped for a link meanwhile.
  auto top = TRY(open_top_folder(folder));
  auto volume = TRY(open_volume_trash(top.get()));
  // The layout records an item of a volume's Trash relative to the volume's
  // top folder, so that the record still holds where it is mounted next.
  const std::string recorded = escaped(below_top(original, levels_between(folder, top.get())));
  return move_into(folder, name, {std::move(volume.files), std::move(volume.info)}, recorded);
}

}  // namespace platform
