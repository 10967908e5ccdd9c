#pragma once

// A system error as users see it throughout the program:
// "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace util {

std::string os_error_text(int error);
inline std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

}  // namespace util
