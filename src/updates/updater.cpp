/*
 * Takes an update from manifest text to a swapped installation folder. offer_of() compares
 * versions and picks this platform's entry. download_release() checks the signed comment against
 * that offer, then streams the body through the verifier and into a file. install_release()
 * unpacks such a file into a staging folder beside the installation and exchanges the two folders;
 * it checks no signature itself, so it must be given only a file that download_release() returned.
 */
#include "updates/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "json/codec.h"
#include "updates/check.h"
#include "updates/http.h"
#include "util/semver.h"

namespace fs = std::filesystem;

namespace updates {
namespace {

constexpr std::string_view kProgramName = "tuvek";
constexpr std::string_view kResourceFolder = "resources";
constexpr std::string_view kDownloadName = "update.tar.gz";

std::unexpected<std::string> cannot_install(const std::string& why) { return util::fail("Cannot install the update: " + why); }

// An entry name that stays inside the folder it is extracted to: relative,
// without "..", and not empty once "./" parts are dropped.
bool is_inside(std::string_view name) {
  // Only a whole part counts as "..": "a/../b" is refused, "a..b" is not. "./" leaves no real
  // part, so `any` stays false and the name is refused.
  if (name.empty() || name.front() == '/') return false;
  bool any = false;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return false;
    if (!part.empty() && part != ".") any = true;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return any;
}

// Stops at the first bad entry and leaves what it has written so far; install_release() removes
// that with the staging folder. The two pointers free their libarchive handles on every return.
util::Status extract(const fs::path& archive_path, const fs::path& target) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return cannot_install(std::string("the download cannot be read: ") + archive_error_string(reader.get()));
  }
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), &archive_write_free);
  // PERM applies the entry's mode without the umask. The SECURE flags make libarchive itself
  // refuse ".." and paths through symbolic links, in addition to the checks below. NO_OVERWRITE
  // keeps a later entry from replacing a file already there.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // Anything but ARCHIVE_OK ends the extraction, so a mere libarchive warning does too.
    if (next != ARCHIVE_OK) {
      return cannot_install(std::string("the download is not a valid archive: ") + archive_error_string(reader.get()));
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const bool only_dot = name == "." || name == "./";
    // An archive made of a folder's content can begin with an entry for the folder itself. The
    // target exists already, and is_inside() would refuse this name.
    if (only_dot) continue;
    if (!is_inside(name)) return cannot_install("the archive holds an entry outside its folder: " + name);
    const mode_t type = archive_entry_filetype(entry);
    // Hard links are asked for separately, since the entry type alone need not tell one from a
    // regular file. Symbolic links and devices fail the type test.
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
      return cannot_install("the archive holds an entry that is neither a file nor a folder: " + name);
    }
    // From here the entry has its full path on disk; `name` keeps the archive's own name for the
    // messages.
    archive_entry_set_pathname(entry, (target / name).c_str());
    // The mask drops setuid, setgid and sticky bits and write access for group and others: 04775
    // becomes 0755, 0664 becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return cannot_install(std::string("cannot write ") + name + ": " + archive_error_string(writer.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) {
        return cannot_install(std::string("the download is not a valid archive: ") +
                              archive_error_string(reader.get()));
      }
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return cannot_install(std::string("cannot write ") + name + ": " + archive_error_string(writer.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return cannot_install(std::string("cannot write ") + name + ": " + archive_error_string(writer.get()));
    }
  }
  // libarchive holds back some folder modes and times until the close. Closing explicitly lets a
  // failure there be reported, which freeing the handle would not.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return cannot_install(std::string("cannot finish the extraction: ") + archive_error_string(writer.get()));
  }
  return {};
}

// The manifest is not signed; the signature's trusted comment is, and names
// the release the archive is ("tuvek <version> <platform>", as
// scripts/package writes it). Without this check an older release signed
// with the same key, with faults since fixed, could be offered under any
// version. The comment read here is proved genuine only when the download
// is verified; a comment that does not match is refused before anything is
// downloaded.
util::Status check_signed_release(const Signature& signature, const OfferedUpdate& offer,
                                  std::string_view running_version) {
  const auto rejected = [] { return util::fail("Update rejected: the signed version does not match the offer"); };
  const std::string expected = "tuvek " + offer.version + " " + get_platform_key();
  // Compared as text, so the manifest's version must be spelled exactly as in the signed comment:
  // "1.4.0" and "v1.4.0" do not match.
  if (signature.trusted_comment != expected) return rejected();
  auto offered = util::SemVer::parse(offer.version);
  auto running = util::SemVer::parse(running_version);
  // offer_of() compares versions too, but download_release() takes its offer and running version
  // from the caller, so the rule is applied again here. An equal or unreadable version is refused.
  if (!offered || !running || *offered <= *running) return rejected();
  return {};
}

}  // namespace

util::Result<std::optional<OfferedUpdate>> offer_of(std::string_view manifest_text, std::string_view running_version) {
  auto manifest = json::from_text<UpdateManifest>(manifest_text);
  if (!manifest) return util::fail("Invalid update manifest: " + manifest.error());
  auto offered = util::SemVer::parse(manifest->version);
  if (!offered) return util::fail("Invalid update manifest: the version: " + offered.error());
  auto current = util::SemVer::parse(running_version);
  if (!current) return util::fail("Invalid current version: " + current.error());
  auto entry = manifest->platforms.find(get_platform_key());
  // Both cases are an ordinary "no offer", not an error: 1.2.0 offered to 1.2.0 gives none. A
  // version that cannot be parsed has failed above, even if this platform has no entry.
  if (*offered <= *current || entry == manifest->platforms.end()) return std::optional<OfferedUpdate>();
  return std::optional<OfferedUpdate>(OfferedUpdate{manifest->version, manifest->notes, entry->second});
}

std::optional<std::string_view> build_public_key() {
  constexpr std::string_view key = TUVEK_UPDATE_PUBKEY;
  if (key.empty()) return std::nullopt;
  // The view points at text compiled into the program, so it stays valid after the return.
  return key;
}

util::Result<std::optional<OfferedUpdate>> check_for_self_update(std::string_view running_version) {
  // Without a key nothing could be verified, so nothing can be offered:
  // that is a check that cannot be made, not a check that found nothing.
  if (!build_public_key()) return util::fail("Updates are not available in this build");
  const std::string body = TRY(get_manifest("/tuvek-update.json"));
  return offer_of(body, running_version);
}

// The checks that need no content come before the file is opened, so a failure there leaves
// `folder` untouched. `started` fires once the head is accepted, `progress` after a piece is
// hashed and written, and `finished` only after the signature has held.
util::Result<fs::path> download_release(const OfferedUpdate& offer, std::string_view running_version,
                                        const PublicKey& key, const fs::path& folder, const DownloadEvents& events) {
  const PlatformRelease& release = offer.release;
  if (!release.url.starts_with("https://")) return util::fail("Failed to download the update: the address is not https");
  auto signature = parse_signature(release.signature);
  if (!signature) return util::fail(signature.error());
  TRY_STATUS(check_signed_release(*signature, offer, running_version));
  auto verifier = Verifier::start(key, *signature);
  if (!verifier) return util::fail(verifier.error());

  const fs::path file = folder / kDownloadName;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return util::fail("Failed to download the update: cannot write " + file.string());
  // Every failure after the file is open must leave through here, or an unverified download would
  // stay in the folder.
  auto discard = [&](std::string why) {
    out.close();
    std::error_code ignored;
    fs::remove(file, ignored);
    return util::fail(std::move(why));
  };

  std::uint64_t received = 0;
  // http_get() has no text for a stop asked for by a handler, so the handlers leave their reason
  // here, and it takes precedence below.
  std::optional<std::string> refused;
  HttpHandlers handlers{
      .on_head =
          [&](long status, std::optional<std::uint64_t> length) {
            if (status < 200 || status > 299) {
              refused = "Update server returned " + status_text(status);
              return false;
            }
            // The announced length is optional, so this only refuses early; the count in on_body
            // is what enforces the limit.
            if (length && *length > release.size) {
              refused = "The update is larger than its manifest says";
              return false;
            }
            if (events.started) events.started(length);
            return true;
          },
      .on_body =
          [&](std::string_view piece) {
            received += piece.size();
            // Tested before the piece is used: with a size of 1000 and 990 bytes received, a piece
            // of 20 makes 1010 and is neither hashed nor written.
            if (received > release.size) {
              refused = "The update is larger than its manifest says";
              return false;
            }
            verifier->update(piece);
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            if (!out) {
              refused = "Failed to download the update: cannot write " + file.string();
              return false;
            }
            if (events.progress) events.progress(piece.size());
            return true;
          },
  };
  // The default limits set no total time, so a slow download may go on as long as it does not
  // stall.
  if (auto failure = http_get(release.url, HttpLimits{}, handlers)) {
    return discard(refused ? *refused : "Failed to download the update: " + failure->text);
  }
  // Closing flushes the stream's buffer, so a write error such as a full disk may show only now.
  out.close();
  if (!out) return discard("Failed to download the update: cannot write " + file.string());
  // on_body has already refused anything larger, so a difference here means too few bytes.
  if (received != release.size) return discard("The update is smaller than its manifest says");
  if (auto verdict = verifier->finish(); !verdict) return discard(verdict.error());
  if (events.finished) events.finished();
  return file;
}

util::Result<fs::path> installation_of(const fs::path& program) {
  // For a program at /opt/tuvek/tuvek the folder is /opt/tuvek, and both it and /opt must be
  // writable.
  const fs::path folder = program.parent_path();
  std::error_code error;
  if (!fs::is_directory(folder / kResourceFolder, error)) {
    return cannot_install("this copy runs from a build folder, not from an installation");
  }
  // The folders are exchanged in the parent, and the old one removed.
  if (access(folder.c_str(), W_OK) != 0 || access(folder.parent_path().c_str(), W_OK) != 0) {
    return cannot_install("the folder " + folder.string() + " cannot be written");
  }
  return folder;
}

util::Result<fs::path> make_staging_folder(const fs::path& installation) {
  // The folder goes in the installation's parent because a rename cannot cross file systems:
  // /opt/tuvek gives /opt/.tuvek-update-XXXXXX. mkdtemp writes the real name over the X's in
  // `pattern`.
  std::string pattern = (installation.parent_path() / ("." + installation.filename().string() + "-update-XXXXXX"));
  if (!mkdtemp(pattern.data())) return cannot_install(std::string("cannot make a folder: ") + std::strerror(errno));
  return fs::path(pattern);
}

util::Status install_release(const fs::path& archive, const fs::path& installation,
                             const std::function<util::Status()>& before_swap) {
  const fs::path staging = TRY(make_staging_folder(installation));
  // Removal errors are ignored: a leftover folder does not change whether the swap took place.
  auto clean_up = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  const fs::path fresh = staging / installation.filename();
  // A lambda, so that each early return still passes through the one clean_up() call below.
  auto attempt = [&]() -> util::Status {
    std::error_code error;
    if (!fs::create_directory(fresh, error)) return cannot_install("cannot make a folder: " + error.message());
    // The new folder takes the installation's mode, as it will stand in its place after the swap.
    fs::permissions(fresh, fs::status(installation, error).permissions(), error);
    TRY_STATUS(extract(archive, fresh));
    if (!fs::is_regular_file(fresh / kProgramName, error) || !fs::is_directory(fresh / kResourceFolder, error)) {
      return cannot_install("the archive is not an installation: it lacks tuvek or resources/");
    }
    if (before_swap) TRY_STATUS(before_swap());
    // RENAME_EXCHANGE needs both paths to exist and swaps them atomically, so the installation
    // path is never missing. The running program's file stays usable after its name is removed.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installation.c_str(), RENAME_EXCHANGE) != 0) {
      return cannot_install(std::string("cannot swap the folders: ") + std::strerror(errno));
    }
    return {};
  };
  auto installed = attempt();
  clean_up();  // after the swap it holds the old installation
  return installed;
}

}  // namespace updates
