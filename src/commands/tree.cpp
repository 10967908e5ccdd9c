#include "commands/tree.h"

#include "encoding.h"
#include "file_types.h"
#include "state/project_walk.h"
#include "util/os_error.h"
#include "util/utf8.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace fs = std::filesystem;

namespace commands {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

struct Entry {
  std::string name;  // decoded
  //! The Unicode lower-case form of a name that is not pure ASCII; an ASCII
  //! name is lowered while it is compared, which saves a copy per entry.
  std::string folded;
  bool is_directory = false;
};

struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

std::string join(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined += name;
  return joined;
}

util::Result<Directory> open_folder(const std::string& disk_path) {
  Directory directory(::opendir(disk_path.c_str()));
  if (!directory) return util::fail("Failed to read directory: " + util::os_error_text(errno));
  return directory;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` sorts before `b` by lower-cased name, as UTF-8 bytes.
bool name_less(const Entry& a, const Entry& b) {
  bool a_ascii = a.folded.empty();
  bool b_ascii = b.folded.empty();
  std::string_view x = a_ascii ? std::string_view(a.name) : a.folded;
  std::string_view y = b_ascii ? std::string_view(b.name) : b.folded;
  std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto cx = static_cast<unsigned char>(a_ascii ? ascii_lower(x[i]) : x[i]);
    auto cy = static_cast<unsigned char>(b_ascii ? ascii_lower(y[i]) : y[i]);
    if (cx != cy) return cx < cy;
  }
  return x.size() < y.size();
}

// The folder's entries in list order (names are decoded; a folder's disk
// path is its folder's path joined with the name's bytes, which decoding
// leaves alone only when they are UTF-8, so the raw name is kept for it).
struct Listed {
  Entry entry;
  std::string raw_name;
};

// A link whose target lies outside the project is left out: the file
// commands refuse what lies behind it, so the tree does not offer it.
std::vector<Listed> read_entries(DIR* directory, const std::string& disk_path, const fs::path& canonical_root) {
  std::vector<Listed> entries;
  while (const dirent* item = ::readdir(directory)) {
    std::string_view raw_name = item->d_name;
    if (raw_name.starts_with('.')) continue;  // also "." and ".."
    Listed listed;
    Entry& entry = listed.entry;
    entry.name = util::decode_utf8_lossy(raw_name);
    if (!is_ascii(entry.name)) entry.folded = encoding::lower_case_name(entry.name);
    if (item->d_type == DT_DIR) {
      entry.is_directory = true;
    } else if (item->d_type != DT_REG) {
      // Links (and file systems that do not report types) need the target:
      // a link to a folder is a folder, a broken link is not.
      const std::string path = join(disk_path, raw_name);
      if (state::link_leads_outside(path, canonical_root)) continue;
      struct stat info{};
      entry.is_directory = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (entry.is_directory && entry.name != raw_name) listed.raw_name = raw_name;
    entries.push_back(std::move(listed));
  }
  std::ranges::stable_sort(entries, [](const Listed& a, const Listed& b) {
    if (a.entry.is_directory != b.entry.is_directory) return a.entry.is_directory;
    return name_less(a.entry, b.entry);
  });
  return entries;
}

// An entry's path relative to the root: the folder's relative path and the
// name, or the whole path when the folder does not lie below the root.
std::string entry_path(const std::optional<std::string>& relative, const std::string& disk_path, const Entry& entry) {
  return relative ? join(*relative, entry.name) : util::decode_utf8_lossy(join(disk_path, entry.name));
}

std::optional<std::string> relative_text(const fs::path& root, const std::string& folder) {
  auto relative = state::root_relative_path(folder, root.native());
  if (!relative) return std::nullopt;
  return util::decode_utf8_lossy(*relative);
}

class TreeBuilder {
 public:
  TreeBuilder(std::uint32_t depth_limit, fs::path canonical_root)
      : m_depth_limit(depth_limit), m_canonical_root(std::move(canonical_root)) {}

  // None when the folder is one of those being listed around it: a link
  // loop, listed no further.
  util::Result<std::optional<std::vector<TreeNode>>> build(const std::string& disk_path,
                                                           const std::optional<std::string>& relative,
                                                           std::uint32_t depth) {
    auto directory = TRY(open_folder(disk_path));
    struct stat info{};
    if (::fstat(::dirfd(directory.get()), &info) != 0) {
      return util::fail("Failed to read directory: " + util::os_error_text(errno));
    }
    FolderId id{info.st_dev, info.st_ino};
    if (std::ranges::find(m_ancestors, id) != m_ancestors.end()) return std::nullopt;

    auto entries = read_entries(directory.get(), disk_path, m_canonical_root);
    directory.reset();  // deep trees must not hold one descriptor per level
    m_ancestors.push_back(id);
    std::vector<TreeNode> nodes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i].entry;
      TreeNode& node = nodes[i];
      node.path = entry_path(relative, disk_path, entry);
      node.is_directory = entry.is_directory;
      if (entry.is_directory) {
        // A failure ends the whole listing, so the builder is not reused
        // with its ancestors out of step.
        if (depth < m_depth_limit) {
          const std::string& raw_name = entries[i].raw_name.empty() ? entry.name : entries[i].raw_name;
          node.children = TRY(build(join(disk_path, raw_name), node.path, depth + 1));
        }
      } else {
        node.is_editable = file_types::is_editable_file(entry.name);
        node.is_viewable = file_types::get_viewer_type(entry.name) != file_types::ViewerType::other;
        node.children.emplace();
      }
      node.name = std::move(entry.name);
    }
    m_ancestors.pop_back();
    return nodes;
  }

 private:
  std::uint32_t m_depth_limit;
  fs::path m_canonical_root;
  std::vector<FolderId> m_ancestors;
};

fs::path canonical_root(const fs::path& root) {
  std::error_code error;
  return fs::canonical(root, error);
}

}  // namespace

util::Result<std::vector<state::FileInfo>> list_folder(const fs::path& root, const fs::path& folder) {
  auto directory = TRY(open_folder(folder.native()));
  auto relative = relative_text(root, folder.native());
  auto entries = read_entries(directory.get(), folder.native(), canonical_root(root));
  std::vector<state::FileInfo> infos;
  infos.reserve(entries.size());
  for (auto& [entry, raw_name] : entries) {
    auto path = entry_path(relative, folder.native(), entry);
    infos.push_back({std::move(path), std::move(entry.name), entry.is_directory});
  }
  return infos;
}

util::Result<std::vector<TreeNode>> build_tree_nodes(const fs::path& root, const fs::path& folder,
                                                     std::uint32_t depth_limit, std::uint32_t depth) {
  TreeBuilder builder(depth_limit, canonical_root(root));
  auto nodes = TRY(builder.build(folder.native(), relative_text(root, folder.native()), depth));
  return std::move(nodes).value_or(std::vector<TreeNode>{});
}

}  // namespace commands
