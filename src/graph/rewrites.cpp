#include "graph/rewrites.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <set>
#include <span>
#include <unordered_map>

#include "engine/thread_pool.h"
#include "file_types.h"
#include "graph/link_paths.h"
#include "graph/link_tracker.h"
#include "graph/patterns.h"
#include "project/files.h"
#include "project/path_safety.h"
#include "util/file_io.h"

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
  auto replace = [&](const std::string& from, const std::string& to) {
    std::vector<Piece> out;
    bool found = false;
    for (auto& piece : pieces) {
      if (piece.written) {
        out.push_back(std::move(piece));
        continue;
      }
      std::size_t start = 0;
      for (auto at = piece.text.find(from); at != std::string::npos; at = piece.text.find(from, start)) {
        out.push_back({piece.text.substr(start, at - start)});
        out.push_back({to, true});
        start = at + from.size();
        found = true;
      }
      out.push_back({piece.text.substr(start)});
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
                          : replace("](" + from + ")", "](" + to + ")") || replace("](" + from + " ", "](" + to + " ");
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

// The text of a Markdown link or image as its line holds it: the target
// and anchor, or the whole destination written in angle brackets.
std::string written_text(const types::OutgoingLink& link) {
  if (link.angle_destination) return *link.angle_destination;
  return link.target + (link.anchor ? "#" + *link.anchor : "");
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
  if (form == TargetForm::plain) return text + (link.anchor ? "#" + *link.anchor : "");
  return "<" + text + std::string(angle_anchor(link)) + ">";
}

// The wiki text that names a file moved to `new_path` (`old_path` before):
// its bare name, or its path when another file bears that name.
std::string shared_name_text(const GraphIndex& index, std::string_view old_path, std::string_view new_path) {
  ViewerType kind = file_types::get_viewer_type(new_path);
  const bool text_kind = kind == ViewerType::markdown || kind == ViewerType::text;
  std::string bare = own_name(new_path, text_kind);
  if (bare.empty()) bare = std::string(new_path);
  const std::string bare_lower = lower(bare);
  std::size_t count = 1;
  for (const auto& [path, entry] : index.files) {
    if (path != old_path && lower(own_name(path, is_text_kind(entry.file_type))) == bare_lower) ++count;
  }
  if (count < 2) return bare;
  return path_name_text(new_path, text_kind);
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

// Where each Markdown link of the index leads, as a scan resolves it: a
// folder move asks about a file's links once for every moved note the file
// links to, and the answer cannot change while the scan runs.
using ResolvedLinks = std::unordered_map<const types::OutgoingLink*, std::optional<std::string>>;

// scan_links_for_rename through `resolver`, keeping in `resolved_links`
// (when given) where the links it resolved lead, for the next call.
std::vector<types::LinkReplacement> scan_links_to(const GraphIndex& index, std::string_view old_path,
                                                  std::string_view new_path, Resolver& resolver,
                                                  const std::function<std::string(const std::string&)>& moved_source,
                                                  ResolvedLinks* resolved_links) {
  std::vector<types::LinkReplacement> out;
  auto arriving = index.backlinks.find(std::string(old_path));
  if (arriving == index.backlinks.end() || arriving->second.empty() || index.files.empty()) return out;

  ResolvedLinks own_links;
  if (!resolved_links) resolved_links = &own_links;
  auto resolve = [&](const std::string& source, const types::OutgoingLink& link) -> const std::optional<std::string>& {
    auto found = resolved_links->find(&link);
    if (found == resolved_links->end()) found = resolved_links->emplace(&link, resolver.outgoing(source, link)).first;
    return found->second;
  };
  std::vector<std::string> sources;
  for (const auto& backlink : arriving->second) {
    if (std::ranges::find(sources, backlink.source) == sources.end()) sources.push_back(backlink.source);
  }
  for (const auto& source : sources) {
    auto entry = index.files.find(source);
    if (entry == index.files.end()) continue;
    const std::string written_at = moved_source ? moved_source(source) : source;
    // The Markdown links and images of a file that moves as well are all
    // planned with its own links, which also keeps those still reaching.
    if (written_at != source) continue;
    for (const auto& link : entry->second.outgoing_links) {
      if (link.link_type == LinkType::wiki_link) continue;
      const auto& resolved = resolve(source, link);
      if (!resolved || *resolved != old_path) continue;
      std::string new_text = markdown_link_text(resolver, source, link, written_at, new_path);
      out.push_back({written_at, link.line, written_text(link), new_text, link.link_type});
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
  return scan_links_to(index, old_path, new_path, *shared_resolver, moved_source, nullptr);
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

  std::vector<std::string> sources;
  for (const auto& [path, entry] : index.files) {
    if (move.carries(path) && !entry.outgoing_links.empty()) sources.push_back(path);
  }
  std::ranges::sort(sources);
  std::vector<types::LinkReplacement> out;
  for (const auto& source : sources) {
    const std::string source_after = move.after(source);
    for (const auto& link : index.files.at(source).outgoing_links) {
      if (link.link_type == LinkType::wiki_link) continue;
      auto resolved = resolver.outgoing(source, link);
      if (!resolved) continue;
      const std::string target_after = move.after(*resolved);
      if (still_reaches(link.target, source_after, target_after)) continue;
      std::string new_text = markdown_link_text(resolver, source, link, source_after, target_after);
      out.push_back({source_after, link.line, written_text(link), new_text, link.link_type});
    }
  }
  return out;
}

namespace {

// Finds, for a move, the wiki text that keeps a link on the file it finds
// now, resolving as links will once the move is made: the index's keys
// under the paths they will have, the disk where what will be there lies
// now. Its tables are made on first need.
class WikiKeeper {
 public:
  WikiKeeper(const GraphIndex& index, const fs::path& root, const Move& move)
      : m_index(index), m_root(root), m_move(move) {}

  // Of `preferred`, the file's path form, its path and its path relative
  // to `source_after`, the first that finds `want` from `source_after`
  // after the move (`text_kind`: whether it is a Markdown or text file);
  // none when no text does.
  std::optional<std::string> text_finding(const std::string& source_after, const std::string& want, bool text_kind,
                                          const std::string& preferred) {
    if (!m_after) {
      for (const auto& [path, entry] : m_index.files) m_files_after[m_move.after(path)].file_type = entry.file_type;
      m_after.emplace(m_root, m_files_after, m_move);
    }
    types::OutgoingLink link;
    link.link_type = LinkType::wiki_link;
    for (std::string text : {preferred, path_name_text(want, text_kind), want, relative_link(source_after, want)}) {
      // A text that the wiki link's own syntax would cut or trim cannot be written.
      if (text.empty() || text.find_first_of("[]|#") != std::string::npos || patterns::trim_white_space(text) != text) {
        continue;
      }
      link.target = std::move(text);
      if (m_after->outgoing(source_after, link) == want) return std::move(link.target);
    }
    return std::nullopt;
  }

 private:
  const GraphIndex& m_index;
  const fs::path& m_root;
  const Move& m_move;
  Files m_files_after;
  std::optional<Resolver> m_after;
};

// The files whose wiki links a move can send elsewhere: those it carries,
// and those with a link that finds, by path or by name, a file it carries
// or one at the place it lands (all files when the index keeps no record of
// what its links look at).
std::vector<std::string> wiki_sources_for_move(const GraphIndex& index, const fs::path& root, const Move& move) {
  std::set<std::string> out;
  LinkTracker* tracker = tracker_for(index, root);
  std::vector<std::uint64_t> keys;
  for (const auto& [path, entry] : index.files) {
    if (entry.outgoing_links.empty()) continue;
    if (move.carries(path) || !tracker) out.insert(path);
  }
  if (tracker) {
    for (const auto& [path, entry] : index.files) {
      if (!move.carries(path)) continue;
      add_keys_finding(keys, path);
      add_keys_finding(keys, move.after(path));
    }
    for (auto key : keys) {
      if (auto found = tracker->dependents.find(key); found != tracker->dependents.end()) {
        for (const std::string* source : found->second) out.insert(*source);
      }
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace

std::vector<types::LinkReplacement> scan_wiki_links_for_move(const GraphIndex& index, const fs::path& root,
                                                             const Move& move, Resolver& resolver) {
  WikiKeeper keeper(index, root, move);
  std::unordered_map<std::string, std::string> moved_names;
  std::vector<types::LinkReplacement> out;
  for (const auto& source : wiki_sources_for_move(index, root, move)) {
    auto entry = index.files.find(source);
    if (entry == index.files.end()) continue;
    const std::string source_after = move.after(source);
    for (const auto& link : entry->second.outgoing_links) {
      if (link.link_type != LinkType::wiki_link) continue;
      auto found = resolver.outgoing(source, link);
      if (!found) continue;
      const std::string want = move.after(*found);
      const bool moves = move.carries(*found);
      // A link to what moves takes its new name, or its path where another
      // file bears the name; any other keeps its text while that still
      // finds its file.
      std::string preferred = link.target;
      if (moves) {
        auto named = moved_names.find(*found);
        if (named == moved_names.end()) named = moved_names.emplace(*found, shared_name_text(index, *found, want)).first;
        preferred = named->second;
      }
      ViewerType kind = file_types::get_viewer_type(want);
      const bool text_kind = kind == ViewerType::markdown || kind == ViewerType::text;
      auto text = keeper.text_finding(source_after, want, text_kind, preferred);
      if (!text || (!moves && *text == link.target)) continue;
      std::string anchor = link.anchor ? "#" + *link.anchor : "";
      out.push_back({source_after, link.line, link.target + anchor, *text + anchor, link.link_type});
    }
  }
  return out;
}

std::vector<types::LinkReplacement> scan_links_for_move(const GraphIndex& index, const fs::path& root,
                                                        std::string_view old_path, std::string_view new_path) {
  Move move{std::string(old_path), std::string(new_path), false};
  const std::string prefix = move.old_path + "/";
  std::vector<std::string> moved_keys;
  for (const auto& [key, entry] : index.files) {
    if (key.starts_with(prefix)) moved_keys.push_back(key);
  }
  // A folder is told by the files the index holds in it.
  move.is_folder = !moved_keys.empty();
  if (!move.is_folder) moved_keys.push_back(move.old_path);
  std::ranges::sort(moved_keys);
  // One resolver, so the lookup tables are made once for the whole scan.
  Resolver resolver(root, index);
  auto after = [&](const std::string& path) { return move.after(path); };
  std::vector<types::LinkReplacement> all;
  ResolvedLinks resolved_links;
  for (const auto& key : moved_keys) {
    auto found = scan_links_to(index, key, move.after(key), resolver, after, &resolved_links);
    std::ranges::move(found, std::back_inserter(all));
  }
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

}  // namespace

AppliedReplacements apply_link_replacements(const fs::path& root,
                                            const std::vector<types::LinkReplacement>& replacements) {
  // Grouped by file, in the order the files first appear.
  struct File {
    std::string path;
    std::vector<const types::LinkReplacement*> group;
    std::optional<std::string> error;
    bool written = false;
  };
  std::vector<File> files;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (const auto& replacement : replacements) {
    auto [at, added] = slot.try_emplace(replacement.file_path, files.size());
    if (added) files.push_back({replacement.file_path, {}, std::nullopt, false});
    files[at->second].group.push_back(&replacement);
  }
  // The files are read, edited and written several at once, a batch at a
  // time: each batch's new texts are forced to disk together and only then
  // put in place, as a move rewrites thousands of small files and a flush
  // of the disk for each would cost more than all the rest. A batch bounds
  // the folders held open. After a failure no further batch is begun.
  constexpr std::size_t k_batch = 256;
  std::atomic<bool> failed{false};
  for (std::size_t first = 0; first < files.size() && !failed.load(); first += k_batch) {
    const std::size_t count = std::min(k_batch, files.size() - first);
    project::WriteBatch batch(root);
    std::vector<std::optional<std::size_t>> staged(count);
    auto each = [&](const std::function<void(File&, std::size_t)>& step) {
      engine::parallel_for(static_cast<std::int64_t>(count), engine::hardware_threads(), [&](std::int64_t i) {
        const auto at = static_cast<std::size_t>(i);
        step(files[first + at], at);
      });
    };
    each([&](File& file, std::size_t at) {
      if (failed.load(std::memory_order_relaxed)) return;
      auto text = read_document(root, file.path);
      if (!text) {
        file.error = text.error();
      } else if (auto edited = rewritten_text(*text, file.group)) {
        auto written = batch.stage(file.path, *edited);
        if (!written) file.error = write_failure_of(file.path, written.error());
        else if (*written) staged[at] = *written;
        else file.written = true;  // written in place, already on disk
      }
      if (file.error) failed.store(true, std::memory_order_relaxed);
    });
    if (auto synced = batch.sync(); !synced) {
      // None of the batch's staged files may take its place: the first of
      // them carries the error.
      auto at = std::ranges::find_if(staged, [](const auto& index) { return index.has_value(); });
      File& file = files[first + static_cast<std::size_t>(at - staged.begin())];
      file.error = write_failure_of(file.path, synced.error());
      failed.store(true);
      continue;
    }
    each([&](File& file, std::size_t at) {
      if (!staged[at]) return;
      if (auto published = batch.publish(*staged[at]); !published) {
        file.error = write_failure_of(file.path, published.error());
        failed.store(true, std::memory_order_relaxed);
      } else {
        file.written = true;
      }
    });
  }
  AppliedReplacements result;
  for (auto& file : files) {
    if (file.written) result.rewritten.push_back(file.path);
    if (file.error && !result.error) result.error = std::move(file.error);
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
