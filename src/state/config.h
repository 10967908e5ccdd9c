#pragma once

// The home data folder ~/.tuvek/ and the configuration file in it, which
// remembers the open project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "util/result.h"

namespace state {

inline constexpr std::string_view HOME_TUVEK_DIR_NAME = ".tuvek";
inline constexpr std::string_view CONFIG_FILE_NAME = "config.json";
inline constexpr std::string_view PREFERENCES_FILE_NAME = "preferences.json";
inline constexpr std::string_view DESKTOP_STATUS_FILE_NAME = "desktop_status.json";

//! The content of config.json.
struct Config {
  //! The open project folder exactly as it was given (not canonicalised);
  //! none when no project is open.
  std::optional<std::string> root_path;

  static constexpr std::string_view json_name = "Config";
  static constexpr auto json_fields() {
    return std::tuple{json::field("root_path", &Config::root_path, json::DefaultValue<std::optional<std::string>>{})};
  }
  friend bool operator==(const Config&, const Config&) = default;
};

//! ~/.tuvek, or none when the platform reports no home folder.
std::optional<std::filesystem::path> home_tuvek_dir();

//! ~/.tuvek/<name>, or none without a home folder.
std::optional<std::filesystem::path> home_data_file(std::string_view name);

//! ~/.tuvek, created with any missing parents when nothing exists under that
//! name (a file or link there counts as existing). Errors: "Could not
//! determine home directory", "Failed to create ~/.tuvek directory: {}".
util::Result<std::filesystem::path> ensure_home_tuvek_dir();

//! A whole file as UTF-8 text. The error is the system's text, or "stream
//! did not contain valid UTF-8".
util::Result<std::string> read_utf8_file(const std::filesystem::path& path);

//! Whether anything exists at `path`, links followed.
bool exists_following_links(const std::filesystem::path& path);

}  // namespace state
