#include "commands/model.h"

#include "app_handle.h"
#include "platform/home.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/utf8.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersionMarker = "all-MiniLM-L6-v2-q-v4";
constexpr std::array<std::string_view, 5> kModelFiles = {"model.onnx", "tokenizer.json", "config.json",
                                                         "tokenizer_config.json", "special_tokens_map.json"};
constexpr std::uintmax_t kSmallestModel = 1'000'000;

util::Result<fs::path> model_dir() {
  auto home = platform::home_dir();
  if (!home) return util::fail("No home directory found");
  return *home / ".tuvek" / "models" / "all-MiniLM-L6-v2";
}

bool is_model_available(const fs::path& dir) {
  auto read = util::read_file_bytes(dir / "version.txt");
  if (!read) return false;
  const std::string& marker = *read;
  auto first = marker.find_first_not_of(" \t\n\r\f\v");
  auto last = marker.find_last_not_of(" \t\n\r\f\v");
  if (first == std::string::npos || marker.substr(first, last - first + 1) != kVersionMarker) return false;
  std::error_code ec;
  for (auto name : kModelFiles) {
    if (!fs::exists(dir / name, ec)) return false;
  }
  auto size = fs::file_size(dir / "model.onnx", ec);
  return !ec && size > kSmallestModel;
}

// A path as error texts quote it, escapes and all (bytes that are not
// UTF-8 included, so the path reads back exactly).
std::string quoted(const fs::path& p) { return util::debug_quoted(p.string()); }

// Replaces the marker file's content; the error is the system's message.
util::Status write_marker(const fs::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return util::fail(util::os_error_text(errno));
  bool ok = std::fwrite(kVersionMarker.data(), 1, kVersionMarker.size(), out) == kVersionMarker.size();
  int error = ok ? 0 : errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) return util::fail(util::os_error_text(error));
  return {};
}

}  // namespace

util::Result<std::string> ensure_model_available(std::shared_ptr<AppHandle> app) {
  fs::path dir = TRY(model_dir());
  std::string dir_text = util::decode_utf8_lossy(dir.string());
  if (is_model_available(dir)) return dir_text;

  std::error_code ec = util::create_directories(dir);
  if (ec) return util::fail("Failed to create model directory: " + util::os_error_text(ec));
  fs::path source = app->resource_dir() / "models" / "all-MiniLM-L6-v2";

  for (auto name : kModelFiles) {
    fs::path from = source / name;
    fs::path to = dir / name;
    if (!fs::is_regular_file(from, ec)) {
      return util::fail("Model resource not found in bundle: " + quoted(from) +
                        ". For a development run, install it with scripts/install-model; for a production build, "
                        "bundle resources/models/all-MiniLM-L6-v2; or copy the model files by hand to " +
                        quoted(dir));
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return util::fail("Failed to copy " + std::string(name) + ": " + util::os_error_text(ec));
    if (name == "model.onnx") {
      std::uintmax_t size = fs::file_size(to, ec);
      if (ec) size = 0;
      if (size < kSmallestModel) {
        return util::fail("model.onnx appears to be a Git LFS pointer (" + std::to_string(size) +
                          " bytes) rather than the actual model (~86 MB). Ensure Git LFS files are pulled before building.");
      }
    }
  }

  ec = util::create_directories(dir / "onnx");
  if (ec) return util::fail("Failed to create onnx directory: " + util::os_error_text(ec));
  if (fs::exists(dir / "model.onnx", ec)) {
    fs::copy_file(dir / "model.onnx", dir / "onnx" / "model.onnx", fs::copy_options::overwrite_existing, ec);
    if (ec) return util::fail("Failed to copy model.onnx to onnx/: " + util::os_error_text(ec));
  }

  if (auto written = write_marker(dir / "version.txt"); !written)
    return util::fail("Failed to write version marker: " + written.error());
  return dir_text;
}

}  // namespace commands
