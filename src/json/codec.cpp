/*
 * Builds the error text for a string that matches no name of an enumeration, worded by how many
 * names there are.
 */
#include "json/codec.h"

namespace json::detail {

std::string unknown_variant(std::string_view variant, const std::vector<std::string_view>& names) {
  std::string out = "unknown variant `" + std::string(variant) + "`, ";
  if (names.empty()) return out + "there are no variants";
  out += "expected ";
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1) return out + quoted(names[0]);
  if (names.size() == 2) return out + quoted(names[0]) + " or " + quoted(names[1]);
  out += "one of ";
  // Two names give "expected `a` or `b`", while three give "expected one of `a`, `b`, `c`".
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace json::detail
