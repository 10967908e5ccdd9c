#include "graph/rewrites.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/thread_pool.h"
#include "file_types.h"
#include "graph/link_paths.h"
#include "graph/link_tracker.h"
#include "graph/names.h"
#include "graph/patterns.h"
#include "project/files.h"
#include "project/path_safety.h"
#include "state/staged_writes.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/test_pause.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace graph::index {

namespace fs = std::filesystem;
using file_types::ViewerType;
using types::GraphIndex;
using types::LinkType;
using namespace detail;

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

// The replacements of one line, in list order, each in every place of
// the line that an earlier one did not write and that no inline code span
// holds: a link that one rewrite produces is never rewritten again by
// another (a link "a.md" made "../a.md" while another "../a.md" becomes
// "../../a.md"), and code that shows a link stays as written. Each takes
// its plain form ("[[old]]", "](old)") where it finds it, else its form
// with an alias or a title. False when nothing matched.
bool replace_on_line(std::string& line, std::span<const types::LinkReplacement* const> replacements) {
  struct Piece {
    std::string text;
    // Written by a replacement, or code: left alone.
    bool written = false;
  };
  std::vector<Piece> pieces;
  std::size_t start = 0;
  for (const auto& span : patterns::code_spans(line)) {
    pieces.push_back({line.substr(start, span.begin - start)});
    pieces.push_back({line.substr(span.begin, span.end - span.begin), true});
    start = span.end;
  }
  pieces.push_back({line.substr(start)});
  // `before_title`: `from` counts only where white space follows it, as
  // it does between a destination and its title.
  auto replace = [&](const std::string& from, const std::string& to, bool before_title = false) {
    std::vector<Piece> out;
    bool found = false;
    for (auto& piece : pieces) {
      if (piece.written) {
        out.push_back(std::move(piece));
        continue;
      }
      const std::string& text = piece.text;
      std::size_t start = 0;
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        const std::size_t end = at + from.size();
        if (before_title && (end >= text.size() || patterns::white_space_at(text, end) == 0)) continue;
        out.push_back({text.substr(start, at - start)});
        out.push_back({to, true});
        start = end;
        found = true;
        at = end - 1;
      }
      out.push_back({text.substr(start)});
    }
    pieces = std::move(out);
    return found;
  };
  bool changed = false;
  for (const auto* replacement : replacements) {
    const std::string& from = replacement->old_link_text;
    const std::string& to = replacement->new_link_text;
    const bool done = replacement->link_type == LinkType::wiki_link
                          ? replace("[[" + from + "]]", "[[" + to + "]]") || replace("[[" + from + "|", "[[" + to + "|")
                          : replace("](" + from + ")", "](" + to + ")") || replace("](" + from, "](" + to, true);
    changed = changed || done;
  }
  line.clear();
  for (const auto& piece : pieces) line += piece.text;
  return changed;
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

// A failed write of a project file, naming the file.
std::string write_failure_of(std::string_view file_path, std::string error) {
  return "Failed to write " + std::string(file_path) + ": " + reason_of(std::move(error));
}

std::optional<std::string> write_document(const fs::path& root, std::string_view file_path, std::string_view text) {
  auto written = project::write_project_file(root, file_path, text);
  if (written) return std::nullopt;
  return write_failure_of(file_path, written.error());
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

// The path form of a wiki link to `path`: the path without ".md",
// ".markdown" or ".txt" for text kinds, whole for others.
std::string path_name_text(std::string_view path, bool text_kind) {
  std::string text(path);
  if (text_kind) {
    for (std::string_view suffix : {".md", ".markdown", ".txt"}) {
      if (text.ends_with(suffix)) {
        text.resize(text.size() - suffix.size());
        break;
      }
    }
  }
  return text;
}

// The text of a link as its line holds it, which a rewrite replaces: the
// target and anchor as written, or the whole destination written in angle
// brackets.
std::string written_text(const types::OutgoingLink& link) {
  if (link.angle_destination) return *link.angle_destination;
  if (link.written_target) return *link.written_target;
  return link.target + (link.anchor ? "#" + *link.anchor : "");
}

// The new text of a link whose target becomes `new_target`: what the line
// holds around the target (white space inside a wiki link, the number sign
// and anchor as written) stays.
std::string with_new_target(const types::OutgoingLink& link, std::string_view new_target) {
  const std::string written = written_text(link);
  const std::string_view head = std::string_view(written).substr(0, written.find('#'));
  // A wiki link's name is read without the white space around it.
  const std::string_view target = link.link_type == LinkType::wiki_link ? patterns::trim_white_space(head) : head;
  const auto before = static_cast<std::size_t>(target.data() - written.data());
  return written.substr(0, before) + std::string(new_target) + written.substr(before + target.size());
}

// The anchor of a destination written in angle brackets as written, from
// its number sign up to the closing bracket; an image's has none.
std::string_view angle_anchor(const types::OutgoingLink& link) {
  if (link.link_type != LinkType::markdown_link) return {};
  std::string_view inner = *link.angle_destination;
  inner = inner.substr(1, inner.size() - 2);
  std::size_t hash = patterns::find_unescaped(inner, '#');
  return hash == std::string_view::npos ? std::string_view() : inner.substr(hash);
}

// The new text of a Markdown link or image to a file moved to `new_path`,
// seen from `written_at`, in the form of the old one: in angle brackets
// when it was, escaped as the old one was when it found the file through
// its decoded form (non-ASCII letters too unless it wrote some as they
// are), and escaped anyway where the path could not be read back from the
// target as written. The anchor stays.
std::string markdown_link_text(Resolver& resolver, std::string_view source, const types::OutgoingLink& link,
                               std::string_view written_at, std::string_view new_path) {
  const TargetForm form = link.angle_destination ? TargetForm::angle : TargetForm::plain;
  std::string text = relative_link(written_at, new_path);
  LinkTarget old_form = decode_link_target(link.target);
  // The decoded form is looked up first: when it finds a file, that is the one.
  const bool escaped =
      old_form.form == LinkTarget::Form::decoded && resolver.relative(source, old_form.decoded).has_value();
  if (escaped || needs_encoding(text, form)) {
    const bool writes_non_ascii =
        std::ranges::any_of(link.target, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    text = encode_link_target(text, !escaped || writes_non_ascii, form);
  }
  if (form == TargetForm::plain) return with_new_target(link, text);
  return "<" + text + std::string(angle_anchor(link)) + ">";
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

namespace {

// Below this many links to resolve, a scan runs on the calling thread
// alone: waking the pool's threads would cost more than they save, and the
// rename of one note with a handful of linking files stays as cheap as it
// was.
constexpr std::size_t k_links_worth_threads = 512;

int threads_for(std::size_t links) { return links < k_links_worth_threads ? 1 : engine::hardware_threads(); }

std::size_t wiki_links_of(const types::FileGraphEntry& entry) {
  return static_cast<std::size_t>(
      std::ranges::count(entry.outgoing_links, LinkType::wiki_link, &types::OutgoingLink::link_type));
}

// The rewrites `plan(i)` plans for each of `files` files (holding `links`
// links in all), several files at once, listed in the files' order.
template <typename Plan>
std::vector<types::LinkReplacement> planned_per_file(std::size_t files, std::size_t links, Plan&& plan) {
  std::vector<std::vector<types::LinkReplacement>> found(files);
  engine::parallel_for(static_cast<std::int64_t>(files), threads_for(links),
                       [&](std::int64_t i) { found[static_cast<std::size_t>(i)] = plan(static_cast<std::size_t>(i)); });
  std::size_t total = 0;
  for (const auto& each : found) total += each.size();
  std::vector<types::LinkReplacement> out;
  out.reserve(total);
  for (auto& each : found) std::ranges::move(each, std::back_inserter(out));
  return out;
}

// A file the index holds that links to a file that moves, with its
// Markdown links and images that lead there, planned.
struct LinkingFile {
  const std::string* path = nullptr;
  const types::FileGraphEntry* entry = nullptr;
  // (the moved file's place in the list of moves, the rewrite), in the
  // order of the file's links.
  std::vector<std::pair<std::size_t, types::LinkReplacement>> found;
  // The moved file it was last listed for, so that a file that one list of
  // backlinks names twice is listed once.
  std::size_t listed_for = std::numeric_limits<std::size_t>::max();
};

// The Markdown links and images of the indexed files that lead to a file of
// `moved` (old path, new path; the index still holds the old), planned to
// point to its new path from the linking file's folder; a linking file that
// moves as well (named under its new path by `moved_source`) is left out.
// The linking files are those the backlinks of the moved files name. Each
// is resolved once, several at once, as a folder move asks about thousands
// of links; the list then follows the moved files in their order, each
// one's linking files in the order of its backlinks, each file's links in
// their order.
std::vector<types::LinkReplacement> plan_links_into(
    const GraphIndex& index, Resolver& resolver, const std::vector<std::pair<std::string, std::string>>& moved,
    const std::function<std::string(const std::string&)>& moved_source) {
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<LinkingFile> linking;
  // Linking file → its place in `linking`, or `none` when it is left out.
  std::unordered_map<std::string_view, std::size_t> slot;
  // For each moved file, its linking files (places in `linking`) in order.
  std::vector<std::vector<std::size_t>> listed(moved.size());
  std::size_t links = 0;
  for (std::size_t m = 0; m < moved.size(); ++m) {
    auto arriving = index.backlinks.find(moved[m].first);
    if (arriving == index.backlinks.end()) continue;
    for (const auto& backlink : arriving->second) {
      const std::string& source = backlink.source;
      auto [at, added] = slot.try_emplace(source, none);
      if (added) {
        auto entry = index.files.find(source);
        // The Markdown links and images of a file that moves as well are
        // all planned with its own links, which also keeps those still
        // reaching.
        if (entry == index.files.end() || (moved_source && moved_source(source) != source)) continue;
        at->second = linking.size();
        linking.push_back({&entry->first, &entry->second, {}});
        links += entry->second.outgoing_links.size() - wiki_links_of(entry->second);
      }
      if (at->second == none || linking[at->second].listed_for == m) continue;
      linking[at->second].listed_for = m;
      listed[m].push_back(at->second);
    }
  }
  std::unordered_map<std::string_view, std::size_t> moved_at;
  for (std::size_t m = 0; m < moved.size(); ++m) moved_at.emplace(moved[m].first, m);
  engine::parallel_for(static_cast<std::int64_t>(linking.size()), threads_for(links), [&](std::int64_t i) {
    LinkingFile& file = linking[static_cast<std::size_t>(i)];
    const std::string& source = *file.path;
    for (const auto& link : file.entry->outgoing_links) {
      if (link.link_type == LinkType::wiki_link) continue;
      auto resolved = resolver.outgoing(source, link);
      if (!resolved) continue;
      auto to = moved_at.find(*resolved);
      if (to == moved_at.end()) continue;
      std::string new_text = markdown_link_text(resolver, source, link, source, moved[to->second].second);
      file.found.emplace_back(to->second,
                              types::LinkReplacement{source, link.line, written_text(link), new_text, link.link_type});
    }
  });
  std::size_t total = 0;
  for (const auto& file : linking) total += file.found.size();
  std::vector<types::LinkReplacement> out;
  out.reserve(total);
  for (std::size_t m = 0; m < moved.size(); ++m) {
    for (std::size_t at : listed[m]) {
      for (auto& [target, replacement] : linking[at].found) {
        if (target == m) out.push_back(std::move(replacement));
      }
    }
  }
  return out;
}

}  // namespace

std::vector<types::LinkReplacement> scan_links_for_rename(const GraphIndex& index, const fs::path& root,
                                                          std::string_view old_path, std::string_view new_path,
                                                          Resolver* shared_resolver,
                                                          const std::function<std::string(const std::string&)>& moved_source) {
  std::optional<Resolver> own_resolver;
  if (!shared_resolver) shared_resolver = &own_resolver.emplace(root, index.files);
  return plan_links_into(index, *shared_resolver, {{std::string(old_path), std::string(new_path)}}, moved_source);
}

std::vector<types::LinkReplacement> scan_own_links_for_move(const GraphIndex& index, const fs::path& root,
                                                            const Move& move, Resolver& resolver) {
  // Whether a file will lie at `path` once the move is done: what lands
  // there, or what stays.
  auto found_after = [&](const std::string& path) {
    auto now = move.before(path);
    return now && (index.files.contains(*now) || is_plain_file(joined(root, *now)));
  };
  // Whether `target`, seen from `source_after`, finds `target_after` after
  // the move, trying its forms in the order resolution does: the first that
  // names a file is the one it finds. A form that reaches it only by a ".."
  // above the top, which resolution drops, reaches nothing on disk.
  auto still_reaches = [&](std::string_view target, const std::string& source_after, const std::string& target_after) {
    LinkTarget form = decode_link_target(target);
    std::vector<std::string_view> tried;
    if (form.form == LinkTarget::Form::decoded) tried.push_back(form.decoded);
    tried.push_back(target);
    for (std::string_view each : tried) {
      std::string combined = joined_to_folder(source_after, each);
      std::string path = normalize(combined);
      if (path == target_after) return normalize_within(combined).has_value();
      if (found_after(path)) return false;
    }
    return false;
  };

  std::vector<const std::pair<const std::string, types::FileGraphEntry>*> sources;
  std::size_t links = 0;
  for (const auto& file : index.files) {
    if (!move.carries(file.first) || file.second.outgoing_links.empty()) continue;
    sources.push_back(&file);
    links += file.second.outgoing_links.size() - wiki_links_of(file.second);
  }
  std::ranges::sort(sources, {}, [](const auto* file) -> const std::string& { return file->first; });
  return planned_per_file(sources.size(), links, [&](std::size_t i) {
    const auto& [source, entry] = *sources[i];
    const std::string source_after = move.after(source);
    std::vector<types::LinkReplacement> out;
    for (const auto& link : entry.outgoing_links) {
      if (link.link_type == LinkType::wiki_link) continue;
      auto resolved = resolver.outgoing(source, link);
      if (!resolved) continue;
      const std::string target_after = move.after(*resolved);
      if (still_reaches(link.target, source_after, target_after)) continue;
      std::string new_text = markdown_link_text(resolver, source, link, source_after, target_after);
      out.push_back({source_after, link.line, written_text(link), new_text, link.link_type});
    }
    return out;
  });
}

namespace {

// Finds, for a move, the wiki text that keeps a link on the file it finds
// now, resolving as links will once the move is made: the index's keys
// under the paths they will have, the disk where what will be there lies
// now. Its resolver is made with it, so that several threads may ask at
// once.
class WikiKeeper {
 public:
  WikiKeeper(const GraphIndex& index, const fs::path& root, const Move& move)
      : m_files_after(files_after(index, move)), m_after(root, m_files_after, move) {}

  // Of `preferred`, the file's path form, its path and its path relative
  // to `source_after`, the first that finds `want` from `source_after`
  // after the move (`text_kind`: whether it is a Markdown or text file);
  // none when no text does.
  std::optional<std::string> text_finding(const std::string& source_after, const std::string& want, bool text_kind,
                                          const std::string& preferred) {
    types::OutgoingLink link;
    link.link_type = LinkType::wiki_link;
    for (std::string text : {preferred, path_name_text(want, text_kind), want, relative_link(source_after, want)}) {
      // A text that the wiki link's own syntax would cut or trim cannot be written.
      if (text.empty() || text.find_first_of("[]|#") != std::string::npos || patterns::trim_white_space(text) != text) {
        continue;
      }
      link.target = std::move(text);
      if (m_after.outgoing(source_after, link) == want) return std::move(link.target);
    }
    return std::nullopt;
  }

 private:
  // The index's keys under the paths they will have, with their kinds.
  static Files files_after(const GraphIndex& index, const Move& move) {
    Files out;
    for (const auto& [path, entry] : index.files) out[move.after(path)].file_type = entry.file_type;
    return out;
  }

  Files m_files_after;
  Resolver m_after;
};

// How many files of an index bear each own name (lower-cased), counted
// once for a scan: a folder move asks about every file it carries, and a
// walk of the index for each would cost a pass over thousands of keys.
class OwnNames {
 public:
  explicit OwnNames(const GraphIndex& index) : m_index(index) {
    for (const auto& [path, entry] : index.files) ++m_counts[lowered(path, entry)];
  }

  // The wiki text that names a file moved to `new_path` (`old_path` before):
  // its bare name, or its path when another file bears that name.
  std::string text_for(std::string_view old_path, std::string_view new_path) const {
    ViewerType kind = file_types::get_viewer_type(new_path);
    const bool text_kind = kind == ViewerType::markdown || kind == ViewerType::text;
    std::string bare = own_name(new_path, text_kind);
    if (bare.empty()) bare = std::string(new_path);
    const std::string bare_lower = lower(bare);
    auto counted = m_counts.find(bare_lower);
    std::size_t others = counted == m_counts.end() ? 0 : counted->second;
    // The moved file under its old path is not another file.
    auto moving = m_index.files.find(std::string(old_path));
    if (moving != m_index.files.end() && lowered(moving->first, moving->second) == bare_lower) --others;
    if (others == 0) return bare;
    return path_name_text(new_path, text_kind);
  }

 private:
  static std::string lowered(std::string_view path, const types::FileGraphEntry& entry) {
    return lower(own_name(path, is_text_kind(entry.file_type)));
  }

  const GraphIndex& m_index;
  std::unordered_map<std::string, std::size_t> m_counts;
};

// The files whose wiki links a move can send elsewhere: those it carries,
// and those with a link that finds, by path or by name, a file it carries
// or one at the place it lands (all files when the index keeps no record of
// what its links look at).
std::vector<std::string> wiki_sources_for_move(const GraphIndex& index, const fs::path& root, const Move& move) {
  std::vector<std::string_view> out;
  LinkTracker* tracker = tracker_for(index, root);
  for (const auto& [path, entry] : index.files) {
    if (entry.outgoing_links.empty()) continue;
    if (move.carries(path) || !tracker) out.push_back(path);
  }
  if (tracker) {
    std::vector<std::uint64_t> keys;
    for (const auto& [path, entry] : index.files) {
      if (!move.carries(path)) continue;
      add_keys_finding(keys, path);
      add_keys_finding(keys, move.after(path));
    }
    // A file is filed under every name its links look up, by one string of
    // the tracker: told apart by its address, each is taken once without
    // comparing paths, which a folder's many names would do thousands of
    // times.
    std::unordered_set<const std::string*> taken;
    for (auto key : keys) {
      auto found = tracker->dependents.find(key);
      if (found == tracker->dependents.end()) continue;
      for (const std::string* source : found->second) {
        if (taken.insert(source).second) out.push_back(*source);
      }
    }
  }
  // In byte order, each once: a file the move carries may be filed too.
  std::ranges::sort(out);
  auto [end, last] = std::ranges::unique(out);
  return {out.begin(), end};
}

// The wiki links of `source` (`entry`) that `move` would send elsewhere,
// rewritten as `scan_wiki_links_for_move` says, in the order of its links.
std::vector<types::LinkReplacement> wiki_rewrites_in(const std::string& source, const types::FileGraphEntry& entry,
                                                     const Move& move, Resolver& resolver, WikiKeeper& keeper,
                                                     const OwnNames& names) {
  std::vector<types::LinkReplacement> out;
  const std::string source_after = move.after(source);
  for (const auto& link : entry.outgoing_links) {
    if (link.link_type != LinkType::wiki_link) continue;
    auto found = resolver.outgoing(source, link);
    if (!found) continue;
    const std::string want = move.after(*found);
    const bool moves = move.carries(*found);
    // A link to what moves takes its new name, or its path where another
    // file bears the name; any other keeps its text while that still
    // finds its file.
    const std::string preferred = moves ? names.text_for(*found, want) : link.target;
    ViewerType kind = file_types::get_viewer_type(want);
    const bool text_kind = kind == ViewerType::markdown || kind == ViewerType::text;
    auto text = keeper.text_finding(source_after, want, text_kind, preferred);
    if (!text || (!moves && *text == link.target)) continue;
    out.push_back({source_after, link.line, written_text(link), with_new_target(link, *text), link.link_type});
  }
  return out;
}

}  // namespace

std::vector<types::LinkReplacement> scan_wiki_links_for_move(const GraphIndex& index, const fs::path& root,
                                                             const Move& move, Resolver& resolver) {
  std::vector<const std::pair<const std::string, types::FileGraphEntry>*> sources;
  std::size_t links = 0;
  for (const auto& source : wiki_sources_for_move(index, root, move)) {
    auto entry = index.files.find(source);
    if (entry == index.files.end()) continue;
    sources.push_back(&*entry);
    links += wiki_links_of(entry->second);
  }
  if (links == 0) return {};
  // Made before the files are looked at several at once, which only read
  // them.
  WikiKeeper keeper(index, root, move);
  const OwnNames names(index);
  return planned_per_file(sources.size(), links, [&](std::size_t i) {
    return wiki_rewrites_in(sources[i]->first, sources[i]->second, move, resolver, keeper, names);
  });
}

std::vector<types::LinkReplacement> scan_links_for_move(const GraphIndex& index, const fs::path& root,
                                                        std::string_view old_path, std::string_view new_path) {
  Move move{std::string(old_path), std::string(new_path), false};
  const std::string prefix = move.old_path + "/";
  // Each moved file's path now and after the move, in path order.
  std::vector<std::pair<std::string, std::string>> moved;
  for (const auto& [key, entry] : index.files) {
    if (key.starts_with(prefix)) moved.emplace_back(key, std::string());
  }
  // A folder is told by the files the index holds in it.
  move.is_folder = !moved.empty();
  if (!move.is_folder) moved.emplace_back(move.old_path, std::string());
  std::ranges::sort(moved);
  for (auto& [now, landing] : moved) landing = move.after(now);
  // One resolver, so the lookup tables are made once for the whole scan.
  Resolver resolver(root, index);
  auto after = [&](const std::string& path) { return move.after(path); };
  std::vector<types::LinkReplacement> all = plan_links_into(index, resolver, moved, after);
  std::ranges::move(scan_own_links_for_move(index, root, move, resolver), std::back_inserter(all));
  std::ranges::move(scan_wiki_links_for_move(index, root, move, resolver), std::back_inserter(all));
  return all;
}

namespace {

// A file's planned rewrites applied to its text: the new text, or none when
// no line's text would change (a rewrite whose old text is no longer there,
// or that writes what is already written).
std::optional<std::string> rewritten_text(std::string_view text, std::vector<const types::LinkReplacement*>& group) {
  Lines lines(text);
  std::ranges::stable_sort(group, [](const auto* a, const auto* b) { return a->line < b->line; });
  bool changed = false;
  for (auto first = group.begin(); first != group.end();) {
    auto last = std::find_if(first, group.end(), [&](const auto* r) { return r->line != (*first)->line; });
    if ((*first)->line < lines.lines.size()) {
      std::string& line = lines.lines[(*first)->line];
      std::string before = line;
      if (replace_on_line(line, {first, last}) && line != before) changed = true;
    }
    first = last;
  }
  if (!changed) return std::nullopt;
  return lines.joined();
}

// A file the apply left as it was: the name it was given by, why, and the
// text that tells it when it is the only one.
struct LeftOut {
  std::string path;
  std::string reason;
  std::string error;
};

LeftOut unreadable(const std::string& path, std::string reason) {
  std::string error = "Failed to read " + path + ": " + reason;
  return {path, std::move(reason), std::move(error)};
}

LeftOut unwritable(const std::string& path, std::string error) {
  std::string reason = reason_of(std::move(error));
  return {path, reason, "Failed to write " + path + ": " + reason};
}

// One name that the replacements give a file, as found on disk.
struct Named {
  std::string path;
  std::vector<const types::LinkReplacement*> rewrites;
  // The name without "." and repeated separators: as the index holds it.
  std::string normal;
  // The file itself when it is there: its path beneath the canonical root,
  // which no link is on.
  std::optional<std::string> own;
  std::optional<LeftOut> left_out;
  // Its file's place in the apply's list.
  std::size_t file = 0;
  // A rewrite given under it gave way to another name's text for the same
  // link, so the file does not hold all it asked for.
  bool gave_way = false;
};

void identify(const fs::path& root, Named& named) {
  const std::string& path = named.path;
  auto refuse = [&](const std::string& reason) { named.left_out = LeftOut{path, reason, reason + ": " + path}; };
  if (auto screened = project::screen_relative_path(path); !screened) return refuse(screened.error());
  named.normal = fs::path(path).lexically_normal().generic_string();
  struct stat info{};
  if (::stat(project::join_root(root, path).c_str(), &info) != 0) {
    named.left_out = unreadable(path, util::os_error_text(errno));
    return;
  }
  auto own = own_path(root, path);
  if (!own) return refuse(own.error());
  named.own = std::move(*own);
}

// The text of the file `own` beneath the root (open as `root`), opened
// without following a link; else the reason.
util::Result<std::string> read_own(const util::Result<util::UniqueFd>& root, const std::string& own) {
  if (!root) return util::fail(root.error());
  auto fd = project::open_beneath(root->get(), own, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!fd) {
    if (fd.error() == ELOOP || fd.error() == EXDEV) return util::fail("Path escape attempt detected");
    return util::fail(util::os_error_text(fd.error()));
  }
  auto bytes = util::read_fd_bytes(fd->get());
  if (!bytes) return util::fail(std::move(bytes.error().text));
  if (util::validate_utf8(*bytes)) return util::fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// One file to rewrite, under every name it was given.
struct File {
  std::vector<Named*> names;
  // Every rewrite of every name, in input order.
  std::vector<const types::LinkReplacement*> rewrites;
  std::optional<std::string> edited;
  std::optional<std::size_t> staged;
  std::optional<LeftOut> left_out;
  bool written = false;

  const Named& first() const { return *names.front(); }
};

// The names of `replacements` in the order they first appear, each with its
// rewrites, identified several at once.
std::vector<Named> names_of(const fs::path& root, const std::vector<types::LinkReplacement>& replacements) {
  std::vector<Named> names;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (const auto& replacement : replacements) {
    auto [at, added] = slot.try_emplace(replacement.file_path, names.size());
    if (added) names.push_back({replacement.file_path, {}});
    names[at->second].rewrites.push_back(&replacement);
  }
  engine::parallel_for(static_cast<std::int64_t>(names.size()), engine::hardware_threads(),
                       [&](std::int64_t i) { identify(root, names[static_cast<std::size_t>(i)]); });
  return names;
}

// The names gathered by the file they reach: the same path once normalised,
// or the same path beneath the root once links are followed (a link inside
// the project and its target), in the order each file is first named. Hard
// links stay apart: each is a file of its own name, rewritten as that name
// reads its links.
std::vector<File> files_of(std::vector<Named>& names) {
  std::vector<File> files;
  std::unordered_map<std::string_view, std::size_t> by_normal;
  std::unordered_map<std::string_view, std::size_t> by_own;
  for (auto& named : names) {
    std::optional<std::size_t> at;
    if (auto found = by_normal.find(named.normal); !named.normal.empty() && found != by_normal.end()) {
      at = found->second;
    } else if (named.own) {
      if (auto same = by_own.find(*named.own); same != by_own.end()) at = same->second;
    }
    if (!at) {
      at = files.size();
      files.emplace_back();
      files.back().left_out = named.left_out;
    }
    if (!named.normal.empty()) by_normal.try_emplace(named.normal, *at);
    if (named.own) by_own.try_emplace(*named.own, *at);
    named.file = *at;
    File& file = files[*at];
    file.names.push_back(&named);
    file.rewrites.insert(file.rewrites.end(), named.rewrites.begin(), named.rewrites.end());
  }
  // The rewrites point into one list: their addresses give its order.
  for (auto& file : files) std::ranges::sort(file.rewrites);
  return files;
}

// Where the link text `text` (of a link of `type`) leads when a file named
// `name` holds it: the file it finds on the disk, trying the forms in the
// order resolution does; none when the first form that names a file only
// reaches it by a ".." above the top, which resolution drops and the disk
// and other readers do not, or when no form names a file. A wiki link by
// name (no "./" or "../") is found alike from every folder: it leads to
// its name.
std::optional<std::string> lands_at(const fs::path& root, std::string_view name, LinkType type,
                                    std::string_view text) {
  std::vector<std::string> forms;
  if (type == LinkType::wiki_link) {
    std::string_view target = patterns::trim_white_space(text.substr(0, text.find('#')));
    if (!target.starts_with("./") && !target.starts_with("../")) return "[[" + std::string(target) + "]]";
    forms.emplace_back(target);
  } else {
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
    text = text.substr(0, std::min(text.size(), patterns::find_unescaped(text, '#')));
    if (LinkTarget form = decode_link_target(text); form.form == LinkTarget::Form::decoded) {
      forms.push_back(std::move(form.decoded));
    }
    forms.emplace_back(text);
  }
  for (const auto& form : forms) {
    const std::string combined = joined_to_folder(name, form);
    std::string path = normalize(combined);
    if (path.empty() || !is_plain_file(joined(root, path))) continue;
    if (!normalize_within(combined)) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

// One file under several names (links to it beneath the root) holds one
// text for each of its links, though each name plans the text that reaches
// the target from where that name lies. Where they differ, the first text
// that reaches its target from every name is kept; when none does, the one
// planned under the file's own name, which the file's own links panel then
// reads whole (a name elsewhere reads it as any reader following the link
// would). The other texts give way, and their names are not told rewritten.
void settle_shared_links(const fs::path& root, File& file) {
  if (file.names.size() < 2 || file.left_out || !file.first().own) return;
  using Link = std::tuple<std::uint64_t, LinkType, std::string_view>;
  std::map<Link, std::vector<std::pair<const types::LinkReplacement*, const Named*>>> links;
  for (const Named* named : file.names) {
    for (const auto* row : named->rewrites) {
      links[{row->line, row->link_type, row->old_link_text}].emplace_back(row, named);
    }
  }
  const std::string& own = *file.first().own;
  std::unordered_set<const types::LinkReplacement*> given_way;
  for (auto& [link, rows] : links) {
    const std::string& first_text = rows.front().first->new_link_text;
    if (std::ranges::all_of(rows, [&](const auto& row) { return row.first->new_link_text == first_text; })) continue;
    // In input order: the rows point into one list.
    std::ranges::sort(rows);
    auto reaches_from_every_name = [&](const types::LinkReplacement& row, const Named& planned_by) {
      auto target = lands_at(root, planned_by.normal, row.link_type, row.new_link_text);
      return target && std::ranges::all_of(file.names, [&](const Named* named) {
               return lands_at(root, named->normal, row.link_type, row.new_link_text) == target;
             });
    };
    auto chosen =
        std::ranges::find_if(rows, [&](const auto& row) { return reaches_from_every_name(*row.first, *row.second); });
    if (chosen == rows.end()) {
      chosen = std::ranges::find_if(rows, [&](const auto& row) { return row.second->normal == own; });
    }
    if (chosen == rows.end()) chosen = rows.begin();
    for (const auto& [row, named] : rows) {
      if (row->new_link_text != chosen->first->new_link_text) given_way.insert(row);
    }
  }
  if (given_way.empty()) return;
  std::erase_if(file.rewrites, [&](const auto* row) { return given_way.contains(row); });
  for (Named* named : file.names) {
    named->gave_way = std::ranges::any_of(named->rewrites, [&](const auto* row) { return given_way.contains(row); });
  }
}

// The folders the files lie in, "." for the root: where the batches stage.
std::vector<std::string> folders_of(const std::vector<File>& files) {
  std::set<std::string> folders;
  for (const auto& file : files) {
    if (file.left_out) continue;
    std::string parent = fs::path(*file.first().own).parent_path().generic_string();
    folders.insert(parent.empty() ? "." : std::move(parent));
  }
  return {folders.begin(), folders.end()};
}

// The apply's error: the one file's own text, or the files counted and the
// first five of them named.
std::optional<std::string> left_out_text(const std::vector<const LeftOut*>& left_out) {
  if (left_out.empty()) return std::nullopt;
  if (left_out.size() == 1) return left_out.front()->error;
  constexpr std::size_t k_named = 5;
  std::string text = "Failed to update links in " + std::to_string(left_out.size()) + " files: ";
  for (std::size_t i = 0; i < std::min(k_named, left_out.size()); ++i) {
    if (i > 0) text += ", ";
    text += left_out[i]->path + " (" + left_out[i]->reason + ")";
  }
  if (left_out.size() > k_named) text += ", … and " + std::to_string(left_out.size() - k_named) + " more";
  return text;
}

}  // namespace

AppliedReplacements apply_link_replacements(const fs::path& root,
                                            const std::vector<types::LinkReplacement>& replacements) {
  std::vector<Named> names = names_of(root, replacements);
  std::vector<File> files = files_of(names);
  for (File& file : files) settle_shared_links(root, file);
  const auto root_fd = project::open_root(root);
  // The files are read, edited and written several at once, a batch at a
  // time: each batch's new texts are staged, forced to disk together and
  // only then put in place, as a move rewrites thousands of small files and
  // a flush of the disk for each would cost more than all the rest. A batch
  // bounds the folders held open. The staged files are recorded first, in
  // the data folder, so the next opening can remove what a crash leaves;
  // where the data folder cannot take the record, each file is written on
  // its own instead. A file that cannot be read or written is left as it
  // is, and the others go on.
  constexpr std::size_t k_batch = 256;
  std::optional<state::StagedWritesRecord> record;
  bool file_by_file = false;
  for (std::size_t first = 0; first < files.size(); first += k_batch) {
    const std::span<File> batch_files(files.data() + first, std::min(k_batch, files.size() - first));
    auto each = [&](const std::function<void(File&)>& step) {
      engine::parallel_for(static_cast<std::int64_t>(batch_files.size()), engine::hardware_threads(),
                           [&](std::int64_t i) { step(batch_files[static_cast<std::size_t>(i)]); });
    };
    each([&](File& file) {
      if (file.left_out) return;
      auto text = read_own(root_fd, *file.first().own);
      if (!text) file.left_out = unreadable(file.first().path, text.error());
      else file.edited = rewritten_text(*text, file.rewrites);
    });
    if (std::ranges::none_of(batch_files, [](const File& file) { return file.edited.has_value(); })) continue;
    if (!record && !file_by_file) {
      auto begun = state::StagedWritesRecord::begin(root, folders_of(files));
      if (begun) record.emplace(std::move(*begun));
      else file_by_file = true;
    }
    std::optional<project::WriteBatch> batch;
    if (record) batch.emplace(root, record->token());
    each([&](File& file) {
      if (!file.edited) return;
      const std::string& own = *file.first().own;
      if (batch) {
        auto staged = batch->stage(own, *file.edited);
        if (!staged) file.left_out = unwritable(file.first().path, staged.error());
        else if (*staged) file.staged = *staged;
        else file.written = true;  // written in place, already on disk
      } else if (auto written = project::write_project_file(root, own, *file.edited); !written) {
        file.left_out = unwritable(file.first().path, written.error());
      } else {
        file.written = true;
      }
      file.edited.reset();
    });
    if (!batch) continue;
    // Held after each batch is staged, for the tests that end the process
    // while staged files stand beside the notes.
    util::test_pause("TUVEK_TEST_LINK_APPLY_PAUSE_MS");
    if (auto synced = batch->sync(); !synced) {
      // None of the batch's staged files may take its file's place.
      for (File& file : batch_files) {
        if (file.staged) file.left_out = unwritable(file.first().path, synced.error());
      }
      continue;
    }
    each([&](File& file) {
      if (!file.staged) return;
      if (auto published = batch->publish(*file.staged); !published) {
        file.left_out = unwritable(file.first().path, published.error());
      } else {
        file.written = true;
      }
    });
  }
  record.reset();

  AppliedReplacements result;
  std::set<std::string_view> indexed;
  auto add_indexed = [&](const std::string& path) {
    if (indexed.insert(path).second) result.indexed.push_back(path);
  };
  for (const auto& named : names) {
    if (!files[named.file].written) continue;
    if (!named.gave_way) result.rewritten.push_back(named.path);
    add_indexed(named.normal);
  }
  std::vector<const LeftOut*> left_out;
  for (const auto& file : files) {
    if (file.written) add_indexed(*file.first().own);
    if (file.left_out) left_out.push_back(&*file.left_out);
  }
  result.error = left_out_text(left_out);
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
