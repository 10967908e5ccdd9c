#pragma once

// Handing the assistant's extension file, `tuvek.mcpb` in the resource
// folder, to the desktop: to the application that installs it, or to the
// file manager so that the user can install it by hand.

#include <memory>

#include "util/result.h"

class AppHandle;

namespace commands {

//! The code word of a missing assistant application, which the front end
//! recognises by substring.
inline constexpr std::string_view CLAUDE_NOT_INSTALLED = "claude_not_installed";

//! Opens the extension with the assistant application and waits until it
//! has taken the file: the program named by TUVEK_ASSISTANT_LAUNCHER when
//! set (the path its one argument), otherwise the default application for
//! the file's type. Errors: "Extension file not found at: {}. Make sure
//! tuvek.mcpb was built before the desktop app.", "claude_not_installed",
//! "Failed to open extension: {}".
[[nodiscard]] util::Status install_extension(std::shared_ptr<AppHandle> app);

//! Shows the extension in the file manager without waiting for it. Errors:
//! the missing-file text, "Failed to reveal extension: {}".
[[nodiscard]] util::Status reveal_extension(std::shared_ptr<AppHandle> app);

}  // namespace commands
