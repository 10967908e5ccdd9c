/*
 * Checks the shell's decisions about what its window may load and which calls a page may make. The
 * navigation table maps an address to staying in the window, opening outside it or being refused.
 * The calls are tested in two stages: first the list of granted names alone, then the gate, which
 * combines the name with the window's label and the origin derived from the page's address.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/navigation.h"

namespace {

using shell::NavigationDecision;

// Schemes match without regard to case but as whole words, so "tuvek-file" is not taken for
// "tuvek". Of the "about" addresses tried, the blank page passes and "about:config" does not. Text
// without a scheme, including the empty string, is refused.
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

// Names are matched exactly: a trailing space or a capital letter in the plugin part is enough to
// lose the grant. A grant also covers single calls, not a whole plugin, as "set_title" passes
// while "close" of the same plugin does not.
TEST(PermissionGate, AllowsTheGrantedShellCallsOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plugin:window|set_title", true},
      {"plugin:window|title", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:dialog|open", true},
      {"plugin:process|restart", true},
      {"plugin:app|acknowledge_close", true},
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

// A granted call runs only from the main window with the application's own
// page in it.
TEST(PermissionGate, ChecksTheWindowAndThePagesOrigin) {
  struct Case {
    std::string name;
    std::string label;
    std::string uri;
    bool allowed;
  };
  // Most refused rows change one thing from an accepted call: the label, the scheme, a longer host
  // that merely begins with "localhost", or an added port. Path, query, fragment and letter case
  // do not affect the origin. The last two rows have the right window and page, but a name that is
  // not granted.
  const std::vector<Case> cases = {
      {"plugin:window|set_title", "main", "tuvek://localhost/index.html", true},
      {"plugin:dialog|open", "main", "TUVEK://LocalHost/settings?x#y", true},
      {"plugin:window|set_title", "other", "tuvek://localhost/index.html", false},
      {"plugin:window|set_title", "", "tuvek://localhost/index.html", false},
      {"plugin:window|set_title", "main", "https://example.org/", false},
      {"plugin:window|set_title", "main", "tuvek://localhost.example.org/", false},
      {"plugin:window|set_title", "main", "tuvek://localhost:8080/", false},
      {"plugin:window|set_title", "main", "about:blank", false},
      {"plugin:window|set_title", "main", "", false},
      {"plugin:window|set_position", "main", "tuvek://localhost/", false},
      {"plugin:shell|open", "main", "tuvek://localhost/", false},
  };
  for (const Case& c : cases) {
    auto verdict = shell::config::gate(c.name, c.label, shell::config::origin_of(c.uri));
    EXPECT_EQ(verdict.has_value(), c.allowed) << c.name << " " << c.label << " " << c.uri;
    if (!verdict) {
      // The message depends on the name alone, so a refusal reads the same whether the label, the
      // origin or the name caused it.
      EXPECT_EQ(verdict.error(), shell::config::refusal(c.name));
    }
  }
}

}  // namespace
