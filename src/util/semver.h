#pragma once

// Strict Semantic Versioning 2.0.0 texts: three numeric parts without leading
// zeros, an optional pre-release after "-" and optional build metadata after
// "+". "1.1", "v1.0.5", "1.01.0" and "1.0.5-" are not versions.
//
// Order: major, minor, patch as numbers; then the pre-release (a version with
// one sorts before the same version without); then, unlike SemVer itself, the
// build metadata as the last tie-break (none before some). Pre-release and
// build identifiers compare alike: numeric ones as numbers, below any
// alphanumeric one, which compare byte-wise; a shorter list that is a prefix
// of a longer one sorts first.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  //! The version, or why the text is not one.
  static Result<SemVer> parse(std::string_view text);

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace util
