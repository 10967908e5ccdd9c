/*
 * Answers small queries from the file system and fixed values, using no shared state.
 */
#include "run/builtin.h"

#include <sys/stat.h>

#include "util/file_io.h"
#include "version.h"

namespace run::builtin {

bool validate_folder_path(const std::string& path) {
  struct stat info {};
  // Short-circuiting keeps empty or impassable paths from reaching stat.
  if (path.empty() || !util::passable(path) || ::stat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode);
}

std::string get_app_version() { return std::string(app::kVersion); }

std::string get_platform() { return "linux"; }

}  // namespace run::builtin
