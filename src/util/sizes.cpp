/*
 * Divides by 1048576 and rounds to one decimal with to_chars: 1572864 bytes give "1.5".
 */
#include "util/sizes.h"

#include <charconv>

namespace util {

std::string megabytes_text(std::uint64_t bytes) {
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / 1048576.0,
                           std::chars_format::fixed, 1)
                 .ptr;
  return std::string(buffer, end);
}

}  // namespace util
