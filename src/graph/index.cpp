#include "graph/index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>

#include "project/files.h"
#include "project/path_safety.h"
#include "encoding.h"
#include "engine/thread_pool.h"
#include "file_types.h"
#include "graph/parser.h"
#include "graph/upkeep.h"
#include "state/app_state.h"
#include "state/project_walk.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/time.h"
#include "util/utf8.h"
#include "versions/content_hash.h"

namespace graph::index {

namespace fs = std::filesystem;
using types::FileGraphEntry;
using types::GraphIndex;
using types::LinkType;
using types::OutgoingLink;

namespace {

using file_types::ViewerType;

std::string now_text() { return util::format_rfc3339(util::now(), util::UtcSuffix::Offset); }

std::string lower(std::string_view text) { return encoding::lower_case_name(text); }

fs::path joined(const fs::path& root, std::string_view relative) { return root / fs::path(std::string(relative)); }

bool exists_on_disk(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0;
}

bool is_plain_file(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string_view file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name whose only "." is its first character is its own stem.
std::string_view stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

bool is_text_kind(std::string_view file_type) { return file_type == "markdown" || file_type == "text"; }

FileGraphEntry non_text_entry(ViewerType kind) {
  return FileGraphEntry{std::string(file_types::viewer_type_name(kind)), {}, std::string(types::TAGS_NONE), {}, {}, ""};
}

// The text of a file that the graph parses: Markdown must be UTF-8; other
// text files pass the binary check and are decoded. None when unreadable.
std::optional<std::string> read_text(const fs::path& file, ViewerType kind) {
  if (kind == ViewerType::markdown) {
    auto text = util::read_utf8_file(file);
    if (!text) return std::nullopt;
    return std::move(*text);
  }
  auto binary = encoding::is_binary_file(file);
  if (!binary || *binary) return std::nullopt;
  auto text = encoding::read_text_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

FileGraphEntry text_entry(std::string_view path, ViewerType kind, std::string_view text, std::string hash) {
  auto parsed = parser::parse_markdown(text);
  if (parsed.context_budget_reached) util::print_diagnostic("Link context budget reached in " + std::string(path));
  return FileGraphEntry{std::string(file_types::viewer_type_name(kind)), std::move(parsed.tags),
                        std::string(types::TAGS_INLINE), std::move(parsed.links), std::move(parsed.headings),
                        std::move(hash)};
}

// The entry a full build gives the file, or none when it is left out.
std::optional<FileGraphEntry> entry_for(const fs::path& root, const std::string& path) {
  ViewerType kind = file_types::get_viewer_type(path);
  switch (kind) {
    case ViewerType::pdf:
    case ViewerType::image:
    case ViewerType::docx: return non_text_entry(kind);
    case ViewerType::other: return std::nullopt;
    case ViewerType::markdown:
    case ViewerType::text: break;
  }
  auto text = read_text(joined(root, path), kind);
  if (!text) return std::nullopt;
  return text_entry(path, kind, *text, versions::storage::compute_content_hash(*text));
}

// Splits at "/", drops empty and "." segments, lets ".." remove the last
// kept one (never climbing above the start).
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

// Wiki targets that look like paths are tried relative to the source first.
bool looks_like_path(std::string_view target) {
  return target.starts_with("./") || target.starts_with("../") || target.find('/') != std::string_view::npos ||
         (target.size() > 1 && target.find('.', 1) != std::string_view::npos);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Whether a same-file anchor names one of the file's headings: wiki anchors
// compare with the heading text (ASCII case ignored), Markdown anchors with
// its slug.
bool anchor_matches(const FileGraphEntry* entry, const OutgoingLink& link) {
  if (!entry) return false;
  std::string lowered = link.link_type == LinkType::markdown_link ? lower(*link.anchor) : std::string();
  return std::ranges::any_of(entry->headings, [&](const types::GraphHeading& heading) {
    return link.link_type == LinkType::markdown_link ? slug(heading.text) == lowered
                                                     : equals_ignoring_ascii_case(heading.text, *link.anchor);
  });
}


struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Depth first in listing order, folder links followed but never into a
// folder that is already on the current path (device and inode). Calls
// `visit(name, relative)` for every entry that is not a folder until it
// returns true.
template <typename Visit>
void walk_file_names(const fs::path& root, const fs::path& folder, Visit&& visit) {
  struct Frame {
    std::unique_ptr<DIR, DirectoryCloser> directory;
    std::string path;
    std::string relative;
    dev_t device;
    ino_t inode;
  };
  std::vector<Frame> stack;
  auto enter = [&](std::string path, std::string relative, const struct stat& info) {
    for (const auto& frame : stack) {
      if (frame.device == info.st_dev && frame.inode == info.st_ino) return;
    }
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (directory) stack.push_back({std::move(directory), std::move(path), std::move(relative), info.st_dev, info.st_ino});
  };
  struct stat info{};
  if (!util::passable(folder) || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  enter(folder.native(), state::root_relative_path(folder.native(), root.native()).value_or(""), info);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const dirent* entry = ::readdir(frame.directory.get());
    if (!entry) {
      stack.pop_back();
      continue;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = frame.path + "/" + std::string(name);
    std::string relative = frame.relative.empty() ? std::string(name) : frame.relative + "/" + std::string(name);
    struct stat entry_info{};
    bool is_folder = entry->d_type != DT_REG && ::stat(path.c_str(), &entry_info) == 0 && S_ISDIR(entry_info.st_mode);
    if (is_folder) {
      if (!state::should_skip_dir(name)) enter(std::move(path), std::move(relative), entry_info);
      continue;
    }
    if (visit(util::decode_utf8_lossy(name), relative)) return;
  }
}


// The text a link is resolved from before normalising: the target joined to
// the source's folder (a file at the root has no folder).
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

// Lookup text → the keys of `files` that it finds, in byte order: the first
// wins a tie.
using Candidates = std::unordered_map<std::string, std::vector<std::string>>;

void add_candidate(Candidates& table, std::string lookup, const std::string& key) {
  auto& keys = table[std::move(lookup)];
  keys.insert(std::ranges::lower_bound(keys, key), key);
}

void remove_candidate(Candidates& table, const std::string& lookup, const std::string& key) {
  auto found = table.find(lookup);
  if (found == table.end()) return;
  auto& keys = found->second;
  if (auto at = std::ranges::lower_bound(keys, key); at != keys.end() && *at == key) keys.erase(at);
  if (keys.empty()) table.erase(found);
}

const std::string* first_candidate(const Candidates& table, const std::string& lookup) {
  auto found = table.find(lookup);
  return found == table.end() ? nullptr : &found->second.front();
}

// ---- what a resolution depends on ----
//
// A link's resolution looks at index keys and disk paths (exact, or with the
// letter case ignored) and at file names and stems. Each of these is named
// by a dependency key: a hash of the lower-cased path ("path" keys) or of the
// lower-cased name that the wiki steps look up ("name" keys). A change at a
// path gives the keys of everything that the path can be found by; a link
// whose keys meet them is resolved again. Keys that collide only cause an
// extra resolution.

enum class KeyKind : std::uint64_t { path = 0x51ed2701a3c5e8b9ULL, name = 0x2f8ad4c1b6e3907dULL };

std::uint64_t dependency(KeyKind kind, std::string_view lowered) {
  return std::hash<std::string_view>{}(lowered) ^ static_cast<std::uint64_t>(kind);
}

void add_path_key(std::vector<std::uint64_t>& keys, std::string_view path) {
  if (!path.empty()) keys.push_back(dependency(KeyKind::path, lower(path)));
}

// Everything the steps of Resolver::outgoing may look at for `link`.
void add_link_keys(std::vector<std::uint64_t>& keys, std::string_view source, const OutgoingLink& link) {
  const std::string& target = link.target;
  const bool wiki = link.link_type == LinkType::wiki_link;
  if (!wiki || looks_like_path(target)) add_path_key(keys, normalize(joined_to_folder(source, target)));
  if (!wiki) return;
  if (target.find('/') == std::string::npos) {
    // The keys target, target.md and target.txt, the name and stem tables,
    // the disk at the root and the walk all find files by this name.
    keys.push_back(dependency(KeyKind::name, lower(target)));
    return;
  }
  add_path_key(keys, target);
  add_path_key(keys, target + ".md");
  add_path_key(keys, target + ".txt");
  if (!target.starts_with('/') && !has_dot_dot_segment(target)) {
    std::string normal = normalize(target);
    if (!normal.empty()) {
      add_path_key(keys, normal);
      add_path_key(keys, normal + ".md");
    }
  }
}

// The keys of everything that finds `path`: the path itself, its file name
// and its stem (which is also the name without ".md" or ".txt", for the
// wiki steps that add those).
void add_keys_finding(std::vector<std::uint64_t>& keys, std::string_view path) {
  std::string normal = normalize(path);
  for (std::string_view spelled : {path, std::string_view(normal)}) {
    add_path_key(keys, spelled);
    std::string_view name = file_name_of(spelled);
    keys.push_back(dependency(KeyKind::name, lower(name)));
    if (std::string_view stem = stem_of(name); stem.size() != name.size()) {
      keys.push_back(dependency(KeyKind::name, lower(stem)));
    }
  }
}

// ---- what a source's links give ----

struct Found {
  std::vector<std::pair<std::string, types::BacklinkEntry>> arriving;
  std::vector<types::BrokenLink> broken;
};

// The backlinks and broken links that the links of `source` give, in link
// order.
void resolve_source(Resolver& resolver, const std::string& source, const FileGraphEntry& entry, bool backlinks,
                    bool broken, Found& out) {
  for (const auto& link : entry.outgoing_links) {
    if (link.target.empty()) {
      // A heading of the same file; images and bare "#" point nowhere.
      if (broken && link.link_type != LinkType::image_ref && link.anchor && !anchor_matches(&entry, link)) {
        out.broken.push_back({source, "#" + *link.anchor, link.line, link.link_type});
      }
      if (!backlinks) continue;
    }
    auto resolved = resolver.outgoing(source, link);
    if (resolved && backlinks) {
      out.arriving.push_back({std::move(*resolved), {source, link.display_text, link.context, link.line}});
    } else if (!resolved && broken && !link.target.empty()) {
      out.broken.push_back({source, link.target, link.line, link.link_type});
    }
  }
}

// `kept` (ordered by source) without the entries of the `replaced` sources
// (in byte order), with `fresh` (ordered by source, only from replaced
// sources) merged in. `changed` is set when the result differs from `kept`:
// the other sources' entries stay as they were, so exactly when the entries
// dropped differ from those merged in.
template <typename Item>
std::vector<Item> merged_by_source(std::vector<Item>&& kept, std::vector<Item>&& fresh,
                                   const std::vector<std::string>& replaced, bool& changed) {
  std::vector<Item> out;
  out.reserve(kept.size() + fresh.size());
  auto next_replaced = replaced.begin();
  auto next_fresh = fresh.begin();
  std::size_t dropped = 0;
  for (auto& item : kept) {
    while (next_replaced != replaced.end() && *next_replaced < item.source) ++next_replaced;
    if (next_replaced != replaced.end() && *next_replaced == item.source) {
      if (!changed && (dropped >= fresh.size() || !(fresh[dropped] == item))) changed = true;
      ++dropped;
      continue;
    }
    while (next_fresh != fresh.end() && next_fresh->source < item.source) out.push_back(std::move(*next_fresh++));
    out.push_back(std::move(item));
  }
  if (dropped != fresh.size()) changed = true;
  for (; next_fresh != fresh.end(); ++next_fresh) out.push_back(std::move(*next_fresh));
  return out;
}

using TagsIndex = std::unordered_map<std::string, std::vector<std::string>>;

void untag(TagsIndex& tags_index, const std::string& path, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto list = tags_index.find(tag);
    if (list == tags_index.end()) continue;
    auto [begin, end] = std::ranges::equal_range(list->second, path);
    list->second.erase(begin, end);
    if (list->second.empty()) tags_index.erase(list);
  }
}

void add_tags(TagsIndex& tags_index, const std::string& path, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto& paths = tags_index[tag];
    paths.insert(std::ranges::upper_bound(paths, path), path);
  }
}

}  // namespace

// ---- the lookup tables ----

// The tables resolution looks things up in. Filled from the index's keys
// once; an index that keeps them (through its LinkTracker) has them edited
// as keys come and go. The first path of each file name on disk comes from
// one walk, walked again when a name looked up may have changed.
struct LookupTables {
  std::once_flag keys_once;
  Candidates by_lower_key;
  Candidates by_lower_name;
  Candidates by_lower_stem;

  std::mutex disk_mutex;
  bool walked = false;
  bool walk_stale = false;
  std::unordered_set<std::string> stale_names;
  std::unordered_map<std::string, std::string> disk_by_lower_name;

  std::once_flag canonical_once;
  std::optional<fs::path> canonical_root;

  void fill(const Files& files) {
    std::call_once(keys_once, [&] {
      // One table per task.
      engine::parallel_for(3, 3, [&](std::int64_t table) {
        Candidates& filled = table == 0 ? by_lower_key : table == 1 ? by_lower_name : by_lower_stem;
        filled.reserve(files.size());
        for (const auto& [key, entry] : files) {
          std::string_view name = file_name_of(key);
          if (table == 0) {
            filled[lower(key)].push_back(key);
          } else if (table == 1) {
            filled[lower(name)].push_back(key);
          } else if (is_text_kind(entry.file_type)) {
            filled[lower(stem_of(name))].push_back(key);
          }
        }
        for (auto& [lookup, keys] : filled) {
          if (keys.size() > 1) std::ranges::sort(keys);
        }
      });
    });
  }

  void add(const std::string& key, const FileGraphEntry& entry) {
    add_candidate(by_lower_key, lower(key), key);
    std::string_view name = file_name_of(key);
    add_candidate(by_lower_name, lower(name), key);
    if (is_text_kind(entry.file_type)) add_candidate(by_lower_stem, lower(stem_of(name)), key);
  }

  void remove(const std::string& key, const FileGraphEntry& entry) {
    remove_candidate(by_lower_key, lower(key), key);
    std::string_view name = file_name_of(key);
    remove_candidate(by_lower_name, lower(name), key);
    if (is_text_kind(entry.file_type)) remove_candidate(by_lower_stem, lower(stem_of(name)), key);
  }

  // A file at `path` appeared or went: its name's first path may differ.
  void disk_changed_at(std::string_view path) {
    std::lock_guard lock(disk_mutex);
    stale_names.insert(lower(file_name_of(path)));
    stale_names.insert(lower(file_name_of(normalize(path))));
  }

  // Everything below `prefix` ("folder/") went.
  void disk_gone_below(std::string_view prefix) {
    std::lock_guard lock(disk_mutex);
    std::erase_if(disk_by_lower_name, [&](const auto& item) {
      if (!item.second.starts_with(prefix)) return false;
      stale_names.insert(item.first);
      return true;
    });
  }

  std::optional<std::string> first_on_disk(const fs::path& root, std::string_view name) {
    std::string lowered = lower(name);
    std::lock_guard lock(disk_mutex);
    if (!walked || walk_stale || stale_names.contains(lowered)) {
      disk_by_lower_name.clear();
      walk_file_names(root, root, [&](const std::string& file_name, const std::string& relative) {
        disk_by_lower_name.try_emplace(lower(file_name), util::decode_utf8_lossy(relative));
        return false;
      });
      walked = true;
      walk_stale = false;
      stale_names.clear();
    }
    auto found = disk_by_lower_name.find(lowered);
    if (found == disk_by_lower_name.end()) return std::nullopt;
    return found->second;
  }
};

// ---- what an index keeps to update its derived data in place ----

// The lookup tables of the index's keys, and for each file with links where
// they arrived and what their resolution looked at. Made by a full refresh;
// valid while the index changes only through this module.
class LinkTracker {
 public:
  struct Source {
    //! Distinct paths that this file's links arrive at.
    std::vector<std::string> targets;
    //! Distinct dependency keys of its links and of those paths, sorted.
    std::vector<std::uint64_t> keys;
  };

  LinkTracker(fs::path root, std::shared_ptr<LookupTables> tables) : root(std::move(root)), tables(std::move(tables)) {}

  fs::path root;
  std::shared_ptr<LookupTables> tables;
  std::size_t file_count = 0;
  std::unordered_map<std::string, Source> sources;
  //! Dependency key → the files (keys of `sources`) whose links depend on it.
  std::unordered_map<std::uint64_t, std::vector<const std::string*>> dependents;

  // The record of `source` from its links and the paths they arrived at (in
  // link order). Touches nothing shared, so sources may be described on
  // several threads at once.
  static Source describe(const std::string& source, const FileGraphEntry& entry,
                         std::span<const std::pair<std::string, types::BacklinkEntry>> arrived) {
    Source record;
    for (const auto& [target, backlink] : arrived) {
      if (std::ranges::find(record.targets, target) == record.targets.end()) record.targets.push_back(target);
    }
    for (const auto& link : entry.outgoing_links) add_link_keys(record.keys, source, link);
    for (const auto& target : record.targets) add_path_key(record.keys, target);
    std::ranges::sort(record.keys);
    auto [end, last] = std::ranges::unique(record.keys);
    record.keys.erase(end, last);
    return record;
  }

  // Keeps the record of `source` and files it under its keys.
  void enroll(const std::string& source, Source record) {
    auto& node = *sources.insert_or_assign(source, std::move(record)).first;
    for (auto key : node.second.keys) dependents[key].push_back(&node.first);
  }

  void withdraw(std::pair<const std::string, Source>& node) {
    for (auto key : node.second.keys) {
      auto found = dependents.find(key);
      if (found == dependents.end()) continue;
      std::erase(found->second, &node.first);
      if (found->second.empty()) dependents.erase(found);
    }
  }
};

namespace {

// The tracker of an index, if it still describes it.
LinkTracker* tracker_for(const GraphIndex& index, const fs::path& root) {
  LinkTracker* tracker = index.derived_cache.tracker.get();
  if (!tracker || tracker->root != root || tracker->file_count != index.files.size()) return nullptr;
  return tracker;
}

// One change to an index that keeps a tracker: entries replaced, added or
// dropped (each between `before` and `after`), paths that appeared or went,
// then `settle`, which re-resolves the links that can have changed and
// edits the derived data to what a full refresh gives.
class Change {
 public:
  Change(LinkTracker& tracker, GraphIndex& index, const fs::path& root)
      : m_tracker(tracker), m_index(index), m_root(root) {}

  void before(const std::string& key) {
    auto found = m_index.files.find(key);
    const bool indexed = found != m_index.files.end();
    m_was.try_emplace(key, Was{indexed, indexed && is_text_kind(found->second.file_type)});
    if (!indexed) return;
    m_tracker.tables->remove(key, found->second);
    untag(m_index.tags_index, key, found->second.tags);
  }

  void after(const std::string& key) {
    auto found = m_index.files.find(key);
    const bool indexed = found != m_index.files.end();
    const bool text = indexed && is_text_kind(found->second.file_type);
    if (indexed) {
      m_tracker.tables->add(key, found->second);
      add_tags(m_index.tags_index, key, found->second.tags);
    }
    m_dirty.insert(key);
    const Was& was = m_was.at(key);
    // A key that came or went, or whose stem started or stopped counting,
    // can change how other links resolve.
    if (was.indexed != indexed || was.text != text) appeared_or_went(key);
  }

  // A file at `path` appeared or went (on disk, in the index, or both).
  void appeared_or_went(std::string_view path) {
    add_keys_finding(m_events, path);
    m_tracker.tables->disk_changed_at(path);
  }

  // `path` went, and with it anything below it.
  void went(std::string_view path) {
    appeared_or_went(path);
    std::string prefix = std::string(path) + "/";
    m_tracker.tables->disk_gone_below(prefix);
    m_gone_prefixes.push_back(std::move(prefix));
  }

  // A folder arrived at `path`: every file in it appeared.
  void arrived_below(std::string_view path) {
    std::error_code error;
    fs::path folder = joined(m_root, path);
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_directory(error)) continue;
      auto relative = state::root_relative_path(it->path().native(), m_root.native());
      if (relative) appeared_or_went(util::decode_utf8_lossy(*relative));
    }
  }

  // Whether anything was heard of that can change how links resolve.
  bool has_events() const { return !m_dirty.empty() || !m_events.empty() || !m_gone_prefixes.empty(); }

  // True when the backlinks or broken links changed.
  bool settle() {
    bool changed = false;
    // The files whose links looked at what changed.
    std::ranges::sort(m_events);
    for (auto key : m_events) {
      if (auto found = m_tracker.dependents.find(key); found != m_tracker.dependents.end()) {
        for (const std::string* source : found->second) m_dirty.insert(*source);
      }
    }
    if (!m_gone_prefixes.empty()) {
      for (const auto& [source, record] : m_tracker.sources) {
        bool below = std::ranges::any_of(record.targets, [&](const std::string& target) {
          return std::ranges::any_of(m_gone_prefixes, [&](const std::string& p) { return target.starts_with(p); });
        });
        if (below) m_dirty.insert(source);
      }
    }

    const std::vector<std::string> dirty(m_dirty.begin(), m_dirty.end());
    Resolver resolver(m_root, m_index.files, m_tracker.tables);
    std::unordered_set<std::string> targets;
    std::unordered_map<std::string, std::vector<types::BacklinkEntry>> arriving;
    std::vector<types::BrokenLink> broken;
    for (const auto& source : dirty) {
      if (auto old = m_tracker.sources.find(source); old != m_tracker.sources.end()) {
        targets.insert(old->second.targets.begin(), old->second.targets.end());
        m_tracker.withdraw(*old);
        m_tracker.sources.erase(old);
      }
      auto entry = m_index.files.find(source);
      if (entry == m_index.files.end() || entry->second.outgoing_links.empty()) continue;
      Found found;
      resolve_source(resolver, source, entry->second, true, true, found);
      auto record = LinkTracker::describe(source, entry->second, found.arriving);
      targets.insert(record.targets.begin(), record.targets.end());
      m_tracker.enroll(source, std::move(record));
      for (auto& [target, backlink] : found.arriving) arriving[target].push_back(std::move(backlink));
      std::ranges::move(found.broken, std::back_inserter(broken));
    }

    for (const auto& target : targets) {
      auto list = m_index.backlinks.find(target);
      std::vector<types::BacklinkEntry> kept;
      if (list != m_index.backlinks.end()) kept = std::move(list->second);
      std::vector<types::BacklinkEntry> fresh;
      if (auto found = arriving.find(target); found != arriving.end()) fresh = std::move(found->second);
      auto merged = merged_by_source(std::move(kept), std::move(fresh), dirty, changed);
      if (merged.empty()) {
        if (list != m_index.backlinks.end()) m_index.backlinks.erase(list);
      } else if (list != m_index.backlinks.end()) {
        list->second = std::move(merged);
      } else {
        m_index.backlinks.emplace(target, std::move(merged));
      }
    }
    m_index.broken_links = merged_by_source(std::move(m_index.broken_links), std::move(broken), dirty, changed);
    m_tracker.file_count = m_index.files.size();
    return changed;
  }

 private:
  struct Was {
    bool indexed;
    bool text;
  };

  LinkTracker& m_tracker;
  GraphIndex& m_index;
  const fs::path& m_root;
  std::unordered_map<std::string, Was> m_was;
  std::set<std::string> m_dirty;
  std::vector<std::uint64_t> m_events;
  std::vector<std::string> m_gone_prefixes;
};

// A Change when the index keeps a tracker, else none.
std::optional<Change> change_for(GraphIndex& index, const fs::path& root) {
  std::optional<Change> change;
  if (LinkTracker* tracker = tracker_for(index, root)) change.emplace(*tracker, index, root);
  return change;
}

std::shared_ptr<LookupTables> kept_tables(const GraphIndex& index, const fs::path& root) {
  if (LinkTracker* tracker = tracker_for(index, root)) return tracker->tables;
  return std::make_shared<LookupTables>();
}

}  // namespace

// ---- resolution ----

Resolver::Resolver(fs::path root, const Files& files)
    : Resolver(std::move(root), files, std::make_shared<LookupTables>()) {}
Resolver::Resolver(fs::path root, const GraphIndex& index)
    : Resolver(root, index.files, kept_tables(index, root)) {}
Resolver::Resolver(fs::path root, const Files& files, std::shared_ptr<LookupTables> tables)
    : m_root(std::move(root)), m_files(files), m_tables(std::move(tables)) {}
Resolver::~Resolver() = default;

LookupTables& Resolver::tables() {
  m_tables->fill(m_files);
  return *m_tables;
}

std::optional<std::string> Resolver::outgoing(std::string_view source, const OutgoingLink& link) {
  if (link.link_type != LinkType::wiki_link) return relative(source, link.target);
  if (looks_like_path(link.target)) {
    if (auto found = relative(source, link.target)) return found;
  }
  return wiki(link.target);
}

std::optional<std::string> Resolver::relative(std::string_view source, std::string_view target) {
  std::string n = normalize(joined_to_folder(source, target));
  if (n.empty()) return std::nullopt;
  if (m_files.contains(n)) return n;
  fs::path file = joined(m_root, n);
  if (!is_plain_file(file)) return std::nullopt;
  LookupTables& t = tables();
  if (const std::string* key = first_candidate(t.by_lower_key, lower(n))) return *key;
  std::call_once(t.canonical_once, [&] {
    std::error_code error;
    auto canonical = fs::canonical(m_root, error);
    if (!error) t.canonical_root = canonical;
  });
  if (t.canonical_root) {
    std::error_code error;
    auto canonical = fs::canonical(file, error);
    if (!error) {
      auto relative = state::root_relative_path(canonical.native(), t.canonical_root->native());
      if (relative && !relative->empty()) return util::decode_utf8_lossy(*relative);
    }
  }
  return n;
}

std::optional<std::string> Resolver::wiki(std::string_view target) {
  // One buffer per thread for the three key lookups: most links miss all
  // three.
  thread_local std::string key;
  key.assign(target);
  if (m_files.contains(key)) return key;
  key += ".md";
  if (m_files.contains(key)) return key;
  key.resize(target.size());
  key += ".txt";
  if (m_files.contains(key)) return key;
  key.resize(target.size());
  LookupTables& t = tables();
  std::string lowered = lower(target);
  if (const std::string* found = first_candidate(t.by_lower_name, lowered)) return *found;
  if (const std::string* found = first_candidate(t.by_lower_stem, lowered)) return *found;
  // On disk: only paths that stay inside the project.
  if (!target.empty() && !target.starts_with('/') && !has_dot_dot_segment(target)) {
    if (is_plain_file(joined(m_root, target))) return std::string(target);
    if (is_plain_file(joined(m_root, std::string(target) + ".md"))) return std::string(target) + ".md";
  }
  return by_file_name(target);
}

std::optional<std::string> Resolver::by_file_name(std::string_view name) {
  return m_tables->first_on_disk(m_root, name);
}

// ---- building and upkeep ----

namespace {

enum class Derived { backlinks = 1, broken_links = 2, both = 3 };

using Backlinks = std::unordered_map<std::string, std::vector<types::BacklinkEntry>>;
using Dependents = std::unordered_map<std::uint64_t, std::vector<const std::string*>>;

// Memory to be freed on the worker threads: the values of large maps in
// parts, so that dropping the derived data of a large index does not cost
// its caller a serial pass over every list.
class Disposal {
 public:
  // Takes the values of `map` (leaving it empty) in `parts` parts.
  template <typename Map>
  void take_values(Map& map, std::size_t parts) {
    using Values = std::vector<typename Map::mapped_type>;
    auto values = std::make_shared<Values>();
    values->reserve(map.size());
    for (auto& item : map) values->push_back(std::move(item.second));
    Map().swap(map);
    parts = std::max<std::size_t>(1, std::min(parts, values->size()));
    for (std::size_t part = 0; part < parts; ++part) {
      m_parts.push_back([values, begin = values->size() * part / parts, end = values->size() * (part + 1) / parts] {
        for (std::size_t i = begin; i < end; ++i) {
          [[maybe_unused]] auto dropped = std::move((*values)[i]);
        }
      });
    }
  }
  template <typename Item>
  void take(Item item) {
    m_parts.push_back([held = std::make_shared<Item>(std::move(item))]() mutable { held.reset(); });
  }
  std::size_t size() const { return m_parts.size(); }
  void run(std::size_t part) { m_parts[part](); }

 private:
  std::vector<std::function<void()>> m_parts;
};

// Tag → paths, each list in byte order.
TagsIndex tags_of(const Files& files) {
  TagsIndex tags;
  for (const auto& [path, entry] : files) {
    for (const auto& tag : entry.tags) tags[tag].push_back(path);
  }
  for (auto& [tag, paths] : tags) std::ranges::sort(paths);
  return tags;
}

// Resolves every link of the index into fresh backlinks and/or broken
// links; returns a tracker holding the lookup tables it used. With both,
// the tag index is rebuilt in the same pass.
std::shared_ptr<LinkTracker> rebuild_links(GraphIndex& index, const fs::path& root, Derived which) {
  const bool backlinks = static_cast<int>(which) & static_cast<int>(Derived::backlinks);
  const bool broken = static_cast<int>(which) & static_cast<int>(Derived::broken_links);
  auto tables = std::make_shared<LookupTables>();
  tables->fill(index.files);
  Resolver resolver(root, index.files, tables);

  // Sources in byte order, resolved in parallel slices that are then joined
  // in order, so every list follows the order of its sources' paths.
  std::vector<const std::pair<const std::string, FileGraphEntry>*> sources;
  sources.reserve(index.files.size());
  for (const auto& item : index.files) {
    if (!item.second.outgoing_links.empty()) sources.push_back(&item);
  }
  std::ranges::sort(sources, [](const auto* a, const auto* b) { return a->first < b->first; });
  // With both, each source's record for later upkeep is made in the same
  // pass, and the tag index beside it (the first task, so it is not last
  // to start).
  const bool track = backlinks && broken;
  // The backlink lists and the dependents are filed afterwards in parallel
  // shards, picked by the hash of a list's target and by a dependency key.
  // Each slice notes what it found for each shard.
  const std::size_t threads = static_cast<std::size_t>(engine::hardware_threads());
  const std::size_t shards = std::bit_ceil(threads * 4);
  const std::size_t mask = shards - 1;
  using Arriving = std::vector<std::pair<std::string, types::BacklinkEntry>>;
  struct Slice {
    std::vector<types::BrokenLink> broken;
    std::vector<LinkTracker::Source> records;
    //! Shard → the links that arrive at a target of that shard, in order.
    std::vector<Arriving> arriving_by_shard;
    //! Shard → (position in `records`, dependency key).
    std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> keys_by_shard;
  };
  const std::size_t slices = std::max<std::size_t>(1, std::min(sources.size(), threads * 4));
  auto slice_begin = [&](std::size_t slice) { return sources.size() * slice / slices; };
  std::vector<Slice> found(slices);
  TagsIndex tags;
  const std::int64_t first_slice = track ? 1 : 0;
  // The derived data being replaced is freed by the last tasks of the pass.
  Disposal old;
  if (backlinks) old.take_values(index.backlinks, threads * 2);
  if (broken) old.take(std::exchange(index.broken_links, {}));
  if (track) {
    old.take_values(index.tags_index, 1);
    if (auto tracker = std::exchange(index.derived_cache.tracker, nullptr)) {
      old.take_values(tracker->sources, threads);
      old.take_values(tracker->dependents, threads);
      old.take(std::move(tracker));
    }
  }
  const auto first_disposal = static_cast<std::int64_t>(slices) + first_slice;
  engine::parallel_for(first_disposal + static_cast<std::int64_t>(old.size()), static_cast<int>(threads),
                       [&](std::int64_t task) {
    if (task < first_slice) {
      tags = tags_of(index.files);
      return;
    }
    if (task >= first_disposal) {
      old.run(static_cast<std::size_t>(task - first_disposal));
      return;
    }
    const auto at = static_cast<std::size_t>(task - first_slice);
    Slice& out = found[at];
    out.arriving_by_shard.resize(shards);
    if (track) out.keys_by_shard.resize(shards);
    Found current;
    for (std::size_t i = slice_begin(at); i < slice_begin(at + 1); ++i) {
      current.arriving.clear();
      resolve_source(resolver, sources[i]->first, sources[i]->second, backlinks, broken, current);
      if (track) {
        const auto record = static_cast<std::uint32_t>(out.records.size());
        out.records.push_back(LinkTracker::describe(sources[i]->first, sources[i]->second, current.arriving));
        for (auto key : out.records.back().keys) out.keys_by_shard[key & mask].emplace_back(record, key);
      }
      for (auto& item : current.arriving) {
        out.arriving_by_shard[std::hash<std::string>{}(item.first) & mask].push_back(std::move(item));
      }
    }
    out.broken = std::move(current.broken);
  });
  auto tracker = std::make_shared<LinkTracker>(root, std::move(tables));
  std::vector<std::pair<const std::string, LinkTracker::Source>*> enrolled;
  if (track) {
    tracker->sources.reserve(sources.size());
    enrolled.reserve(sources.size());
    for (std::size_t slice = 0; slice < slices; ++slice) {
      auto& records = found[slice].records;
      for (std::size_t i = 0; i < records.size(); ++i) {
        auto& source = sources[slice_begin(slice) + i]->first;
        enrolled.push_back(&*tracker->sources.try_emplace(source, std::move(records[i])).first);
      }
    }
  }
  // Each shard takes its slices' finds in source order. The shards' keys
  // are disjoint, so merging them moves every node.
  std::vector<Backlinks> backlink_shards(shards);
  std::vector<Dependents> dependent_shards(shards);
  engine::parallel_for(static_cast<std::int64_t>(shards), static_cast<int>(threads), [&](std::int64_t task) {
    const auto shard = static_cast<std::size_t>(task);
    for (std::size_t slice = 0; slice < slices; ++slice) {
      Slice& in = found[slice];
      for (auto& [target, entry] : in.arriving_by_shard[shard]) {
        backlink_shards[shard][std::move(target)].push_back(std::move(entry));
      }
      if (!track) continue;
      for (auto [record, key] : in.keys_by_shard[shard]) {
        dependent_shards[shard][key].push_back(&enrolled[slice_begin(slice) + record]->first);
      }
    }
  });
  Backlinks arriving;
  std::size_t targets = 0;
  for (const auto& lists : backlink_shards) targets += lists.size();
  arriving.reserve(targets);
  for (auto& lists : backlink_shards) arriving.merge(lists);
  std::size_t keys = 0;
  for (const auto& dependents : dependent_shards) keys += dependents.size();
  tracker->dependents.reserve(keys);
  for (auto& dependents : dependent_shards) tracker->dependents.merge(dependents);
  std::vector<types::BrokenLink> broken_links;
  for (auto& slice : found) std::ranges::move(slice.broken, std::back_inserter(broken_links));
  if (backlinks) index.backlinks = std::move(arriving);
  if (broken) index.broken_links = std::move(broken_links);
  if (track) index.tags_index = std::move(tags);
  return tracker;
}

}  // namespace

GraphIndex build_full_index(const fs::path& root) {
  GraphIndex index;
  index.updated_at = now_text();
  std::vector<std::string> paths = state::collect_viewable_files(root, root);
  std::vector<std::optional<FileGraphEntry>> entries(paths.size());
  engine::parallel_for(static_cast<std::int64_t>(paths.size()), engine::hardware_threads(),
                       [&](std::int64_t i) { entries[i] = entry_for(root, paths[i]); });
  index.files.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (entries[i]) index.files.insert_or_assign(std::move(paths[i]), std::move(*entries[i]));
  }
  refresh_derived_data(index, root);
  return index;
}

namespace {

// update_file_entry without the derived data; true when the entry changed.
// A `change` hears of every entry replaced, added or dropped.
bool reindex(GraphIndex& index, const fs::path& root, const std::string& path, Change* change) {
  auto edit = [&](auto&& apply) {
    if (change) change->before(path);
    apply();
    if (change) change->after(path);
  };
  fs::path file = joined(root, path);
  if (!exists_on_disk(file)) {
    edit([&] { index.files.erase(path); });
    if (change) change->went(path);
    return true;
  }
  // A file that is not indexed may still be what links find on disk; it
  // may have just appeared.
  auto not_indexed = [&] {
    if (change && !index.files.contains(path)) change->appeared_or_went(path);
    return false;
  };
  ViewerType kind = file_types::get_viewer_type(path);
  switch (kind) {
    case ViewerType::other: return not_indexed();
    case ViewerType::pdf:
    case ViewerType::image:
    case ViewerType::docx:
      if (!index.files.contains(path)) edit([&] { index.files.emplace(path, non_text_entry(kind)); });
      return true;
    case ViewerType::markdown:
    case ViewerType::text: break;
  }
  auto text = read_text(file, kind);
  if (!text) return not_indexed();
  std::string hash = versions::storage::compute_content_hash(*text);
  auto found = index.files.find(path);
  if (found != index.files.end() && found->second.content_hash == hash) return false;
  FileGraphEntry entry = text_entry(path, kind, *text, std::move(hash));
  edit([&] { index.files.insert_or_assign(path, std::move(entry)); });
  return true;
}

}  // namespace

void update_file_entry(GraphIndex& index, const fs::path& root, std::string_view path) {
  update_file_entries(index, root, {std::string(path)});
}

void update_file_entries(GraphIndex& index, const fs::path& root, const std::vector<std::string>& paths) {
  auto change = change_for(index, root);
  bool changed = false;
  for (const auto& path : paths) changed = reindex(index, root, path, change ? &*change : nullptr) || changed;
  if (change) {
    // A file that is not indexed counts as a change only when links that
    // found it, or looked for it, now go elsewhere.
    if (change->has_events() && change->settle()) changed = true;
    if (changed) index.updated_at = now_text();
    return;
  }
  if (!changed) return;
  index.updated_at = now_text();
  refresh_derived_data(index, root);
}

void update_entries_at_or_below(GraphIndex& index, const fs::path& root, const std::vector<std::string>& paths) {
  std::set<std::string> expanded(paths.begin(), paths.end());
  std::unordered_set<std::string_view> folders(paths.begin(), paths.end());
  for (const auto& [key, entry] : index.files) {
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      if (folders.contains(std::string_view(key).substr(0, slash))) {
        expanded.insert(key);
        break;
      }
    }
  }
  for (const auto& path : paths) {
    fs::path folder = joined(root, path);
    struct stat info{};
    if (!util::passable(folder) || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // The full build never enters a skipped folder.
    bool skipped = false;
    for (const auto& part : fs::path(path)) skipped = skipped || state::should_skip_dir(part.native());
    if (skipped) continue;
    for (auto& file : state::collect_viewable_files(folder, root)) expanded.insert(std::move(file));
  }
  update_file_entries(index, root, std::vector<std::string>(expanded.begin(), expanded.end()));
}

void remove_file_entry(GraphIndex& index, const fs::path& root, std::string_view path) {
  remove_file_entries(index, root, path, false);
}

void remove_file_entries(GraphIndex& index, const fs::path& root, std::string_view path, bool is_folder) {
  const std::string removed(path);
  auto change = change_for(index, root);
  if (!change) {
    std::erase_if(index.files, [&](const auto& item) { return at_or_below(item.first, removed, is_folder); });
    index.updated_at = now_text();
    refresh_derived_data(index, root);
    return;
  }
  std::vector<std::string> keys;
  for (const auto& [key, entry] : index.files) {
    if (at_or_below(key, removed, is_folder)) keys.push_back(key);
  }
  for (const auto& key : keys) {
    change->before(key);
    index.files.erase(key);
    change->after(key);
  }
  change->went(removed);
  index.updated_at = now_text();
  change->settle();
}

void migrate_file_entry(GraphIndex& index, std::string_view old_path, std::string_view new_path) {
  const std::string from(old_path);
  const std::string to(new_path);
  if (auto entry = index.files.extract(from)) {
    index.files.insert_or_assign(to, std::move(entry.mapped()));
  }
  if (auto list = index.backlinks.extract(from)) {
    index.backlinks.insert_or_assign(to, std::move(list.mapped()));
  }
  for (auto& [target, list] : index.backlinks) {
    for (auto& backlink : list) {
      if (backlink.source == from) backlink.source = to;
    }
  }
  for (auto& broken : index.broken_links) {
    if (broken.source == from) broken.source = to;
  }
  for (auto& [tag, paths] : index.tags_index) {
    std::ranges::replace(paths, from, to);
  }
  index.updated_at = now_text();
  // The derived data is no longer what a refresh gives.
  index.derived_cache.tracker.reset();
}

std::vector<std::pair<std::string, std::string>> move_file_entries(GraphIndex& index, const fs::path& root,
                                                                   std::string_view old_path,
                                                                   std::string_view new_path, bool is_folder) {
  const std::string from(old_path);
  const std::string to(new_path);
  std::vector<std::pair<std::string, std::string>> moved;
  if (from == to) return moved;
  for (const auto& [key, entry] : index.files) {
    if (at_or_below(key, from, is_folder)) moved.emplace_back(key, to + key.substr(from.size()));
  }
  auto change = change_for(index, root);
  if (!change) {
    for (const auto& [key, destination] : moved) migrate_file_entry(index, key, destination);
    refresh_derived_data(index, root);
    index.updated_at = now_text();
    return moved;
  }
  for (const auto& [key, destination] : moved) {
    change->before(key);
    change->before(destination);
    if (auto entry = index.files.extract(key)) index.files.insert_or_assign(destination, std::move(entry.mapped()));
    change->after(key);
    change->after(destination);
  }
  change->went(from);
  change->appeared_or_went(to);
  if (is_folder) change->arrived_below(to);
  index.updated_at = now_text();
  change->settle();
  return moved;
}

void set_external_tags(GraphIndex& index, const fs::path& root, std::string_view path,
                       std::vector<std::string> tags) {
  const std::string key(path);
  auto change = change_for(index, root);
  if (change) change->before(key);
  auto [entry, added] = index.files.try_emplace(key);
  if (added) entry->second.file_type = std::string(file_types::viewer_type_name(file_types::get_viewer_type(key)));
  entry->second.tags = std::move(tags);
  entry->second.tags_source = std::string(types::TAGS_EXTERNAL);
  index.updated_at = now_text();
  if (change) {
    change->after(key);
    change->settle();
  } else {
    rebuild_tags_index(index);
  }
}

void refresh_derived_data(GraphIndex& index, const fs::path& root) {
  auto tracker = rebuild_links(index, root, Derived::both);
  tracker->file_count = index.files.size();
  index.derived_cache.tracker = std::move(tracker);
}

namespace {

// The items of `map` copied into `out`: the values on the worker threads,
// the keys and nodes here.
template <typename Map>
void copy_map_in_parallel(const Map& map, Map& out) {
  std::vector<const typename Map::value_type*> items;
  items.reserve(map.size());
  for (const auto& item : map) items.push_back(&item);
  std::vector<typename Map::mapped_type> values(items.size());
  const int threads = engine::hardware_threads();
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(items.size(), threads * 4));
  engine::parallel_for(static_cast<std::int64_t>(parts), threads, [&](std::int64_t part) {
    const auto at = static_cast<std::size_t>(part);
    for (std::size_t i = items.size() * at / parts; i < items.size() * (at + 1) / parts; ++i) {
      values[i] = items[i]->second;
    }
  });
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace(items[i]->first, std::move(values[i]));
}

}  // namespace

GraphIndex copy_index(const GraphIndex& index) {
  GraphIndex copy;
  copy.version = index.version;
  copy.updated_at = index.updated_at;
  copy_map_in_parallel(index.files, copy.files);
  copy_map_in_parallel(index.backlinks, copy.backlinks);
  copy.tags_index = index.tags_index;
  copy.broken_links = index.broken_links;
  return copy;
}

void ensure_derived_data(GraphIndex& index, const fs::path& root) {
  if (!tracker_for(index, root)) refresh_derived_data(index, root);
}

void rebuild_backlinks(GraphIndex& index, const fs::path& root) {
  rebuild_links(index, root, Derived::backlinks);
  index.derived_cache.tracker.reset();
}

void rebuild_broken_links(GraphIndex& index, const fs::path& root) {
  rebuild_links(index, root, Derived::broken_links);
  index.derived_cache.tracker.reset();
}

void rebuild_tags_index(GraphIndex& index) { index.tags_index = tags_of(index.files); }

std::string slug(std::string_view heading_text) {
  std::string lowered = lower(heading_text);
  std::string out;
  bool separated = true;
  for (std::size_t pos = 0; pos < lowered.size();) {
    UChar32 c;
    std::size_t start = pos;
    U8_NEXT(lowered.data(), pos, lowered.size(), c);
    if (c >= 0 && is_alphanumeric(c)) {
      out.append(lowered, start, pos - start);
      separated = false;
    } else if (c == ' ' || c == '-' || c == '_') {
      if (!separated) {
        out += '-';
        separated = true;
      }
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// ---- the background rebuild ----

namespace {

// Tags set from outside the text survive a rebuild for files whose content
// is what it was (always so for files that are not parsed).
void keep_external_tags(const GraphIndex& old_index, GraphIndex& fresh) {
  bool kept = false;
  for (auto& [path, entry] : fresh.files) {
    auto old = old_index.files.find(path);
    if (old == old_index.files.end() || old->second.tags_source != types::TAGS_EXTERNAL) continue;
    if (old->second.content_hash != entry.content_hash) continue;
    entry.tags = old->second.tags;
    entry.tags_source = old->second.tags_source;
    kept = true;
  }
  if (kept) rebuild_tags_index(fresh);
}

}  // namespace

void start_graph_rebuild(const fs::path& root, state::AppState& state, std::function<void()> completion,
                         std::function<void()> after_build) {
  const std::uint64_t snapshot = state.graph_generation->load();
  auto index = state.graph_index;
  auto generation = state.graph_generation;
  // The upkeep joins this thread before it goes, so a plain pointer is safe.
  graph::IndexUpkeep* upkeep = state.graph_upkeep.get();
  upkeep->begin_rebuild();
  upkeep->spawn_rebuild([=, completion = std::move(completion), after_build = std::move(after_build)] {
    GraphIndex built = build_full_index(root);
    if (after_build) after_build();
    bool swapped = false;
    // The index that the swap replaces, freed once the lock is let go: in a
    // large project that takes a good part of a second.
    GraphIndex replaced;
    {
      auto locked = index->lock();
      // Checked again under the lock: opening a project replaces the index
      // and counts the generation inside this same lock.
      if (generation->load() == snapshot) {
        keep_external_tags(*locked, built);
        replaced = std::exchange(*locked, std::move(built));
        // Files written, removed or moved while the build ran may be older
        // in what it read than in what the writes left.
        update_entries_at_or_below(*locked, root, upkeep->touched_paths());
        upkeep->apply_missed(*locked, root, snapshot);
        swapped = true;
      }
    }
    // Otherwise another project was opened meanwhile: "Graph rebuild:
    // project changed, discarding results" (a log record nobody shows).
    if (swapped) {
      upkeep->request_save(root, snapshot);
      if (completion) completion();
    }
    replaced = {};
    built = {};
    upkeep->finish_rebuild();
  });
}

// ---- resolution through a fresh resolver ----

std::optional<std::string> resolve_outgoing_link(const fs::path& root, std::string_view source,
                                                 const OutgoingLink& link, const Files& files) {
  return Resolver(root, files).outgoing(source, link);
}

std::optional<std::string> resolve_relative_path(const fs::path& root, std::string_view source,
                                                 std::string_view target, const Files& files) {
  return Resolver(root, files).relative(source, target);
}

std::optional<std::string> resolve_wiki_link(const fs::path& root, std::string_view target, const Files& files) {
  return Resolver(root, files).wiki(target);
}

std::optional<std::string> find_file_by_name(const fs::path& root, const fs::path& folder, std::string_view name) {
  std::string wanted = lower(name);
  std::optional<std::string> found;
  walk_file_names(root, folder, [&](const std::string& file_name, const std::string& relative) {
    if (lower(file_name) != wanted) return false;
    found = util::decode_utf8_lossy(relative);
    return true;
  });
  return found;
}

}  // namespace graph::index

// ---- link rewrites ----

namespace graph::index {

namespace {

// The lines of a document as the edits see them: split at "\n", a "\r"
// before it dropped with it, a final line break starting no empty line.
struct Lines {
  std::vector<std::string> lines;
  bool final_break = false;

  explicit Lines(std::string_view text) {
    final_break = !text.empty() && text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t newline = text.find('\n', start);
      std::size_t end = newline == std::string_view::npos ? text.size() : newline;
      std::string_view line = text.substr(start, end - start);
      if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(line);
      if (newline == std::string_view::npos) break;
      start = newline + 1;
    }
  }

  std::string joined() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines[i];
    }
    if (final_break) out += '\n';
    return out;
  }
};

// Every occurrence of `from` in `line` replaced, left to right; false when
// there is none.
bool replace_all(std::string& line, std::string_view from, std::string_view to) {
  std::size_t pos = line.find(from);
  if (pos == std::string::npos) return false;
  std::string out;
  std::size_t start = 0;
  for (; pos != std::string::npos; pos = line.find(from, start)) {
    out.append(line, start, pos - start);
    out += to;
    start = pos + from.size();
  }
  out.append(line, start);
  line = std::move(out);
  return true;
}

// The reason of a failed project read or write, without the command's own
// prefix, so the rewrite can name the file instead.
std::string reason_of(std::string error) {
  for (std::string_view prefix : {"Failed to write file: ", "Failed to read file: "}) {
    if (error.starts_with(prefix)) return error.substr(prefix.size());
  }
  return error;
}

util::Result<std::string> read_document(const fs::path& root, std::string_view file_path) {
  if (auto refused = refuse_outside_path(root, file_path)) return util::fail(std::move(*refused));
  auto text = util::read_utf8_file(project::join_root(root, file_path));
  if (!text) return util::fail("Failed to read " + std::string(file_path) + ": " + text.error());
  return std::move(*text);
}

std::optional<std::string> write_document(const fs::path& root, std::string_view file_path, std::string_view text) {
  auto written = project::write_project_file(root, file_path, text);
  if (written) return std::nullopt;
  return "Failed to write " + std::string(file_path) + ": " + reason_of(written.error());
}

// The frame of the single-line wiki edits: read, check the line, edit it,
// write.
template <typename Edit>
std::optional<std::string> edit_line(const fs::path& root, std::string_view file_path, std::uint64_t line,
                                     Edit&& edit) {
  auto text = read_document(root, file_path);
  if (!text) return text.error();
  Lines lines(*text);
  if (line >= lines.lines.size()) {
    return "Line " + std::to_string(line) + " is out of range (file has " + std::to_string(lines.lines.size()) +
           " lines)";
  }
  if (auto failed = edit(lines.lines[line])) return failed;
  return write_document(root, file_path, lines.joined());
}

// The path of `target` relative to the folder of `source`, always starting
// "./" or "../".
std::string relative_link(std::string_view source, std::string_view target) {
  auto split = [](std::string_view path) {
    std::vector<std::string_view> parts;
    while (true) {
      auto slash = path.find('/');
      parts.push_back(path.substr(0, slash));
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
    return parts;
  };
  std::vector<std::string_view> folder;
  if (auto slash = source.rfind('/'); slash != std::string_view::npos) folder = split(source.substr(0, slash));
  std::vector<std::string_view> parts = split(target);
  std::size_t common = 0;
  while (common < folder.size() && common + 1 < parts.size() && folder[common] == parts[common]) ++common;
  std::string out;
  if (common == folder.size()) {
    out = "./";
  } else {
    for (std::size_t i = common; i < folder.size(); ++i) out += "../";
  }
  for (std::size_t i = common; i < parts.size(); ++i) {
    if (i > common) out += '/';
    out += parts[i];
  }
  return out;
}

// The name a wiki link uses for a path: the stem for text kinds, else the
// whole file name.
std::string own_name(std::string_view path, bool text_kind) {
  std::string_view name = file_name_of(path);
  return std::string(text_kind ? stem_of(name) : name);
}

}  // namespace

std::optional<std::string> refuse_outside_path(const fs::path& root, std::string_view file_path) {
  auto named = [&](const std::string& reason) { return reason + ": " + std::string(file_path); };
  if (auto screened = project::screen_relative_path(file_path); !screened) return named(screened.error());
  if (exists_on_disk(project::join_root(root, file_path))) {
    if (auto resolved = project::resolve_project_path(root, file_path); !resolved) return named(resolved.error());
  }
  return std::nullopt;
}

std::vector<types::LinkReplacement> scan_links_for_rename(const GraphIndex& index, const fs::path& root,
                                                          std::string_view old_path, std::string_view new_path,
                                                          Resolver* shared_resolver,
                                                          const std::function<std::string(const std::string&)>& moved_source) {
  std::vector<types::LinkReplacement> out;
  auto arriving = index.backlinks.find(std::string(old_path));
  if (arriving == index.backlinks.end() || arriving->second.empty() || index.files.empty()) return out;

  // The name the moved file goes by, and whether another file shares it.
  ViewerType kind = file_types::get_viewer_type(new_path);
  const bool text_kind = kind == ViewerType::markdown || kind == ViewerType::text;
  std::string bare = own_name(new_path, text_kind);
  if (bare.empty()) bare = std::string(new_path);
  const std::string bare_lower = lower(bare);
  std::size_t count = 1;
  for (const auto& [path, entry] : index.files) {
    if (path != old_path && lower(own_name(path, is_text_kind(entry.file_type))) == bare_lower) ++count;
  }
  std::string wiki_text = bare;
  if (count >= 2) {
    wiki_text = std::string(new_path);
    if (text_kind) {
      for (std::string_view suffix : {".md", ".markdown", ".txt"}) {
        if (wiki_text.ends_with(suffix)) {
          wiki_text.resize(wiki_text.size() - suffix.size());
          break;
        }
      }
    }
  }

  std::optional<Resolver> own_resolver;
  if (!shared_resolver) shared_resolver = &own_resolver.emplace(root, index.files);
  std::vector<std::string> sources;
  for (const auto& backlink : arriving->second) {
    if (std::ranges::find(sources, backlink.source) == sources.end()) sources.push_back(backlink.source);
  }
  for (const auto& source : sources) {
    auto entry = index.files.find(source);
    if (entry == index.files.end()) continue;
    const std::string written_at = moved_source ? moved_source(source) : source;
    for (const auto& link : entry->second.outgoing_links) {
      auto resolved = shared_resolver->outgoing(source, link);
      if (!resolved || *resolved != old_path) continue;
      std::string anchor = link.anchor ? "#" + *link.anchor : "";
      std::string new_text = link.link_type == LinkType::wiki_link ? wiki_text : relative_link(written_at, new_path);
      out.push_back({written_at, link.line, link.target + anchor, new_text + anchor, link.link_type});
    }
  }
  return out;
}

AppliedReplacements apply_link_replacements(const fs::path& root,
                                            const std::vector<types::LinkReplacement>& replacements) {
  AppliedReplacements result;
  // Grouped by file, in the order the files first appear.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<const types::LinkReplacement*>> groups;
  for (const auto& replacement : replacements) {
    auto [group, added] = groups.try_emplace(replacement.file_path);
    if (added) order.push_back(replacement.file_path);
    group->second.push_back(&replacement);
  }
  for (const auto& file_path : order) {
    auto text = read_document(root, file_path);
    if (!text) {
      result.error = text.error();
      return result;
    }
    Lines lines(*text);
    auto& group = groups[file_path];
    std::ranges::stable_sort(group, [](const auto* a, const auto* b) { return a->line > b->line; });
    bool changed = false;
    for (const auto* replacement : group) {
      if (replacement->line >= lines.lines.size()) continue;
      std::string& line = lines.lines[replacement->line];
      const std::string& from = replacement->old_link_text;
      const std::string& to = replacement->new_link_text;
      bool done = replacement->link_type == LinkType::wiki_link
                      ? replace_all(line, "[[" + from + "]]", "[[" + to + "]]") ||
                            replace_all(line, "[[" + from + "|", "[[" + to + "|")
                      : replace_all(line, "](" + from + ")", "](" + to + ")") ||
                            replace_all(line, "](" + from + " ", "](" + to + " ");
      changed = changed || done;
    }
    if (!changed) continue;
    if (auto failed = write_document(root, file_path, lines.joined())) {
      result.error = std::move(failed);
      return result;
    }
    result.rewritten.push_back(file_path);
  }
  return result;
}

std::optional<std::string> remove_wiki_link_in_file(const fs::path& root, std::string_view file_path,
                                                    std::uint64_t line, std::string_view target) {
  return edit_line(root, file_path, line, [&](std::string& text) -> std::optional<std::string> {
    const std::string aliased = "[[" + std::string(target) + "|";
    if (std::size_t open = text.find(aliased); open != std::string::npos) {
      std::size_t alias = open + aliased.size();
      std::size_t close = text.find("]]", alias);
      if (close == std::string::npos) return "Malformed wiki-link on line " + std::to_string(line);
      text = text.substr(0, open) + text.substr(alias, close - alias) + text.substr(close + 2);
      return std::nullopt;
    }
    if (replace_all(text, "[[" + std::string(target) + "]]", target)) return std::nullopt;
    return "Could not find [[" + std::string(target) + "]] on line " + std::to_string(line);
  });
}

std::optional<std::string> update_wiki_link_in_file(const fs::path& root, std::string_view file_path,
                                                    std::uint64_t line, std::string_view old_target,
                                                    std::string_view new_target) {
  return edit_line(root, file_path, line, [&](std::string& text) -> std::optional<std::string> {
    const std::string from(old_target);
    const std::string to(new_target);
    if (replace_all(text, "[[" + from + "]]", "[[" + to + "]]")) return std::nullopt;
    if (replace_all(text, "[[" + from + "|", "[[" + to + "|")) return std::nullopt;
    return "Could not find [[" + from + "]] on line " + std::to_string(line);
  });
}

}  // namespace graph::index
