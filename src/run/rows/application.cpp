#include "run/table.h"

#include "commands/shipped_texts.h"
#include "run/blocking.h"
#include "updates/check.h"

namespace run {
namespace {

// The request waits for the network: it runs as a blocking job the
// command's task waits for.
util::Result<updates::UpdateCheckResult> check_for_updates() {
  return run_blocking<updates::UpdateCheckResult>([] { return updates::check_for_updates(); });
}

}  // namespace

std::vector<CommandRow> application_rows() {
  return {
      // Texts and the drag icon shipped in the resource folder.
      command("get_eula_text", Mode::Sync, commands::get_eula_text, app_param),
      command("get_privacy_policy_text", Mode::Sync, commands::get_privacy_policy_text, app_param),
      command("get_license_text", Mode::Sync, commands::get_license_text, app_param),
      command("get_whats_new", Mode::Sync, commands::get_whats_new, app_param),
      command("get_drag_icon_path", Mode::Sync, commands::get_drag_icon_path, app_param),
      // The maker's newest release.
      command("check_for_updates", Mode::Async, check_for_updates),
  };
}

}  // namespace run
