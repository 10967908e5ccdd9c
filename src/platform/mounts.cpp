#include "platform/mounts.h"

#include "util/file_io.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr std::array<std::string_view, 8> NETWORK_TYPES = {"nfs",   "nfs4",  "cifs",       "smb3",
                                                           "smbfs", "davfs", "fuse.sshfs", "fuse.gvfsd-fuse"};

// Mount points are written with space, tab, newline and backslash as
// three-digit octal escapes ("\040").
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        text.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The fields of a line separated by single spaces.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    auto space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return fields;
}

// Whether `mount_point` is `path` or a folder above it, by whole components.
bool holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return path.starts_with('/');
  if (!path.starts_with(mount_point)) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

bool is_network_mount(const fs::path& path, const fs::path& mountinfo) {
  if (!util::passable(path)) return false;
  auto table = util::read_file_bytes(mountinfo);
  if (!table) return false;
  std::string_view rest = *table;
  std::size_t best_length = 0;
  bool found = false;
  std::string best_type;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto fields = fields_of(line);
    if (fields.size() < 7) continue;
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 1 >= fields.size()) continue;
    std::string mount_point = unescape(fields[4]);
    if (!holds(mount_point, path.native())) continue;
    // The longest mount point wins; of equal ones the later line, which
    // was mounted over the earlier.
    if (!found || mount_point.size() >= best_length) {
      found = true;
      best_length = mount_point.size();
      best_type = unescape(fields[separator + 1]);
    }
  }
  if (!found) return false;
  for (auto type : NETWORK_TYPES) {
    if (type == best_type) return true;
  }
  return false;
}

}  // namespace platform
