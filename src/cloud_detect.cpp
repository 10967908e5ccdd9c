/*
 * Matches a path's text against known sync folder locations, then, when the home folder is known,
 * compares whole path components with folders directly inside it. The first match decides, so the
 * order of the tests matters. The placeholder half is separate: a directory listing is filtered
 * through a name parser that strips the prefix and suffix. No state is kept between calls.
 */
#include "cloud_detect.h"

#include "util/path_parts.h"
#include "util/utf8.h"

#include <dirent.h>

#include <system_error>

namespace fs = std::filesystem;

namespace cloud_detect {
namespace {

constexpr std::string_view ICLOUD_DRIVE = "Library/Mobile Documents/com~apple~CloudDocs";
constexpr std::string_view FILE_PROVIDER_FOLDER = "Library/CloudStorage";
constexpr std::string_view PLACEHOLDER_SUFFIX = ".icloud";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Whether `path` is `folder` or lies below it, by whole components.
bool lies_in(const fs::path& path, const fs::path& folder) {
  // An absolute path and a relative one never match, whatever their components.
  if (path.native().starts_with('/') != folder.native().starts_with('/')) return false;
  auto path_parts = util::path_parts(path.native());
  auto folder_parts = util::path_parts(folder.native());
  // The size test comes first so that std::equal cannot run past the end of the shorter path;
  // "/h/Dropbox2" does not lie in "/h/Dropbox".
  return folder_parts.size() <= path_parts.size() &&
         std::equal(folder_parts.begin(), folder_parts.end(), path_parts.begin());
}

}  // namespace

CloudProvider detect_cloud_provider(const fs::path& path, const std::optional<fs::path>& home) {
  std::string text = util::decode_utf8_lossy(path.native());
  if (contains(text, ICLOUD_DRIVE)) return CloudProvider::ICloud;
  // Client names count only under this folder; a path here that names none of them falls through
  // to the home checks.
  if (contains(text, FILE_PROVIDER_FOLDER)) {
    if (contains(text, "Dropbox")) return CloudProvider::Dropbox;
    if (contains(text, "GoogleDrive") || contains(text, "Google Drive")) return CloudProvider::GoogleDrive;
    if (contains(text, "OneDrive")) return CloudProvider::OneDrive;
  }
  if (!home) return CloudProvider::None;
  // Documents and Desktop may themselves live in iCloud Drive: then they
  // resolve into it.
  for (const char* synced : {"Documents", "Desktop"}) {
    fs::path folder = *home / synced;
    if (!lies_in(path, folder)) continue;
    std::error_code error;
    // Resolves the folder rather than the path, so the path itself need not exist; a failure here
    // only means no iCloud match.
    fs::path resolved = fs::canonical(folder, error);
    if (!error && contains(util::decode_utf8_lossy(resolved.native()), ICLOUD_DRIVE)) return CloudProvider::ICloud;
    break;
  }
  if (lies_in(path, *home / "Dropbox")) return CloudProvider::Dropbox;
  if (lies_in(path, *home / "OneDrive")) return CloudProvider::OneDrive;
  if (lies_in(path, *home / "Google Drive")) return CloudProvider::GoogleDrive;
  return CloudProvider::None;
}

std::optional<std::string_view> evicted_name(std::string_view placeholder) {
  // Nine bytes is the shortest match: ".a.icloud" gives "a", from offset 1 with length 9 - 1 - 7.
  // The result views the caller's bytes.
  if (placeholder.size() <= 8 || !placeholder.starts_with('.') || !placeholder.ends_with(PLACEHOLDER_SUFFIX)) {
    return std::nullopt;
  }
  return placeholder.substr(1, placeholder.size() - 1 - PLACEHOLDER_SUFFIX.size());
}

std::vector<std::string> find_evicted_icloud_files(const fs::path& folder) {
  std::vector<std::string> evicted;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return evicted;
  while (const dirent* entry = ::readdir(dir)) {
    // Copies the name, since the next readdir may overwrite the entry it points into.
    if (auto name = evicted_name(entry->d_name)) evicted.emplace_back(*name);
  }
  ::closedir(dir);
  return evicted;
}

}  // namespace cloud_detect
