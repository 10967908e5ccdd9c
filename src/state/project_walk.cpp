#include "state/project_walk.h"

#include "file_types.h"
#include "util/path_parts.h"
#include "util/utf8.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

namespace state {
namespace {

using FileFilter = bool (*)(std::string_view file_name);

// How far a walk reaches: the indexes' walk leaves out hidden names and
// build folders and follows links to folders; the walk over everything
// leaves out only hidden names and never follows a link.
enum class Reach { Indexable, Everything };

// What a walk does beyond its reach: whether a folder it cannot list ends it.
struct WalkRules {
  Reach reach = Reach::Indexable;
  OnUnreadable on_unreadable = OnUnreadable::Skip;
};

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
  using Visit = std::function<void(WalkedFile)>;

  Walk(const std::filesystem::path& root, FileFilter wanted, WalkRules rules, Visit visit)
      : m_root(root.native()), m_wanted(wanted), m_rules(rules), m_visit(std::move(visit)) {}

  //! The folder that ended the walk, when a folder that cannot be listed does.
  std::optional<UnreadableFolder> run(const std::filesystem::path& folder) {
    if (m_rules.reach == Reach::Indexable) {
      std::error_code error;
      m_canonical_root = std::filesystem::canonical(m_root, error);
    }
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0) {
      unreadable(folder.native(), errno);
    } else if (!S_ISDIR(info.st_mode)) {
      unreadable(folder.native(), ENOTDIR);
    } else {
      enter(folder.native(), root_relative_path(folder.native(), m_root), info);
    }
    while (!m_stack.empty() && !m_failure) step();
    return std::move(m_failure);
  }

 private:
  void enter(std::string path, std::optional<std::string> relative, const struct stat& info) {
    bool is_ancestor = std::ranges::any_of(m_stack, [&](const Frame& frame) {
      return frame.device == info.st_dev && frame.inode == info.st_ino;
    });
    if (is_ancestor) return;
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (!directory) {
      unreadable(path, errno);
      return;
    }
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
    if (m_rules.reach == Reach::Everything ? name.starts_with('.') : should_skip_dir(name)) return;

    std::string path = join(frame.path, name);
    auto relative = frame.relative ? std::optional(join(*frame.relative, name))
                                   : root_relative_path(path, m_root);
    if (m_rules.reach == Reach::Everything) {
      take_without_following(entry->d_type, std::move(path), std::move(relative), name);
      return;
    }
    // A project holding a link to a private folder (a clone can carry one
    // to the home folder) must not pull that folder's files into its
    // checkpoints, caches and indexes.
    if (entry->d_type != DT_REG && entry->d_type != DT_DIR && link_leads_outside(path, m_canonical_root)) return;
    struct stat info{};
    // A regular file needs no metadata; anything else may be a link to a
    // folder, which is walked like a folder.
    bool is_directory = entry->d_type != DT_REG && ::stat(path.c_str(), &info) == 0 &&
                        S_ISDIR(info.st_mode);
    if (is_directory) {
      enter(std::move(path), std::move(relative), info);  // invalidates `frame`
      return;
    }
    if (relative && m_wanted(name)) m_visit({util::decode_utf8_lossy(*relative), util::decode_utf8_lossy(name)});
  }

  void unreadable(const std::string& path, int error) {
    if (m_rules.on_unreadable == OnUnreadable::Stop) m_failure = UnreadableFolder{path, error};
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
    m_visit({util::decode_utf8_lossy(relative ? *relative : path), util::decode_utf8_lossy(name)});
  }

  std::string m_root;
  std::filesystem::path m_canonical_root;  // for Reach::Indexable
  FileFilter m_wanted;
  WalkRules m_rules;
  Visit m_visit;
  std::vector<Frame> m_stack;
  std::optional<UnreadableFolder> m_failure;
};

// The files a walk reaches, in walk order.
std::vector<WalkedFile> collect(const std::filesystem::path& folder, const std::filesystem::path& root,
                                FileFilter wanted, Reach reach) {
  std::vector<WalkedFile> found;
  Walk(root, wanted, {reach}, [&](WalkedFile file) { found.push_back(std::move(file)); }).run(folder);
  return found;
}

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

bool link_leads_outside(const std::string& path, const std::filesystem::path& canonical_root) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  std::error_code error;
  auto target = std::filesystem::canonical(path, error);
  if (error) return false;
  return canonical_root.empty() || !root_relative_path(target.native(), canonical_root.native());
}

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
  return paths_of(collect(folder, root, is_markdown_name, Reach::Indexable));
}

std::vector<std::string> collect_viewable_files(const std::filesystem::path& folder,
                                                const std::filesystem::path& root) {
  return paths_of(collect(folder, root, is_viewable_name, Reach::Indexable));
}

std::vector<WalkedFile> collect_every_file(const std::filesystem::path& folder, const std::filesystem::path& root) {
  return collect(folder, root, [](std::string_view) { return true; }, Reach::Everything);
}

std::optional<UnreadableFolder> visit_project_files(const std::filesystem::path& folder,
                                                    const std::filesystem::path& root, OnUnreadable on_unreadable,
                                                    const std::function<void(WalkedFile)>& visit) {
  WalkRules rules{Reach::Indexable, on_unreadable};
  return Walk(root, [](std::string_view) { return true; }, rules, visit).run(folder);
}

}  // namespace state
