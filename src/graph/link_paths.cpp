#include "graph/link_paths.h"

#include <sys/stat.h>

#include <vector>

#include "encoding.h"
#include "util/file_io.h"

namespace graph::index::detail {

namespace fs = std::filesystem;

std::string lower(std::string_view text) { return encoding::lower_case_name(text); }

bool exists_on_disk(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0;
}

bool is_plain_file(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string normalize(std::string_view combined) {
  std::vector<std::string_view> kept;
  while (true) {
    auto slash = combined.find('/');
    auto part = combined.substr(0, slash);
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    combined.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto part : kept) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool has_dot_dot_segment(std::string_view path) {
  while (true) {
    auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

bool looks_like_path(std::string_view target) {
  return target.starts_with("./") || target.starts_with("../") || target.find('/') != std::string_view::npos ||
         (target.size() > 1 && target.find('.', 1) != std::string_view::npos);
}

std::string joined_to_folder(std::string_view source, std::string_view target) {
  std::string combined;
  auto slash = source.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    combined.assign(source.substr(0, slash));
    combined += '/';
  }
  combined += target;
  return combined;
}

bool at_or_below(std::string_view key, std::string_view path, bool is_folder) {
  if (key == path) return true;
  return is_folder && key.size() > path.size() && key.starts_with(path) && key[path.size()] == '/';
}

}  // namespace graph::index::detail
