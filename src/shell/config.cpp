/*
 * Holds the rules for what the page may call in the shell, and builds the context the application
 * runs with. gate combines the sorted list of permitted calls with checks on the window label and
 * the page's origin, and answers a refusal text when one of them fails. origin_of reduces a URI to
 * the scheme and authority form that origins are compared in. build_context checks the embedded
 * page before handing out a context. Nothing here changes state after start-up.
 */
#include "shell/config.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/assets.h"

namespace shell::config {

namespace {

// The page's grant: the default sets of the shell's modules and plug-ins,
// plus the window title and the page's answer to a close request. Resizing,
// moving, hiding or closing the window from the page is deliberately absent.
constexpr std::array<std::string_view, 102> kAllowedShellCalls{{
    "plugin:app|acknowledge_close",
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|version", "plugin:dialog|ask",
    "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    "plugin:drag|start_drag", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
    "plugin:event|unlisten", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new",
    "plugin:image|rgba", "plugin:image|size", "plugin:menu|append", "plugin:menu|create_default",
    "plugin:menu|get", "plugin:menu|insert", "plugin:menu|is_checked", "plugin:menu|is_enabled",
    "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text", "plugin:path|basename",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute", "plugin:path|join",
    "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory", "plugin:process|exit",
    "plugin:process|restart", "plugin:resources|close", "plugin:tray|get_by_id", "plugin:tray|new",
    "plugin:tray|remove_by_id", "plugin:tray|set_icon", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible", "plugin:updater|check",
    "plugin:updater|download", "plugin:updater|download_and_install", "plugin:updater|install",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size", "plugin:window|available_monitors",
    "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|set_title",
    "plugin:window|theme", "plugin:window|title",
}};
// A new name must go in at its byte-order place, and the array's size must grow with it. '_' sorts
// before lower-case letters, so "set_as_window_menu" precedes "set_as_windows_menu_for_nsapp". A
// size set too large leaves empty names at the end, which fails this check as well.
static_assert(std::ranges::is_sorted(kAllowedShellCalls), "kept sorted for binary search");

}  // namespace

// The span views a constant array, so it stays valid for the whole run.
std::span<const std::string_view> allowed_shell_calls() { return kAllowedShellCalls; }

bool is_allowed_shell_call(std::string_view name) {
  // Matches whole names, case included; there are no prefixes or wildcards, so each call of a
  // plug-in needs its own entry.
  return std::ranges::binary_search(kAllowedShellCalls, name);
}

std::string refusal(std::string_view name) {
  return std::string(name) + " not allowed: the application's page holds no permission for it";
}

util::Status gate(std::string_view name, std::string_view window_label, std::string_view page_origin) {
  // All three must hold: a listed name, the main window's label and the application's own origin.
  // The origin is compared as an exact string, so it has to arrive in the lower-case form without
  // a path that origin_of gives. The refusal reads the same whichever check failed.
  if (!is_allowed_shell_call(name) || window_label != kMainWindow.label || page_origin != kAppOrigin) {
    return util::fail(refusal(name));
  }
  return {};
}

std::string origin_of(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  // Turns away URIs such as "about:blank", where the colon is not followed by "//". Passing this
  // test also guarantees that the substr at colon + 3 below stays in range.
  if (colon == std::string_view::npos || colon == 0 || uri.substr(colon + 1, 2) != "//") return {};
  std::string_view authority = uri.substr(colon + 3);
  // The authority must be cut off before the search for '@', or an '@' in the path or query would
  // be taken for the end of the user information.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  std::string origin;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  for (char c : uri.substr(0, colon)) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  origin += "://";
  for (char c : authority) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

util::Result<AppContext> build_context(const EmbeddedAssets& assets) {
  // get unpacks the whole page just for this test, so a damaged stream is reported at start-up as
  // well as a missing key. serve_asset falls back on this same page for unknown paths.
  if (!assets.get("/index.html")) return util::fail("the embedded front end has no readable /index.html");
  // The context keeps a pointer to the table, not a copy, so `assets` must outlive it.
  return AppContext{&assets, kContentSecurityPolicy};
}

}  // namespace shell::config
