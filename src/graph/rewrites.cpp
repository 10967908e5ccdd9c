#include "graph/rewrites.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <span>
#include <unordered_map>

#include "engine/thread_pool.h"
#include "file_types.h"
#include "graph/link_paths.h"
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
// the line that an earlier one did not write: a link that one rewrite
// produces is never rewritten again by another (a link "a.md" made
// "../a.md" while another "../a.md" becomes "../../a.md"). Each takes its
// plain form ("[[old]]", "](old)") where it finds it, else its form with an
// alias or a title. False when nothing matched.
bool replace_on_line(std::string& line, std::span<const types::LinkReplacement* const> replacements) {
  struct Piece {
    std::string text;
    bool written = false;
  };
  std::vector<Piece> pieces{{std::move(line), false}};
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

// The new target of a Markdown link or image to a file moved to `new_path`,
// seen from `written_at`, in the form of the old one: escaped as the old one
// was when it found the file through its decoded form (non-ASCII letters
// too unless it wrote some as they are), and escaped anyway when the path
// could not be read back from a plain target.
std::string markdown_link_text(Resolver& resolver, std::string_view source, std::string_view old_target,
                               std::string_view written_at, std::string_view new_path) {
  std::string text = relative_link(written_at, new_path);
  LinkTarget old_form = decode_link_target(old_target);
  // The decoded form is looked up first: when it finds a file, that is the one.
  const bool escaped =
      old_form.form == LinkTarget::Form::decoded && resolver.relative(source, old_form.decoded).has_value();
  if (!escaped && !needs_encoding(text)) return text;
  const bool writes_non_ascii =
      std::ranges::any_of(old_target, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return encode_link_target(text, !escaped || writes_non_ascii);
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
    // The Markdown links and images of a file that moves as well are all
    // planned with its own links, which also keeps those still reaching.
    const bool source_moves = written_at != source;
    for (const auto& link : entry->second.outgoing_links) {
      if (source_moves && link.link_type != LinkType::wiki_link) continue;
      auto resolved = shared_resolver->outgoing(source, link);
      if (!resolved || *resolved != old_path) continue;
      std::string anchor = link.anchor ? "#" + *link.anchor : "";
      std::string new_text = link.link_type == LinkType::wiki_link
                                 ? wiki_text
                                 : markdown_link_text(*shared_resolver, source, link.target, written_at, new_path);
      out.push_back({written_at, link.line, link.target + anchor, new_text + anchor, link.link_type});
    }
  }
  return out;
}

bool Move::carries(std::string_view path) const { return at_or_below(path, old_path, is_folder); }

std::string Move::after(std::string_view path) const {
  if (!carries(path)) return std::string(path);
  return new_path + std::string(path.substr(old_path.size()));
}

std::vector<types::LinkReplacement> scan_own_links_for_move(const GraphIndex& index, const fs::path& root,
                                                            const Move& move, Resolver& resolver) {
  // Whether a file will lie at `path` once the move is done: what lands
  // there, or what stays.
  auto found_after = [&](const std::string& path) {
    auto now = [&](const std::string& at) { return index.files.contains(at) || is_plain_file(joined(root, at)); };
    if (at_or_below(path, move.new_path, move.is_folder)) {
      return now(move.old_path + path.substr(move.new_path.size()));
    }
    return !move.carries(path) && now(path);
  };
  // Whether `written`, seen from `source_after`, finds `target_after` after
  // the move, trying its forms in the order resolution does: the first that
  // names a file is the one it finds.
  auto still_reaches = [&](std::string_view written, const std::string& source_after, const std::string& target_after) {
    LinkTarget form = decode_link_target(written);
    std::vector<std::string_view> tried;
    if (form.form == LinkTarget::Form::decoded) tried.push_back(form.decoded);
    tried.push_back(written);
    for (std::string_view each : tried) {
      std::string path = normalize(joined_to_folder(source_after, each));
      if (path == target_after) return true;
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
      std::string anchor = link.anchor ? "#" + *link.anchor : "";
      std::string new_text = markdown_link_text(resolver, source, link.target, source_after, target_after);
      out.push_back({source_after, link.line, link.target + anchor, new_text + anchor, link.link_type});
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
  for (const auto& key : moved_keys) {
    auto found = scan_links_for_rename(index, root, key, move.after(key), &resolver, after);
    std::ranges::move(found, std::back_inserter(all));
  }
  std::ranges::move(scan_own_links_for_move(index, root, move, resolver), std::back_inserter(all));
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
  // Each file is read, edited and written on its own, several at once: a
  // move rewrites thousands of small files, and each durable write waits for
  // the disk. After a failure no further file is begun.
  std::atomic<bool> failed{false};
  engine::parallel_for(static_cast<std::int64_t>(files.size()), engine::hardware_threads(), [&](std::int64_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    File& file = files[static_cast<std::size_t>(i)];
    auto text = read_document(root, file.path);
    if (!text) {
      file.error = text.error();
    } else if (auto edited = rewritten_text(*text, file.group)) {
      file.error = write_document(root, file.path, *edited);
      file.written = !file.error;
    }
    if (file.error) failed.store(true, std::memory_order_relaxed);
  });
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
