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
#include "util/unique_fd.h"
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
  TRY_STATUS(require_no_nul(folder.native()));
  struct stat info{};
  if (::stat(folder.c_str(), &info) != 0) return util::fail("Path does not exist: " + quoted_path(folder));
  TRY(resolve_inside_root(root, folder));
  return folder;
}

// An existing file of the project opened for reading, by its relative path:
// the checks, then the open beneath the root. Opened without blocking, so a
// FIFO swapped in after the checks cannot hang the command thread.
util::Result<util::UniqueFd> open_project_file(const fs::path& root, std::string_view path) {
  auto file = TRY(check_project_path(root, path));
  return open_beneath_root(root, file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

// Creates the missing folders above a new file, but only when the nearest
// folder that exists lies inside the project: a link inside the project
// must not let us create folders elsewhere. The folders are made beneath
// the root, one at a time, starting from that folder's canonical path.
util::Status create_parent_folders(const fs::path& root, const fs::path& parent) {
  struct stat info{};
  if (::stat(parent.c_str(), &info) == 0) return {};
  fs::path existing = nearest_existing_path(parent);
  CheckedPath checked;
  checked.canonical_root = TRY(canonical_path(root, "Invalid root"));
  checked.canonical = TRY(canonical_path(existing, "Invalid parent path"));
  if (!TRY(is_inside_root(checked.canonical, checked.canonical_root))) return util::fail("Path escape attempt detected");
  TRY(create_folders_beneath_root(root, checked, parent.lexically_relative(existing)));
  return {};
}

// Replaces the entry `name` of the folder opened as `folder` with `bytes`;
// the caller has checked what stands there.
util::Status replace_file(int folder, std::string_view name, std::string_view bytes) {
  auto written = file_locking::atomic_write(folder, name, bytes);
  if (!written) return util::fail("Failed to write file: " + written.error());
  return {};
}

// Replaces `destination`, resolved and checked inside the project, through
// its folder opened beneath the root: a folder swapped for a link after the
// checks makes the write fail instead of landing outside. `open_error`
// prefixes the refusal of a folder or another non-file there.
util::Status replace_project_file(const fs::path& root, const CheckedPath& destination, std::string_view bytes,
                                  std::string_view open_error) {
  TRY_STATUS(require_regular_file(destination.canonical, open_error, IfMissing::pass));
  auto entry = TRY(open_parent_beneath_root(root, destination));
  return replace_file(entry.folder.get(), entry.name, bytes);
}

// A root given relative to the current folder, made absolute against it.
// Only "." and empty components are dropped: the path is not canonicalised,
// so a link the user chose stays as chosen, and ".." is kept because it
// means something else after a link.
util::Result<std::string> absolute_root(const std::string& path) {
  fs::path given(path);
  if (given.is_absolute()) return path;
  std::error_code error;
  fs::path absolute = fs::current_path(error);
  if (error) return util::fail("Path does not exist");
  for (const auto& component : given) {
    if (!component.empty() && component != ".") absolute /= component;
  }
  return absolute.native();
}

}  // namespace

util::Result<std::string> read_opened(int fd, std::string_view error_prefix, std::size_t max_bytes,
                                      util::FileKinds kinds) {
  auto bytes = util::read_fd_bytes(fd, kinds, max_bytes);
  if (bytes) return std::move(*bytes);
  // A folder opens; reading it is what fails, as the system says.
  struct stat info{};
  std::string reason = bytes.error().step == util::FileReadError::Step::NotRegular && ::fstat(fd, &info) == 0 &&
                               S_ISDIR(info.st_mode)
                           ? util::os_error_text(EISDIR)
                           : std::move(bytes.error().text);
  return util::fail(std::string(error_prefix) + ": " + reason);
}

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
    // The binary test looks at the first bytes only, so a large binary file
    // is refused without being read whole; the rest follows from the same
    // descriptor.
    auto fd = TRY(open_project_file(root, path));
    auto bytes = TRY(read_opened(fd.get(), "Failed to check file: Failed to read file", encoding::BINARY_PROBE_SIZE));
    if (encoding::is_binary_content(bytes)) return util::fail("Cannot open binary file as text");
    bytes += TRY(read_opened(fd.get(), "Failed to read file", std::string::npos, util::FileKinds::Any));
    return encoding::decode_text(std::move(bytes));
  }
  // Markdown is UTF-8 by definition here: a file in another encoding is an
  // error, never a guess that a later save would turn into UTF-8.
  auto fd = TRY(open_project_file(root, path));
  auto bytes = TRY(read_opened(fd.get(), "Failed to read file"));
  if (util::validate_utf8(bytes)) return util::fail("Failed to read file: stream did not contain valid UTF-8");
  return bytes;
}

util::Result<std::vector<std::uint8_t>> read_project_file_bytes(const fs::path& root, std::string_view path) {
  auto fd = TRY(open_project_file(root, path));
  auto bytes = TRY(read_opened(fd.get(), "Failed to read file"));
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
  auto destination = TRY(check_write_destination(root, target));
  return replace_project_file(root, destination, content, "Failed to open file for writing");
}

util::Status write_binary_file(const std::optional<fs::path>& root, bool picked,
                               const std::string& path, const std::vector<std::uint8_t>& data) {
  TRY_STATUS(require_no_nul(path));
  fs::path target(path);
  fs::path parent = target.parent_path();
  struct stat info{};
  if (::stat(parent.c_str(), &info) != 0) return util::fail("Parent directory does not exist: " + parent.string());
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());

  if (!picked) {
    if (!root) return util::fail("No root path set");
    return replace_project_file(*root, TRY(check_write_destination(*root, target)), bytes, "Failed to write file");
  }
  // The user chose this very name in the save dialog: its folder is opened
  // as named, links followed, and a link at the name is written through,
  // as a plain write would.
  fs::path destination = target;
  if (commands::is_symlink(target)) destination = TRY(canonical_path(target, "Failed to write file"));
  TRY_STATUS(require_regular_file(destination, "Failed to write file", IfMissing::pass));
  util::UniqueFd folder(::open(destination.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return util::fail("Failed to write file: " + util::os_error_text(errno));
  return replace_file(folder.get(), destination.filename().native(), bytes);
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
    TRY_STATUS(require_no_nul(relative));
    absolute.push_back(util::decode_utf8_lossy((root / relative).native()));
  }
  return absolute;
}

std::optional<std::string> get_root_path(state::AppState& state) { return state.current_root(); }

util::Status set_root_path(state::AppState& state, std::shared_ptr<AppHandle> app, std::string path) {
  TRY_STATUS(require_no_nul(path));
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return util::fail("Path does not exist");
  if (!S_ISDIR(info.st_mode)) return util::fail("Path is not a directory");
  // The root is kept (and saved) as an absolute path, or a later start from
  // another folder would look for the project there.
  path = TRY(absolute_root(path));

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
  state.reset_semantic_state();
  state.config.lock()->root_path.reset();
  return state.save_config();
}

std::vector<std::string> get_startup_stale_locks(state::AppState& state) {
  return state.startup_stale_locks.exchange({});
}

}  // namespace commands
