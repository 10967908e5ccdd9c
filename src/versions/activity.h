#pragma once

// The activity feed: `.tuvek.nosync/activity.json`, one journal of what
// happened to the project's history, newest first. It only grows. Every
// event costs a read and an atomic rewrite of the whole file; no lock is
// taken, since every caller is a synchronous command on the one command
// thread.
//
// Callers ignore the result of logging: a feed that cannot be written never
// fails the operation that logged. A feed that exists but cannot be read is
// never replaced, so no event it holds is lost to the next save; a corrupt
// one is moved aside and the feed starts anew.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "util/result.h"
#include "versions/types.h"

namespace versions::activity {

using types::ActivityEvent;
using types::ActivityFeed;
using types::ActivityType;
using types::VersionSource;

//! The feed; empty when the file is missing, unreadable or corrupt (after a
//! warning on standard error; a corrupt file is moved aside).
ActivityFeed load_activity_feed(const std::filesystem::path& root);

//! Writes the feed (pretty, no final newline). Errors: those of
//! state::ensure_tuvek_dir, "Failed to write activity feed: {}".
[[nodiscard]] util::Status save_activity_feed(const std::filesystem::path& root, const ActivityFeed& feed);

//! Puts a new event at the front of the feed. Errors: "Failed to read
//! activity feed: {}" (the file is left alone), and those of saving.
[[nodiscard]] util::Result<ActivityEvent> log_activity(const std::filesystem::path& root, ActivityType type,
                                                       std::optional<std::string> file_path,
                                                       std::optional<std::string> version_id,
                                                       std::optional<std::string> proposal_id,
                                                       const VersionSource& source, std::string description);

//! A new event, stamped now, with a fresh id; written by log_events.
ActivityEvent new_event(ActivityType type, std::optional<std::string> file_path, std::optional<std::string> version_id,
                        std::optional<std::string> proposal_id, const VersionSource& source, std::string description);

//! Puts `events` (oldest first, each with its id, time and texts already
//! set) at the front of the feed with one write under its lock. An event of
//! a version or a proposal that the feed already holds (the same kind,
//! file, version and proposal: a follow-up done again after an
//! interruption) is not added twice. Errors as log_activity.
[[nodiscard]] util::Status log_events(const std::filesystem::path& root, const std::vector<ActivityEvent>& events);

//! "version_created" for a file's version, with the description as given.
[[nodiscard]] util::Result<ActivityEvent> log_version_created(const std::filesystem::path& root,
                                                              std::string_view file_path, std::string_view version_id,
                                                              const VersionSource& source,
                                                              std::string_view description);

//! "file_restored": "Restored {file_path} to version {restored_version_id}",
//! naming the new restore version as the event's version.
[[nodiscard]] util::Result<ActivityEvent> log_file_restored(const std::filesystem::path& root,
                                                            std::string_view file_path,
                                                            std::string_view restored_version_id,
                                                            std::string_view new_version_id,
                                                            const VersionSource& source);

//! "named_version_created": "Created named version '{name}' for {file_path}".
[[nodiscard]] util::Result<ActivityEvent> log_named_version_created(const std::filesystem::path& root,
                                                                    std::string_view file_path,
                                                                    std::string_view version_id,
                                                                    std::string_view name,
                                                                    const VersionSource& source);

//! "proposal_accepted" for a proposal, with no file or version.
[[nodiscard]] util::Result<ActivityEvent> log_proposal_accepted(const std::filesystem::path& root,
                                                                std::string_view proposal_id,
                                                                std::string_view description,
                                                                const VersionSource& source);

//! Moves the events of one file (its path compared whole) to its new path
//! after a rename or move; the number moved. Nothing is written when none
//! is. Errors as log_activity.
[[nodiscard]] util::Result<std::uint64_t> migrate_activity_for_file(const std::filesystem::path& root,
                                                                    std::string_view old_path,
                                                                    std::string_view new_path);

}  // namespace versions::activity
