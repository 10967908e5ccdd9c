#pragma once

// What the shell knows about this application, fixed when the program is
// built: identity, the one window, the page's origin and content security
// policy, and which of the shell's own calls the page may make. Nothing of it
// is read from disk or changed while the program runs.

#include <span>
#include <string>
#include <string_view>

#include "util/result.h"
#include "version.h"

namespace shell {
class EmbeddedAssets;
}

namespace shell::config {

inline constexpr std::string_view kProductName = "Tuvek";
inline constexpr std::string_view kVersion = app::kVersion;
inline constexpr std::string_view kDescription = "AI document collaboration";
//! The application id: the desktop's single-instance hand-off is keyed by it.
inline constexpr std::string_view kIdentifier = "app.tuvek.desktop";
inline constexpr std::string_view kAuthors = "Tuvek";

//! The page scheme and the main window's first page on it.
inline constexpr std::string_view kAppScheme = "tuvek";
inline constexpr std::string_view kAppOrigin = "tuvek://localhost";
inline constexpr std::string_view kStartUrl = "tuvek://localhost/index.html";

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool center;
  bool maximized;
  bool fullscreen;
  bool resizable;
  bool decorations;
  bool always_on_top;
  bool skip_taskbar;
  bool zoom_hotkeys_enabled;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = "Tuvek",
    .width = 1400,
    .height = 900,
    .min_width = 1000,
    .min_height = 600,
    .center = false,
    .maximized = false,
    .fullscreen = false,
    .resizable = true,
    .decorations = true,
    .always_on_top = false,
    .skip_taskbar = false,
    .zoom_hotkeys_enabled = false,
};

//! The page may run only its own scripts (the hashes of the embedded ones
//! are added to script-src when the page is served) and fetch only from
//! itself and the project-file scheme; images may also come from HTTPS and
//! the file-serving scheme, in its http form and in its own.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https: http://asset.localhost asset: tuvek-file: http://tuvek-file.localhost; "
    "font-src 'self'; "
    "connect-src 'self' ipc: tuvek: tuvek-file: http://tuvek-file.localhost https://tuvek-file.localhost";

//! The shell's own calls the page may make ("plugin:window|set_title"),
//! sorted. Names outside it are refused before any handler sees them.
std::span<const std::string_view> allowed_shell_calls();
bool is_allowed_shell_call(std::string_view name);

//! The text with which the page's call of a refused name fails.
std::string refusal(std::string_view name);

//! The permission gate over the shell's own calls: one runs only when its
//! name is granted, the calling window is the main one, and the page in it
//! is on the application's own origin. Error: the refusal text.
[[nodiscard]] util::Status gate(std::string_view name, std::string_view window_label, std::string_view page_origin);

//! The origin of a URI as the gate compares it: scheme and authority
//! ("tuvek://localhost"), both lower-cased, user information dropped; empty
//! when the URI has no authority.
std::string origin_of(std::string_view uri);

//! Everything the running shell takes from the build, checked once at start.
struct AppContext {
  const EmbeddedAssets* assets;
  std::string_view content_security_policy;
};

//! Checks that the embedded front end is whole (its page decompresses) and
//! returns the context; an error ends the program before any window opens.
util::Result<AppContext> build_context(const EmbeddedAssets& assets);

}  // namespace shell::config
