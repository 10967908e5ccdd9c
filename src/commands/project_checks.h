#pragma once

// The checks made before a folder is opened as a project: whether folders
// below it are projects of their own, whether it lies in a cloud-synced
// folder or on a network volume, and whether iCloud Drive has evicted the
// project's own data. None needs an open project.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cloud_detect.h"
#include "json/codec.h"
#include "util/result.h"

namespace commands {

enum class NestedProjectMarker { TuvekDir, ProposalsFile, Both };

struct NestedProject {
  //! Relative to the chosen folder, "/"-separated.
  std::string path;
  NestedProjectMarker marker_type;

  static constexpr std::string_view json_name = "NestedProject";
  static constexpr auto json_fields() {
    using S = NestedProject;
    return std::tuple{json::field("path", &S::path), json::field("marker_type", &S::marker_type)};
  }
};

struct NestedProjectScanResult {
  std::vector<NestedProject> found_projects;
  //! True when the walk ended because five projects were found.
  bool scan_stopped_early = false;

  static constexpr std::string_view json_name = "NestedProjectScanResult";
  static constexpr auto json_fields() {
    using S = NestedProjectScanResult;
    return std::tuple{json::field("found_projects", &S::found_projects),
                      json::field("scan_stopped_early", &S::scan_stopped_early)};
  }
};

struct ProjectStorageInfo {
  cloud_detect::CloudProvider cloud_provider = cloud_detect::CloudProvider::None;
  bool is_network_drive = false;

  static constexpr std::string_view json_name = "ProjectStorageInfo";
  static constexpr auto json_fields() {
    using S = ProjectStorageInfo;
    return std::tuple{json::field("cloud_provider", &S::cloud_provider),
                      json::field("is_network_drive", &S::is_network_drive)};
  }
};

//! The first five folders below `path` (down to depth 10) that hold a
//! project data folder or a proposals file; a marked folder is not entered,
//! and neither are hidden, build and dependency folders or links. Error:
//! "Path does not exist or is not a directory: {}".
[[nodiscard]] util::Result<NestedProjectScanResult> scan_for_nested_projects(std::string path);

//! Never fails: what cannot be found out counts as no.
ProjectStorageInfo check_project_storage(std::string path);

//! True when iCloud Drive has evicted the project's shared data: a name
//! beginning with ".tuvek" in the folder, or anything in its data folder.
bool check_icloud_eviction(std::string path);

}  // namespace commands

namespace json {

template <>
struct EnumNames<commands::NestedProjectMarker> {
  using M = commands::NestedProjectMarker;
  static constexpr std::string_view name = "NestedProjectMarker";
  static constexpr std::array values = {std::pair{M::TuvekDir, std::string_view("tuvek_dir")},
                                        std::pair{M::ProposalsFile, std::string_view("proposals_file")},
                                        std::pair{M::Both, std::string_view("both")}};
};

}  // namespace json
