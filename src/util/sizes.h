#pragma once

// Sizes as the storage warnings print them.

#include <cstdint>
#include <string>

namespace util {

//! Bytes as mebibytes with one digit after the point ("0.0", "51.3"),
//! whatever the process locale.
std::string megabytes_text(std::uint64_t bytes);

}  // namespace util
