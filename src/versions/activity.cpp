/*
 * Records events in a project's activity feed and reads the feed back. The functions for single
 * kinds of event fix the type and wording and pass through log_activity, which builds the event
 * with new_event and puts it in front. log_events does the same for a batch, leaving out repeats,
 * and migrate_activity_for_file rewrites paths in place. These changes all run as callbacks of the
 * local update, whose returned bool decides whether the file is written.
 */
#include "versions/activity.h"

#include "util/time.h"
#include "versions/data_file.h"
#include "versions/file_versions.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace versions::activity {

namespace {

constexpr std::string_view kLabel = "activity feed";

constexpr std::string_view kFileName = "activity.json";

// A change of the feed under the file's lock; a feed that cannot be read
// is an error here, so its events are not overwritten.
template <class Change>
util::Status update(const fs::path& root, Change&& change) {
  return data_file::update<ActivityFeed>(root, kFileName, kLabel, std::forward<Change>(change));
}

}  // namespace

ActivityFeed load_activity_feed(const fs::path& root) { return data_file::load<ActivityFeed>(root, kFileName, kLabel); }

// Replaces whatever the file holds at that moment, so events logged after the caller loaded its
// copy are lost. To add or alter events, change the feed inside update, as the functions below do.
util::Status save_activity_feed(const fs::path& root, const ActivityFeed& feed) {
  return data_file::save(root, kFileName, feed, kLabel);
}

util::Result<ActivityEvent> log_activity(const fs::path& root, ActivityType type, std::optional<std::string> file_path,
                                         std::optional<std::string> version_id,
                                         std::optional<std::string> proposal_id, const VersionSource& source,
                                         std::string description) {
  // Built before the update so that the caller gets back the same id and time that were stored;
  // the callback copies the event for that reason. Unlike log_events, nothing here looks for an
  // equal event.
  ActivityEvent event = new_event(type, std::move(file_path), std::move(version_id), std::move(proposal_id), source,
                                  std::move(description));
  TRY_STATUS(update(root, [&](ActivityFeed& feed) -> util::Result<bool> {
    feed.events.insert(feed.events.begin(), event);
    return true;
  }));
  return event;
}

// Only builds the event and leaves the feed alone. The values go in by position, and three
// neighbours share one type, so swapping two of them would still compile.
ActivityEvent new_event(ActivityType type, std::optional<std::string> file_path, std::optional<std::string> version_id,
                        std::optional<std::string> proposal_id, const VersionSource& source, std::string description) {
  return {file_versions::generate_version_id(),
          type,
          util::UtcTime{util::now()},
          std::move(file_path),
          std::move(version_id),
          std::move(proposal_id),
          source,
          std::move(description)};
}

util::Status log_events(const fs::path& root, const std::vector<ActivityEvent>& events) {
  // An empty batch returns before the file is locked or read.
  if (events.empty()) return {};
  return update(root, [&](ActivityFeed& feed) -> util::Result<bool> {
    // A follow-up done again looks only among the newest events.
    constexpr std::size_t kLookBack = 1000;
    // The minimum keeps the end inside a short feed: with 40 events all 40 are searched, with 5000
    // only the first 1000, which are the newest.
    auto recent_end = feed.events.begin() + static_cast<std::ptrdiff_t>(std::min(feed.events.size(), kLookBack));
    std::vector<ActivityEvent> fresh;
    for (const auto& event : events) {
      // An event with neither a version nor a proposal has nothing to identify it and is always
      // added. Id, time, source and description are not compared, since a repeated follow-up may
      // carry new ones. The search covers the stored feed only, so two equal events within one
      // batch are both added.
      bool held = (event.proposal_id || event.version_id) && std::any_of(feed.events.begin(), recent_end, [&](const ActivityEvent& other) {
                    return other.activity_type == event.activity_type && other.file_path == event.file_path &&
                           other.version_id == event.version_id && other.proposal_id == event.proposal_id;
                  });
      if (!held) fresh.push_back(event);
    }
    if (fresh.empty()) return false;
    // The batch runs oldest first and the feed newest first, hence the reverse iterators: adding
    // A, B to a feed holding X gives B, A, X. Inserting can invalidate recent_end, so it has to
    // come after the search.
    feed.events.insert(feed.events.begin(), fresh.rbegin(), fresh.rend());
    return true;
  });
}

util::Result<ActivityEvent> log_version_created(const fs::path& root, std::string_view file_path,
                                                std::string_view version_id, const VersionSource& source,
                                                std::string_view description) {
  return log_activity(root, ActivityType::VersionCreated, std::string(file_path), std::string(version_id),
                      std::nullopt, source, std::string(description));
}

// The two ids are easily confused: the restored one survives only in the description, while the
// version_id field gets the new one.
util::Result<ActivityEvent> log_file_restored(const fs::path& root, std::string_view file_path,
                                              std::string_view restored_version_id, std::string_view new_version_id,
                                              const VersionSource& source) {
  return log_activity(root, ActivityType::FileRestored, std::string(file_path), std::string(new_version_id),
                      std::nullopt, source,
                      "Restored " + std::string(file_path) + " to version " + std::string(restored_version_id));
}

util::Result<ActivityEvent> log_named_version_created(const fs::path& root, std::string_view file_path,
                                                      std::string_view version_id, std::string_view name,
                                                      const VersionSource& source) {
  return log_activity(root, ActivityType::NamedVersionCreated, std::string(file_path), std::string(version_id),
                      std::nullopt, source,
                      "Created named version '" + std::string(name) + "' for " + std::string(file_path));
}

// Without a file path, such an event is passed over by migrate_activity_for_file.
util::Result<ActivityEvent> log_proposal_accepted(const fs::path& root, std::string_view proposal_id,
                                                  std::string_view description, const VersionSource& source) {
  return log_activity(root, ActivityType::ProposalAccepted, std::nullopt, std::nullopt, std::string(proposal_id),
                      source, std::string(description));
}

util::Result<std::uint64_t> migrate_activity_for_file(const fs::path& root, std::string_view old_path,
                                                      std::string_view new_path) {
  std::uint64_t moved = 0;
  TRY_STATUS(update(root, [&](ActivityFeed& feed) -> util::Result<bool> {
    // Starts the count afresh whenever the callback runs, so it matches the feed in hand.
    moved = 0;
    for (auto& event : feed.events) {
      // Events without a path are skipped. Because the whole path must match, moving a folder
      // "notes" does not reach "notes/a.md"; each file needs its own call. Descriptions are left
      // as they are, so one that mentions the old path keeps it.
      if (event.file_path && *event.file_path == old_path) {
        event.file_path = std::string(new_path);
        ++moved;
      }
    }
    return moved > 0;
  }));
  return moved;
}

}  // namespace versions::activity
