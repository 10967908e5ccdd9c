#include "state/proposals.h"

#include "state/app_state.h"
#include "state/config.h"
#include "state/data_dir.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/sizes.h"
#include "util/time.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace state {

namespace {

namespace fs = std::filesystem;

// The table the file holds now: empty when there is no file, and when a
// corrupt one has just been set aside. A file that is there but cannot be
// read gives its reason instead, so that nobody replaces it with a table
// that never saw its proposals.
util::Result<ProposalsState> reread_proposals(const file_locking::FileAt& file, std::atomic<bool>& set_aside) {
  bool moved = false;
  auto parsed = TRY(parse_json_for_update<ProposalsState>(file, "proposals", &moved));
  if (moved) set_aside = true;
  return std::move(parsed).value_or(ProposalsState{});
}

// The file's size; none when it is missing. Error: "Failed to get
// proposals file size: {}".
util::Result<std::optional<std::uint64_t>> size_of(const file_locking::FileAt& file) {
  struct stat info{};
  if (::fstatat(file.folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return static_cast<std::uint64_t>(info.st_size);
  }
  int error = errno;
  if (error == ENOENT || error == ENOTDIR) return std::optional<std::uint64_t>();
  return util::fail("Failed to get proposals file size: " + util::os_error_text(error));
}

// `path` names the item itself, or lies under it when it is a folder.
std::optional<std::string> moved_path(const std::string& path, std::string_view old_path, std::string_view new_path,
                                      bool is_folder) {
  if (is_folder) {
    std::string old_prefix = std::string(old_path) + "/";
    if (path.starts_with(old_prefix)) return std::string(new_path) + "/" + path.substr(old_prefix.size());
  }
  if (path == old_path) return std::string(new_path);
  return std::nullopt;
}

}  // namespace

bool listed_before(const Proposal& a, const Proposal& b) {
  if (a.timestamp.instant != b.timestamp.instant) return a.timestamp.instant < b.timestamp.instant;
  return a.id < b.id;  // char_traits compares bytes as unsigned
}

std::uint64_t update_pending_proposals_for_move(ProposalsState& table, std::string_view old_path,
                                                std::string_view new_path, bool is_folder) {
  std::uint64_t count = 0;
  for (auto& [key, proposal] : table.proposals) {
    if (proposal.status != ProposalStatus::Pending) continue;
    for (auto& change : proposal.changes) {
      if (auto moved = moved_path(change.file_path, old_path, new_path, is_folder)) {
        change.file_path = std::move(*moved);
        ++count;
      }
      if (!change.new_path) continue;
      if (auto moved = moved_path(*change.new_path, old_path, new_path, is_folder)) {
        change.new_path = std::move(*moved);
        ++count;
      }
    }
  }
  return count;
}

util::Result<std::optional<project::DataFile>> AppState::proposals_file() const {
  auto root = current_root();
  if (!root) return std::optional<project::DataFile>();
  auto folder = TRY(project::DataFolder::project_root(*root));
  return std::optional<project::DataFile>(TRY(folder.file(PROPOSALS_FILE_NAME, project::Create::no)));
}

util::Status AppState::reload_proposals() {
  // The file is read before the table's mutex is taken.
  auto file = TRY(proposals_file());
  auto reread = file ? reread_proposals(file->at, *proposals_set_aside) : ProposalsState{};
  proposals.set(reread ? std::move(*reread) : ProposalsState{});
  if (!reread) return util::fail("Failed to read proposals: " + reread.error());
  return {};
}

util::Status AppState::load_proposals() {
  (void)reload_proposals();
  return {};
}

util::Status AppState::save_proposals() {
  auto file = TRY(proposals_file());
  if (!file) return {};
  auto table = proposals.lock();
  return file_locking::write_with_recovery(file->at, json::to_pretty(*table), true);
}

util::Status AppState::save_proposals_direct() {
  auto file = TRY(proposals_file());
  if (!file) return {};
  std::string bytes = json::to_pretty(*proposals.lock());
  return file_locking::atomic_write(file->at, bytes);
}

file_locking::Modify AppState::proposals_modification(file_locking::FileAt file, ProposalsChange change) {
  return [this, file = std::move(file), change = std::move(change)]() -> util::Result<file_locking::Modification> {
    auto reread = reread_proposals(file, *proposals_set_aside);
    auto table = proposals.lock();
    *table = reread ? std::move(*reread) : ProposalsState{};
    bool write = TRY(change(*table));
    if (!write) return file_locking::Modification::unchanged();
    if (!reread) return file_locking::Modification::unreadable("Failed to read proposals: " + reread.error());
    return file_locking::Modification::write(json::to_pretty(*table));
  };
}

util::Result<ProposalPruneResult> AppState::prune_proposals(const ProposalPruningSettings& settings) {
  if (!settings.enabled) return ProposalPruneResult{};
  const auto file = TRY(proposals_file());
  const util::Instant now = util::now();
  const std::uint64_t limit_bytes = static_cast<std::uint64_t>(settings.max_size_mb) << 20;
  const std::int64_t max_age_seconds = static_cast<std::int64_t>(settings.max_age_days) * 86'400;

  ProposalPruneResult result;
  auto prune = [&](ProposalsState& table) -> util::Result<bool> {
    result.deleted_ids.clear();
    std::vector<std::pair<std::string, util::Instant>> candidates;
    for (const auto& [key, proposal] : table.proposals) {
      if (proposal.status != ProposalStatus::Pending) candidates.emplace_back(key, proposal.timestamp.instant);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    // Taken once: a file over its limit loses every decided proposal, however
    // recent. A size that cannot be read counts as within the limit.
    auto size = size_of(file->at);
    bool over_limit = size && *size && **size > limit_bytes;
    for (const auto& [key, timestamp] : candidates) {
      if (over_limit || util::whole_seconds_between(timestamp, now) > max_age_seconds) {
        table.proposals.erase(key);
        result.deleted_ids.push_back(key);
      }
    }
    return !result.deleted_ids.empty();
  };

  if (file) {
    // Most runs remove nothing: that is known from a plain read, without
    // waiting for the file's lock while the other program holds it.
    auto reread = reread_proposals(file->at, *proposals_set_aside);
    ProposalsState trial = reread ? *reread : ProposalsState{};
    bool removes = !reread || TRY(prune(trial));
    if (!removes) {
      proposals.set(std::move(*reread));
    } else {
      // Removing rewrites the file, so it is a read-modify-write under the
      // file's lock: a proposal the other program adds meanwhile stays.
      TRY_STATUS(file_locking::modify_with_recovery(file->at, proposals_modification(file->at, prune), true));
    }
  } else {
    proposals.set(ProposalsState{});
  }

  result.deleted_count = result.deleted_ids.size();
  result.remaining_count = proposals.lock()->proposals.size();
  if (file) {
    auto size = size_of(file->at);
    result.remaining_size_bytes = size && *size ? **size : 0;
  }
  if (result.remaining_size_bytes > limit_bytes) {
    result.warning = "Proposal storage (" + util::megabytes_text(result.remaining_size_bytes) + " MB) exceeds limit (" +
                     std::to_string(settings.max_size_mb) + " MB) but all remaining proposals are pending and protected";
  }
  return result;
}

util::Result<std::uint64_t> AppState::get_proposals_size() const {
  auto file = TRY(proposals_file());
  if (!file) return 0;
  auto size = TRY(size_of(file->at));
  return size.value_or(0);
}

util::Result<ProposalStats> AppState::get_proposal_stats() {
  TRY_STATUS(load_proposals());
  ProposalStats stats;
  stats.total_size_bytes = TRY(get_proposals_size());
  auto table = proposals.lock();
  for (const auto& [key, proposal] : table->proposals) {
    ++stats.total_count;
    if (proposal.status == ProposalStatus::Pending) ++stats.pending_count;
    util::OffsetUtcTime instant{proposal.timestamp.instant};
    if (!stats.oldest_timestamp || instant < *stats.oldest_timestamp) stats.oldest_timestamp = instant;
    if (!stats.newest_timestamp || instant > *stats.newest_timestamp) stats.newest_timestamp = instant;
  }
  stats.terminal_count = stats.total_count - stats.pending_count;
  return stats;
}

}  // namespace state
