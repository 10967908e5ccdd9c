#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "util/os_error.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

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

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

util::Status move_to_trash(const fs::path& path) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), g_object_unref);
  GError* error = nullptr;
  if (g_file_trash(file.get(), nullptr, &error)) return {};
  std::string message = error && error->message ? error->message : "Unknown error";
  if (error) g_error_free(error);
  return util::fail(message);
}

util::Status move_to_trash_at(int folder, const std::string& name, const fs::path& original) {
  struct stat item{};
  if (::fstatat(folder, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) return util::fail(util::os_error_text(errno));
  const fs::path trash = fs::path(g_get_user_data_dir()) / "Trash";
  Fd files(open_trash_folder(trash, "files"));
  Fd info(open_trash_folder(trash, "info"));
  struct stat trash_info{};
  if (files.get() < 0 || info.get() < 0 || ::fstat(files.get(), &trash_info) != 0 || trash_info.st_dev != item.st_dev) {
    // Another file system keeps a Trash of its own, or none; GIO knows
    // where, given the path.
    return move_to_trash(original);
  }
  std::unique_ptr<char, GFree> escaped(g_uri_escape_string(original.c_str(), "/", FALSE));
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> now(g_date_time_new_now_local(), g_date_time_unref);
  std::unique_ptr<char, GFree> deleted(g_date_time_format(now.get(), "%Y-%m-%dT%H:%M:%S"));
  const std::string record =
      "[Trash Info]\nPath=" + std::string(escaped.get()) + "\nDeletionDate=" + std::string(deleted.get()) + "\n";
  for (int id = 1; id < 10000; ++id) {
    const std::string taken = trash_name(name, id);
    const std::string info_name = taken + ".trashinfo";
    // The record's exclusive creation claims the name.
    int record_fd = ::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (record_fd < 0) {
      if (errno == EEXIST) continue;
      return util::fail(util::os_error_text(errno));
    }
    bool written = ::write(record_fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    int write_error = errno;
    ::close(record_fd);
    struct stat occupied{};
    if (written && ::fstatat(files.get(), taken.c_str(), &occupied, AT_SYMLINK_NOFOLLOW) == 0) {
      ::unlinkat(info.get(), info_name.c_str(), 0);
      continue;
    }
    // The item goes from the folder it was checked in, whatever its path
    // names by now.
    if (written && ::renameat2(folder, name.c_str(), files.get(), taken.c_str(), RENAME_NOREPLACE) == 0) return {};
    int error = written ? errno : write_error;
    ::unlinkat(info.get(), info_name.c_str(), 0);
    if (written && error == EEXIST) continue;
    return util::fail(util::os_error_text(error));
  }
  return util::fail(util::os_error_text(EEXIST));
}

}  // namespace platform
