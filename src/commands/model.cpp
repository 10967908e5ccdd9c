#include "commands/model.h"

#include "app_handle.h"
#include "semantic/model_folder.h"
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

// A path as error texts quote it, escapes and all (bytes that are not
// UTF-8 included, so the path reads back exactly).
std::string quoted(const fs::path& p) { return util::debug_quoted(p.string()); }

// Replaces the marker file's content; the error is the system's message.
util::Status write_marker(const fs::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return util::fail(util::os_error_text(errno));
  bool ok = std::fwrite(semantic::k_version_marker.data(), 1, semantic::k_version_marker.size(), out) == semantic::k_version_marker.size();
  int error = ok ? 0 : errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) return util::fail(util::os_error_text(error));
  return {};
}

// Whether the installed tokenizer definition differs from the shipped one
// (an install made before the shipped file changed, such as one that cut
// texts at 128 word pieces). Without a shipped file there is nothing newer.
bool tokenizer_outdated(const fs::path& installed, const fs::path& shipped) {
  auto theirs = util::read_file_bytes(shipped / "tokenizer.json", util::FileKinds::RegularOnly);
  if (!theirs) return false;
  auto ours = util::read_file_bytes(installed / "tokenizer.json", util::FileKinds::RegularOnly);
  return !ours || *ours != *theirs;
}

}  // namespace

util::Result<std::string> ensure_model_available(std::shared_ptr<AppHandle> app) {
  fs::path dir = TRY(semantic::model_dir());
  std::string dir_text = util::decode_utf8_lossy(dir.string());
  fs::path source = (app ? app->resource_dir() : fs::path()) / "models" / "all-MiniLM-L6-v2";
  std::error_code ec;
  if (semantic::is_model_available_in(dir)) {
    if (!tokenizer_outdated(dir, source)) return dir_text;
    // Copied again, the marker last: until then the copy does not count as
    // installed, so a copy cut short is made again on the next call.
    fs::remove(dir / "version.txt", ec);
    if (ec) return util::fail("Failed to write version marker: " + util::os_error_text(ec));
  }

  ec = util::create_directories(dir);
  if (ec) return util::fail("Failed to create model directory: " + util::os_error_text(ec));

  for (auto name : semantic::k_model_files) {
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
      if (size < semantic::k_smallest_model) {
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
