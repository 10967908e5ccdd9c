#pragma once

// Proposals: edits that the assistant proposed for files of the project.
//
// The MCP server program writes them into `.tuvek_proposals.json` in the
// project root; this program records the user's decisions in the same file.
// Both programs write it, so the in-memory table (AppState::proposals) is
// only a cache: every proposal command reads the file again first, and every
// change of it is a read-modify-write under the file's lock directory.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/time_codec.h"
#include "util/time.h"

namespace state {

//! The proposals file's name in the project root.
inline constexpr std::string_view PROPOSALS_FILE_NAME = ".tuvek_proposals.json";

enum class FileOperation { Create, Edit, Delete, Move };

//! Withdrawn and unknown are set only by the other program; unknown stands
//! for any status text this program does not know, and is written back as
//! "unknown".
enum class ProposalStatus { Pending, Accepted, Rejected, Withdrawn, Unknown };

enum class ProposalSourceType { Ai, User, Collaborator };

//! Who proposed. A proposal without a source was made by the assistant.
struct ProposalSource {
  ProposalSourceType type = ProposalSourceType::Ai;
  std::string identifier = "claude";

  static constexpr std::string_view json_name = "ProposalSource";
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &ProposalSource::type),
                      json::field("identifier", &ProposalSource::identifier)};
  }
  friend bool operator==(const ProposalSource&, const ProposalSource&) = default;
};

//! One change of one file. Paths are project-relative with "/" separators.
struct FileChange {
  std::string file_path;
  //! The target of a move.
  std::optional<std::string> new_path;
  FileOperation operation = FileOperation::Create;
  std::string description;
  //! The complete new text, for a create or an edit.
  std::optional<std::string> new_content;
  //! The text the assistant based its change on; only the stale check reads it.
  std::optional<std::string> old_content;

  static constexpr std::string_view json_name = "FileChange";
  static constexpr auto json_fields() {
    using C = FileChange;
    return std::tuple{json::field("file_path", &C::file_path), json::omitted_when_empty("new_path", &C::new_path),
                      json::field("operation", &C::operation), json::field("description", &C::description),
                      json::field("new_content", &C::new_content), json::field("old_content", &C::old_content)};
  }
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

//! One proposal. Its changes are planned, applied and followed up in order.
struct Proposal {
  std::string id;
  std::string description;
  //! When it was made; read with any offset, written in UTC with "Z".
  util::UtcTime timestamp;
  ProposalStatus status = ProposalStatus::Pending;
  std::optional<std::string> rejection_reason;
  ProposalSource source;
  std::vector<FileChange> changes;

  static constexpr std::string_view json_name = "Proposal";
  static constexpr auto json_fields() {
    using P = Proposal;
    return std::tuple{json::field("id", &P::id),
                      json::field("description", &P::description),
                      json::field("timestamp", &P::timestamp),
                      json::field("status", &P::status),
                      json::omitted_when_empty("rejection_reason", &P::rejection_reason),
                      json::field("source", &P::source, [] { return ProposalSource{}; }),
                      json::field("changes", &P::changes)};
  }
  friend bool operator==(const Proposal&, const Proposal&) = default;
};

//! The whole proposals file, and the in-memory table: proposals by id. The
//! order inside the file means nothing; a repeated id keeps the later entry.
struct ProposalsState {
  std::map<std::string, Proposal> proposals;

  static constexpr std::string_view json_name = "ProposalsState";
  static constexpr auto json_fields() {
    return std::tuple{
        json::field("proposals", &ProposalsState::proposals, json::DefaultValue<std::map<std::string, Proposal>>{})};
  }
  friend bool operator==(const ProposalsState&, const ProposalsState&) = default;
};

//! What a pruning run removed and left.
struct ProposalPruneResult {
  std::uint64_t deleted_count = 0;
  //! Ids of the removed proposals, oldest first.
  std::vector<std::string> deleted_ids;
  std::uint64_t remaining_count = 0;
  //! The file's size after the run; 0 when it cannot be read.
  std::uint64_t remaining_size_bytes = 0;
  //! Set when only pending proposals keep the file over its limit.
  std::optional<std::string> warning;

  static constexpr std::string_view json_name = "ProposalPruneResult";
  static constexpr auto json_fields() {
    using R = ProposalPruneResult;
    return std::tuple{json::field("deleted_count", &R::deleted_count), json::field("deleted_ids", &R::deleted_ids),
                      json::field("remaining_count", &R::remaining_count),
                      json::field("remaining_size_bytes", &R::remaining_size_bytes),
                      json::field("warning", &R::warning)};
  }
  friend bool operator==(const ProposalPruneResult&, const ProposalPruneResult&) = default;
};

//! The proposals file in numbers, for the storage settings.
struct ProposalStats {
  std::uint64_t total_count = 0;
  std::uint64_t pending_count = 0;
  std::uint64_t terminal_count = 0;
  std::uint64_t total_size_bytes = 0;
  std::optional<util::OffsetUtcTime> oldest_timestamp;
  std::optional<util::OffsetUtcTime> newest_timestamp;

  static constexpr std::string_view json_name = "ProposalStats";
  static constexpr auto json_fields() {
    using S = ProposalStats;
    return std::tuple{json::field("total_count", &S::total_count), json::field("pending_count", &S::pending_count),
                      json::field("terminal_count", &S::terminal_count),
                      json::field("total_size_bytes", &S::total_size_bytes),
                      json::field("oldest_timestamp", &S::oldest_timestamp),
                      json::field("newest_timestamp", &S::newest_timestamp)};
  }
  friend bool operator==(const ProposalStats&, const ProposalStats&) = default;
};

//! The order in which proposals are listed: the earlier instant first, then
//! the id byte by byte.
bool listed_before(const Proposal& a, const Proposal& b);

//! Makes pending proposals follow an item that was renamed or moved: each
//! `file_path` and `new_path` naming the item (or, for a folder, lying under
//! it) is rewritten to its new place; other proposals stay as they are.
//! Paths are compared byte for byte. Returns the number of paths rewritten.
std::uint64_t update_pending_proposals_for_move(ProposalsState& table, std::string_view old_path,
                                                std::string_view new_path, bool is_folder);

}  // namespace state

namespace json {

template <>
struct EnumNames<state::FileOperation> {
  static constexpr std::string_view name = "FileOperation";
  static constexpr std::array values = {std::pair{state::FileOperation::Create, std::string_view("create")},
                                        std::pair{state::FileOperation::Edit, std::string_view("edit")},
                                        std::pair{state::FileOperation::Delete, std::string_view("delete")},
                                        std::pair{state::FileOperation::Move, std::string_view("move")}};
};

template <>
struct EnumNames<state::ProposalStatus> {
  static constexpr std::string_view name = "ProposalStatus";
  static constexpr std::array values = {std::pair{state::ProposalStatus::Pending, std::string_view("pending")},
                                        std::pair{state::ProposalStatus::Accepted, std::string_view("accepted")},
                                        std::pair{state::ProposalStatus::Rejected, std::string_view("rejected")},
                                        std::pair{state::ProposalStatus::Withdrawn, std::string_view("withdrawn")},
                                        std::pair{state::ProposalStatus::Unknown, std::string_view("unknown")}};
  static constexpr state::ProposalStatus other = state::ProposalStatus::Unknown;
};

template <>
struct EnumNames<state::ProposalSourceType> {
  static constexpr std::string_view name = "ProposalSourceType";
  static constexpr std::array values = {
      std::pair{state::ProposalSourceType::Ai, std::string_view("ai")},
      std::pair{state::ProposalSourceType::User, std::string_view("user")},
      std::pair{state::ProposalSourceType::Collaborator, std::string_view("collaborator")}};
};

}  // namespace json
