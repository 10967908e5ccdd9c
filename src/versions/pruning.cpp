#include "versions/pruning.h"

#include "json/codec.h"
#include "project/data_folder.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/parallel.h"
#include "util/sha256.h"
#include "util/time.h"
#include "versions/file_versions.h"
#include "versions/named_versions.h"
#include "versions/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <unordered_set>

namespace fs = std::filesystem;

namespace versions::pruning {

namespace {

using types::FileVersion;
using types::FileVersionIndex;
using Ids = std::set<std::string>;

constexpr std::uint64_t kMebibyte = 1024 * 1024;
//! Histories pruned, or content files removed, at once.
constexpr std::size_t kWorkers = 8;
//! How long a stored text is spared by the orphan sweep: longer than any
//! version creation takes from storing its text to naming it in the index
//! (the index lock waits at most 10 s).
constexpr std::chrono::seconds kFreshContentAge{60};

// Ages and windows in nanoseconds, wide enough that no window of 32-bit
// hours, days or weeks overflows.
using Span = __int128;

Span window(std::uint64_t count, std::uint64_t seconds_each) {
  return static_cast<Span>(count) * static_cast<Span>(seconds_each) * 1'000'000'000;
}

// What the rules look at in a version, worked out once.
struct Facts {
  std::chrono::sys_days date;
  util::IsoWeek week;
  Span age;
  bool tagged;
};

bool is_proposal_snapshot(const FileVersion& version) {
  return version.proposal_id.has_value() && version.trigger == types::VersionTrigger::ProposalAccepted;
}

// Applies the rules to a loaded, non-empty history and saves it. The texts
// the remaining versions name are added to `referenced` when given.
util::Result<VersionPruneResult> prune_history(const fs::path& root, std::string_view relative_path,
                                               FileVersionIndex index, const VersionPruningSettings& settings,
                                               const Ids& protected_ids, util::Instant now, Ids* referenced) {
  const auto& versions = index.versions;
  std::vector<Facts> facts;
  facts.reserve(versions.size());
  for (const auto& version : versions) {
    const util::Instant at = version.timestamp.instant;
    facts.push_back({std::chrono::floor<std::chrono::days>(at), util::iso_week(at),
                     static_cast<Span>(now.time_since_epoch().count()) - at.time_since_epoch().count(),
                     protected_ids.contains(version.version_id)});
  }
  const Span recent = window(settings.recent_hours, 3'600);
  const Span daily = window(settings.daily_retention_days, 86'400);
  const Span weekly = window(settings.weekly_retention_weeks, 604'800);

  // Positions kept, in index order; the newest is always kept.
  std::vector<std::size_t> kept{0};
  std::vector<std::string> deleted;
  auto date_taken = [&](std::size_t i) {
    return std::ranges::any_of(kept, [&](std::size_t k) { return facts[k].date == facts[i].date; });
  };
  auto week_taken = [&](std::size_t i) {
    return std::ranges::any_of(kept, [&](std::size_t k) { return facts[k].week == facts[i].week; });
  };
  for (std::size_t i = 1; i < versions.size(); ++i) {
    const Facts& f = facts[i];
    const bool keep = f.tagged || is_proposal_snapshot(versions[i]) || f.age < recent ||
                      (f.age < daily && !date_taken(i)) || (f.age < weekly && !week_taken(i));
    if (keep) {
      kept.push_back(i);
    } else {
      deleted.push_back(versions[i].version_id);
    }
  }

  // The cap: drop the oldest untagged kept versions, never the newest.
  for (;;) {
    const auto untagged = static_cast<std::uint64_t>(
        std::ranges::count_if(kept, [&](std::size_t k) { return !facts[k].tagged; }));
    if (untagged <= settings.max_versions_per_file || kept.size() < 2) break;
    auto victim = std::find_if(kept.rbegin(), std::prev(kept.rend()), [&](std::size_t k) { return !facts[k].tagged; });
    if (victim == std::prev(kept.rend())) break;
    deleted.push_back(versions[*victim].version_id);
    kept.erase(std::next(victim).base());
  }

  const std::unordered_set<std::string> doomed(deleted.begin(), deleted.end());
  std::erase_if(index.versions, [&](const FileVersion& v) { return doomed.contains(v.version_id); });

  // Saved also when nothing was removed, so the file is in the written
  // form (update_record skips bytes that already stand there). Written
  // under the index's lock as the reread it holds, less the doomed ids: a
  // version another program added meanwhile stays.
  TRY_STATUS(file_versions::update_file_version_index(root, relative_path, [&](FileVersionIndex& stored) -> util::Result<bool> {
    std::erase_if(stored.versions, [&](const FileVersion& v) { return doomed.contains(v.version_id); });
    index = stored;
    return true;
  }));

  if (referenced) {
    for (const auto& version : index.versions) {
      referenced->insert(version.content_hash);
      if (version.before_content_hash) referenced->insert(*version.before_content_hash);
    }
  }
  VersionPruneResult result;
  result.versions_deleted = deleted.size();
  result.versions_remaining = index.versions.size();
  return result;
}

// What the sweep of content no version names did.
struct Orphans {
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;
  //! Left because a damaged set-aside index may name them.
  std::uint64_t kept = 0;
};

// Removes the content files that no version names. Only regular files
// named as the store names them are removed, through the content folder's
// descriptor: a link planted in the data folder, the content folder or in
// place of a content file is never followed to the user's own files.
// While a set-aside index that cannot be read whole lies there, none goes:
// they are only counted.
util::Result<Orphans> remove_orphans(const fs::path& root, const file_versions::ReferencedTexts& referenced) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return util::fail("Failed to delete content: " + data.error());
  auto content = data->folder("content", project::Create::no);
  if (!content) return util::fail("Failed to delete content: " + content.error());
  auto hashes = TRY(storage::list_all_content_hashes(root));
  std::erase_if(hashes, [&](const std::string& hash) {
    return referenced.texts.contains(hash) || !util::is_sha256_hex(hash);
  });
  const bool keep = !referenced.incomplete.empty();
  std::atomic<std::uint64_t> removed{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> kept{0};
  // Another program on the project may have just stored a text whose
  // version it is about to add: a content file younger than this is never
  // taken for an orphan. Judged by the system's clock, which stamps the
  // files.
  const auto fresh_since = std::chrono::system_clock::now() - kFreshContentAge;
  util::in_parallel(hashes.size(), kWorkers, [&](std::size_t i) {
    const std::string name = hashes[i] + ".md";
    struct stat info{};
    if (::fstatat(content->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (modified > fresh_since) return;
    if (keep) {
      kept.fetch_add(1);
      return;
    }
    // Only what is really gone counts as freed.
    if (::unlinkat(content->fd(), name.c_str(), 0) == 0) {
      removed.fetch_add(1);
      bytes.fetch_add(static_cast<std::uint64_t>(info.st_size));
    }
  });
  return Orphans{removed.load(), bytes.load(), kept.load()};
}

// The warning of a sweep that kept `kept` texts for the damaged set-aside
// indexes `incomplete`: the user learns why the storage did not shrink and
// which file to look at.
std::string kept_texts_warning(std::uint64_t kept, const std::vector<std::string>& incomplete) {
  const bool one = kept == 1;
  std::string files = "the damaged history file " + incomplete.front();
  if (incomplete.size() > 1) files += " and " + std::to_string(incomplete.size() - 1) + " more";
  return std::to_string(kept) + (one ? " old version text was" : " old version texts were") + " kept because " +
         files + " may still need " + (one ? "it" : "them") + ". Once " +
         (incomplete.size() > 1 ? "those files are" : "that file is") + " removed, pruning can delete " +
         (one ? "it." : "them.");
}

// One history of a run: loaded, pruned and saved.
util::Result<VersionPruneResult> prune_listed(const fs::path& root, const std::string& path,
                                              const VersionPruningSettings& settings, const Ids& protected_ids,
                                              Ids& referenced) {
  auto index = TRY(file_versions::load_file_version_index(root, path));
  if (index.versions.empty()) return VersionPruneResult{};
  return prune_history(root, path, std::move(index), settings, protected_ids, util::now(), &referenced);
}

// Every history, then the content no version names any more. Histories are
// independent, and each rewrite waits for the disk, so several are pruned
// at once. A failure still ends the run as in listing order: the first
// failing history's error is returned, every history listed before it is
// pruned, and no later one is begun once the failure is known (one already
// under way is finished).
util::Result<VersionPruneResult> prune_all_with(const fs::path& root, const VersionPruningSettings& settings,
                                                const Ids& protected_ids) {
  auto [paths, other_texts] = TRY(file_versions::list_history_folders(root));
  struct Outcome {
    util::Result<VersionPruneResult> result = VersionPruneResult{};
    Ids referenced;
  };
  std::vector<Outcome> outcomes(paths.size());
  std::atomic<std::size_t> first_failure{paths.size()};
  util::in_parallel(paths.size(), kWorkers, [&](std::size_t i) {
    if (i > first_failure.load()) return;
    outcomes[i].result = prune_listed(root, paths[i], settings, protected_ids, outcomes[i].referenced);
    if (!outcomes[i].result) {
      std::size_t seen = first_failure.load();
      while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
      }
    }
  });
  if (first_failure < paths.size()) return util::fail(outcomes[first_failure].result.error());

  VersionPruneResult total;
  // Looked for once every history was loaded, as loading one may have set
  // it aside just now.
  auto referenced = TRY(file_versions::read_set_aside_indexes(root));
  referenced.texts.merge(other_texts);
  for (auto& outcome : outcomes) {
    total.versions_deleted += outcome.result->versions_deleted;
    total.versions_remaining += outcome.result->versions_remaining;
    referenced.texts.merge(outcome.referenced);
  }
  auto orphans = TRY(remove_orphans(root, referenced));
  total.content_files_deleted = orphans.removed;
  total.bytes_freed = orphans.bytes;
  if (orphans.kept > 0) total.warning = kept_texts_warning(orphans.kept, referenced.incomplete);
  return total;
}

bool over_limit(std::uint64_t size, std::uint64_t limit_mb) {
  return static_cast<unsigned __int128>(size) > static_cast<unsigned __int128>(limit_mb) * kMebibyte;
}

// The second, harsher pass of a store over its size limit: the windows
// and the cap halved (remainders dropped), then a warning when the store is
// still too large. There is never a third pass.
util::Result<VersionPruneResult> harsher_pass(const fs::path& root, const VersionPruningSettings& settings,
                                              const Ids& protected_ids) {
  VersionPruningSettings harsher = settings;
  harsher.enabled = true;
  harsher.max_versions_per_file /= 2;
  harsher.recent_hours /= 2;
  harsher.daily_retention_days /= 2;
  harsher.weekly_retention_weeks /= 2;
  auto result = TRY(prune_all_with(root, harsher, protected_ids));
  const std::uint64_t size = TRY(storage::get_total_content_size(root));
  if (over_limit(size, settings.max_total_size_mb)) {
    std::string over = "Storage still exceeds limit after pruning: " + std::to_string(size / kMebibyte) + " MB > " +
                       std::to_string(settings.max_total_size_mb) + " MB";
    // The texts kept for a damaged history are why, when there are any.
    result.warning = result.warning ? over + "\n" + *result.warning : over;
  }
  return result;
}

}  // namespace

util::Result<VersionPruneResult> prune_file_versions(const fs::path& root, std::string_view relative_path,
                                                     const VersionPruningSettings& settings) {
  auto index = TRY(file_versions::load_file_version_index(root, relative_path));
  if (index.versions.empty()) return VersionPruneResult{};
  auto protected_ids = TRY(named_versions::protected_ids_for_pruning(root));
  return prune_history(root, relative_path, std::move(index), settings, protected_ids, util::now(), nullptr);
}

util::Result<VersionPruneResult> prune_all_versions(const fs::path& root, const VersionPruningSettings& settings) {
  return prune_all_with(root, settings, TRY(named_versions::protected_ids_for_pruning(root)));
}

util::Result<std::pair<std::uint64_t, std::uint64_t>> prune_orphaned_content(const fs::path& root) {
  auto referenced = TRY(file_versions::collect_referenced_hashes(root));
  auto orphans = TRY(remove_orphans(root, referenced));
  if (orphans.kept > 0) util::print_diagnostic("Warning: " + kept_texts_warning(orphans.kept, referenced.incomplete));
  return std::pair{orphans.removed, orphans.bytes};
}

util::Result<VersionPruneResult> enforce_storage_limit(const fs::path& root, const VersionPruningSettings& settings) {
  if (!over_limit(TRY(storage::get_total_content_size(root)), settings.max_total_size_mb)) return VersionPruneResult{};
  return harsher_pass(root, settings, TRY(named_versions::protected_ids_for_pruning(root)));
}

void auto_prune_if_enabled(const fs::path& root, const VersionPruningSettings& settings) {
  if (!settings.enabled) return;
  // Without the tags neither pass may run; asking once keeps the refusal
  // to one line.
  auto protected_ids = named_versions::protected_ids_for_pruning(root);
  if (!protected_ids) return;
  (void)prune_all_with(root, settings, *protected_ids);
  auto size = storage::get_total_content_size(root);
  if (size && over_limit(*size, settings.max_total_size_mb)) (void)harsher_pass(root, settings, *protected_ids);
}

util::Result<VersionStats> get_version_stats(const fs::path& root) {
  VersionStats stats;
  const auto paths = TRY(file_versions::list_versioned_files(root));
  stats.files_with_history = paths.size();
  if (!paths.empty()) {
    auto data = project::DataFolder::open(root, project::Create::no);
    if (!data) return util::fail("Failed to read version index: " + data.error());
    for (const auto& path : paths) {
      stats.total_versions += TRY(file_versions::load_file_version_index(*data, path)).versions.size();
    }
  }
  // One listing of the content folder gives both the count and the size.
  for (const auto& file : TRY(storage::list_content_files(root))) {
    if (storage::content_hash_of(file.name)) ++stats.unique_content_files;
    stats.total_size_bytes += file.size;
  }
  stats.named_versions_count = named_versions::load_named_versions(root).named_versions.size();
  return stats;
}

}  // namespace versions::pruning
