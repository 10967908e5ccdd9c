#pragma once

// Handing project items and addresses to the desktop: a file to its default
// application, an item to the file manager, a web or mail address to the
// default browser or mail program.

#include <string>

#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

//! Errors: "No root path set", "Invalid path: {}", "Invalid root path: {}",
//! "Path traversal not allowed", "Failed to open file with default app: {}".
[[nodiscard]] util::Status open_with_default_app(state::AppState& state, std::string path);

//! "" names the project folder itself. Errors: "No root path set", "Item not
//! found: {}" (the path as given), "Invalid root: {}", "Path traversal not
//! allowed", "Failed to reveal item: {}".
[[nodiscard]] util::Status reveal_item_in_file_manager(state::AppState& state, std::string path);

//! Errors: "Invalid URL: {}", "URL scheme '{}' not allowed. Only http,
//! https, and mailto are permitted.", "Failed to open URL: {}".
[[nodiscard]] util::Status open_url(std::string url);

}  // namespace commands
