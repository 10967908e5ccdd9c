#include "state/checkpoints.h"

#include "file_locking.h"
#include "project/data_folder.h"
#include "state/app_state.h"
#include "state/config.h"
#include "state/data_dir.h"
#include "state/project_walk.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/ids.h"
#include "util/os_error.h"
#include "util/parallel.h"
#include "util/sizes.h"
#include "util/utf8.h"
#include "versions/content_hash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

namespace state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_ROOT = "No root path configured";
constexpr std::uint64_t MEBIBYTE = 1'048'576;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;

std::string checkpoint_file(std::string_view id) { return std::string(id) + ".json"; }

constexpr RecordTexts INDEX_TEXTS{"checkpoint index", "Failed to read checkpoint index",
                                  "Failed to write checkpoint index", "Failed to create checkpoints directory"};
constexpr RecordTexts RESTORE_LOG_TEXTS{"restore events", "Failed to read restore events",
                                        "Failed to write restore events", "Failed to write restore events"};

// The record stored as `name` in `folder`; none when nothing is there. A
// file that cannot be read or parsed is an error and stays as it is: there
// is no recovery of a corrupt checkpoint file.
template <class T>
util::Result<std::optional<T>> read_record(const project::DataFolder& folder, std::string_view name,
                                           std::string_view read_error, std::string_view parse_error) {
  auto text = folder.read(name);
  if (!text) return util::fail(std::string(read_error) + ": " + text.error());
  if (!*text) return std::optional<T>();
  if (util::validate_utf8(**text)) return util::fail(std::string(read_error) + ": stream did not contain valid UTF-8");
  auto record = json::from_text<T>(**text);
  if (!record) return util::fail(std::string(parse_error) + ": " + record.error());
  return std::optional<T>(std::move(*record));
}

// Replaces the file whole: a crash part way leaves the old content, never a
// torn file that would fail every later reading of the project.
template <class T>
util::Status write_record(const project::DataFolder& folder, std::string_view name, const T& record,
                          std::string_view write_error) {
  auto written = folder.write(name, json::to_pretty(record));
  if (!written) return util::fail(std::string(write_error) + ": " + written.error());
  return {};
}

// A Markdown file's text for a checkpoint or a comparison: a regular file
// holding valid UTF-8, with LF line ends; none for anything else (a FIFO is
// not waited on).
std::optional<std::string> read_markdown_text(const fs::path& path) {
  auto bytes = util::read_file_bytes(path, util::FileKinds::RegularOnly);
  if (!bytes || util::validate_utf8(*bytes)) return std::nullopt;
  if (bytes->find("\r\n") == std::string::npos) return std::move(*bytes);
  return versions::storage::normalize_line_endings(*bytes);
}

// The Markdown texts of `paths` below `root`, in their order, several read
// at a time (a project's files are read whole on every checkpoint).
std::vector<std::optional<std::string>> read_markdown_texts(const fs::path& root,
                                                            const std::vector<std::string>& paths) {
  constexpr std::size_t READERS = 8;
  std::vector<std::optional<std::string>> texts(paths.size());
  util::in_parallel(paths.size(), READERS, [&](std::size_t i) { texts[i] = read_markdown_text(root / paths[i]); });
  return texts;
}

// The text after the name's last '.', none when there is no '.' past the
// first character (".json" has no extension, "a.json" has "json").
std::string_view extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The bytes of a checkpoint file, the link itself when it is one; 0 when
// its metadata cannot be read.
std::uint64_t size_of_entry(int dir_fd, const char* name) {
  struct stat info{};
  if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

util::Result<CheckpointTrigger> checkpoint_trigger_from_name(std::string_view name) {
  for (const auto& [trigger, text] : json::EnumNames<CheckpointTrigger>::values) {
    if (text == name) return trigger;
  }
  return util::fail("Invalid trigger type: " + std::string(name));
}

bool is_checkpoint_file_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

BaselineChanges compare_with_disk(const fs::path& root, FileStates baseline) {
  BaselineChanges changes;
  auto paths = collect_markdown_files(root, root);
  auto texts = read_markdown_texts(root, paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto& path = paths[i];
    auto& text = texts[i];
    if (!text) continue;
    auto held = baseline.find(path);
    if (held == baseline.end()) {
      changes[std::move(path)] = {std::nullopt, std::move(*text)};
    } else if (held->second != *text) {
      changes[std::move(path)] = {std::move(held->second), std::move(*text)};
    }
  }
  // A file gone from where the baseline had it. One that is still there but
  // that the walk no longer lists (a skipped folder, another letter case) is
  // neither changed nor gone.
  for (auto& [path, text] : baseline) {
    if (!changes.contains(path) && !exists_following_links(root / path)) changes[path] = {std::move(text), std::nullopt};
  }
  return changes;
}

// ---- the store ----

util::Result<project::DataFolder> AppState::checkpoints_folder(project::Create create) const {
  auto root = current_root();
  if (!root) return util::fail(std::string(NO_ROOT));
  auto data = TRY(project::DataFolder::open(*root, create));
  auto folder = data.folder(CHECKPOINTS_DIR_NAME, create);
  if (!folder) return util::fail("Failed to create checkpoints directory: " + folder.error());
  return std::move(*folder);
}

util::Result<CheckpointIndex> AppState::load_checkpoint_index() {
  if (!current_root()) return CheckpointIndex{};
  auto folder = checkpoints_folder(project::Create::no);
  if (!folder) return util::fail("Failed to read checkpoint index: " + folder.error());
  return load_record<CheckpointIndex>(*folder, CHECKPOINT_INDEX_NAME, INDEX_TEXTS);
}

util::Status AppState::update_checkpoint_index(const std::function<util::Result<bool>(CheckpointIndex&)>& change) {
  auto root = current_root();
  if (!root) return util::fail(std::string(NO_ROOT));
  return update_data_record<CheckpointIndex>(
      *root, std::string(CHECKPOINTS_DIR_NAME) + "/" + std::string(CHECKPOINT_INDEX_NAME), INDEX_TEXTS, change);
}

util::Status AppState::save_checkpoint_index(const CheckpointIndex& index) {
  return update_checkpoint_index([&](CheckpointIndex& stored) -> util::Result<bool> {
    stored = index;
    return true;
  });
}

util::Result<std::optional<CheckpointData>> AppState::get_checkpoint(std::string_view id) {
  if (!current_root()) return util::fail(std::string(NO_ROOT));
  if (!is_checkpoint_file_id(id)) return std::optional<CheckpointData>();
  auto folder = checkpoints_folder(project::Create::no);
  if (!folder) return util::fail("Failed to read checkpoint: " + folder.error());
  return read_record<CheckpointData>(*folder, checkpoint_file(id), "Failed to read checkpoint",
                                     "Failed to parse checkpoint");
}

util::Result<std::optional<std::string>> AppState::get_baseline_checkpoint_id() {
  return TRY(load_checkpoint_index()).baseline_checkpoint_id;
}

util::Result<std::optional<CheckpointData>> AppState::get_baseline_checkpoint() {
  auto id = TRY(get_baseline_checkpoint_id());
  if (!id) return std::optional<CheckpointData>();
  return get_checkpoint(*id);
}

// ---- creating and pruning ----

util::Result<Checkpoint> AppState::create_checkpoint(CheckpointTrigger trigger, std::optional<std::string> description) {
  auto folder = TRY(checkpoints_folder(project::Create::yes));
  auto root_text = current_root();
  if (!root_text) return util::fail("No root path set");
  const fs::path root(*root_text);

  CheckpointData data;
  data.id = util::short_uuid(7);
  data.timestamp = {util::now()};
  data.trigger = trigger;
  data.description = std::move(description);
  auto paths = collect_markdown_files(root, root);
  auto texts = read_markdown_texts(root, paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (texts[i]) data.file_states.insert_or_assign(std::move(paths[i]), std::move(*texts[i]));
  }
  TRY_STATUS(write_record(folder, checkpoint_file(data.id), data, "Failed to write checkpoint"));

  Checkpoint entry{data.id, data.timestamp, trigger, data.description, data.file_states.size()};
  // A failure from here on leaves the checkpoint file without an entry: it
  // counts toward the folder's size, and nothing lists it. The entry goes
  // in under the index's lock, so one that another program adds meanwhile
  // stays.
  TRY_STATUS(update_checkpoint_index([&](CheckpointIndex& index) -> util::Result<bool> {
    index.checkpoints.insert(index.checkpoints.begin(), entry);
    index.baseline_checkpoint_id = entry.id;
    return true;
  }));

  // The settings as last loaded; the preferences file is not read again.
  CheckpointPruningSettings settings = preferences.lock()->checkpoint_pruning;
  if (settings.enabled) {
    if (auto pruned = prune_checkpoints(settings); !pruned) {
      util::print_diagnostic("Warning: Checkpoint pruning failed: " + pruned.error());
    }
  }
  return entry;
}

util::Result<PruneResult> AppState::prune_checkpoints(const CheckpointPruningSettings& settings) {
  if (!settings.enabled) return PruneResult{};
  PruneResult result;
  std::uint64_t running_size = 0;
  const std::uint64_t size_limit = static_cast<std::uint64_t>(settings.max_size_mb) * MEBIBYTE;
  // Decided and carried out under the index's lock, on the index as it
  // stands: a checkpoint another program adds meanwhile is neither lost
  // from the index nor left without its file.
  auto prune = [&](CheckpointIndex& index) -> util::Result<bool> {
    result = PruneResult{};
    // The newest few and the baseline always stay, whatever their age.
    std::set<std::string, std::less<>> protected_ids;
    const std::size_t newest = std::min<std::size_t>(settings.min_checkpoints, index.checkpoints.size());
    for (std::size_t i = 0; i < newest; ++i) protected_ids.insert(index.checkpoints[i].id);
    if (index.baseline_checkpoint_id) protected_ids.insert(*index.baseline_checkpoint_id);

    std::vector<const Checkpoint*> candidates;
    for (const auto& entry : index.checkpoints) {
      if (!protected_ids.contains(entry.id)) candidates.push_back(&entry);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Checkpoint* a, const Checkpoint* b) {
      return a->timestamp.instant < b->timestamp.instant;
    });

    running_size = TRY(get_checkpoints_total_size());
    const std::int64_t age_limit = static_cast<std::int64_t>(settings.max_age_days) * SECONDS_PER_DAY;
    const auto folder = TRY(checkpoints_folder(project::Create::no));
    const util::Instant now = util::now();

    for (const Checkpoint* candidate : candidates) {
      const std::int64_t age = util::whole_seconds_between(candidate->timestamp.instant, now);
      if (running_size <= size_limit && age <= age_limit) continue;
      std::uint64_t size = 0;
      // An id that names no file has none to delete; its entry still goes.
      if (is_checkpoint_file_id(candidate->id)) {
        const std::string file = checkpoint_file(candidate->id);
        if (auto info = folder.stat(file)) {
          size = static_cast<std::uint64_t>(info->st_size);
          if (auto removed = folder.remove(file); !removed) {
            return util::fail("Failed to delete checkpoint " + candidate->id + ": " + removed.error());
          }
        }
      }
      result.deleted_ids.push_back(candidate->id);
      running_size -= std::min(size, running_size);
      if (age <= age_limit && running_size <= size_limit) break;
    }
    const std::set<std::string, std::less<>> removed(result.deleted_ids.begin(), result.deleted_ids.end());
    std::erase_if(index.checkpoints, [&](const Checkpoint& entry) { return removed.contains(entry.id); });
    result.remaining_count = index.checkpoints.size();
    return !removed.empty();
  };
  TRY_STATUS(update_checkpoint_index(prune));

  if (running_size > size_limit) {
    result.warning = "Checkpoint storage (" + util::megabytes_text(running_size) + " MB) exceeds limit (" +
                     std::to_string(settings.max_size_mb) + " MB) but minimum checkpoint count (" +
                     std::to_string(settings.min_checkpoints) + ") prevents further pruning";
  }
  result.deleted_count = result.deleted_ids.size();
  result.remaining_size_bytes = running_size;
  return result;
}

util::Result<std::uint64_t> AppState::get_checkpoints_total_size() {
  if (!current_root()) return util::fail(std::string(NO_ROOT));
  auto folder = checkpoints_folder(project::Create::no);
  if (!folder) return 0;
  auto entries = folder->list();
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    if (extension_of(entry.name) == "json") total += size_of_entry(folder->fd(), entry.name.c_str());
  }
  return total;
}

util::Result<CheckpointStats> AppState::get_checkpoint_stats() {
  auto index = TRY(load_checkpoint_index());
  CheckpointStats stats;
  stats.total_size_bytes = TRY(get_checkpoints_total_size());
  stats.total_count = index.checkpoints.size();
  if (!index.checkpoints.empty()) {
    stats.newest_timestamp = util::OffsetUtcTime{index.checkpoints.front().timestamp.instant};
    stats.oldest_timestamp = util::OffsetUtcTime{index.checkpoints.back().timestamp.instant};
  }
  return stats;
}

util::Result<BaselineChanges> AppState::get_changes_since_baseline() {
  auto root = current_root();
  if (!root) return util::fail("No root path set");
  auto baseline = TRY(get_baseline_checkpoint());
  return compare_with_disk(*root, baseline ? std::move(baseline->file_states) : FileStates{});
}

// ---- the restore log ----

util::Result<RestoreEventsStorage> AppState::load_restore_events() {
  auto root = current_root();
  if (!root) return RestoreEventsStorage{};
  auto data = project::DataFolder::open(*root, project::Create::no);
  if (!data) return util::fail("Failed to read restore events: " + data.error());
  return load_record<RestoreEventsStorage>(*data, RESTORE_EVENTS_NAME, RESTORE_LOG_TEXTS);
}

util::Status AppState::update_restore_events(const std::function<util::Result<bool>(RestoreEventsStorage&)>& change) {
  auto root = current_root();
  if (!root) return util::fail(std::string(NO_ROOT));
  return update_data_record<RestoreEventsStorage>(
      *root, RESTORE_EVENTS_NAME, RESTORE_LOG_TEXTS, [&](RestoreEventsStorage& storage) -> util::Result<bool> {
        if (!TRY(change(storage))) return false;
        // The log lies beside the checkpoints folder, which is made all the same.
        TRY(checkpoints_folder(project::Create::yes));
        return true;
      });
}

util::Status AppState::save_restore_events(const RestoreEventsStorage& storage) {
  return update_restore_events([&](RestoreEventsStorage& stored) -> util::Result<bool> {
    stored = storage;
    return true;
  });
}

util::Result<RestoreEvent> AppState::log_restore_event(std::string_view checkpoint_id,
                                                       std::vector<std::string> files_restored) {
  auto checkpoint = TRY(get_checkpoint(checkpoint_id));
  if (!checkpoint) return util::fail("Checkpoint not found");
  RestoreEvent event{util::short_uuid(7), {util::now()}, std::string(checkpoint_id), checkpoint->timestamp,
                     std::move(files_restored)};
  TRY_STATUS(update_restore_events([&](RestoreEventsStorage& storage) -> util::Result<bool> {
    storage.events.insert(storage.events.begin(), event);
    return true;
  }));
  return event;
}

}  // namespace state
