#include "state/preferences_file.h"

#include "file_locking.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "state/config.h"
#include "state/data_dir.h"
#include "util/diagnostics.h"

namespace state {

namespace fs = std::filesystem;

util::Result<std::optional<Preferences>> read_preferences_file(const fs::path& path) {
  if (!exists_following_links(path)) return std::nullopt;
  auto text = read_utf8_file(path);
  if (!text) return util::fail("Failed to read preferences: " + text.error());
  auto parsed = json::from_text<Preferences>(*text);
  if (!parsed) return util::fail("Failed to parse preferences: " + parsed.error());
  return std::move(*parsed);
}

std::optional<fs::path> AppState::preferences_path() { return home_data_file(PREFERENCES_FILE_NAME); }

util::Status AppState::load_preferences() {
  auto path = preferences_path();
  if (!path) return {};
  auto read = TRY(read_preferences_file(*path));
  if (read) preferences.set(std::move(*read));
  return {};
}

void AppState::load_preferences_leniently() {
  if (auto loaded = load_preferences(); !loaded) {
    util::print_diagnostic("Warning: " + loaded.error() + "; the settings in use stay as they are");
  }
}

util::Status AppState::save_preferences() {
  fs::path dir = TRY(ensure_home_tuvek_dir());
  fs::path path = dir / PREFERENCES_FILE_NAME;
  // A file that does not load would otherwise be replaced by the live
  // record, which is the defaults when no load ever succeeded: the user's
  // whole preferences gone without a copy. Keep a copy beside it; the file
  // itself stays until the write replaces it, so a write that cannot happen
  // leaves it as it was. Without a copy (a file of another owner that cannot
  // be read, say) it is not replaced at all.
  if (auto existing = read_preferences_file(path); !existing) {
    auto kept = detail::set_aside_corrupt_file(file_locking::FileAt::by_path(path), "preferences", existing.error(), detail::CorruptOriginal::Keep);
    if (!kept) {
      return util::fail("Preferences not saved: " + existing.error() + "; no copy of the file could be kept (" +
                        kept.error() + "), so it was left as it is");
    }
  }
  auto locked = preferences.lock();
  return file_locking::write_with_recovery(path, json::to_pretty(*locked), true);
}

}  // namespace state
