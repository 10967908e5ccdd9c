#include "graph/index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "commands/files.h"
#include "commands/path_safety.h"
#include "commands/tree.h"
#include "encoding.h"
#include "engine/thread_pool.h"
#include "file_types.h"
#include "graph/parser.h"
#include "graph/upkeep.h"
#include "state/app_state.h"
#include "state/project_walk.h"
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

std::string lower(std::string_view text) { return commands::lower_case_name(text); }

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

FileGraphEntry text_entry(ViewerType kind, std::string_view text, std::string hash) {
  auto parsed = parser::parse_markdown(text);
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
  return text_entry(kind, *text, versions::storage::compute_content_hash(*text));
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

enum class Derived { backlinks = 1, broken_links = 2, both = 3 };

void rebuild_links(GraphIndex& index, const fs::path& root, Derived which) {
  const bool backlinks = static_cast<int>(which) & static_cast<int>(Derived::backlinks);
  const bool broken = static_cast<int>(which) & static_cast<int>(Derived::broken_links);
  Resolver resolver(root, index.files);

  // Sources are resolved in parallel slices; the slices are then joined in
  // order, so every list follows the walk of the files map.
  std::vector<const std::pair<const std::string, FileGraphEntry>*> sources;
  sources.reserve(index.files.size());
  for (const auto& item : index.files) sources.push_back(&item);
  struct Slice {
    std::vector<std::pair<std::string, types::BacklinkEntry>> arriving;
    std::vector<types::BrokenLink> broken;
  };
  const std::size_t threads = static_cast<std::size_t>(engine::hardware_threads());
  const std::size_t slices = std::max<std::size_t>(1, std::min(sources.size(), threads * 4));
  std::vector<Slice> found(slices);
  engine::parallel_for(static_cast<std::int64_t>(slices), static_cast<int>(threads), [&](std::int64_t slice) {
    Slice& out = found[static_cast<std::size_t>(slice)];
    std::size_t begin = sources.size() * static_cast<std::size_t>(slice) / slices;
    std::size_t end = sources.size() * (static_cast<std::size_t>(slice) + 1) / slices;
    for (std::size_t i = begin; i < end; ++i) {
      const auto& [source, entry] = *sources[i];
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
  });
  std::unordered_map<std::string, std::vector<types::BacklinkEntry>> arriving;
  std::vector<types::BrokenLink> broken_links;
  for (auto& slice : found) {
    for (auto& [target, entry] : slice.arriving) arriving[std::move(target)].push_back(std::move(entry));
    std::ranges::move(slice.broken, std::back_inserter(broken_links));
  }
  if (backlinks) index.backlinks = std::move(arriving);
  if (broken) index.broken_links = std::move(broken_links);
}

}  // namespace

// ---- building and upkeep ----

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
bool reindex(GraphIndex& index, const fs::path& root, std::string_view path) {
  fs::path file = joined(root, path);
  if (!exists_on_disk(file)) {
    index.files.erase(std::string(path));
    return true;
  }
  ViewerType kind = file_types::get_viewer_type(path);
  switch (kind) {
    case ViewerType::other: return false;
    case ViewerType::pdf:
    case ViewerType::image:
    case ViewerType::docx: index.files.try_emplace(std::string(path), non_text_entry(kind)); return true;
    case ViewerType::markdown:
    case ViewerType::text: break;
  }
  auto text = read_text(file, kind);
  if (!text) return false;
  std::string hash = versions::storage::compute_content_hash(*text);
  auto found = index.files.find(std::string(path));
  if (found != index.files.end() && found->second.content_hash == hash) return false;
  index.files.insert_or_assign(std::string(path), text_entry(kind, *text, std::move(hash)));
  return true;
}

}  // namespace

void update_file_entry(GraphIndex& index, const fs::path& root, std::string_view path) {
  update_file_entries(index, root, {std::string(path)});
}

void update_file_entries(GraphIndex& index, const fs::path& root, const std::vector<std::string>& paths) {
  bool changed = false;
  for (const auto& path : paths) changed = reindex(index, root, path) || changed;
  if (!changed) return;
  index.updated_at = now_text();
  refresh_derived_data(index, root);
}

void remove_file_entry(GraphIndex& index, const fs::path& root, std::string_view path) {
  index.files.erase(std::string(path));
  index.updated_at = now_text();
  refresh_derived_data(index, root);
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
}

void refresh_derived_data(GraphIndex& index, const fs::path& root) {
  rebuild_links(index, root, Derived::both);
  rebuild_tags_index(index);
}

void rebuild_backlinks(GraphIndex& index, const fs::path& root) { rebuild_links(index, root, Derived::backlinks); }

void rebuild_broken_links(GraphIndex& index, const fs::path& root) {
  rebuild_links(index, root, Derived::broken_links);
}

void rebuild_tags_index(GraphIndex& index) {
  std::unordered_map<std::string, std::vector<std::string>> tags;
  for (const auto& [path, entry] : index.files) {
    for (const auto& tag : entry.tags) tags[tag].push_back(path);
  }
  index.tags_index = std::move(tags);
}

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
    {
      auto locked = index->lock();
      // Checked again under the lock: opening a project replaces the index
      // and counts the generation inside this same lock.
      if (generation->load() == snapshot) {
        keep_external_tags(*locked, built);
        *locked = std::move(built);
        // Files written, removed or moved while the build ran may be older
        // in what it read than in what the writes left.
        update_file_entries(*locked, root, upkeep->touched_paths());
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
    upkeep->finish_rebuild();
  });
}

// ---- resolution ----

// Built on first need, once, also when several threads resolve at the
// same time.
struct Resolver::Tables {
  std::once_flag keys_once;
  std::unordered_map<std::string, std::string> by_lower_key;
  std::unordered_map<std::string, std::string> by_lower_name;
  std::unordered_map<std::string, std::string> by_lower_stem;
  std::once_flag disk_once;
  std::unordered_map<std::string, std::string> disk_by_lower_name;
  std::once_flag canonical_once;
  std::optional<fs::path> canonical_root;
};

Resolver::Resolver(fs::path root, const Files& files)
    : m_root(std::move(root)), m_files(files), m_tables(std::make_unique<Tables>()) {}
Resolver::~Resolver() = default;

Resolver::Tables& Resolver::tables() {
  Tables& t = *m_tables;
  std::call_once(t.keys_once, [&] {
    for (const auto& [key, entry] : m_files) {
      t.by_lower_key.try_emplace(lower(key), key);
      std::string_view name = file_name_of(key);
      t.by_lower_name.try_emplace(lower(name), key);
      if (is_text_kind(entry.file_type)) t.by_lower_stem.try_emplace(lower(stem_of(name)), key);
    }
  });
  return t;
}

std::optional<std::string> Resolver::outgoing(std::string_view source, const OutgoingLink& link) {
  if (link.link_type != LinkType::wiki_link) return relative(source, link.target);
  if (looks_like_path(link.target)) {
    if (auto found = relative(source, link.target)) return found;
  }
  return wiki(link.target);
}

std::optional<std::string> Resolver::relative(std::string_view source, std::string_view target) {
  std::string combined;
  auto slash = source.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    combined.assign(source.substr(0, slash));
    combined += '/';
  }
  combined += target;
  std::string n = normalize(combined);
  if (n.empty()) return std::nullopt;
  if (m_files.contains(n)) return n;
  fs::path file = joined(m_root, n);
  if (!is_plain_file(file)) return std::nullopt;
  Tables& t = tables();
  if (auto found = t.by_lower_key.find(lower(n)); found != t.by_lower_key.end()) return found->second;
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
  Tables& t = tables();
  std::string lowered = lower(target);
  if (auto found = t.by_lower_name.find(lowered); found != t.by_lower_name.end()) return found->second;
  if (auto found = t.by_lower_stem.find(lowered); found != t.by_lower_stem.end()) return found->second;
  // On disk: only paths that stay inside the project.
  if (!target.empty() && !target.starts_with('/') && !has_dot_dot_segment(target)) {
    if (is_plain_file(joined(m_root, target))) return std::string(target);
    if (is_plain_file(joined(m_root, std::string(target) + ".md"))) return std::string(target) + ".md";
  }
  return by_file_name(target);
}

namespace {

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

}  // namespace

std::optional<std::string> Resolver::by_file_name(std::string_view name) {
  Tables& t = tables();
  std::call_once(t.disk_once, [&] {
    walk_file_names(m_root, m_root, [&](const std::string& file_name, const std::string& relative) {
      t.disk_by_lower_name.try_emplace(lower(file_name), util::decode_utf8_lossy(relative));
      return false;
    });
  });
  auto found = t.disk_by_lower_name.find(lower(name));
  if (found == t.disk_by_lower_name.end()) return std::nullopt;
  return found->second;
}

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
  auto text = util::read_utf8_file(commands::join_root(root, file_path));
  if (!text) return util::fail("Failed to read " + std::string(file_path) + ": " + text.error());
  return std::move(*text);
}

std::optional<std::string> write_document(const fs::path& root, std::string_view file_path, std::string_view text) {
  auto written = commands::write_project_file(root, file_path, text);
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
  if (auto screened = commands::screen_relative_path(file_path); !screened) return named(screened.error());
  if (exists_on_disk(commands::join_root(root, file_path))) {
    if (auto resolved = commands::resolve_project_path(root, file_path); !resolved) return named(resolved.error());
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
