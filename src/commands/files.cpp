#include "commands/files.h"

#include "app_handle.h"
#include "assistant/hooks.h"
#include "commands/accept_proposal.h"
#include "commands/graph.h"
#include "commands/versions.h"
#include "encoding.h"
#include "file_locking.h"
#include "file_types.h"
#include "graph/hooks.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "project/data_folder.h"
#include "project/path_safety.h"
#include "state/app_state.h"
#include "state/staged_writes.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "versions/unsaved_texts.h"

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
  TRY_STATUS(project::require_no_nul(folder.native()));
  struct stat info{};
  if (::stat(folder.c_str(), &info) != 0) return util::fail("Path does not exist: " + project::quoted_path(folder));
  TRY(project::resolve_inside_root(root, folder));
  return folder;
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

util::Result<std::vector<state::FileInfo>> list_files_in(const fs::path& root, const std::optional<std::string>& subpath) {
  auto folder = TRY(listed_folder(root, subpath ? project::join_root(root, *subpath) : root));
  return list_folder(root, folder);
}

util::Result<std::vector<TreeNode>> list_files_tree_in(const fs::path& root, const std::optional<std::string>& subpath,
                                                       std::optional<std::uint32_t> max_depth) {
  auto folder = TRY(listed_folder(root, subpath && !subpath->empty() ? project::join_root(root, *subpath) : root));
  return build_tree_nodes(root, folder, max_depth.value_or(NO_DEPTH_LIMIT), 0);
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
  return project::read_project_file(TRY(current_root(state)), path);
}

util::Result<run::Bytes> read_file_binary(state::AppState& state, std::string path) {
  return run::Bytes{TRY(project::read_project_file_bytes(TRY(current_root(state)), path))};
}

util::Status write_file(state::AppState& state, std::string path, std::string content) {
  fs::path root = TRY(current_root(state));
  TRY_STATUS(project::write_project_file(root, path, content));
  if (file_types::get_viewer_type(path) == file_types::ViewerType::markdown) {
    graph::update_file_entry(state, root, path);
  }
  return {};
}

util::Status write_file_binary(state::AppState& state, std::string path, std::vector<std::uint8_t> data) {
  auto root = state.current_root();
  bool picked = state.save_dialog_picks.lock()->contains(path);
  return project::write_binary_file(root ? std::optional<fs::path>(*root) : std::nullopt, picked, path, data);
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
    TRY_STATUS(project::require_no_nul(relative));
    absolute.push_back(util::decode_utf8_lossy((root / relative).native()));
  }
  return absolute;
}

std::optional<std::string> get_root_path(state::AppState& state) { return state.current_root(); }

util::Status set_root_path(state::AppState& state, std::shared_ptr<AppHandle> app, std::string path) {
  TRY_STATUS(project::require_no_nul(path));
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
  // A write that died with the previous run left its temporary file here,
  // and a batch of rewrites its staged copies beside the user's files.
  project::clean_orphaned_temp_files(path);
  // The links a cut-short update had not reached yet still name the old
  // place; the page says so once, as the record that knew it is gone now.
  if (state::remove_dead_staged_writes(path) > 0 && app) app->emit(LINK_UPDATES_INTERRUPTED_EVENT, "null");
  // An accept that a crash cut short is finished or undone before the page
  // reads the project; the page says which, once.
  auto recovered = recover_interrupted_accepts(state);
  if (app && recovered.rolled_back) app->emit(ACCEPT_RECOVERED_EVENT, "\"rolled_back\"");
  if (app && recovered.completed) app->emit(ACCEPT_RECOVERED_EVENT, "\"completed\"");
  if (app && !recovered.elsewhere.empty()) app->emit(ACCEPT_ELSEWHERE_EVENT, json::to_compact(recovered.elsewhere));
  for (const auto& set_aside : recovered.set_aside) {
    if (app) app->emit(ACCEPT_SET_ASIDE_EVENT, json::to_compact(set_aside));
  }
  // Text left unsaved when the last run ended (a logout, a kill, a crash)
  // goes into the history before the page reads the project; so does what
  // this window kept before it opened a project again. The texts of other
  // windows still open stay theirs.
  state.kept_texts_owner.set(nullptr);
  auto kept = versions::unsaved_texts::snapshot_kept_texts(state.kept_texts_owner, path,
                                                           versions::unsaved_texts::Take::ended);
  if (app && !kept.empty()) app->emit(UNSAVED_TEXTS_KEPT_EVENT, json::to_compact(kept));
  assistant::write_desktop_status(state);
  return {};
}

util::Status clear_root_path(state::AppState& state) {
  state.graph_upkeep->flush();
  // What this window still keeps goes into the history at the next opening.
  state.kept_texts_owner.set(nullptr);
  state.reset_semantic_state();
  state.config.lock()->root_path.reset();
  return state.save_config();
}

std::vector<std::string> get_startup_stale_locks(state::AppState& state) {
  return state.startup_stale_locks.exchange({});
}

}  // namespace commands
