#include "versions/file_versions.h"

#include "state/project_walk.h"

#include "json/codec.h"
#include "project/data_folder.h"
#include "state/data_dir.h"
#include "util/file_io.h"
#include "util/ids.h"
#include "util/os_error.h"
#include "util/time.h"
#include "util/utf8.h"
#include "versions/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_set>

namespace fs = std::filesystem;

namespace versions::file_versions {

namespace {

constexpr std::string_view kIndexName = "index.json";

std::function<std::string()>& id_source() {
  static std::function<std::string()> source;
  return source;
}

std::function<void()>& after_history_write() {
  static std::function<void()> step;
  return step;
}

constexpr std::string_view kVersionsFolder = "versions";

// The file's folder in the data folder, relative to it.
std::string version_folder(std::string_view relative_path) {
  return std::string(kVersionsFolder) + "/" + storage::version_folder_name(relative_path);
}

std::string index_relative(std::string_view relative_path) {
  return version_folder(relative_path) + "/" + std::string(kIndexName);
}

constexpr state::RecordTexts kIndexTexts{"version index", "Failed to read version index",
                                         "Failed to write version index", "Failed to create version directory"};

// The identity of a folder of the data, when it is there.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const project::DataFolder& data, std::string_view relative) {
  auto info = data.stat(relative);
  if (!info || !S_ISDIR(info->st_mode)) return std::nullopt;
  return std::pair{info->st_dev, info->st_ino};
}

// A new id that no version of `index` has: with 28 random bits a long
// history can draw an id it already holds, and deleting one of the two
// would then remove both.
std::string new_version_id(const FileVersionIndex& index) {
  for (;;) {
    std::string id = generate_version_id();
    bool taken = std::ranges::any_of(index.versions, [&](const FileVersion& v) { return v.version_id == id; });
    if (!taken) return id;
  }
}

// The same follow-up of one proposal already in the history.
bool same_proposal_version(const FileVersion& held, const FileVersion& added) {
  return held.proposal_id && held.proposal_id == added.proposal_id && held.trigger == added.trigger &&
         held.content_hash == added.content_hash && held.before_content_hash == added.before_content_hash &&
         held.description == added.description;
}

std::optional<std::string> front_id(const FileVersionIndex& index) {
  if (index.versions.empty()) return std::nullopt;
  return index.versions.front().version_id;
}

using Insert = std::function<util::Result<bool>(FileVersionIndex&, std::vector<std::string>& inserted)>;

// Writes the history as `insert` changes it, naming the ids of the versions
// it puts in, then makes sure the texts in `texts` are stored: a prune may
// have taken one it found old and named by nothing just as the history came
// to name it. A version without its text is worse than none, so when a
// text cannot be stored again the versions put in are taken out.
util::Status write_versions(const fs::path& root, std::string_view relative_path, const Insert& insert,
                            const std::vector<storage::TextToKeep>& texts) {
  std::vector<std::string> inserted;
  TRY_STATUS(update_file_version_index(root, relative_path, [&](FileVersionIndex& index) -> util::Result<bool> {
    inserted.clear();
    return insert(index, inserted);
  }));
  if (const auto& step = after_history_write()) step();
  auto kept = storage::keep_stored(root, texts);
  if (!kept && !inserted.empty()) {
    (void)update_file_version_index(root, relative_path, [&](FileVersionIndex& index) -> util::Result<bool> {
      return std::erase_if(index.versions, [&](const FileVersion& v) {
               return std::ranges::find(inserted, v.version_id) != inserted.end();
             }) > 0;
    });
  }
  return kept;
}

// Puts a new version at the front of the history and saves it; `texts` are
// the texts it names.
util::Result<FileVersion> add_version(const fs::path& root, std::string_view relative_path, FileVersion version,
                                      const std::vector<storage::TextToKeep>& texts) {
  auto insert = [&](FileVersionIndex& index, std::vector<std::string>& inserted) -> util::Result<bool> {
    version.version_id = new_version_id(index);
    version.file_path = std::string(relative_path);
    version.parent_version = front_id(index);
    version.timestamp = util::UtcTime{util::now()};
    index.versions.insert(index.versions.begin(), version);
    inserted.push_back(version.version_id);
    return true;
  };
  TRY_STATUS(write_versions(root, relative_path, insert, texts));
  return version;
}

// A folder on the walk's path from its start: a link that leads back to
// one of them would make the walk go round for ever.
struct FolderId {
  dev_t device;
  ino_t inode;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

bool is_markdown_extension(const fs::path& name) {
  std::string extension = name.extension().native();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".md" || extension == ".markdown";
}

util::Status walk_markdown(const fs::path& folder, const std::string& relative, const fs::path& canonical_root,
                           std::vector<FolderId>& ancestors, std::vector<std::string>& list) {
  auto entries = TRY(storage::read_folder(folder, "Failed to read directory", "Failed to read entry"));
  for (const auto& entry : entries) {
    if (entry.name.starts_with('.')) continue;
    const fs::path path = folder / entry.name;
    const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
    struct stat info{};
    bool known = entry.type == DT_DIR || entry.type == DT_REG;
    // What a link outside the project leads to is not the project's: its
    // files cannot be versioned through the file commands either.
    if (!known && state::link_leads_outside(path.native(), canonical_root)) continue;
    if (!known || entry.type == DT_DIR) {
      // A link is judged by what it leads to; one that leads nowhere is
      // neither a folder nor a file.
      if (::stat(path.c_str(), &info) != 0) continue;
    }
    const bool is_folder = known ? entry.type == DT_DIR : S_ISDIR(info.st_mode);
    if (is_folder) {
      const FolderId id{info.st_dev, info.st_ino};
      if (std::ranges::find(ancestors, id) != ancestors.end()) continue;
      ancestors.push_back(id);
      TRY_STATUS(walk_markdown(path, child, canonical_root, ancestors, list));
      ancestors.pop_back();
    } else if ((known || S_ISREG(info.st_mode)) && is_markdown_extension(entry.name)) {
      list.push_back(util::decode_utf8_lossy(child));
    }
  }
  return {};
}

// Every text the versions of `index` name.
void add_texts(FileVersionIndex index, std::set<std::string>& texts) {
  for (auto& version : index.versions) {
    texts.insert(std::move(version.content_hash));
    if (version.before_content_hash) texts.insert(std::move(*version.before_content_hash));
  }
}

// Whether the entry `relative` of `folder`, listed with the type `listed`,
// is itself of `kind` (S_IFDIR, S_IFREG): a link is neither.
bool entry_is(const project::DataFolder& folder, std::string_view relative, unsigned char listed, mode_t kind) {
  if (listed != DT_UNKNOWN) return listed == (kind == S_IFDIR ? DT_DIR : DT_REG);
  auto info = folder.stat(relative);
  return info && (info->st_mode & S_IFMT) == kind;
}

// The paths list_versioned_files gives. With `others`, the index of every
// folder that is not the history folder of a listed path (a hashed folder
// whose index names a path of another folder, a name that is not the
// encoding of the path it decodes to, or decodes to none) is read as well,
// and the texts it names are added there: no history lists them, yet a
// prune must not take them. Only a folder without an index adds nothing.
util::Result<std::vector<std::string>> scan_version_folders(const fs::path& root, Unreadable unreadable,
                                                            std::set<std::string>* others) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return util::fail("Failed to read versions directory: " + data.error());
  auto versions = data->folder(kVersionsFolder, project::Create::no);
  if (!versions) return util::fail("Failed to read versions directory: " + versions.error());
  auto entries = versions->list();
  if (!entries) return util::fail("Failed to read versions directory: " + entries.error());
  std::vector<std::string> paths;
  paths.reserve(entries->size());
  for (const auto& entry : *entries) {
    // Only folders of its own: a link is never a history.
    if (!entry_is(*versions, entry.name, entry.type, S_IFDIR)) continue;
    auto load_index = [&] {
      return state::load_record<FileVersionIndex>(
          *data, std::string(kVersionsFolder) + "/" + entry.name + "/" + std::string(kIndexName), kIndexTexts);
    };
    if (!storage::is_hashed_folder_name(entry.name)) {
      auto path = storage::decode_path(entry.name);
      const bool own = path && storage::version_folder_name(*path) == entry.name;
      if (path) paths.push_back(std::move(*path));
      if (!own && others) add_texts(TRY(load_index()), *others);
      continue;
    }
    // A path too long to be the folder's name: its index names it, and only
    // a path whose own folder this is counts. An index that cannot be read
    // may be any path's history.
    auto index = load_index();
    if (!index && unreadable == Unreadable::skip) continue;
    if (!index) return util::fail(std::move(index).error());
    if (index->versions.empty()) continue;
    std::string path = index->versions.front().file_path;
    if (storage::version_folder_name(path) == entry.name) {
      paths.push_back(std::move(path));
    } else if (others) {
      add_texts(std::move(*index), *others);
    }
  }
  return paths;
}

// The names of a corrupt index set aside beside it (state/data_dir.h):
// "index.json.corrupt.<seconds>", with ".<n>" when that name was taken.
const std::string kSetAsidePrefix = std::string(kIndexName) + ".corrupt.";

// A set-aside index is read whole up to this size: far beyond any history
// (a version takes a few hundred bytes), and a bound on what a file planted
// in the data folder can make a prune hold in memory.
constexpr std::size_t kMaxSetAsideIndexBytes = std::size_t{64} << 20;

constexpr std::size_t kHashDigits = 64;

bool is_hash_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The names of the stored texts, looked up by views into a set-aside index.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using StoredNames = std::unordered_set<std::string, ViewHash, std::equal_to<>>;

// Adds to `texts` the hashes `text` holds, parsed or not: every run of
// exactly 64 lower-case hexadecimal digits, wherever it stands. A longer
// run (hashes run together by damage) names every stored text whose name
// lies in it; `stored` is listed when first needed.
util::Status add_hashes_in(const fs::path& root, std::string_view text, std::set<std::string>& texts,
                           std::optional<StoredNames>& stored) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_hash_digit(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_hash_digit(text[end])) ++end;
    const std::string_view run = text.substr(at, end - at);
    at = end;
    if (run.size() == kHashDigits) {
      texts.emplace(run);
    } else if (run.size() > kHashDigits) {
      if (!stored) {
        auto names = TRY(storage::list_all_content_hashes(root));
        stored.emplace(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
      }
      for (std::size_t i = 0; i + kHashDigits <= run.size(); ++i) {
        const std::string_view window = run.substr(i, kHashDigits);
        if (stored->contains(window)) texts.emplace(window);
      }
    }
  }
  return {};
}

}  // namespace

util::Result<ReferencedTexts> read_set_aside_indexes(const fs::path& root) {
  ReferencedTexts found;
  auto failed = [](const std::string& error) { return util::fail("Failed to read version index: " + error); };
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return failed(data.error());
  auto versions = data->folder(kVersionsFolder, project::Create::no);
  if (!versions) return failed(versions.error());
  auto folders = versions->list();
  if (!folders) return failed(folders.error());
  std::optional<StoredNames> stored;
  for (const auto& folder : *folders) {
    if (!entry_is(*versions, folder.name, folder.type, S_IFDIR)) continue;
    auto entries = versions->list(folder.name);
    if (!entries) return failed(std::string(kVersionsFolder) + "/" + folder.name + ": " + entries.error());
    for (const auto& entry : *entries) {
      if (!entry.name.starts_with(kSetAsidePrefix)) continue;
      const std::string relative = folder.name + "/" + entry.name;
      // What stood at the index's name and was no file held no index: a
      // link is never followed, a FIFO never opened.
      if (!entry_is(*versions, relative, entry.type, S_IFREG)) continue;
      auto text = versions->read(relative, kMaxSetAsideIndexBytes + 1);
      const std::string named = std::string(kVersionsFolder) + "/" + relative;
      if (!text) return failed(named + ": " + text.error());
      if (!*text) continue;
      if ((*text)->size() > kMaxSetAsideIndexBytes) {
        return failed(named + ": Larger than " + std::to_string(kMaxSetAsideIndexBytes) + " bytes");
      }
      TRY_STATUS(add_hashes_in(root, **text, found.texts, stored));
      if (!json::parse(**text)) found.incomplete.push_back(std::string(project::TUVEK_DIR_NAME) + "/" + named);
    }
  }
  return found;
}

util::Result<FileVersionIndex> load_file_version_index(const fs::path& root, std::string_view relative_path) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return util::fail("Failed to read version index: " + data.error());
  return load_file_version_index(*data, relative_path);
}

util::Result<FileVersionIndex> load_file_version_index(const project::DataFolder& data,
                                                       std::string_view relative_path) {
  return state::load_record<FileVersionIndex>(data, index_relative(relative_path), kIndexTexts);
}

util::Status update_file_version_index(const fs::path& root, std::string_view relative_path,
                                       const std::function<util::Result<bool>(FileVersionIndex&)>& change) {
  return state::update_data_record<FileVersionIndex>(root, index_relative(relative_path), kIndexTexts, change);
}

util::Status save_file_version_index(const fs::path& root, std::string_view relative_path,
                                     const FileVersionIndex& index) {
  return update_file_version_index(root, relative_path, [&](FileVersionIndex& stored) -> util::Result<bool> {
    stored = index;
    return true;
  });
}

util::Result<bool> has_versions(const fs::path& root, std::string_view relative_path) {
  return !TRY(load_file_version_index(root, relative_path)).versions.empty();
}

std::string generate_version_id() {
  if (auto& source = id_source()) return source();
  return util::short_uuid(7);
}

ScopedVersionIdSource::ScopedVersionIdSource(std::function<std::string()> source)
    : m_previous(std::exchange(id_source(), std::move(source))) {}

ScopedVersionIdSource::~ScopedVersionIdSource() { id_source() = std::move(m_previous); }

ScopedAfterHistoryWrite::ScopedAfterHistoryWrite(std::function<void()> step)
    : m_previous(std::exchange(after_history_write(), std::move(step))) {}

ScopedAfterHistoryWrite::~ScopedAfterHistoryWrite() { after_history_write() = std::move(m_previous); }

util::Result<std::vector<std::string>> add_versions(const fs::path& root, std::string_view relative_path,
                                                   std::vector<NewVersion> versions) {
  std::vector<FileVersion> added;
  std::vector<storage::TextToKeep> texts;
  // The texts are named by views into `added`, which never grows past this.
  added.reserve(versions.size());
  for (auto& version : versions) {
    FileVersion record;
    record.version_id = std::move(version.version_id);
    record.file_path = std::string(relative_path);
    record.source = std::move(version.source);
    record.trigger = version.trigger;
    if (version.stored) {
      record.content_hash = std::move(version.stored->hash);
    } else {
      record.content_hash = storage::compute_content_hash(version.text);
      TRY(storage::store_content(root, record.content_hash, version.text));
    }
    if (version.before) record.before_content_hash = std::move(version.before->hash);
    record.description = std::move(version.description);
    record.proposal_id = std::move(version.proposal_id);
    const FileVersion& held = added.emplace_back(std::move(record));
    if (version.stored) {
      texts.push_back({held.content_hash, std::nullopt, version.stored->reopen});
    } else {
      texts.push_back({held.content_hash, version.text, nullptr});
    }
    if (version.before) texts.push_back({*held.before_content_hash, std::nullopt, version.before->reopen});
  }
  std::vector<std::string> ids;
  auto insert = [&](FileVersionIndex& index, std::vector<std::string>& inserted) -> util::Result<bool> {
    ids.clear();
    for (auto record : added) {
      auto held = std::ranges::find_if(index.versions, [&](const FileVersion& v) { return same_proposal_version(v, record); });
      if (held != index.versions.end()) {
        ids.push_back(held->version_id);
        continue;
      }
      if (std::ranges::any_of(index.versions, [&](const FileVersion& v) { return v.version_id == record.version_id; })) {
        record.version_id = new_version_id(index);
      }
      record.parent_version = front_id(index);
      record.timestamp = util::UtcTime{util::now()};
      ids.push_back(record.version_id);
      inserted.push_back(record.version_id);
      index.versions.insert(index.versions.begin(), std::move(record));
    }
    return !inserted.empty();
  };
  TRY_STATUS(write_versions(root, relative_path, insert, texts));
  return ids;
}

util::Result<FileVersion> create_version(const fs::path& root, std::string_view relative_path, std::string_view text,
                                         const VersionSource& source, VersionTrigger trigger,
                                         std::optional<std::string> description,
                                         std::optional<std::string> proposal_id) {
  const std::string hash = storage::compute_content_hash(text);
  TRY(storage::store_content(root, hash, text));
  FileVersion version;
  version.source = source;
  version.trigger = trigger;
  version.content_hash = hash;
  version.description = std::move(description);
  version.proposal_id = std::move(proposal_id);
  return add_version(root, relative_path, std::move(version), {{hash, text, nullptr}});
}

util::Result<FileVersion> create_proposal_version(const fs::path& root, std::string_view relative_path,
                                                  std::string_view text_before, std::string_view text_after,
                                                  const VersionSource& source, std::optional<std::string> description,
                                                  std::string proposal_id) {
  const std::string before_hash = storage::compute_content_hash(text_before);
  const std::string after_hash = storage::compute_content_hash(text_after);
  TRY(storage::store_content(root, before_hash, text_before));
  TRY(storage::store_content(root, after_hash, text_after));
  FileVersion version;
  version.source = source;
  version.trigger = VersionTrigger::ProposalAccepted;
  version.content_hash = after_hash;
  version.before_content_hash = before_hash;
  version.description = std::move(description);
  version.proposal_id = std::move(proposal_id);
  return add_version(root, relative_path, std::move(version),
                     {{after_hash, text_after, nullptr}, {before_hash, text_before, nullptr}});
}

util::Result<std::optional<FileVersion>> get_version_by_id(const fs::path& root, std::string_view relative_path,
                                                           std::string_view version_id) {
  auto index = TRY(load_file_version_index(root, relative_path));
  auto found = std::ranges::find(index.versions, version_id, &FileVersion::version_id);
  if (found == index.versions.end()) return std::optional<FileVersion>();
  return std::optional<FileVersion>(std::move(*found));
}

util::Result<std::string> get_version_content_by_id(const fs::path& root, std::string_view relative_path,
                                                    std::string_view version_id) {
  auto version = TRY(get_version_by_id(root, relative_path, version_id));
  if (!version) return util::fail("Version not found: " + std::string(version_id));
  return storage::load_content(root, version->content_hash);
}

std::string describe_restore(const FileVersion& from, RestoreOf what) {
  const bool before = what == RestoreOf::BeforeProposal;
  if (!from.description) {
    return (before ? "Restored to before proposal from " : "Restored from ") +
           util::format_day_and_time(from.timestamp.instant);
  }
  // No prefix is a prefix of another, so at most one can match.
  static constexpr std::array<std::string_view, 4> kPrefixes = {"Restored: ", "Restored from ", "Restored to before: ",
                                                                "Restored to before proposal from "};
  std::string_view rest = *from.description;
  for (std::string_view prefix : kPrefixes) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  return (before ? "Restored to before: " : "Restored: ") + std::string(rest);
}

util::Result<FileVersion> restore_to_version(const fs::path& root, std::string_view relative_path,
                                             std::string_view version_id, const VersionSource& source) {
  auto version = TRY(get_version_by_id(root, relative_path, version_id));
  if (!version) return util::fail("Version not found: " + std::string(version_id));
  std::string text = TRY(storage::load_content(root, version->content_hash));
  return create_version(root, relative_path, text, source, VersionTrigger::Restore,
                        describe_restore(*version, RestoreOf::Version), std::nullopt);
}

util::Result<FileVersion> update_version_description(const fs::path& root, std::string_view relative_path,
                                                     std::string_view version_id,
                                                     std::optional<std::string> description) {
  FileVersion updated;
  TRY_STATUS(update_file_version_index(root, relative_path, [&](FileVersionIndex& index) -> util::Result<bool> {
    auto found = std::ranges::find(index.versions, version_id, &FileVersion::version_id);
    if (found == index.versions.end()) return util::fail("Version not found: " + std::string(version_id));
    // Copied, not moved: the change runs again when its lock is lost.
    found->description = description;
    updated = *found;
    return true;
  }));
  return updated;
}

util::Result<bool> delete_version(const fs::path& root, std::string_view relative_path, std::string_view version_id) {
  bool removed = false;
  TRY_STATUS(update_file_version_index(root, relative_path, [&](FileVersionIndex& index) -> util::Result<bool> {
    removed = std::erase_if(index.versions, [&](const FileVersion& v) { return v.version_id == version_id; }) > 0;
    return removed;
  }));
  return removed;
}

util::Status delete_file_version_index(const fs::path& root, std::string_view relative_path) {
  // "", "." and ".." name no file, and their folder names would be the
  // versions folder itself or the data folder above it.
  const std::string name = storage::version_folder_name(relative_path);
  if (name.empty() || name == "." || name == "..") return {};
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return util::fail("Failed to delete version index directory: " + data.error());
  if (auto removed = data->remove_tree(version_folder(relative_path)); !removed) {
    return util::fail("Failed to delete version index directory: " + removed.error());
  }
  return {};
}

util::Result<std::uint64_t> migrate_file_version_history(const fs::path& root, std::string_view old_relative_path,
                                                         std::string_view new_relative_path) {
  const std::string old_folder = version_folder(old_relative_path);
  const std::string new_folder = version_folder(new_relative_path);
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return util::fail("Failed to read version index: " + data.error());
  if (!data->present()) return 0;
  auto old_id = folder_identity(*data, old_folder);
  if (!old_id) return 0;
  std::uint64_t count = 0;
  if (old_id == folder_identity(*data, new_folder)) {
    // One folder under two spellings (a letter-case rename on a volume
    // that ignores case), or the very same path: the history is rewritten
    // where it is, never appended to itself.
    TRY_STATUS(update_file_version_index(root, old_relative_path, [&](FileVersionIndex& index) -> util::Result<bool> {
      for (auto& version : index.versions) version.file_path = std::string(new_relative_path);
      count = index.versions.size();
      return count > 0;
    }));
    if (count > 0 && old_folder != new_folder) {
      if (auto renamed = data->rename(old_folder, new_folder); !renamed) {
        return util::fail("Failed to rename version directory: " + renamed.error());
      }
    }
    return count;
  }

  // Both indexes under their locks, taken in a fixed order, while the old
  // history is appended to the new one: a version another program adds to
  // either meanwhile stays on the side it was added to. A run cut off after
  // the new index was written runs again, and a version it already moved is
  // not appended twice.
  TRY_STATUS(state::update_record_pair<FileVersionIndex>(
      *data, index_relative(old_relative_path), index_relative(new_relative_path), kIndexTexts,
      [&](FileVersionIndex& moved, FileVersionIndex& target) -> util::Result<bool> {
        count = moved.versions.size();
        if (count == 0) return false;
        std::unordered_set<std::string> held;
        for (const auto& version : target.versions) held.insert(version.version_id);
        for (auto& version : moved.versions) {
          version.file_path = std::string(new_relative_path);
          if (held.insert(version.version_id).second) target.versions.push_back(version);
        }
        moved.versions.clear();
        return true;
      }));
  // The emptied folder goes once its lock is released; a history another
  // program began there meanwhile keeps it.
  if (count > 0) (void)data->remove_folder(old_folder);
  return count;
}

util::Result<std::vector<std::string>> list_versioned_files(const fs::path& root, Unreadable unreadable) {
  return scan_version_folders(root, unreadable, nullptr);
}

util::Result<HistoryFolders> list_history_folders(const fs::path& root) {
  HistoryFolders folders;
  folders.paths = TRY(scan_version_folders(root, Unreadable::refuse, &folders.other_texts));
  return folders;
}

util::Result<ReferencedTexts> collect_referenced_hashes(const fs::path& root) {
  auto [paths, hashes] = TRY(list_history_folders(root));
  if (!paths.empty()) {
    auto data = project::DataFolder::open(root, project::Create::no);
    if (!data) return util::fail("Failed to read version index: " + data.error());
    for (const auto& path : paths) add_texts(TRY(load_file_version_index(*data, path)), hashes);
  }
  // Looked for after every index was loaded: a load may set one aside.
  auto referenced = TRY(read_set_aside_indexes(root));
  referenced.texts.merge(hashes);
  return referenced;
}

util::Status collect_markdown_files_recursive(const fs::path& root, const fs::path& folder,
                                              std::vector<std::string>& list) {
  struct stat info{};
  if (!util::passable(folder) || ::stat(folder.c_str(), &info) != 0) return {};
  std::string relative;
  if (folder != root) relative = folder.lexically_relative(root).generic_string();
  std::vector<FolderId> ancestors{{info.st_dev, info.st_ino}};
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  return walk_markdown(folder, relative, canonical_root, ancestors, list);
}

util::Result<types::WorkingChanges> compute_working_changes(const fs::path& root) {
  auto versioned_list = TRY(list_versioned_files(root, Unreadable::skip));
  std::vector<std::string> current_list;
  TRY_STATUS(collect_markdown_files_recursive(root, root, current_list));
  const std::set<std::string> versioned(versioned_list.begin(), versioned_list.end());
  const std::set<std::string> current(current_list.begin(), current_list.end());

  types::WorkingChanges changes;
  for (const auto& path : current) {
    if (!versioned.contains(path)) {
      changes.files_new.push_back(path);
      continue;
    }
    // What cannot be read or compared is left out, never an error.
    auto text = util::read_utf8_file(root / path);
    if (!text) continue;
    auto index = load_file_version_index(root, path);
    if (!index || index->versions.empty()) continue;
    if (storage::compute_content_hash(*text) != index->versions.front().content_hash) {
      changes.files_modified.push_back(path);
    }
  }
  for (const auto& path : versioned) {
    if (!current.contains(path)) changes.files_deleted.push_back(path);
  }
  // The sets already hold them in byte order.
  return changes;
}

}  // namespace versions::file_versions
