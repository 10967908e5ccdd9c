#include "versions/storage.h"

#include "project/data_folder.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/sha256.h"
#include "util/utf8.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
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

constexpr std::string_view kContentFolder = "content";
constexpr std::string_view kVersionsFolder = "versions";

std::string content_name(std::string_view hash) { return std::string(hash) + std::string(kContentExtension); }

// The longest name the file systems Linux runs on take for one entry.
constexpr std::size_t kMaxNameBytes = 255;

// Reads the file open at `fd` from its start in pieces and hands `take` its
// LF form piece by piece: a CR that ends a piece waits for the next one (it
// may begin a CR LF pair), and so does a character cut in two. False when
// the bytes are not UTF-8.
util::Result<bool> read_text_pieces(int fd, const std::function<util::Status(std::string_view)>& take) {
  std::string piece;
  bool text = true;
  auto read = util::read_fd_in_pieces(fd, [&](std::string_view bytes) -> util::Status {
    piece.append(bytes);
    std::size_t whole = piece.size();
    if (auto fault = util::validate_utf8(piece)) {
      if (fault->error_len) {
        text = false;
        return util::fail("");
      }
      whole = fault->valid_up_to;
    }
    if (whole > 0 && piece[whole - 1] == '\r') --whole;
    TRY_STATUS(take(normalize_line_endings(std::string_view(piece).substr(0, whole))));
    piece.erase(0, whole);
    return {};
  });
  if (!text) return false;
  TRY_STATUS(read);
  // What waited: a lone CR stays as it is; half a character is no text.
  if (util::validate_utf8(piece)) return false;
  if (!piece.empty()) TRY_STATUS(take(piece));
  return true;
}

// The content folder when it is there; none (without an error) when the
// data folder or the content folder is missing.
util::Result<project::DataFolder> open_content_folder(const fs::path& root) {
  auto data = TRY(project::DataFolder::open(root, project::Create::no));
  return data.folder(kContentFolder, project::Create::no);
}

// Whether something stands at the content file `hash` names. A stored
// text found there is stamped with the time now: a version is about to name
// it, and it may be an old text that no version names any more, which a
// prune running meanwhile would take (it spares only young files). The stamp
// costs the stat it replaces and goes through the folder's descriptor; a
// file that cannot take one (a read-only volume) is only looked at, and so
// is a name no prune would take.
bool stored_and_stamped(const project::DataFolder& content, std::string_view hash) {
  const std::string name = content_name(hash);
  if (!util::is_sha256_hex(hash)) return content.stat(name).has_value();
  // Both times to now, which write access to the file allows even where
  // another user owns it.
  if (::utimensat(content.fd(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return content.stat(name).has_value();
}

// Stores a text again: from the text itself when it is held, else streamed
// from where it came from, which must still hold that very text.
util::Status store_again(const fs::path& root, const TextToKeep& kept) {
  const std::string hash(kept.hash);
  if (kept.text) {
    TRY(store_content(root, hash, *kept.text));
    return {};
  }
  if (!kept.reopen) return util::fail("Content not found for hash: " + hash);
  auto source = kept.reopen();
  if (!source) return util::fail("Failed to store content: the source of " + hash + " is gone: " + source.error());
  auto stored = TRY(store_content_from(root, source->get()));
  if (stored != hash) return util::fail("Failed to store content: the source of " + hash + " now holds another text");
  return {};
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

fs::path content_dir(const fs::path& root) { return root / project::TUVEK_DIR_NAME / kContentFolder; }

fs::path versions_dir(const fs::path& root) { return root / project::TUVEK_DIR_NAME / kVersionsFolder; }

fs::path content_file_path(const fs::path& root, std::string_view hash) {
  std::string name(hash);
  name += kContentExtension;
  return content_dir(root) / name;
}

std::string version_folder_name(std::string_view relative_path) {
  std::string name = encode_path(relative_path);
  if (name.size() <= kMaxNameBytes) return name;
  return "#" + util::sha256_hex(relative_path);
}

bool is_hashed_folder_name(std::string_view folder_name) { return folder_name.starts_with('#'); }

fs::path file_version_dir(const fs::path& root, std::string_view relative_path) {
  return versions_dir(root) / version_folder_name(relative_path);
}

util::Status ensure_version_dir(const fs::path& root, std::string_view relative_path) {
  auto data = TRY(project::DataFolder::open(root, project::Create::yes));
  auto folder = data.folder(std::string(kVersionsFolder) + "/" + version_folder_name(relative_path), project::Create::yes);
  if (!folder) return util::fail("Failed to create version directory: " + folder.error());
  return {};
}

util::Result<bool> store_content(const fs::path& root, std::string_view hash, std::string_view text) {
  auto data = TRY(project::DataFolder::open(root, project::Create::yes));
  auto content = data.folder(kContentFolder, project::Create::yes);
  if (!content) return util::fail("Failed to create content directory: " + content.error());
  const std::string name = content_name(hash);
  // A content file is written once and never changed: anything standing at
  // its name (a link included) is taken as stored.
  if (stored_and_stamped(*content, hash)) return false;
  util::Status written = text.find("\r\n") == std::string_view::npos
                             ? content->write(name, text)
                             : content->write(name, normalize_line_endings(text));
  if (!written) return util::fail("Failed to store content: " + written.error());
  return true;
}

util::Result<std::optional<std::string>> store_content_from(const fs::path& root, int fd) {
  auto read_failed = [](const std::string& error) { return util::fail("Failed to read content: " + error); };
  // A text of a few mebibytes, as nearly every note is, is read once and
  // stored as any other text.
  constexpr std::size_t kReadWhole = 4 << 20;
  if (::lseek(fd, 0, SEEK_SET) < 0) return read_failed(util::os_error_text(errno));
  auto head = util::read_fd_bytes(fd, util::FileKinds::RegularOnly, kReadWhole + 1);
  if (!head) return read_failed(head.error().text);
  if (head->size() <= kReadWhole) {
    if (util::validate_utf8(*head)) return std::optional<std::string>();
    std::string hash = compute_content_hash(*head);
    TRY(store_content(root, hash, *head));
    return std::optional<std::string>(std::move(hash));
  }
  head = std::string();
  // First the hash, which names the file; then, only when the store does
  // not hold the text yet, the bytes themselves, hashed again on the way, so
  // a file that changed meanwhile is never stored under another text's name.
  util::Sha256 first;
  auto text = read_text_pieces(fd, [&](std::string_view piece) -> util::Status {
    first.update(piece);
    return {};
  });
  if (!text) return read_failed(text.error());
  if (!*text) return std::optional<std::string>();
  const std::string hash = first.hex_digest();

  auto data = TRY(project::DataFolder::open(root, project::Create::yes));
  auto content = data.folder(kContentFolder, project::Create::yes);
  if (!content) return util::fail("Failed to create content directory: " + content.error());
  const std::string name = content_name(hash);
  if (stored_and_stamped(*content, hash)) return std::optional<std::string>(hash);
  constexpr std::string_view changed = "the file changed while it was stored";
  auto written = content->write_streamed(name, [&](file_locking::StreamSink& sink) -> util::Status {
    util::Sha256 again;
    auto read = read_text_pieces(fd, [&](std::string_view piece) -> util::Status {
      again.update(piece);
      return sink.write(piece);
    });
    if (!read) return util::fail(read.error());
    if (!*read || again.hex_digest() != hash) return util::fail(std::string(changed));
    return {};
  });
  if (!written) {
    if (written.error().ends_with(changed)) return read_failed(std::string(changed));
    return util::fail("Failed to store content: " + written.error());
  }
  return std::optional<std::string>(hash);
}

util::Status keep_stored(const fs::path& root, const std::vector<TextToKeep>& texts) {
  if (texts.empty()) return {};
  auto content = open_content_folder(root);
  if (!content) return util::fail("Failed to store content: " + content.error());
  std::vector<std::string_view> seen;
  for (const auto& kept : texts) {
    if (std::ranges::find(seen, kept.hash) != seen.end()) continue;
    seen.push_back(kept.hash);
    if (content->present() && content->stat(content_name(kept.hash))) continue;
    TRY_STATUS(store_again(root, kept));
  }
  return {};
}

util::Result<std::string> load_content(const fs::path& root, std::string_view hash) {
  auto content = open_content_folder(root);
  if (!content) return util::fail("Failed to read content: " + content.error());
  auto bytes = content->read(content_name(hash));
  if (!bytes) return util::fail("Failed to read content: " + bytes.error());
  if (!*bytes) return util::fail("Content not found for hash: " + std::string(hash));
  if (util::validate_utf8(**bytes)) return util::fail("Failed to read content: stream did not contain valid UTF-8");
  return std::move(**bytes);
}

util::Status delete_content(const fs::path& root, std::string_view hash) {
  auto content = open_content_folder(root);
  if (!content) return util::fail("Failed to delete content: " + content.error());
  if (auto removed = content->remove(content_name(hash)); !removed) {
    return util::fail("Failed to delete content: " + removed.error());
  }
  return {};
}

util::Result<std::uint64_t> get_content_size(const fs::path& root, std::string_view hash) {
  auto content = open_content_folder(root);
  if (!content) return util::fail("Failed to get content metadata: " + content.error());
  auto info = content->stat(content_name(hash));
  if (!info || !S_ISREG(info->st_mode)) return 0;
  return static_cast<std::uint64_t>(info->st_size);
}

util::Result<std::vector<ContentFile>> list_content_files(const fs::path& root) {
  auto content = open_content_folder(root);
  if (!content) return util::fail("Failed to read content directory: " + content.error());
  auto entries = content->list();
  if (!entries) return util::fail("Failed to read content directory: " + entries.error());
  std::vector<ContentFile> files;
  files.reserve(entries->size());
  for (const auto& entry : *entries) {
    // Links are not followed: the store never makes one, and a planted one
    // must not count a file elsewhere as stored text.
    if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
    struct stat info{};
    if (::fstatat(content->fd(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({entry.name, static_cast<std::uint64_t>(info.st_size)});
  }
  return files;
}

util::Result<std::uint64_t> get_total_content_size(const fs::path& root) {
  std::uint64_t total = 0;
  for (const auto& file : TRY(list_content_files(root))) total += file.size;
  return total;
}

std::optional<std::string> content_hash_of(std::string_view name) {
  // Named as the file system names stem and extension: ".md" alone is a
  // hidden name without extension.
  const fs::path path(name);
  if (path.extension() != kContentExtension || path.stem().empty()) return std::nullopt;
  return util::decode_utf8_lossy(path.stem().native());
}

util::Result<std::vector<std::string>> list_all_content_hashes(const fs::path& root) {
  std::vector<std::string> hashes;
  for (const auto& file : TRY(list_content_files(root))) {
    if (auto hash = content_hash_of(file.name)) hashes.push_back(std::move(*hash));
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
