/*
 * Exchanges status with the MCP server program through small JSON files. Reading goes from a file
 * through JSON parsing and a freshness test to a verdict, so a missing, unreadable, malformed or
 * stale status ends up as the same empty optional and is judged NotDetected. Writing gathers the
 * open project and vault flag from the shared state and replaces the desktop file. The verdict's
 * JSON form is produced by the codec at the end.
 */
#include "state/assistant_status.h"

#include "file_locking.h"
#include "state/app_state.h"
#include "state/config.h"
#include "util/os_error.h"
#include "util/semver.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace state {

namespace {

namespace fs = std::filesystem;
using Kind = McpCompatibility::Kind;

std::optional<McpStatus> read_status(const fs::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return std::nullopt;
  auto status = json::from_text<McpStatus>(*text);
  if (!status) return std::nullopt;
  return std::move(*status);
}

std::optional<McpStatus> fresh_only(std::optional<McpStatus> status) {
  if (status && is_fresh(*status, util::now())) return status;
  return std::nullopt;
}

// a < b when both are versions; false when either is not.
bool older(std::string_view a, std::string_view b) {
  // Parsed versions are compared, not their text: 1.0.10 is newer than 1.0.4, although it sorts
  // before it as a string.
  auto first = util::SemVer::parse(a);
  auto second = util::SemVer::parse(b);
  return first && second && *first < *second;
}

}  // namespace

bool is_fresh(const McpStatus& status, util::Instant now) {
  auto active = util::parse_rfc3339(status.last_active);
  // An unparsable time counts as not fresh. A time ahead of `now` gives a negative difference,
  // which passes the limit; 45 whole seconds still pass, 46 do not.
  return active && util::whole_seconds_between(*active, now) <= MCP_STATUS_FRESH_SECONDS;
}

McpCompatibility compatibility_of(const std::optional<McpStatus>& status) {
  if (!status) return {Kind::NotDetected, {}, {}};
  // The protocol is tested before the versions, so a mismatch decides alone. Here `min_required`
  // holds words, not a version that could be parsed.
  if (status->protocol_version != PROTOCOL_VERSION) return {Kind::DesktopOutdated, status->mcp_version, "newer version"};
  // A version that does not parse skips only the rule that needs it.
  if (older(status->mcp_version, MIN_MCP_VERSION)) {
    return {Kind::McpOutdated, status->mcp_version, std::string(MIN_MCP_VERSION)};
  }
  // Reached only when the server's version was not found too old, so if both sides are outdated
  // the verdict is McpOutdated.
  if (older(DESKTOP_VERSION, status->min_desktop_version)) {
    return {Kind::DesktopOutdated, status->mcp_version, status->min_desktop_version};
  }
  return {Kind::Compatible, status->mcp_version, {}};
}

std::optional<fs::path> AppState::mcp_status_path() { return home_data_file(MCP_STATUS_FILE_NAME); }

std::optional<McpStatus> AppState::load_mcp_status() {
  if (auto home_file = mcp_status_path(); home_file && exists_following_links(*home_file)) {
    return fresh_only(read_status(*home_file));
  }
  // Older MCP server programs left their status in the project root; it is
  // consumed once read.
  auto locked = config.lock();
  // `locked` keeps the config mutex until the function returns, through the read and the unlink.
  // Locking `config` again below would deadlock.
  if (!locked->root_path) return std::nullopt;
  fs::path legacy = fs::path(*locked->root_path) / LEGACY_MCP_STATUS_FILE_NAME;
  if (!exists_following_links(legacy)) return std::nullopt;
  auto status = read_status(legacy);
  // A legacy file that does not parse is left in place, and the next call tries it again.
  if (!status) return std::nullopt;
  ::unlink(legacy.c_str());
  // Freshness is judged after the unlink, so a stale legacy file is removed too.
  return fresh_only(std::move(status));
}

McpCompatibility AppState::check_mcp_compatibility() { return compatibility_of(load_mcp_status()); }

util::Status AppState::clear_mcp_status() {
  if (auto path = mcp_status_path()) ::unlink(path->c_str());
  return {};
}

std::optional<fs::path> AppState::desktop_status_path() { return home_data_file(DESKTOP_STATUS_FILE_NAME); }

util::Status AppState::write_desktop_status() {
  fs::path dir = TRY(ensure_home_tuvek_dir());
  DesktopStatus status;
  status.root_path = current_root();
  status.is_obsidian_vault = is_obsidian_vault.get();
  status.last_active.instant = util::now();
  // Replaced whole by a rename, so the MCP server program never reads a
  // half-written file and two writers at once cannot leave a mix.
  if (auto written = file_locking::atomic_write(dir / DESKTOP_STATUS_FILE_NAME, json::to_pretty(status)); !written) {
    return util::fail("Failed to write desktop status: " + std::string(file_locking::failure_reason(written.error())));
  }
  return {};
}

util::Status AppState::clear_desktop_status() {
  auto path = desktop_status_path();
  if (!path || !exists_following_links(*path)) return {};
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return util::fail("Failed to clear desktop status: " + util::os_error_text(errno));
  }
  return {};
}

}  // namespace state

void json::Codec<state::McpCompatibility>::write(Writer& w, const state::McpCompatibility& verdict) {
  // Indexed by the enum's value, so the names must keep the order of Kind's declaration:
  // McpOutdated is 1 and picks the second name.
  static constexpr std::string_view names[] = {"Compatible", "McpOutdated", "DesktopOutdated", "NotDetected"};
  w.begin_object();
  w.key("type");
  w.string(names[static_cast<int>(verdict.type)]);
  if (verdict.type != state::McpCompatibility::Kind::NotDetected) {
    w.key("mcp_version");
    w.string(verdict.mcp_version);
  }
  if (verdict.type == state::McpCompatibility::Kind::McpOutdated ||
      verdict.type == state::McpCompatibility::Kind::DesktopOutdated) {
    w.key("min_required");
    w.string(verdict.min_required);
  }
  w.end_object();
}
