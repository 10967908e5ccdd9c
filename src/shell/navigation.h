#pragma once

// Where the web view may go. The window shows only the application's own
// pages; web and mail links leave for the default browser or mail program,
// and every other scheme is refused, so no outside page ever runs with the
// page's access to the core.

#include <string_view>

namespace shell {

enum class NavigationDecision { Allow, OpenExternally, Refuse };

NavigationDecision decide_navigation(std::string_view uri);

}  // namespace shell
