#include "state/project_walk.h"

#include "file_types.h"
#include "util/path_parts.h"
#include "util/utf8.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace state {
namespace {

using FileFilter = bool (*)(std::string_view file_name);

// How far a walk reaches: the indexes' walk leaves out hidden names and
// build folders and follows links to folders; the walk over everything
// leaves out only hidden names and never follows a link.
enum class Reach { Indexable, Everything };

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// One folder being listed. The stack of these is the chain of ancestors of
// the current entry, which is what ends a walk around a folder-link cycle.
struct Frame {
  std::unique_ptr<DIR, DirectoryCloser> directory;
  std::string path;                      // as the system knows it (bytes)
  std::optional<std::string> relative;   // to the root; none when not below it
  dev_t device;
  ino_t inode;
};

std::string join(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined += name;
  return joined;
}

class Walk {
 public:
  Walk(const std::filesystem::path& root, FileFilter wanted, Reach reach)
      : m_root(root.native()), m_wanted(wanted), m_reach(reach) {}

  std::vector<WalkedFile> run(const std::filesystem::path& folder) {
    struct stat info{};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      enter(folder.native(), root_relative_path(folder.native(), m_root), info);
    }
    while (!m_stack.empty()) step();
    return std::move(m_found);
  }

 private:
  void enter(std::string path, std::optional<std::string> relative, const struct stat& info) {
    bool is_ancestor = std::ranges::any_of(m_stack, [&](const Frame& frame) {
      return frame.device == info.st_dev && frame.inode == info.st_ino;
    });
    if (is_ancestor) return;
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (!directory) return;
    m_stack.push_back({std::move(directory), std::move(path), std::move(relative), info.st_dev,
                       info.st_ino});
  }

  // Handles the next entry of the innermost folder, or leaves the folder
  // when it has none left (or its listing fails part way).
  void step() {
    Frame& frame = m_stack.back();
    const dirent* entry = ::readdir(frame.directory.get());
    if (entry == nullptr) {
      m_stack.pop_back();
      return;
    }
    std::string_view name = entry->d_name;
    // The skip rules only look at ASCII, which U+FFFD replacement leaves
    // alone, so the raw name gives the same answer as its decoded text.
    if (name == "." || name == "..") return;
    if (m_reach == Reach::Everything ? name.starts_with('.') : should_skip_dir(name)) return;

    std::string path = join(frame.path, name);
    auto relative = frame.relative ? std::optional(join(*frame.relative, name))
                                   : root_relative_path(path, m_root);
    if (m_reach == Reach::Everything) {
      take_without_following(entry->d_type, std::move(path), std::move(relative), name);
      return;
    }
    struct stat info{};
    // A regular file needs no metadata; anything else may be a link to a
    // folder, which is walked like a folder.
    bool is_directory = entry->d_type != DT_REG && ::stat(path.c_str(), &info) == 0 &&
                        S_ISDIR(info.st_mode);
    if (is_directory) {
      enter(std::move(path), std::move(relative), info);  // invalidates `frame`
      return;
    }
    if (relative && m_wanted(name)) m_found.push_back({util::decode_utf8_lossy(*relative), {}});
  }

  // The entry's own type decides, links not followed: a link is left out,
  // a folder is walked, anything else (also an entry whose type cannot be
  // read) is a file.
  void take_without_following(unsigned char type, std::string path, std::optional<std::string> relative,
                              std::string_view name) {
    struct stat info{};
    if (type == DT_UNKNOWN || type == DT_DIR) {
      type = ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned char>(IFTODT(info.st_mode))
                                               : static_cast<unsigned char>(DT_REG);
    }
    if (type == DT_LNK) return;
    if (type == DT_DIR) {
      enter(std::move(path), std::move(relative), info);  // invalidates the current frame
      return;
    }
    if (!m_wanted(name)) return;
    m_found.push_back({util::decode_utf8_lossy(relative ? *relative : path), util::decode_utf8_lossy(name)});
  }

  std::string m_root;
  FileFilter m_wanted;
  Reach m_reach;
  std::vector<Frame> m_stack;
  std::vector<WalkedFile> m_found;
};

std::vector<std::string> paths_of(std::vector<WalkedFile> files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (auto& file : files) paths.push_back(std::move(file.path));
  return paths;
}

// A name whose only "." is its first character has no extension.
std::string_view extension_of(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

bool is_markdown_name(std::string_view file_name) {
  auto extension = extension_of(file_name);
  return extension == "md" || extension == "markdown";
}

// The kind comes from the text after the last "." of the path; when that
// "." is not in the file name the answer is text either way, so the name
// alone decides.
bool is_viewable_name(std::string_view file_name) {
  return file_types::get_viewer_type(file_name) != file_types::ViewerType::other;
}

}  // namespace

std::optional<std::string> root_relative_path(std::string_view path, std::string_view root) {
  if (path.starts_with('/') != root.starts_with('/')) return std::nullopt;
  auto path_parts = util::path_parts(path);
  auto root_parts = util::path_parts(root);
  if (root_parts.size() > path_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), path_parts.begin())) {
    return std::nullopt;
  }
  std::string relative;
  for (auto it = path_parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size());
       it != path_parts.end(); ++it) {
    relative = join(relative, *it);
  }
  return relative;
}

bool should_skip_dir(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '.') return true;
  static constexpr std::array<std::string_view, 5> k_skipped = {"dist", "build", "target",
                                                                "__pycache__", "node_modules"};
  return std::ranges::find(k_skipped, name) != k_skipped.end();
}

std::vector<std::string> collect_markdown_files(const std::filesystem::path& folder,
                                                const std::filesystem::path& root) {
  return paths_of(Walk(root, is_markdown_name, Reach::Indexable).run(folder));
}

std::vector<std::string> collect_viewable_files(const std::filesystem::path& folder,
                                                const std::filesystem::path& root) {
  return paths_of(Walk(root, is_viewable_name, Reach::Indexable).run(folder));
}

std::vector<WalkedFile> collect_every_file(const std::filesystem::path& folder, const std::filesystem::path& root) {
  return Walk(root, [](std::string_view) { return true; }, Reach::Everything).run(folder);
}

}  // namespace state
