#pragma once

// Inside the graph index: what an index keeps so that a change to one file
// re-resolves only the links it can affect. A link's resolution looks at
// index keys and disk paths (exact, or with the letter case ignored) and at
// file names and stems; each of these is named by a dependency key, a hash
// of the lower-cased path ("path" keys) or of the lower-cased name that the
// wiki steps look up ("name" keys). A change at a path gives the keys of
// everything that the path can be found by; a link whose keys meet them is
// resolved again. Keys that collide only cause an extra resolution.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/types.h"

namespace graph::index {

struct LookupTables;

namespace detail {

void add_path_key(std::vector<std::uint64_t>& keys, std::string_view path);
// Everything the steps of Resolver::outgoing may look at for `link`.
void add_link_keys(std::vector<std::uint64_t>& keys, std::string_view source, const types::OutgoingLink& link);
// The keys of everything that finds `path`: the path itself, its file name
// and its stem (which is also the name without ".md" or ".txt", for the
// wiki steps that add those).
void add_keys_finding(std::vector<std::uint64_t>& keys, std::string_view path);

}  // namespace detail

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

  LinkTracker(std::filesystem::path root, std::shared_ptr<LookupTables> tables)
      : root(std::move(root)), tables(std::move(tables)) {}

  std::filesystem::path root;
  std::shared_ptr<LookupTables> tables;
  std::size_t file_count = 0;
  std::unordered_map<std::string, Source> sources;
  //! Dependency key → the files (keys of `sources`) whose links depend on it.
  std::unordered_map<std::uint64_t, std::vector<const std::string*>> dependents;

  // The record of `source` from its links and the paths they arrived at (in
  // link order). Touches nothing shared, so sources may be described on
  // several threads at once.
  static Source describe(const std::string& source, const types::FileGraphEntry& entry,
                         std::span<const std::pair<std::string, types::BacklinkEntry>> arrived) {
    Source record;
    for (const auto& [target, backlink] : arrived) {
      if (std::ranges::find(record.targets, target) == record.targets.end()) record.targets.push_back(target);
    }
    for (const auto& link : entry.outgoing_links) detail::add_link_keys(record.keys, source, link);
    for (const auto& target : record.targets) detail::add_path_key(record.keys, target);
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

  // Drops the records of those of `gone` that it holds, and takes them out
  // of their keys' lists: each list is walked once however many of its
  // files go, as a large change withdraws thousands that share keys.
  void withdraw(std::span<const std::string> gone);
};

namespace detail {

// The tracker of an index, if it still describes it.
LinkTracker* tracker_for(const types::GraphIndex& index, const std::filesystem::path& root);

// The lookup tables the index keeps, or fresh ones.
std::shared_ptr<LookupTables> kept_tables(const types::GraphIndex& index, const std::filesystem::path& root);

}  // namespace detail

}  // namespace graph::index
