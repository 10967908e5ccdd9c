#include "versions/unsaved_texts.h"

#include "project/data_folder.h"
#include "project/files.h"
#include "project/path_safety.h"
#include "state/data_dir.h"
#include "util/diagnostics.h"
#include "util/sha256.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
#include "versions/storage.h"
#include "versions/types.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace versions::unsaved_texts {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".json";
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kLabel = "unsaved text";

// What one file of the folder holds.
struct KeptText {
  std::string file_path;
  std::string content;

  static constexpr std::string_view json_name = "KeptText";
  static constexpr auto json_fields() {
    return std::tuple{json::field("file_path", &KeptText::file_path), json::field("content", &KeptText::content)};
  }
};

std::string in_folder(std::string_view name) { return std::string(FOLDER) + "/" + std::string(name); }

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

}  // namespace

std::string kept_file_name(std::string_view relative_path) {
  std::string name = storage::encode_path(relative_path);
  if (name.size() + kSuffix.size() > kMaxNameBytes) name = "#" + util::sha256_hex(relative_path);
  return name + std::string(kSuffix);
}

util::Status keep(const fs::path& root, std::string_view relative_path, std::string_view text) {
  TRY_STATUS(check_place(root, relative_path));
  const std::string bytes = json::to_pretty(KeptText{std::string(relative_path), std::string(text)});
  if (bytes.size() > MAX_KEPT_BYTES) return util::fail("Unsaved text is larger than 64 MiB");
  auto written = [&]() -> util::Status {
    auto data = TRY(project::DataFolder::open(root, project::Create::yes));
    return data.write(in_folder(kept_file_name(relative_path)), bytes);
  }();
  if (!written) return util::fail("Failed to keep unsaved text: " + written.error());
  return {};
}

util::Status discard(const fs::path& root, std::string_view relative_path) {
  TRY_STATUS(check_place(root, relative_path));
  auto removed = [&]() -> util::Status {
    auto data = TRY(project::DataFolder::open(root, project::Create::no));
    if (!data.present()) return {};
    return data.remove(in_folder(kept_file_name(relative_path)));
  }();
  if (!removed) return util::fail("Failed to remove unsaved text: " + removed.error());
  return {};
}

std::vector<KeptSnapshot> snapshot_kept_texts(const fs::path& root) {
  std::vector<KeptSnapshot> made;
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data || !data->present()) return made;
  auto folder = data->folder(FOLDER, project::Create::no);
  if (!folder || !folder->present()) return made;
  auto entries = folder->list();
  if (!entries) {
    util::print_diagnostic("Warning: Failed to read " + folder->path().string() + ": " + entries.error());
    return made;
  }
  for (const auto& entry : *entries) {
    // Temporary files of a write cut short and the backups of set-aside
    // entries have other endings.
    if (!entry.name.ends_with(kSuffix)) continue;
    auto kept = judged(root, *folder, entry.name);
    if (!kept) continue;
    // Saved after all (the end of the program cut short the removal): nothing was lost.
    auto disk = project::read_project_file(root, kept->file_path);
    if (!disk || *disk != kept->content) {
      auto version = file_versions::create_version(root, kept->file_path, kept->content, types::local_user(),
                                                   types::VersionTrigger::SessionEnd,
                                                   std::string(SNAPSHOT_DESCRIPTION), std::nullopt);
      if (!version) {
        util::print_diagnostic("Warning: Failed to keep the unsaved text of " + kept->file_path +
                               " as a snapshot: " + version.error());
        continue;
      }
      (void)activity::log_version_created(root, kept->file_path, version->version_id, types::local_user(),
                                          SNAPSHOT_DESCRIPTION);
      made.push_back({kept->file_path, version->version_id});
    }
    if (auto removed = folder->remove(entry.name); !removed) {
      util::print_diagnostic("Warning: Failed to remove " + folder->path_of(entry.name).string() + ": " +
                             removed.error());
    }
  }
  std::ranges::sort(made, {}, &KeptSnapshot::file_path);
  return made;
}

}  // namespace versions::unsaved_texts
