#include "state/staged_writes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "file_locking.h"
#include "json/codec.h"
#include "project/path_safety.h"
#include "state/data_dir.h"
#include "util/diagnostics.h"
#include "util/ids.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace state {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_token_length = 32;
constexpr std::string_view k_record_suffix = ".json";
constexpr std::string_view k_owner_suffix = ".owner";
constexpr std::string_view k_label = "staged writes record";
// A project of a hundred thousand folders stays far below it.
constexpr std::size_t k_record_cap = 16 << 20;

struct Record {
  std::string token;
  std::vector<std::string> folders;

  static constexpr std::string_view json_name = "StagedWritesRecord";
  static constexpr auto json_fields() {
    return std::tuple{json::field("token", &Record::token), json::field("folders", &Record::folders)};
  }
};

bool is_token(std::string_view text) {
  return text.size() == k_token_length &&
         text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

void set_aside(const project::DataFolder& folder, const std::string& name, std::string_view why) {
  if (auto file = folder.file(name, project::Create::no)) (void)detail::set_aside_corrupt_file(file->at, k_label, why);
}

// A folder a record names, as the sweep found it.
struct Named {
  enum class Kind { open, missing, refused, unopenable } kind;
  util::UniqueFd fd;
  std::string why;
};

// Opens the folder `relative` beneath the root (`root`, open) for reading,
// following no link: a record names the very folders its work staged in,
// which hold no link on their way, so a link there now leads elsewhere. A
// folder that cannot be opened for any other reason (no descriptor left
// included) is one that could not be looked at.
Named open_named(int root, const std::string& relative) {
  auto opened = project::open_beneath(root, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened) return {Named::Kind::open, std::move(*opened), {}};
  const int error = opened.error();
  if (error == ELOOP || error == EXDEV) return {Named::Kind::refused, {}, "a link on the way to " + relative};
  if (error == ENOENT || error == ENOTDIR) return {Named::Kind::missing, {}, {}};
  return {Named::Kind::unopenable, {}, {}};
}

// The folders a record names, each once in its plain form ("a/b" for
// "./a//b/", "." for the root), in the order they are first named; or why
// the record is none of ours. A folder named again is not judged again: a
// record naming one folder a million times costs what naming it once does.
util::Result<std::vector<std::string>> distinct_folders(const std::vector<std::string>& named) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> folders;
  std::string plain;
  for (const auto& relative : named) {
    if (auto screened = project::screen_relative_path(relative); !screened) {
      return util::fail(screened.error() + ": " + relative);
    }
    plain.clear();
    for (std::string_view rest = relative; !rest.empty();) {
      const auto slash = rest.find('/');
      const auto component = rest.substr(0, slash);
      if (!component.empty() && component != ".") plain.append(plain.empty() ? "" : "/").append(component);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (plain.empty()) plain = ".";
    if (seen.insert(plain).second) folders.push_back(plain);
  }
  return folders;
}

// Removes the regular files of the folder open as `folder` that bear a
// staged name of `token`; how many, or none when it cannot be listed.
std::optional<std::size_t> remove_staged_files(int folder, const std::string& token) {
  int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!listing) {
    if (listed >= 0) ::close(listed);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (file_locking::is_staged_name(entry->d_name, token)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  std::size_t removed = 0;
  for (const auto& name : names) {
    struct stat info{};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

// Judges the record of `token` and, when it is one this program wrote and
// its owner is dead, removes its staged files and then the record; whether
// it removed the record.
bool sweep(const project::DataFolder& root, const project::DataFolder& folder, const std::string& token) {
  // Held for the sweep: a second window opening the project meanwhile
  // leaves this record to it.
  auto owner = project::OwnerLock::take(folder, token + std::string(k_owner_suffix));
  if (!owner || !*owner) return false;
  const std::string name = token + std::string(k_record_suffix);
  auto file = folder.file(name, project::Create::no);
  if (!file) return false;
  auto read = detail::read_record_file(file->at, k_label, k_record_cap);
  if (!read) return false;
  if (read->kind == detail::RecordFile::Kind::Missing) return false;
  auto not_ours = [&](std::string_view why) {
    set_aside(folder, name, why);
    return false;
  };
  if (read->kind == detail::RecordFile::Kind::Corrupt) return not_ours(read->text);
  auto record = json::from_text<Record>(read->text);
  if (!record) return not_ours(record.error());
  if (record->token != token) return not_ours("it names another token");
  auto folders = distinct_folders(record->folders);
  if (!folders) return not_ours(folders.error());

  // No folder is held open past its own turn: a record may name more
  // folders than the process may hold open at once.
  bool whole = true;
  std::size_t removed = 0;
  for (const auto& relative : *folders) {
    Named named = open_named(root.fd(), relative);
    if (named.kind == Named::Kind::missing) continue;
    // A folder made a link since leads elsewhere: it alone is left as it
    // stands, and the others are swept all the same.
    if (named.kind == Named::Kind::refused) {
      util::print_diagnostic("Warning: Staged files of an interrupted rewrite are not looked for past " + named.why);
      continue;
    }
    auto count = named.kind == Named::Kind::open ? remove_staged_files(named.fd.get(), token) : std::nullopt;
    if (count) removed += *count;
    whole = whole && count.has_value();
  }
  if (removed > 0) {
    util::print_diagnostic("Cleaned " + std::to_string(removed) + " staged files of an interrupted rewrite");
  }
  // A folder that could not be looked at keeps the record for the next
  // opening.
  return whole && folder.remove(name).has_value();
}

}  // namespace

util::Result<StagedWritesRecord> StagedWritesRecord::begin(const fs::path& root,
                                                           const std::vector<std::string>& folders) {
  auto data = TRY(project::DataFolder::open(root, project::Create::yes));
  const bool made = !data.stat(STAGED_WRITES_DIR);
  auto folder = TRY(data.folder(STAGED_WRITES_DIR, project::Create::yes));
  std::string token = util::random_base36(k_token_length);
  auto owner = TRY(project::OwnerLock::take(folder, token + std::string(k_owner_suffix)));
  if (!owner) return util::fail(util::os_error_text(EBUSY));
  // From here on a failure removes what was written, and lets the owner go.
  StagedWritesRecord record(std::move(folder), token, std::move(*owner));
  TRY_STATUS(record.m_folder.write(token + std::string(k_record_suffix), json::to_pretty(Record{token, folders})));
  // On the disk before any staged file is: a power cut must not keep the
  // staged files and lose the record that finds them.
  TRY_STATUS(record.m_folder.sync());
  if (made) TRY_STATUS(data.sync());
  return record;
}

StagedWritesRecord::StagedWritesRecord(project::DataFolder folder, std::string token, project::OwnerLock owner)
    : m_folder(std::move(folder)), m_token(std::move(token)), m_owner(std::move(owner)) {}

StagedWritesRecord::StagedWritesRecord(StagedWritesRecord&& other) noexcept
    : m_folder(std::move(other.m_folder)),
      m_token(std::exchange(other.m_token, {})),
      m_owner(std::exchange(other.m_owner, std::nullopt)) {}

StagedWritesRecord::~StagedWritesRecord() {
  if (m_token.empty()) return;
  // The record goes first: while it stands, its owner must be held.
  (void)m_folder.remove(m_token + std::string(k_record_suffix));
  m_owner.reset();
}

std::size_t remove_dead_staged_writes(const fs::path& root) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data || !data->present()) return 0;
  auto folder = data->folder(STAGED_WRITES_DIR, project::Create::no);
  if (!folder || !folder->present()) return 0;
  auto root_folder = project::DataFolder::project_root(root);
  if (!root_folder) return 0;
  // A record's own write cut short leaves its temporary file here.
  file_locking::clean_orphaned_temp_files(folder->fd(), folder->path());
  auto entries = folder->list();
  if (!entries) return 0;
  // A record, or an owner left without one (its work died before the
  // record was written, or after it was removed).
  std::set<std::string> tokens;
  for (const auto& entry : *entries) {
    for (std::string_view suffix : {k_record_suffix, k_owner_suffix}) {
      if (!entry.name.ends_with(suffix)) continue;
      std::string token = entry.name.substr(0, entry.name.size() - suffix.size());
      if (is_token(token)) {
        tokens.insert(std::move(token));
      } else if (suffix == k_record_suffix) {
        set_aside(*folder, entry.name, "its name holds no token");
      }
    }
  }
  std::size_t removed = 0;
  for (const auto& token : tokens) removed += sweep(*root_folder, *folder, token) ? 1 : 0;
  return removed;
}

}  // namespace state
