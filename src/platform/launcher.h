#pragma once

// Handing items to the desktop: a file to its default application, an item
// to the file manager, a web or mail address to the default browser or mail
// program. Everything goes through GIO and the freedesktop conventions (the
// shared MIME database, mimeapps.list, the FileManager1 D-Bus service), so
// it is the user's own choice of programs that answers.
//
// GLib reads HOME, the XDG_* folders and the session bus address once per
// process; a test that points them elsewhere runs the core in a child.
//
// For tests: when TUVEK_TEST_OPEN_URL_LOG names a file, nothing is started;
// each hand-off appends one line to that file instead, the URI it would hand
// on (the address, the file's URI, the revealed item's URI).

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

//! The form of a web or mail address that is handed on. Blanks around it
//! are dropped, escapes are kept as they stand, the scheme is lower-cased
//! and an http(s) address without a path gains "/". The host keeps its case.
//! Errors: "Invalid URL: {}" with the parser's reason, "URL scheme '{}' not
//! allowed. Only http, https, and mailto are permitted."
[[nodiscard]] util::Result<std::string> parse_external_url(std::string_view url);

//! Opens an http, https or mailto address with the default handler and
//! returns once the handler is started. Errors: those of
//! parse_external_url, "Failed to open URL: {}".
[[nodiscard]] util::Status open_url(std::string_view url);

//! Opens an existing local file (an absolute path) with the default
//! application for its type and returns once it is started. The error is
//! the system's description, such as "No application is registered as
//! handling this file".
[[nodiscard]] util::Status open_file(const std::filesystem::path& file);

//! Opens an existing file (an absolute path) with the default application
//! for the type that the shared MIME database gives its name alone; the
//! content is not looked at, and a guess the database is not sure of counts
//! as no type, so a file of a kind nobody registered never reaches whatever
//! opens its container format. False when no application is registered for
//! the type; the error is the system's description of a failed start.
[[nodiscard]] util::Result<bool> open_with_default_for_name(const std::filesystem::path& file);

//! Shows an item (an absolute path) in the file manager: selected in its
//! folder by the FileManager1 service when the session bus has it or can
//! start it, otherwise by opening the folder that holds it. Returns without
//! waiting for the file manager. The error is why nothing could be started.
[[nodiscard]] util::Status reveal_item(const std::filesystem::path& item);

}  // namespace platform
