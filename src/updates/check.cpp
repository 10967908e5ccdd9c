/*
 * Turns the manifest of the newest release into the reply of an update check. check_for_updates
 * fetches the JSON text and passes it with the running version to evaluate_manifest, which uses no
 * network itself.
 */
#include "updates/check.h"

#include "json/codec.h"
#include "updates/http.h"
#include "util/semver.h"
#include "version.h"

namespace updates {

std::string get_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no platform key for this processor"
#endif
}

util::Result<UpdateCheckResult> evaluate_manifest(std::string_view body, std::string_view running_version) {
  auto manifest = json::from_text<VersionManifest>(body);
  if (!manifest) return util::fail("Invalid update manifest: " + manifest.error());
  auto current = util::SemVer::parse(running_version);
  if (!current) return util::fail("Invalid current version: " + current.error());
  auto latest = util::SemVer::parse(manifest->version);
  if (!latest) return util::fail("Invalid latest version: " + latest.error());

  UpdateCheckResult result;
  // The comparison is strict: a manifest that names the running version, or an older one, yields
  // false and still fills the rest of the reply.
  result.update_available = *latest > *current;
  result.current_version = std::string(running_version);
  result.latest_version = manifest->version;
  // A release without a download for this platform is no error: the URL and size stay empty, even
  // when update_available is true.
  if (auto entry = manifest->downloads.find(get_platform_key()); entry != manifest->downloads.end()) {
    result.download_url = entry->second.url;
    result.download_size = entry->second.size;
  }
  result.release_notes = std::move(manifest->release_notes);
  result.release_notes_url = std::move(manifest->release_notes_url);
  return result;
}

util::Result<UpdateCheckResult> check_for_updates() {
  const std::string body = TRY(get_manifest("/latest.json"));
  return evaluate_manifest(body, app::kVersion);
}

}  // namespace updates
