#pragma once

// One entry of a folder listing, as the front end's workspace store gets it.

#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"

namespace state {

struct FileInfo {
  //! Relative to the project root, '/'-separated; not-UTF-8 bytes replaced.
  std::string path;
  std::string name;
  //! A symbolic link to a folder counts as a folder.
  bool is_directory = false;

  static constexpr std::string_view json_name = "FileInfo";
  static constexpr auto json_fields() {
    return std::tuple{json::field("path", &FileInfo::path), json::field("name", &FileInfo::name),
                      json::field("is_directory", &FileInfo::is_directory)};
  }
};

}  // namespace state
