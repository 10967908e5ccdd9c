#pragma once

// Fallible functions return Result<T>: the value, or the error text the user
// sees, byte for byte. The command surface passes that text on unchanged.

#include <expected>
#include <string>
#include <utility>

namespace util {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace util

// TRY(expr): evaluates a Result; on error returns it from the enclosing
// function, otherwise yields the value. Keeps the success path straight.
#define TRY(expr)                                                         \
  ({                                                                      \
    auto&& tuvek_try_result_ = (expr);                                    \
    if (!tuvek_try_result_) return ::util::fail(std::move(tuvek_try_result_).error()); \
    std::move(tuvek_try_result_).value();                                 \
  })

// TRY_STATUS(expr): the same for a Status (no value).
#define TRY_STATUS(expr)                                                  \
  do {                                                                    \
    auto&& tuvek_try_status_ = (expr);                                    \
    if (!tuvek_try_status_) return ::util::fail(std::move(tuvek_try_status_).error()); \
  } while (0)
