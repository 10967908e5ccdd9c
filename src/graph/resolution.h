#pragma once

// Resolving the links of an index to files of the project: images and
// Markdown links relative to the linking file's folder, wiki links by path
// or by name, and the first file of a name anywhere in the project. It reads
// the index's keys and the disk and never changes the index; its callers
// hold the graph lock.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "graph/types.h"

namespace graph::index {

using Files = std::unordered_map<std::string, types::FileGraphEntry>;

//! A file or a folder that moves, and where the paths it carries land.
struct Move {
  std::string old_path;
  std::string new_path;
  bool is_folder = false;

  //! Whether `path` is the moved file, or lies in the moved folder.
  bool carries(std::string_view path) const;
  //! Where `path` lies after the move (unchanged when it stays).
  std::string after(std::string_view path) const;
  //! Where what will lie at `path` after the move lies now: none when the
  //! move takes it away.
  std::optional<std::string> before(std::string_view path) const;
};

//! Resolves the links of one index. Lookup tables (lower-cased keys, file
//! names and stems, the first path of each file name on disk) are made on
//! first need and kept, so resolving every link of a project costs one pass
//! over the keys and at most one walk of the folder tree. Several threads
//! may resolve through one resolver at once.
struct LookupTables;

class Resolver {
 public:
  Resolver(std::filesystem::path root, const Files& files);
  //! Uses the lookup tables that the index keeps up to date, when it has
  //! them for `root`.
  Resolver(std::filesystem::path root, const types::GraphIndex& index);
  Resolver(std::filesystem::path root, const Files& files, std::shared_ptr<LookupTables> tables);
  //! Resolves as links will once `move` is made, before it is: `files` are
  //! the index's entries under the paths they will have, and the disk is
  //! looked at where what will be at a path lies now.
  Resolver(std::filesystem::path root, const Files& files, const Move& move);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  //! A link found in `source`: images and Markdown links relative to the
  //! source's folder (`markdown`); wiki links that look like paths relative
  //! first, then by name; other wiki links by name, ties going to the file
  //! nearest `source` (see `wiki`).
  std::optional<std::string> outgoing(std::string_view source, const types::OutgoingLink& link);
  //! The target of a Markdown link or image: when it holds valid `%XX`
  //! escapes, by its decoded form (UTF-8) and, when that names nothing, as
  //! written; a decoded NUL, or a ".." that only escapes spell, finds
  //! nothing. Other targets as written.
  std::optional<std::string> markdown(std::string_view source, std::string_view target);
  std::optional<std::string> relative(std::string_view source, std::string_view target);
  //! A wiki target by path or by name. When several files bear the name, a
  //! link in `source` goes to the one in its own folder, else to the one in
  //! its nearest parent folder, else to the shortest path (fewest folders,
  //! then fewest bytes), then the first path in byte order. Without a
  //! `source` the first path in byte order wins, names before stems.
  std::optional<std::string> wiki(std::string_view target, std::optional<std::string_view> source = std::nullopt);
  //! The first file named `name` (any letter case) in a depth-first walk
  //! of the project in listing order, skipped folders left out.
  std::optional<std::string> by_file_name(std::string_view name);

 private:
  LookupTables& tables();
  // Whether a plain file will be at `path` (now, without a move).
  bool is_file_at(std::string_view path) const;
  // A path found on the disk as it is, as it will be named.
  std::string named_after(std::string path) const;

  std::filesystem::path m_root;
  const Files& m_files;
  std::shared_ptr<LookupTables> m_tables;
  const Move* m_move = nullptr;
};

std::optional<std::string> resolve_outgoing_link(const std::filesystem::path& root, std::string_view source,
                                                 const types::OutgoingLink& link, const Files& files);
std::optional<std::string> resolve_relative_path(const std::filesystem::path& root, std::string_view source,
                                                 std::string_view target, const Files& files);
std::optional<std::string> resolve_wiki_link(const std::filesystem::path& root, std::string_view target,
                                             const Files& files);
//! The first file named `name` (any letter case) at or below `folder`, as
//! a path relative to `root`. Folder links are followed, never around a
//! cycle.
std::optional<std::string> find_file_by_name(const std::filesystem::path& root, const std::filesystem::path& folder,
                                             std::string_view name);

}  // namespace graph::index
