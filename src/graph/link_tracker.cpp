/*
 * Makes the keys that connect links to the paths they depend on, and takes files out of those
 * records again. A link and a changed path are each turned into a set of keys, and a shared key
 * marks the link for another resolution. The two key makers must therefore stay in step with each
 * other and with the lookups of the resolver: a lookup that no key stands for would leave links
 * stale.
 */
#include "graph/link_tracker.h"

#include <functional>
#include <unordered_set>

#include "graph/link_paths.h"
#include "graph/lookup_tables.h"

namespace graph::index {

void LinkTracker::withdraw(std::span<const std::string> gone) {
  std::unordered_set<const std::string*> nodes;
  std::vector<std::uint64_t> keys;
  for (const auto& source : gone) {
    auto found = sources.find(source);
    if (found == sources.end()) continue;
    // The lists in `dependents` hold the addresses of the keys in `sources`, which an
    // unordered_map keeps in place when it rehashes, so comparing pointers is enough to find a
    // file.
    nodes.insert(&found->first);
    keys.insert(keys.end(), found->second.keys.begin(), found->second.keys.end());
  }
  std::ranges::sort(keys);
  auto [end, last] = std::ranges::unique(keys);
  keys.erase(end, last);
  for (auto key : keys) {
    auto list = dependents.find(key);
    if (list == dependents.end()) continue;
    std::erase_if(list->second, [&](const std::string* source) { return nodes.contains(source); });
    if (list->second.empty()) dependents.erase(list);
  }
  // This comes last because erasing a source frees the string that the lists point at.
  for (const auto& source : gone) sources.erase(source);
}

}  // namespace graph::index

namespace graph::index::detail {

namespace fs = std::filesystem;
using types::GraphIndex;
using types::LinkType;
using types::OutgoingLink;

namespace {

enum class KeyKind : std::uint64_t { path = 0x51ed2701a3c5e8b9ULL, name = 0x2f8ad4c1b6e3907dULL };

std::uint64_t dependency(KeyKind kind, std::string_view lowered) {
  // Mixing in the kind keeps a path and a name of the same text apart. std::hash need not give the
  // same values in another run, so keys are only good in memory.
  return std::hash<std::string_view>{}(lowered) ^ static_cast<std::uint64_t>(kind);
}

}  // namespace

void add_path_key(std::vector<std::uint64_t>& keys, std::string_view path) {
  if (!path.empty()) keys.push_back(dependency(KeyKind::path, lower(path)));
}

void add_link_keys(std::vector<std::uint64_t>& keys, std::string_view source, const OutgoingLink& link) {
  const std::string& target = link.target;
  const bool wiki = link.link_type == LinkType::wiki_link;
  if (!wiki || looks_like_path(target)) add_path_key(keys, normalize(joined_to_folder(source, target)));
  if (!wiki) {
    // A decoded target is looked up before the written one.
    if (LinkTarget form = decode_link_target(target); form.form == LinkTarget::Form::decoded) {
      add_path_key(keys, normalize(joined_to_folder(source, form.decoded)));
    }
    return;
  }
  // A target "Plan" gives the name key of "plan", which a change at "x/Plan.md" meets through its
  // stem.
  if (target.find('/') == std::string::npos) {
    // The keys target, target.md and target.txt, the name and stem tables,
    // the disk at the root and the walk all find files by this name.
    keys.push_back(dependency(KeyKind::name, lower(target)));
    return;
  }
  add_path_key(keys, target);
  add_path_key(keys, target + ".md");
  add_path_key(keys, target + ".txt");
  // A spelling such as "a//Plan" must also be met by a change at "a/Plan.md", so the normalised
  // form gets keys as well.
  if (!target.starts_with('/') && !has_dot_dot_segment(target)) {
    std::string normal = normalize(target);
    if (!normal.empty()) {
      add_path_key(keys, normal);
      add_path_key(keys, normal + ".md");
    }
  }
}

void add_keys_finding(std::vector<std::uint64_t>& keys, std::string_view path) {
  std::string normal = normalize(path);
  // When both spellings are equal the same keys are pushed twice; duplicates are not removed here.
  // "docs/Plan.md" gives the path key of "docs/plan.md" and the name keys of "plan.md" and "plan".
  for (std::string_view spelled : {path, std::string_view(normal)}) {
    add_path_key(keys, spelled);
    std::string_view name = file_name_of(spelled);
    keys.push_back(dependency(KeyKind::name, lower(name)));
    if (std::string_view stem = stem_of(name); stem.size() != name.size()) {
      keys.push_back(dependency(KeyKind::name, lower(stem)));
    }
  }
}

LinkTracker* tracker_for(const GraphIndex& index, const fs::path& root) {
  LinkTracker* tracker = index.kept.tracker.get();
  // A differing file count shows that entries came or went without the tracker being told. The
  // pointer returned is owned by the index.
  if (!tracker || tracker->root != root || tracker->file_count != index.files.size()) return nullptr;
  return tracker;
}

std::shared_ptr<LookupTables> kept_tables(const GraphIndex& index, const fs::path& root) {
  if (LinkTracker* tracker = tracker_for(index, root)) return tracker->tables;
  // Fresh tables are not stored in the index, so they last only as long as the caller holds them.
  return std::make_shared<LookupTables>();
}

}  // namespace graph::index::detail
