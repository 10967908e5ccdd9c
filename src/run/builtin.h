#pragma once

// The commands answered by the command surface itself.

#include <string>

namespace run::builtin {

//! Whether `path` names a folder, following symbolic links; false when it
//! cannot be examined at all (missing, unreachable, empty).
bool validate_folder_path(const std::string& path);
std::string get_app_version();
//! The platform name the front end keys its behaviour on.
std::string get_platform();

}  // namespace run::builtin
