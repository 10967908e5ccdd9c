/*
 * Turns the text of a link into the root-relative path of the file it means, or into nothing. The
 * keys of the file map are asked first; only a miss goes on to the lower-case tables and the disk.
 * Resolver::outgoing picks the rules by link type, and the free functions at the end do a single
 * lookup each. While a Move is set, the file map is read as holding the names after the move and
 * the disk those before it, so paths are translated on the way to the disk and back.
 */
#include "graph/resolution.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <tuple>

#include "graph/link_paths.h"
#include "graph/link_tracker.h"
#include "graph/lookup_tables.h"
#include "state/project_walk.h"
#include "util/utf8.h"

namespace graph::index {

namespace fs = std::filesystem;
using types::GraphIndex;
using types::LinkType;
using types::OutgoingLink;
using namespace detail;

Resolver::Resolver(fs::path root, const Files& files)
    : Resolver(std::move(root), files, std::make_shared<LookupTables>()) {}
// The root is copied rather than moved, because kept_tables reads it in the same argument list,
// whose order of evaluation is not fixed.
Resolver::Resolver(fs::path root, const GraphIndex& index)
    : Resolver(root, index.files, kept_tables(index, root)) {}
Resolver::Resolver(fs::path root, const Files& files, std::shared_ptr<LookupTables> tables)
    : m_root(std::move(root)), m_files(files), m_tables(std::move(tables)) {}
// Only a pointer to the move is kept, so the move must outlive the resolver.
Resolver::Resolver(fs::path root, const Files& files, const Move& move)
    : Resolver(std::move(root), files, std::make_shared<LookupTables>()) {
  m_move = &move;
}
Resolver::~Resolver() = default;

bool Move::carries(std::string_view path) const { return at_or_below(path, old_path, is_folder); }

// With old_path "a/b" and new_path "c", "a/b/x.md" keeps its tail "/x.md" and becomes "c/x.md"; a
// path the move does not carry comes back unchanged.
std::string Move::after(std::string_view path) const {
  if (!carries(path)) return std::string(path);
  return new_path + std::string(path.substr(old_path.size()));
}

// The inverse of after: with "a/b" moved to "c", "c/x.md" gives "a/b/x.md", while "a/b/x.md" gives
// nothing, since that place is vacated. The new place is tested first, so a path that lies under
// both still counts as filled by the move.
std::optional<std::string> Move::before(std::string_view path) const {
  if (at_or_below(path, new_path, is_folder)) return old_path + std::string(path.substr(new_path.size()));
  if (carries(path)) return std::nullopt;
  return std::string(path);
}

bool Resolver::is_file_at(std::string_view path) const {
  if (!m_move) return is_plain_file(joined(m_root, path));
  auto now = m_move->before(path);
  return now && is_plain_file(joined(m_root, *now));
}

std::string Resolver::named_after(std::string path) const { return m_move ? m_move->after(path) : std::move(path); }

LookupTables& Resolver::tables() {
  m_tables->fill(m_files);
  return *m_tables;
}

std::optional<std::string> Resolver::outgoing(std::string_view source, const OutgoingLink& link) {
  if (link.link_type != LinkType::wiki_link) return markdown(source, link.target);
  if (looks_like_path(link.target)) {
    // A miss here is not final: the same target then goes through the wiki lookup.
    if (auto found = relative(source, link.target)) return found;
  }
  return wiki(link.target, source);
}

std::optional<std::string> Resolver::markdown(std::string_view source, std::string_view target) {
  LinkTarget form = decode_link_target(target);
  switch (form.form) {
    case LinkTarget::Form::refused: return std::nullopt;
    case LinkTarget::Form::as_written: break;
    case LinkTarget::Form::decoded:
      // The decoded reading goes first; if it finds nothing, the text as written is tried, so a
      // file whose name really contains the encoded characters is still found.
      if (auto found = relative(source, form.decoded)) return found;
      break;
  }
  return relative(source, target);
}

std::optional<std::string> Resolver::relative(std::string_view source, std::string_view target) {
  std::string n = normalize(joined_to_folder(source, target));
  if (n.empty()) return std::nullopt;
  if (m_files.contains(n)) return n;
  if (!is_file_at(n)) return std::nullopt;
  // The dereference holds because is_file_at has just succeeded, which with a move requires that
  // before gave a path.
  fs::path file = joined(m_root, m_move ? *m_move->before(n) : n);
  LookupTables& t = tables();
  // The disk may accept a spelling that differs from the key in case only; the answer must then be
  // the key itself, or the link would not match its file in the index.
  if (const std::string* key = first_candidate(t.by_lower_key, lower(n))) return *key;
  // Resolvers that share the tables work out the canonical root once between them. A failure also
  // counts as done: canonical_root stays empty and later calls return the normalized path.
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
      // The canonical path comes from the disk as it stands before the move, so it is renamed
      // before it is returned.
      if (relative && !relative->empty()) return named_after(util::decode_utf8_lossy(*relative));
    }
  }
  return n;
}

namespace {

std::size_t folder_count(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '/')); }

// How near the file `key` lies to a linking file in `folder` ("" at the
// top): 0 beside it, 1 in its parent folder, and so on up to the top; files
// in no folder above it come after all of those.
std::size_t distance_up(std::string_view folder, std::string_view key) {
  auto slash = key.rfind('/');
  std::string_view own = slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
  // The check for "/" keeps "a/b" from passing as a parent of "a/bc".
  const bool above = own.empty() || (folder.starts_with(own) && (folder.size() == own.size() || folder[own.size()] == '/'));
  if (!above) return std::numeric_limits<std::size_t>::max();
  // A folder's depth is its slashes plus one. From "a/b/c", a file in "a" is 3 - 1 = 2 steps up
  // and a file at the top is 3.
  return folder.empty() ? 0 : folder_count(folder) + 1 - (own.empty() ? 0 : folder_count(own) + 1);
}

// Of the files that bear a name, the one a link in `folder` means: the
// nearest above it, then the shortest path, then byte order.
const std::string* nearest_candidate(std::string_view folder, std::initializer_list<const std::vector<std::string>*> lists) {
  const std::string* best = nullptr;
  std::tuple<std::size_t, std::size_t, std::size_t> best_rank;
  for (const auto* list : lists) {
    if (!list) continue;
    for (const auto& key : *list) {
      std::tuple rank{distance_up(folder, key), folder_count(key), key.size()};
      // Byte order settles equal ranks, so the result does not depend on the order of the lists.
      // From "a/b", "a/G.md" ranks (1, 1, 6) and beats "G.md" with (2, 0, 4), because distance
      // counts before length.
      if (!best || rank < best_rank || (rank == best_rank && key < *best)) {
        best = &key;
        best_rank = rank;
      }
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> Resolver::wiki(std::string_view target, std::optional<std::string_view> source) {
  // One buffer per thread for the three key lookups: most links miss all
  // three.
  thread_local std::string key;
  key.assign(target);
  // An exact key from the root wins before nearness is considered. Returning the thread-local
  // buffer copies it, so it stays usable for the next call.
  if (m_files.contains(key)) return key;
  key += ".md";
  if (m_files.contains(key)) return key;
  key.resize(target.size());
  key += ".txt";
  if (m_files.contains(key)) return key;
  key.resize(target.size());
  LookupTables& t = tables();
  std::string lowered = lower(target);
  if (source) {
    // A name that several notes share (a "Glossary" in many folders) means
    // the one nearest the note that links to it.
    auto slash = source->rfind('/');
    std::string_view folder = slash == std::string_view::npos || slash == 0 ? std::string_view() : source->substr(0, slash);
    // Both lists compete in one ranking here, so a nearer match by stem beats a farther one by
    // full name.
    if (const std::string* found = nearest_candidate(folder, {candidates(t.by_lower_name, lowered),
                                                              candidates(t.by_lower_stem, lowered)})) {
      return *found;
    }
  } else {
    // Without a source there is no nearness to measure, and any match by name goes before a match
    // by stem.
    if (const std::string* found = first_candidate(t.by_lower_name, lowered)) return *found;
    if (const std::string* found = first_candidate(t.by_lower_stem, lowered)) return *found;
  }
  // On disk: only paths that stay inside the project, answered in the
  // plain form the index keys files by ("./Index.md" as "Index.md"), or the
  // link would be neither a backlink of its file nor broken.
  if (!target.empty() && !target.starts_with('/') && !has_dot_dot_segment(target)) {
    std::string path = normalize(target);
    if (!path.empty() && is_file_at(path)) return path;
    if (!path.empty() && is_file_at(path + ".md")) return path + ".md";
  }
  return by_file_name(target);
}

std::optional<std::string> Resolver::by_file_name(std::string_view name) {
  // The disk answers with names from before the move, hence the renaming.
  auto found = m_tables->first_on_disk(m_root, name);
  if (found) return named_after(std::move(*found));
  return found;
}

// ---- resolution through a fresh resolver ----

std::optional<std::string> resolve_outgoing_link(const fs::path& root, std::string_view source,
                                                 const OutgoingLink& link, const Files& files) {
  // The resolver and its tables last for this one call; a caller with many links does better to
  // keep one Resolver.
  return Resolver(root, files).outgoing(source, link);
}

std::optional<std::string> resolve_relative_path(const fs::path& root, std::string_view source,
                                                 std::string_view target, const Files& files) {
  return Resolver(root, files).relative(source, target);
}

std::optional<std::string> resolve_wiki_link(const fs::path& root, std::string_view target, const Files& files) {
  return Resolver(root, files).wiki(target);
}

// Case is ignored, but the name must otherwise match whole: no ".md" or ".txt" is added here.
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
