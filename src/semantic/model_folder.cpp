/*
 * Locates the embedding model under the home directory and judges the copy there by its version
 * marker, then by its files' presence, then by the model's size.
 */
#include "semantic/model_folder.h"

#include <array>
#include <string_view>
#include <system_error>

#include "platform/home.h"
#include "util/file_io.h"

namespace semantic {

namespace fs = std::filesystem;

util::Result<fs::path> model_dir() {
  auto home = platform::home_dir();
  if (!home) return util::fail("No home directory found");
  return *home / ".tuvek" / "models" / "all-MiniLM-L6-v2";
}

bool is_model_available_in(const fs::path& dir) {
  auto read = util::read_file_bytes(dir / "version.txt");
  if (!read) return false;
  const std::string& marker = *read;
  auto first = marker.find_first_not_of(" \t\n\r\f\v");
  auto last = marker.find_last_not_of(" \t\n\r\f\v");
  // A blank marker leaves `first` at npos and ends here, before the length is computed.
  if (first == std::string::npos || marker.substr(first, last - first + 1) != k_version_marker) return false;
  std::error_code ec;
  for (auto name : k_model_files) {
    if (!fs::exists(dir / name, ec)) return false;
  }
  auto size = fs::file_size(dir / "model.onnx", ec);
  // On failure file_size returns the largest value, which would pass the size test, so `ec` is
  // tested first.
  return !ec && size > k_smallest_model;
}

bool is_model_available() {
  auto dir = model_dir();
  return dir && is_model_available_in(*dir);
}

}  // namespace semantic
