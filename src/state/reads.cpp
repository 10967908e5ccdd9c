#include "state/reads.h"

#include "file_locking.h"
#include "project/data_folder.h"
#include "state/config.h"
#include "state/data_dir.h"
#include "util/time.h"
#include "versions/content_hash.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace state {

namespace {

namespace fs = std::filesystem;

enum class IfMissing { StartEmpty, DoNothing };

// Rereads the file under its lock and applies `change`, which returns true
// when the table must be written. A file that is there but could not be read
// is never replaced; that turn counts as failed.
util::Status change_reads(const fs::path& root, IfMissing if_missing,
                          const std::function<bool(ReadsTable&)>& change) {
  auto folder = TRY(project::DataFolder::project_root(root));
  auto file = TRY(folder.file(READS_FILE_NAME, project::Create::no));
  return file_locking::modify_with_recovery(
      file.at,
      [&]() -> util::Result<file_locking::Modification> {
        ReadsTable table;
        if (!folder.stat(READS_FILE_NAME)) {
          if (if_missing == IfMissing::DoNothing) return file_locking::Modification::unchanged();
        } else if (auto parsed = parse_json_for_update<ReadsTable>(file.at, "reads"); !parsed) {
          // Never replace records that could not be read.
          return file_locking::Modification::unreadable("Failed to read reads: " + parsed.error());
        } else if (*parsed) {
          table = std::move(**parsed);
        }
        if (!change(table)) return file_locking::Modification::unchanged();
        return file_locking::Modification::write(json::to_pretty(table));
      },
      false);
}

}  // namespace

util::Status update_reads_for_accepted_content(const fs::path& root, const std::string& path,
                                               const std::string& content) {
  FileReadData entry{util::format_rfc3339(util::now(), util::UtcSuffix::Offset),
                     versions::storage::compute_content_hash(content), content};
  return change_reads(root, IfMissing::StartEmpty, [&](ReadsTable& table) {
    table[path] = entry;
    return true;
  });
}

util::Status remove_reads_entry(const fs::path& root, const std::string& path) {
  return change_reads(root, IfMissing::DoNothing, [&](ReadsTable& table) {
    table.erase(path);
    return true;
  });
}

util::Status apply_reads_changes(const fs::path& root, const std::vector<ReadsChange>& changes) {
  if (changes.empty()) return {};
  const bool sets = std::ranges::any_of(changes, [](const ReadsChange& change) { return change.content.has_value(); });
  const std::string read_at = util::format_rfc3339(util::now(), util::UtcSuffix::Offset);
  return change_reads(root, sets ? IfMissing::StartEmpty : IfMissing::DoNothing, [&](ReadsTable& table) {
    for (const auto& change : changes) {
      if (change.content) {
        table[change.path] =
            FileReadData{read_at, versions::storage::compute_content_hash(*change.content), *change.content};
      } else {
        table.erase(change.path);
      }
    }
    return true;
  });
}

util::Status migrate_reads_entry(const fs::path& root, const std::string& old_path, const std::string& new_path) {
  return change_reads(root, IfMissing::DoNothing, [&](ReadsTable& table) {
    auto entry = table.extract(old_path);
    if (entry.empty()) return false;
    table.insert_or_assign(new_path, std::move(entry.mapped()));
    return true;
  });
}

}  // namespace state
