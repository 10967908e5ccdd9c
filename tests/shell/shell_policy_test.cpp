#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/navigation.h"

namespace {

using shell::NavigationDecision;

TEST(Navigation, OnlyTheAppSchemeStaysInTheWindow) {
  const std::vector<std::pair<std::string, NavigationDecision>> cases = {
      {"tuvek://localhost/index.html", NavigationDecision::Allow},
      {"TUVEK://localhost/settings", NavigationDecision::Allow},
      {"about:blank", NavigationDecision::Allow},
      {"https://example.org", NavigationDecision::OpenExternally},
      {"HTTP://example.org/a?b", NavigationDecision::OpenExternally},
      {"mailto:someone@example.org", NavigationDecision::OpenExternally},
      {"file:///etc/passwd", NavigationDecision::Refuse},
      {"javascript:alert(1)", NavigationDecision::Refuse},
      {"tuvek-file://localhost/a.pdf", NavigationDecision::Refuse},
      {"data:text/html,<p>x</p>", NavigationDecision::Refuse},
      {"about:config", NavigationDecision::Refuse},
      {"ftp://example.org", NavigationDecision::Refuse},
      {"", NavigationDecision::Refuse},
      {"//example.org", NavigationDecision::Refuse},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(shell::decide_navigation(uri), expected) << uri;
}

TEST(PermissionGate, AllowsTheGrantedShellCallsOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plugin:window|set_title", true},
      {"plugin:window|title", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:dialog|open", true},
      {"plugin:process|restart", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:window|close", false},
      {"plugin:window|set_size", false},
      {"plugin:window|hide", false},
      {"plugin:window|set_position", false},
      {"plugin:shell|open", false},
      {"plugin:fs|read_file", false},
      {"plugin:window|set_title ", false},
      {"plugin:Window|set_title", false},
  };
  for (const auto& [name, allowed] : cases) EXPECT_EQ(shell::config::is_allowed_shell_call(name), allowed) << name;
}

}  // namespace

