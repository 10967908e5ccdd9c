/*
 * Keeps one small JSON file per accept in a per-user folder and uses it to tell whether a nonce
 * belongs to a given project and proposal. Registering writes a record and hands back its nonce;
 * the lookups read records from disk and compare them with the project as it stands now. Nothing
 * is cached between calls. Registering reports its failures, while a lookup takes an unreadable
 * record or project as no match.
 */
#include "accept_registry.h"

#include "file_locking.h"
#include "json/codec.h"
#include "platform/home.h"
#include "util/file_io.h"
#include "util/ids.h"
#include "util/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace fs = std::filesystem;

namespace accept_registry {
namespace {

// Both the drawing and the checking of nonces use this length, so changing it would make is_nonce
// refuse records already on disk.
constexpr std::size_t kNonceLength = 32;
// A registration is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// The contents of one record file, also used to describe the project at hand; project_of leaves
// proposal_id empty for the caller to fill.
struct Registration {
  std::string project;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string proposal_id;

  static constexpr std::string_view json_name = "Registration";
  static constexpr auto json_fields() {
    return std::tuple{json::field("project", &Registration::project), json::field("device", &Registration::device),
                      json::field("inode", &Registration::inode),
                      json::field("proposal_id", &Registration::proposal_id)};
  }
};

// The project as the registration names it: its canonical path, and the
// device and inode of its folder.
util::Result<Registration> project_of(const fs::path& root) {
  std::error_code error;
  // Needs an existing folder; resolving symlinks gives the same text whichever way the folder was
  // reached.
  fs::path canonical = fs::canonical(root, error);
  if (error) return util::fail(util::os_error_text(error));
  struct stat info{};
  if (::stat(canonical.c_str(), &info) != 0) return util::fail(util::os_error_text(errno));
  return Registration{canonical.string(), static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino), ""};
}

fs::path record_of(const fs::path& registry, std::string_view nonce) { return registry / (std::string(nonce) + ".json"); }

// The registration under `nonce`, when it is one.
std::optional<Registration> read_record(const fs::path& registry, std::string_view nonce) {
  // A file of exactly 65,536 bytes is still accepted; one byte more is refused.
  auto bytes = util::read_file_bytes(record_of(registry, nonce), util::FileKinds::RegularOnly, kMaxRecordBytes + 1);
  if (!bytes || bytes->size() > kMaxRecordBytes) return std::nullopt;
  auto registration = json::from_text<Registration>(*bytes);
  if (!registration) return std::nullopt;
  return std::move(*registration);
}

bool same_project(const Registration& registration, const Registration& project) {
  // Either match is enough: the path covers a folder recreated in place, the numbers a renamed
  // one. An inode counts only together with its device, being unique only within one file system.
  return registration.project == project.project ||
         (registration.device == project.device && registration.inode == project.inode);
}

}  // namespace

// The nonce as this program draws it. Anything else (a journal may hold any
// text) never becomes part of a path.
bool is_nonce(std::string_view nonce) {
  // The size test also refuses empty text, for which all_of alone would be true.
  return nonce.size() == kNonceLength &&
         std::ranges::all_of(nonce, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

util::Result<fs::path> folder() {
  auto data = platform::xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return util::fail("No home directory found");
  return *data / "tuvek" / "accepts";
}

util::Result<std::string> register_accept(const fs::path& root, std::string_view id) {
  const fs::path registry = TRY(folder());
  // Makes the parents only, leaving the last folder to mkdir so that it is created with mode 0700.
  if (auto made = util::create_directories(registry.parent_path()); made) return util::fail(util::os_error_text(made));
  // The user's own: nobody else needs to read what is under way.
  if (::mkdir(registry.c_str(), 0700) != 0 && errno != EEXIST) return util::fail(util::os_error_text(errno));
  Registration registration = TRY(project_of(root));
  registration.proposal_id = std::string(id);
  const std::string nonce = util::random_base36(kNonceLength);
  TRY_STATUS(file_locking::atomic_write(record_of(registry, nonce), json::to_pretty(registration)));
  // The registration is on the disk before the journal that names it.
  util::UniqueFd listing(::open(registry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing || ::fsync(listing.get()) != 0) return util::fail(util::os_error_text(errno));
  return nonce;
}

bool is_registered(const fs::path& root, std::string_view id, std::string_view nonce) {
  if (!is_nonce(nonce)) return false;
  auto registry = folder();
  if (!registry) return false;
  auto registration = read_record(*registry, nonce);
  auto project = project_of(root);
  // The id must match too, so a nonce cannot vouch for another proposal of the same project.
  if (!registration || !project || registration->proposal_id != id) return false;
  return same_project(*registration, *project);
}

void unregister_accept(std::string_view nonce) {
  if (!is_nonce(nonce)) return;
  auto registry = folder();
  // The result is ignored, so a failed removal passes silently.
  if (registry) ::unlink(record_of(*registry, nonce).c_str());
}

std::vector<Registered> registrations_of(const fs::path& root) {
  std::vector<Registered> found;
  auto registry = folder();
  auto project = project_of(root);
  if (!registry || !project) return found;
  std::error_code error;
  // A missing folder gives an empty list; an error midway ends the walk and keeps what was found.
  for (fs::directory_iterator it(*registry, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    // Drops the 5 characters of ".json": a 37-character name leaves a 32-character nonce.
    const std::string nonce = name.substr(0, name.size() - 5);
    if (!is_nonce(nonce)) continue;
    auto registration = read_record(*registry, nonce);
    if (registration && same_project(*registration, *project)) {
      found.push_back({nonce, std::move(registration->proposal_id)});
    }
  }
  return found;
}

}  // namespace accept_registry
