#pragma once

// The self-updater's calls from the page ("plugin:updater|check",
// "…|download", "…|install", "…|download_and_install"). Each runs on its own
// thread, so a download never holds up the window; its progress reaches the
// page as "tuvek://updater-download" events:
//   {"event":"Started","data":{"contentLength":n|null}}
//   {"event":"Progress","data":{"chunkLength":n}}
//   {"event":"Finished"}
// The page restarts the program itself once an update is installed.

#include <memory>

#include "app_handle.h"
#include "shell/ipc.h"

namespace shell {

std::unique_ptr<ShellCalls> make_updater_calls(std::shared_ptr<AppHandle> app);

}  // namespace shell
