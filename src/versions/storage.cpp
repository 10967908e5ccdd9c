#include "versions/storage.h"

#include "file_locking.h"
#include "state/data_dir.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/utf8.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace fs = std::filesystem;

namespace versions::storage {

namespace {

constexpr std::string_view kContentExtension = ".md";

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool stat_path(const fs::path& path, struct stat& info) { return util::passable(path) && ::stat(path.c_str(), &info) == 0; }

// Whether a listed entry is a regular file, links followed.
bool is_regular_entry(const fs::path& folder, const FolderEntry& entry, struct stat* info_out = nullptr) {
  if (entry.type == DT_REG && !info_out) return true;
  if (entry.type != DT_REG && entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  struct stat info{};
  if (!stat_path(folder / entry.name, info) || !S_ISREG(info.st_mode)) return false;
  if (info_out) *info_out = info;
  return true;
}

}  // namespace

std::string encode_path(std::string_view relative_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(relative_path.size() * 3);
  for (char c : relative_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::optional<std::string> decode_path(std::string_view folder_name) {
  std::string out;
  out.reserve(folder_name.size());
  for (std::size_t i = 0; i < folder_name.size(); ++i) {
    if (folder_name[i] == '%' && i + 2 < folder_name.size() && hex_value(folder_name[i + 1]) >= 0 &&
        hex_value(folder_name[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(folder_name[i + 1]) * 16 + hex_value(folder_name[i + 2]));
      i += 2;
    } else {
      out += folder_name[i];
    }
  }
  if (util::validate_utf8(out)) return std::nullopt;
  return out;
}

fs::path content_dir(const fs::path& root) { return root / state::TUVEK_DIR_NAME / "content"; }

fs::path versions_dir(const fs::path& root) { return root / state::TUVEK_DIR_NAME / "versions"; }

fs::path content_file_path(const fs::path& root, std::string_view hash) {
  std::string name(hash);
  name += kContentExtension;
  return content_dir(root) / name;
}

fs::path file_version_dir(const fs::path& root, std::string_view relative_path) {
  return versions_dir(root) / encode_path(relative_path);
}

util::Status ensure_version_dir(const fs::path& root, std::string_view relative_path) {
  TRY(state::ensure_tuvek_dir(root));
  const fs::path dir = file_version_dir(root, relative_path);
  struct stat info{};
  if (stat_path(dir, info) && S_ISDIR(info.st_mode)) return {};
  if (std::error_code error = util::create_directories(dir)) {
    return util::fail("Failed to create version directory: " + util::os_error_text(error));
  }
  return {};
}

util::Result<bool> store_content(const fs::path& root, std::string_view hash, std::string_view text) {
  const fs::path path = content_file_path(root, hash);
  struct stat info{};
  if (stat_path(path, info)) return false;
  TRY(state::ensure_tuvek_dir(root));
  const fs::path dir = content_dir(root);
  if (!stat_path(dir, info)) {
    if (std::error_code error = util::create_directories(dir)) {
      return util::fail("Failed to create content directory: " + util::os_error_text(error));
    }
  }
  util::Status written = text.find("\r\n") == std::string_view::npos
                             ? file_locking::atomic_write(path, text)
                             : file_locking::atomic_write(path, normalize_line_endings(text));
  if (!written) return util::fail("Failed to store content: " + written.error());
  return true;
}

util::Result<std::string> load_content(const fs::path& root, std::string_view hash) {
  const fs::path path = content_file_path(root, hash);
  struct stat info{};
  if (!stat_path(path, info)) return util::fail("Content not found for hash: " + std::string(hash));
  auto text = util::read_utf8_file(path);
  if (!text) return util::fail("Failed to read content: " + text.error());
  return std::move(*text);
}

util::Status delete_content(const fs::path& root, std::string_view hash) {
  const fs::path path = content_file_path(root, hash);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return util::fail("Failed to delete content: " + util::os_error_text(errno));
  }
  return {};
}

util::Result<std::uint64_t> get_content_size(const fs::path& root, std::string_view hash) {
  struct stat info{};
  if (!stat_path(content_file_path(root, hash), info)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

util::Result<std::uint64_t> get_total_content_size(const fs::path& root) {
  const fs::path dir = content_dir(root);
  struct stat info{};
  if (!stat_path(dir, info)) return 0;
  auto entries = TRY(read_folder(dir, "Failed to read content directory", "Failed to read directory entry"));
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    if (is_regular_entry(dir, entry, &info)) total += static_cast<std::uint64_t>(info.st_size);
  }
  return total;
}

util::Result<std::vector<std::string>> list_all_content_hashes(const fs::path& root) {
  const fs::path dir = content_dir(root);
  struct stat info{};
  if (!stat_path(dir, info)) return std::vector<std::string>{};
  auto entries = TRY(read_folder(dir, "Failed to read content directory", "Failed to read directory entry"));
  std::vector<std::string> hashes;
  hashes.reserve(entries.size());
  for (const auto& entry : entries) {
    // Named as the file system names stem and extension: ".md" alone is a
    // hidden name without extension.
    const fs::path name(entry.name);
    if (name.extension() != kContentExtension || name.stem().empty()) continue;
    if (!is_regular_entry(dir, entry)) continue;
    hashes.push_back(util::decode_utf8_lossy(name.stem().native()));
  }
  return hashes;
}

util::Result<std::vector<FolderEntry>> read_folder(const fs::path& folder, std::string_view open_error,
                                                   std::string_view entry_error) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(util::passable(folder) ? ::opendir(folder.c_str()) : nullptr);
  if (!dir) return util::fail(std::string(open_error) + ": " + util::os_error_text(util::passable(folder) ? errno : EINVAL));
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return util::fail(std::string(entry_error) + ": " + util::os_error_text(errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  return entries;
}

}  // namespace versions::storage
