#pragma once

// The parts of a path text that name something, for the places that must
// reason about a path by its text rather than ask the file system.

#include <string_view>
#include <vector>

namespace util {

//! The non-empty components of a '/'-separated path other than ".":
//! "/a//b/./c/" gives a, b, c. ".." is kept.
std::vector<std::string_view> path_parts(std::string_view path);

}  // namespace util
