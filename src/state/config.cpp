#include "state/config.h"

#include "file_locking.h"
#include "graph/persistence.h"
#include "graph/upkeep.h"
#include "platform/home.h"
#include "state/app_state.h"
#include "state/data_dir.h"
#include "state/reads.h"
#include "util/file_io.h"
#include "util/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace state {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool exists_following_links(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0;
}

std::optional<fs::path> home_tuvek_dir() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / HOME_TUVEK_DIR_NAME;
}

std::optional<fs::path> home_data_file(std::string_view name) {
  auto dir = home_tuvek_dir();
  if (!dir) return std::nullopt;
  return *dir / name;
}

util::Result<fs::path> ensure_home_tuvek_dir() {
  auto dir = home_tuvek_dir();
  if (!dir) return util::fail("Could not determine home directory");
  struct stat info{};
  if (::lstat(dir->c_str(), &info) == 0) return *dir;
  std::error_code error = util::create_directories(*dir);
  if (error) return util::fail("Failed to create ~/.tuvek directory: " + util::os_error_text(error));
  return *dir;
}

util::Result<std::string> read_utf8_file(const fs::path& path) { return util::read_utf8_file(path); }

std::optional<std::string> AppState::current_root() const { return config.get().root_path; }

std::optional<fs::path> AppState::config_path() { return home_data_file(CONFIG_FILE_NAME); }

util::Status AppState::load_config() {
  auto path = config_path();
  if (!path || !exists_following_links(*path)) return {};
  auto text = read_utf8_file(*path);
  if (!text) return util::fail("Failed to read config: " + text.error());
  auto parsed = json::from_text<Config>(*text);
  if (!parsed) return util::fail("Failed to parse config: " + parsed.error());
  config.set(std::move(*parsed));
  return {};
}

util::Status AppState::save_config() {
  fs::path dir = TRY(ensure_home_tuvek_dir());
  auto locked = config.lock();
  return file_locking::write_with_recovery(dir / CONFIG_FILE_NAME, json::to_pretty(*locked), true);
}

util::Result<std::vector<std::string>> AppState::set_root_path(const std::string& path) {
  // The open project's pending graph index write goes out first.
  graph_upkeep->flush();
  Config previous = config.exchange(Config{path});
  bool was_vault = is_obsidian_vault.exchange(is_folder(fs::path(path) / ".obsidian"));
  auto swept = clean_stale_project_locks();
  if (auto saved = save_config(); !saved) {
    // Put the previous project back: with the new root left in place while
    // the proposals and graph index still belong to the old project, the
    // next graph save would write one project's index into the other.
    config.set(std::move(previous));
    is_obsidian_vault.set(was_vault);
    return util::fail(std::move(saved).error());
  }
  // Projects switch without closing: the previous project's semantic jobs
  // and data go as they would at a close.
  reset_semantic_state();
  TRY_STATUS(load_proposals());
  // The new index and its generation change together, under the graph
  // lock, so a rebuild of the old project that checks the generation under
  // that lock cannot swap its index in afterwards.
  auto loaded = graph::persistence::load_graph_index(path);
  {
    auto locked = graph_index->lock();
    *locked = std::move(loaded);
    graph_generation->fetch_add(1);
  }
  return swept;
}

std::vector<std::string> AppState::clean_stale_config_locks() {
  auto dir = home_tuvek_dir();
  if (!dir) return {};
  return file_locking::clean_stale_locks_for_files(
      {*dir / CONFIG_FILE_NAME, *dir / PREFERENCES_FILE_NAME, *dir / DESKTOP_STATUS_FILE_NAME},
      file_locking::STALE_LOCK_AGE);
}

std::vector<std::string> AppState::clean_stale_project_locks() {
  auto root = current_root();
  if (!root) return {};
  // Every lock directory is reached beneath the root without following a
  // link: a planted "graph_index.json.lock" link must not lead the sweep to
  // remove a folder elsewhere.
  std::vector<project::DataFile> files;
  if (auto project = project::DataFolder::project_root(*root)) {
    for (std::string_view name : {PROPOSALS_FILE_NAME, READS_FILE_NAME}) {
      if (auto file = project->file(name, project::Create::no)) files.push_back(std::move(*file));
    }
  }
  if (auto data = project::DataFolder::open(*root, project::Create::no); data && data->present()) {
    for (std::string_view name : {"graph_index.json", "semantic/index.json"}) {
      if (auto file = data->file(name, project::Create::no); file && file->folder) files.push_back(std::move(*file));
    }
  }
  std::vector<file_locking::FileAt> locks;
  for (const auto& file : files) locks.push_back(file.at);
  return file_locking::clean_stale_locks_for_files(locks, file_locking::STALE_LOCK_AGE);
}

}  // namespace state
