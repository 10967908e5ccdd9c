#pragma once

// The two status files through which this program and the assistant's MCP
// server program learn of each other, in ~/.tuvek/:
//
//   mcp_status.json       written by the MCP server program, read here:
//                         whether it is active and which versions it has
//   desktop_status.json   written here at start-up, every 30 seconds and
//                         when the project changes: that this program runs
//                         and which project it shows; removed at exit
//
// The operations are AppState's (app_state.h); the records and the version
// rules live here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "json/time_codec.h"
#include "util/time.h"
#include "version.h"

namespace state {

//! This program's version, as the MCP server program sees it.
inline constexpr std::string_view DESKTOP_VERSION = app::kVersion;
//! The lowest MCP server program version this program works with.
inline constexpr std::string_view MIN_MCP_VERSION = "1.0.4";
//! The one file protocol this program speaks.
inline constexpr std::uint32_t PROTOCOL_VERSION = 1;
//! An MCP status is fresh while at most this many whole seconds old.
inline constexpr std::int64_t MCP_STATUS_FRESH_SECONDS = 45;

inline constexpr std::string_view MCP_STATUS_FILE_NAME = "mcp_status.json";
//! Where older MCP server programs wrote their status: the project root.
inline constexpr std::string_view LEGACY_MCP_STATUS_FILE_NAME = ".tuvek_mcp_status.json";

//! The content of mcp_status.json; all four keys are required.
struct McpStatus {
  std::string mcp_version;
  std::uint32_t protocol_version = 0;
  std::string min_desktop_version;
  //! RFC 3339, any offset.
  std::string last_active;

  static constexpr std::string_view json_name = "McpStatus";
  static constexpr auto json_fields() {
    return std::tuple{json::field("mcp_version", &McpStatus::mcp_version),
                      json::field("protocol_version", &McpStatus::protocol_version),
                      json::field("min_desktop_version", &McpStatus::min_desktop_version),
                      json::field("last_active", &McpStatus::last_active)};
  }
  friend bool operator==(const McpStatus&, const McpStatus&) = default;
};

//! Whether the two programs fit together. Written tagged by "type", the tag
//! first, with only the members its kind carries.
struct McpCompatibility {
  enum class Kind { Compatible, McpOutdated, DesktopOutdated, NotDetected };
  Kind type = Kind::NotDetected;
  //! The status file's text as read (all kinds but NotDetected).
  std::string mcp_version;
  //! The version the other side must reach (the two Outdated kinds).
  std::string min_required;

  friend bool operator==(const McpCompatibility&, const McpCompatibility&) = default;
};

//! The verdict for a status (none: no fresh status).
McpCompatibility compatibility_of(const std::optional<McpStatus>& status);

//! Whether a status is fresh at `now`: its `last_active` at most 45 whole
//! seconds back, or in the future.
bool is_fresh(const McpStatus& status, util::Instant now);

//! The content of desktop_status.json.
struct DesktopStatus {
  std::string desktop_version{DESKTOP_VERSION};
  std::optional<std::string> root_path;
  util::OffsetUtcTime last_active;
  bool is_obsidian_vault = false;

  static constexpr std::string_view json_name = "DesktopStatus";
  static constexpr auto json_fields() {
    return std::tuple{json::field("desktop_version", &DesktopStatus::desktop_version),
                      json::field("root_path", &DesktopStatus::root_path),
                      json::field("last_active", &DesktopStatus::last_active),
                      json::field("is_obsidian_vault", &DesktopStatus::is_obsidian_vault)};
  }
  friend bool operator==(const DesktopStatus&, const DesktopStatus&) = default;
};

}  // namespace state

template <>
struct json::Codec<state::McpCompatibility> {
  static std::string expecting() { return "internally tagged enum McpCompatibility"; }
  static void write(Writer& w, const state::McpCompatibility& verdict);
};
