#include "versions/unsaved_texts.h"

#include "project/data_folder.h"
#include "project/files.h"
#include "project/owner_lock.h"
#include "project/path_safety.h"
#include "state/data_dir.h"
#include "util/diagnostics.h"
#include "util/os_error.h"
#include "util/parallel.h"
#include "util/sha256.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
#include "versions/storage.h"
#include "versions/types.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace versions::unsaved_texts {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".json";
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kLabel = "unsaved text";
// The folder of an owner's folder that its claims go to.
constexpr std::string_view kClaimed = "claimed";
// Snapshots made at once: each waits on the disk for its version.
constexpr std::size_t kWorkers = 8;

// What one file of the folder holds. `displaced` is written only for a
// displaced text (earlier builds skip the key and read the rest as ever).
struct KeptText {
  std::string file_path;
  std::string content;
  std::optional<bool> displaced;

  static constexpr std::string_view json_name = "KeptText";
  static constexpr auto json_fields() {
    return std::tuple{json::field("file_path", &KeptText::file_path), json::field("content", &KeptText::content),
                      json::omitted_when_empty("displaced", &KeptText::displaced)};
  }

  std::string_view description() const { return displaced == true ? DISPLACED_DESCRIPTION : SNAPSHOT_DESCRIPTION; }
};

// A path of the project that may name nothing any more (its file deleted):
// the screen, then its nearest existing item inside the root, so that no
// kept text names a place outside the project, also not through a link.
util::Status check_place(const fs::path& root, std::string_view relative_path) {
  TRY_STATUS(project::screen_relative_path(relative_path));
  if (relative_path.empty() || relative_path == ".") return util::fail("Invalid path");
  TRY(project::check_inside_root(root, project::nearest_existing_path(project::join_root(root, relative_path))));
  return {};
}

// The kept text in the entry `name`, when it is one this program wrote for
// the path it holds; anything else is set aside.
std::optional<KeptText> judged(const fs::path& root, const project::DataFolder& folder, const std::string& name) {
  auto file = folder.file(name, project::Create::no);
  if (!file) return std::nullopt;
  // An entry that cannot be read (no permission) is left as it is: nobody
  // has seen what it holds.
  auto read = state::detail::read_record_file(file->at, kLabel, MAX_KEPT_BYTES);
  if (!read || read->kind == state::detail::RecordFile::Kind::Missing) return std::nullopt;
  std::string why = std::move(read->text);
  std::optional<KeptText> kept;
  if (read->kind == state::detail::RecordFile::Kind::Text) {
    if (auto parsed = json::from_text<KeptText>(why); !parsed) {
      why = std::move(parsed).error();
    } else if (auto place = check_place(root, parsed->file_path); !place) {
      why = "it names a path outside the project: " + place.error();
    } else if (kept_file_name(parsed->file_path) != name) {
      why = "it is named for another file";
    } else {
      kept = std::move(*parsed);
    }
  }
  if (!kept) (void)state::detail::set_aside_corrupt_file(file->at, kLabel, why);
  return kept;
}

// This process's folder in `unsaved`, made when it has none standing there
// (none yet in this project, or the data folder was removed meanwhile).
util::Result<std::shared_ptr<project::OwnerFolder>> own_folder(OwnerSlot& own, const project::DataFolder& unsaved) {
  auto held = own.lock();
  if (*held && (*held)->stands_in(unsaved)) return *held;
  *held = TRY(project::OwnerFolder::make(unsaved));
  return *held;
}

// Writes `kept` into the folder of "unsaved/" that `owner_in` gives (an
// owner folder, held until the text has landed).
template <typename OwnerIn>
util::Status write_kept(const fs::path& root, const KeptText& kept, OwnerIn&& owner_in) {
  TRY_STATUS(check_place(root, kept.file_path));
  const std::string bytes = json::to_pretty(kept);
  if (bytes.size() > MAX_KEPT_BYTES) return util::fail("Unsaved text is larger than 64 MiB");
  auto written = [&]() -> util::Status {
    auto data = TRY(project::DataFolder::open(root, project::Create::yes));
    auto unsaved = TRY(data.folder(FOLDER, project::Create::yes));
    auto owner = TRY(owner_in(unsaved));
    return owner->folder().write(kept_file_name(kept.file_path), bytes);
  }();
  if (!written) return util::fail("Failed to keep unsaved text: " + written.error());
  return {};
}

// Temporary files of a write cut short and the backups of set-aside entries
// have other endings.
bool is_entry_name(std::string_view name) { return name.ends_with(kSuffix); }

// The names of the entries in the folder `relative` below `folder`; none
// when it cannot be listed, after a warning.
std::vector<std::string> entry_names(const project::DataFolder& folder, std::string_view relative) {
  std::vector<std::string> names;
  auto entries = folder.list(relative);
  if (!entries) {
    util::print_diagnostic("Warning: Failed to read " + folder.path_of(relative).string() + ": " + entries.error());
    return names;
  }
  for (auto& entry : *entries) {
    if (is_entry_name(entry.name)) names.push_back(std::move(entry.name));
  }
  return names;
}

// One pass over the kept texts, a folder at a time: its entries are claimed
// into this process's folder, then made snapshots and removed, several files
// at once (each snapshot waits on the disk until its version is there to
// stay, before its entry goes). A folder's entries are named for different
// files, so no two of them share a history. The events of the pass's
// snapshots go to the activity feed together at its end, in the order the
// snapshots were made: one write of the feed instead of one rewrite of the
// whole feed for each snapshot.
class Pass {
 public:
  Pass(const fs::path& root, OwnerSlot& own, const project::DataFolder& unsaved)
      : m_root(root), m_own(own), m_unsaved(unsaved) {}

  //! The texts this process claimed before (their snapshots failed), then
  //! the texts this process kept.
  void take_own() {
    auto mine = m_own.get();
    if (!mine || !mine->stands_in(m_unsaved)) return;
    m_mine = std::move(mine);
    snapshot_all(entry_names(m_unsaved, m_mine->name() + "/" + std::string(kClaimed)));
    take_from(m_mine->name());
  }

  //! The ownerless texts, then those of every owner that has ended.
  void take_ended() {
    auto entries = m_unsaved.list();
    if (!entries) {
      util::print_diagnostic("Warning: Failed to read " + m_unsaved.path().string() + ": " + entries.error());
      return;
    }
    std::vector<std::string> claimed;
    for (const auto& entry : *entries) {
      if (is_entry_name(entry.name) && claim(entry.name, entry.name)) claimed.push_back(entry.name);
    }
    snapshot_all(claimed);
    for (const auto& entry : *entries) {
      if (!is_entry_name(entry.name) && (entry.type == DT_DIR || entry.type == DT_UNKNOWN)) {
        take_ended_owner(entry.name);
      }
    }
  }

  //! The pass's events, with one write; the snapshots made, by path.
  std::vector<KeptSnapshot> finish() {
    (void)activity::log_events(m_root, m_events);
    if (m_mine) (void)m_mine->folder().remove_folder(kClaimed);
    std::ranges::sort(m_made, {}, &KeptSnapshot::file_path);
    return std::move(m_made);
  }

 private:
  // The entries of the folder `from`: claimed, then made snapshots.
  void take_from(const std::string& from) {
    std::vector<std::string> claimed;
    for (const auto& name : entry_names(m_unsaved, from)) {
      if (claim(from + "/" + name, name)) claimed.push_back(name);
    }
    snapshot_all(claimed);
  }

  // The claimed entries `names` made snapshots of their files.
  void snapshot_all(const std::vector<std::string>& names) {
    if (names.empty()) return;
    if (!m_claimed) {
      auto claimed = m_mine->folder().folder(kClaimed, project::Create::no);
      if (!claimed) return;
      m_claimed = std::move(*claimed);
    }
    std::vector<std::optional<types::FileVersion>> versions(names.size());
    util::in_parallel(names.size(), kWorkers, [&](std::size_t i) { versions[i] = snapshot(names[i]); });
    std::vector<types::FileVersion> made;
    for (auto& version : versions) {
      if (version) made.push_back(std::move(*version));
    }
    std::ranges::stable_sort(made, {}, [](const types::FileVersion& version) { return version.timestamp.instant; });
    for (auto& version : made) {
      m_events.push_back(activity::new_event(types::ActivityType::VersionCreated, version.file_path,
                                             version.version_id, std::nullopt, types::local_user(),
                                             version.description.value_or(std::string(SNAPSHOT_DESCRIPTION))));
      m_made.push_back({std::move(version.file_path), std::move(version.version_id)});
    }
  }

  // The folder `name`, when its owner has ended: taking its owner file
  // keeps any other claimer out while its texts, and what a claimer that
  // died there had claimed, are taken; then it goes when empty.
  void take_ended_owner(const std::string& name) {
    auto folder = m_unsaved.folder(name, project::Create::no);
    if (!folder || !folder->present()) return;
    {
      // A live owner holds it; an owner file that cannot be taken (no
      // regular file, another user's) is not this program's to judge.
      auto owner = project::OwnerLock::take(*folder, std::string(project::OwnerFolder::OWNER_FILE));
      if (!owner || !*owner) return;
      take_from(name);
      take_from(name + "/" + std::string(kClaimed));
    }
    (void)folder->remove_folder(kClaimed);
    (void)m_unsaved.remove_folder(name);
  }

  // Moves the entry `from` of "unsaved" to this process's claimed folder as
  // `name`; false when it is gone (another claimer was first), or cannot
  // be moved (after a warning): then it stays where it is.
  bool claim(const std::string& from, const std::string& name) {
    if (!m_mine) {
      auto mine = own_folder(m_own, m_unsaved);
      if (!mine) {
        if (!m_failed) {
          util::print_diagnostic("Warning: Failed to take the unsaved texts in " + m_unsaved.path().string() + ": " +
                                 mine.error());
        }
        m_failed = true;
        return false;
      }
      m_mine = std::move(*mine);
    }
    // What this process claimed before and could not make a snapshot of
    // stays: a claim of the same name waits for a later pass.
    auto moved = m_unsaved.rename(from, m_mine->name() + "/" + std::string(kClaimed) + "/" + name,
                                  project::DataFolder::Replace::no);
    if (!moved && moved.error() != util::os_error_text(ENOENT)) {
      util::print_diagnostic("Warning: Failed to take " + m_unsaved.path_of(from).string() + ": " + moved.error());
    }
    return static_cast<bool>(moved);
  }

  // The claimed entry `name` made a snapshot of its file, when it is a kept
  // text that differs from the file, then removed; the snapshot made.
  std::optional<types::FileVersion> snapshot(const std::string& name) const {
    auto kept = judged(m_root, *m_claimed, name);
    if (!kept) return std::nullopt;
    std::optional<types::FileVersion> made;
    // Saved after all (the end of the program cut short the removal): nothing was lost.
    auto disk = project::read_project_file(m_root, kept->file_path);
    if (!disk || *disk != kept->content) {
      auto version = file_versions::create_version(m_root, kept->file_path, kept->content, types::local_user(),
                                                   types::VersionTrigger::SessionEnd,
                                                   std::string(kept->description()), std::nullopt);
      if (!version) {
        util::print_diagnostic("Warning: Failed to keep the unsaved text of " + kept->file_path +
                               " as a snapshot: " + version.error());
        return std::nullopt;
      }
      made = std::move(*version);
    }
    if (auto removed = m_claimed->remove(name); !removed) {
      util::print_diagnostic("Warning: Failed to remove " + m_claimed->path_of(name).string() + ": " +
                             removed.error());
    }
    return made;
  }

  const fs::path& m_root;
  OwnerSlot& m_own;
  const project::DataFolder& m_unsaved;
  std::shared_ptr<project::OwnerFolder> m_mine;
  std::optional<project::DataFolder> m_claimed;
  bool m_failed = false;
  std::vector<types::ActivityEvent> m_events;
  std::vector<KeptSnapshot> m_made;
};

}  // namespace

std::string kept_file_name(std::string_view relative_path) {
  std::string name = storage::encode_path(relative_path);
  if (name.size() + kSuffix.size() > kMaxNameBytes) name = "#" + util::sha256_hex(relative_path);
  return name + std::string(kSuffix);
}

util::Status keep(OwnerSlot& own, const fs::path& root, std::string_view relative_path, std::string_view text) {
  // Held until the text has landed: the folder stays owned meanwhile, even
  // should the project be opened again.
  return write_kept(root, {std::string(relative_path), std::string(text), std::nullopt},
                    [&](const project::DataFolder& unsaved) { return own_folder(own, unsaved); });
}

util::Status keep_displaced(const fs::path& root, std::string_view relative_path, std::string_view text) {
  // Owned while the text lands, then let go: from then on the folder is one
  // whose owner has ended, which the next opening takes.
  return write_kept(root, {std::string(relative_path), std::string(text), true},
                    [](const project::DataFolder& unsaved) { return project::OwnerFolder::make(unsaved); });
}

util::Status discard(OwnerSlot& own, const fs::path& root, std::string_view relative_path) {
  TRY_STATUS(check_place(root, relative_path));
  // Only this process's own: a text it never kept here is no text it kept.
  auto mine = own.get();
  if (!mine) return {};
  if (auto removed = mine->folder().remove(kept_file_name(relative_path)); !removed) {
    return util::fail("Failed to remove unsaved text: " + removed.error());
  }
  return {};
}

std::vector<KeptSnapshot> snapshot_kept_texts(OwnerSlot& own, const fs::path& root, Take take) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data || !data->present()) return {};
  auto unsaved = data->folder(FOLDER, project::Create::no);
  if (!unsaved || !unsaved->present()) return {};
  Pass pass(root, own, *unsaved);
  if (take == Take::ended_and_own) pass.take_own();
  pass.take_ended();
  return pass.finish();
}

}  // namespace versions::unsaved_texts
