#pragma once

// The texts shipped beside the program in its resource folder (terms,
// privacy policy, open-source licences, release notes) and the icon for
// native file drags. Every call reads the file again; nothing is cached, and
// no project needs to be open.
//
// Texts come back exactly as stored: CR LF stays, an empty file is "", and
// bytes that are not UTF-8 are an error, never replacement characters.
//
// The resource folder always has an answer (AppHandle::resource_dir cannot
// fail), so the "Failed to resolve … path" and "Failed to get resource dir"
// failures have no cause here.

#include <memory>
#include <string>

#include "util/result.h"

class AppHandle;

namespace commands {

//! legal/EULA.md. Error: "Failed to read EULA file: {}".
[[nodiscard]] util::Result<std::string> get_eula_text(std::shared_ptr<AppHandle> app);
//! legal/Privacy_Policy.md. Error: "Failed to read Privacy Policy file: {}".
[[nodiscard]] util::Result<std::string> get_privacy_policy_text(std::shared_ptr<AppHandle> app);
//! LICENSE.md. Error: "Failed to read license file: {}".
[[nodiscard]] util::Result<std::string> get_license_text(std::shared_ptr<AppHandle> app);
//! WHATSNEW.md. Error: "Failed to read WHATSNEW.md: {}".
[[nodiscard]] util::Result<std::string> get_whats_new(std::shared_ptr<AppHandle> app);

//! The absolute path of icons/32x32.png when it exists (links followed),
//! else of icons/icon.png; bytes of the path that are not UTF-8 become
//! U+FFFD. Error: "No drag icon found".
[[nodiscard]] util::Result<std::string> get_drag_icon_path(std::shared_ptr<AppHandle> app);

}  // namespace commands
