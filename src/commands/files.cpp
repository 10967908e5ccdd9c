#include "commands/files.h"

#include "app_handle.h"
#include "assistant/hooks.h"
#include "commands/path_safety.h"
#include "encoding.h"
#include "file_locking.h"
#include "file_types.h"
#include "graph/hooks.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace commands {
namespace {

// The folder a listing starts at: it must exist and lie inside the root.
util::Result<fs::path> listed_folder(const fs::path& root, const fs::path& folder) {
  struct stat info{};
  if (::stat(folder.c_str(), &info) != 0) return util::fail("Path does not exist: " + quoted_path(folder));
  TRY(resolve_inside_root(root, folder));
  return folder;
}

// The whole content of a regular file. Opened without blocking and checked
// again once open, so a FIFO swapped in after the checks cannot hang us.
util::Result<std::string> read_regular_file(const fs::path& path) {
  auto bytes = util::read_file_bytes(path, util::FileKinds::RegularOnly);
  if (bytes) return std::move(*bytes);
  if (bytes.error().step == util::FileReadError::Step::Open) return util::fail("Invalid path: " + bytes.error().text);
  return util::fail("Failed to read file: " + bytes.error().text);
}

// An existing regular file of the project, by its relative path. What is
// not one fails as its first read would: a folder opens, then cannot be
// read ("Is a directory"), and `error_prefix` names that read.
util::Result<fs::path> resolve_readable_file(const fs::path& root, std::string_view path,
                                             std::string_view error_prefix) {
  auto file = TRY(resolve_project_path(root, path));
  TRY_STATUS(require_regular_file(file, error_prefix, IfMissing::fail));
  return file;
}

// Creates the missing folders above a new file, but only when the nearest
// folder that exists lies inside the project: a link inside the project
// must not let us create folders elsewhere.
util::Status create_parent_folders(const fs::path& root, const fs::path& parent) {
  struct stat info{};
  if (::stat(parent.c_str(), &info) == 0) return {};
  fs::path existing = parent.parent_path();
  while (::stat(existing.c_str(), &info) != 0 && existing.has_relative_path()) existing = existing.parent_path();
  auto canonical_root = TRY(canonical_path(root, "Invalid root"));
  auto canonical_existing = TRY(canonical_path(existing, "Invalid parent path"));
  if (!TRY(is_inside_root(canonical_existing, canonical_root))) return util::fail("Path escape attempt detected");
  std::error_code error = util::create_directories(parent);
  if (error) return util::fail("Failed to create directory: " + util::os_error_text(error));
  return {};
}

// Replaces `destination` (already resolved and checked) with `bytes`.
// `open_error` prefixes the refusal of a folder or another non-file there.
util::Status replace_file(const fs::path& destination, std::string_view bytes, std::string_view open_error) {
  TRY_STATUS(require_regular_file(destination, open_error, IfMissing::pass));
  auto written = file_locking::atomic_write(destination, bytes);
  if (!written) return util::fail("Failed to write file: " + written.error());
  return {};
}

}  // namespace

util::Result<std::vector<state::FileInfo>> list_files_in(const fs::path& root, const std::optional<std::string>& subpath) {
  auto folder = TRY(listed_folder(root, subpath ? join_root(root, *subpath) : root));
  return list_folder(root, folder);
}

util::Result<std::vector<TreeNode>> list_files_tree_in(const fs::path& root, const std::optional<std::string>& subpath,
                                                       std::optional<std::uint32_t> max_depth) {
  auto folder = TRY(listed_folder(root, subpath && !subpath->empty() ? join_root(root, *subpath) : root));
  return build_tree_nodes(root, folder, max_depth.value_or(NO_DEPTH_LIMIT), 0);
}

util::Result<std::string> read_project_file(const fs::path& root, std::string_view path) {
  if (file_types::get_viewer_type(path) == file_types::ViewerType::text) {
    auto file = TRY(resolve_readable_file(root, path, "Failed to check file: Failed to read file"));
    auto binary = encoding::is_binary_file(file);
    if (!binary) return util::fail("Failed to check file: " + binary.error());
    if (*binary) return util::fail("Cannot open binary file as text");
    return encoding::read_text_file(file);
  }
  // Markdown is UTF-8 by definition here: a file in another encoding is an
  // error, never a guess that a later save would turn into UTF-8.
  auto file = TRY(resolve_readable_file(root, path, "Failed to read file"));
  auto bytes = TRY(read_regular_file(file));
  if (util::validate_utf8(bytes)) return util::fail("Failed to read file: stream did not contain valid UTF-8");
  return bytes;
}

util::Result<std::vector<std::uint8_t>> read_project_file_bytes(const fs::path& root, std::string_view path) {
  auto file = TRY(resolve_readable_file(root, path, "Failed to read file"));
  auto bytes = TRY(read_regular_file(file));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

util::Status write_project_file(const fs::path& root, std::string_view path, std::string_view content) {
  TRY_STATUS(screen_relative_path(path));
  // The screen has refused "..", so normalising only drops "." and
  // repeated separators. The root itself ("", ".") has its parent outside
  // the project; anything else left without a name is no file either.
  fs::path relative = fs::path(path).lexically_normal();
  if (relative.empty() || relative == ".") return util::fail("Path escape attempt detected");
  if (!relative.has_filename()) return util::fail("Invalid path");
  fs::path target = root / relative;
  TRY_STATUS(create_parent_folders(root, target.parent_path()));
  auto destination = TRY(resolve_write_destination(root, target));
  return replace_file(destination, content, "Failed to open file for writing");
}

util::Status write_binary_file(const std::optional<fs::path>& root, bool picked,
                               const std::string& path, const std::vector<std::uint8_t>& data) {
  fs::path target(path);
  fs::path parent = target.parent_path();
  struct stat info{};
  if (::stat(parent.c_str(), &info) != 0) return util::fail("Parent directory does not exist: " + parent.string());

  fs::path destination = target;
  if (picked) {
    // The user chose this very name; a link there is written through, as
    // a plain write would.
    if (commands::is_symlink(target)) destination = TRY(canonical_path(target, "Failed to write file"));
  } else {
    if (!root) return util::fail("No root path set");
    destination = TRY(resolve_write_destination(*root, target));
  }
  return replace_file(destination, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                      "Failed to write file");
}

// ---- the commands ----

util::Result<std::vector<state::FileInfo>> list_files(state::AppState& state, std::optional<std::string> subpath) {
  return list_files_in(TRY(current_root(state)), subpath);
}

util::Result<std::vector<TreeNode>> list_files_tree(state::AppState& state, std::optional<std::string> subpath,
                                                    std::optional<std::uint32_t> max_depth) {
  return list_files_tree_in(TRY(current_root(state)), subpath, max_depth);
}

util::Result<std::string> read_file(state::AppState& state, std::string path) {
  return read_project_file(TRY(current_root(state)), path);
}

util::Result<run::Bytes> read_file_binary(state::AppState& state, std::string path) {
  return run::Bytes{TRY(read_project_file_bytes(TRY(current_root(state)), path))};
}

util::Status write_file(state::AppState& state, std::string path, std::string content) {
  fs::path root = TRY(current_root(state));
  TRY_STATUS(write_project_file(root, path, content));
  if (file_types::get_viewer_type(path) == file_types::ViewerType::markdown) {
    graph::update_file_entry(state, root, path);
  }
  return {};
}

util::Status write_file_binary(state::AppState& state, std::string path, std::vector<std::uint8_t> data) {
  auto root = state.current_root();
  bool picked = state.save_dialog_picks.lock()->contains(path);
  return write_binary_file(root ? std::optional<fs::path>(*root) : std::nullopt, picked, path, data);
}

util::Result<std::vector<std::string>> get_absolute_paths(state::AppState& state,
                                                          std::vector<std::string> relative_paths) {
  // The root cannot change while the paths are joined to it.
  auto config = state.config.lock();
  if (!config->root_path) return util::fail("No workspace open");
  fs::path root(*config->root_path);
  std::vector<std::string> absolute;
  absolute.reserve(relative_paths.size());
  for (const auto& relative : relative_paths) {
    absolute.push_back(util::decode_utf8_lossy((root / relative).native()));
  }
  return absolute;
}

std::optional<std::string> get_root_path(state::AppState& state) { return state.current_root(); }

util::Status set_root_path(state::AppState& state, std::shared_ptr<AppHandle> app, std::string path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return util::fail("Path does not exist");
  if (!S_ISDIR(info.st_mode)) return util::fail("Path is not a directory");

  auto cleaned = TRY(state.set_root_path(path));
  if (!cleaned.empty()) {
    util::print_diagnostic("Cleaned stale project locks: " + util::debug_list(cleaned));
    if (app) app->emit("stale-locks-cleaned", json::to_compact(cleaned));
  }
  // A write that died with the previous run left its temporary file here.
  file_locking::clean_orphaned_temp_files(path);
  assistant::write_desktop_status(state);
  return {};
}

util::Status clear_root_path(state::AppState& state) {
  state.graph_upkeep->flush();
  // The generation first: a semantic job still running for this project
  // sees the change and stops publishing before its data is dropped.
  state.semantic_generation->fetch_add(1);
  state.semantic_index->set(std::nullopt);
  state.embeddings->set({});
  state.chunk_texts->set({});
  state.indexing_status->set({});
  state.hot_queue->set({});
  state.config.lock()->root_path.reset();
  return state.save_config();
}

std::vector<std::string> get_startup_stale_locks(state::AppState& state) {
  return state.startup_stale_locks.exchange({});
}

}  // namespace commands
