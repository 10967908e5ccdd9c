#pragma once

// Where a folder lies with respect to cloud sync: the sync client whose
// folder holds it, judged from its path, and the files that iCloud Drive
// has evicted to placeholders. Both only look; neither ever fails.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"

namespace cloud_detect {

enum class CloudProvider { None, ICloud, Dropbox, GoogleDrive, OneDrive };

//! The sync client whose folder holds `path`, judged from its text (and,
//! for Documents and Desktop in the home folder, from where those resolve
//! to). `home` is the user's home folder when known.
CloudProvider detect_cloud_provider(const std::filesystem::path& path,
                                    const std::optional<std::filesystem::path>& home);

//! The iCloud placeholder name for an evicted file: "." + name + ".icloud",
//! longer than 8 bytes. The evicted file's name, or none.
std::optional<std::string_view> evicted_name(std::string_view placeholder);

//! The names of the evicted files in `folder` (one level, listing order);
//! empty when it cannot be listed.
std::vector<std::string> find_evicted_icloud_files(const std::filesystem::path& folder);

}  // namespace cloud_detect

namespace json {

template <>
struct EnumNames<cloud_detect::CloudProvider> {
  using P = cloud_detect::CloudProvider;
  static constexpr std::string_view name = "CloudProvider";
  static constexpr std::array values = {
      std::pair{P::None, std::string_view("None")}, std::pair{P::ICloud, std::string_view("ICloud")},
      std::pair{P::Dropbox, std::string_view("Dropbox")}, std::pair{P::GoogleDrive, std::string_view("GoogleDrive")},
      std::pair{P::OneDrive, std::string_view("OneDrive")}};
};

}  // namespace json
