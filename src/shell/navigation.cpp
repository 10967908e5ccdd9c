#include "shell/navigation.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "shell/config.h"

namespace shell {

namespace {

// The scheme in lower case, or empty when the text does not start with one.
std::string scheme_of(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = uri.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  std::string out;
  for (char c : scheme) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    out += static_cast<char>(std::tolower(u));
  }
  return out;
}

}  // namespace

NavigationDecision decide_navigation(std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme == config::kAppScheme) return NavigationDecision::Allow;
  // Frames start out empty; nothing else of about: is a page of ours.
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationDecision::Allow;
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return NavigationDecision::OpenExternally;
  return NavigationDecision::Refuse;
}

}  // namespace shell
