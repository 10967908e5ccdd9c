#pragma once

// Instants in UTC and their texts. Records store RFC 3339 times in one of two
// written forms: ending in "Z" or in the numeric offset "+00:00"; both carry a
// fraction of a second only when the instant has one, in 3, 6 or 9 digits,
// the fewest that show it exactly. Readers take any RFC 3339 time with any
// offset. Nothing here depends on the locale.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

//! The current instant, from util::clock() (so tests can fix it).
Instant now();

enum class UtcSuffix { Z, Offset };

//! "2025-03-04T09:15:02.481220Z" or "2025-03-04T09:15:02.481220+00:00".
std::string format_rfc3339(Instant t, UtcSuffix suffix);

//! Reads an RFC 3339 date-time: date, "T", "t" or a blank, time with an
//! optional fraction (digits beyond nine are dropped), then "Z", "z" or a
//! numeric offset, converted to UTC. Nothing else may follow.
std::optional<Instant> parse_rfc3339(std::string_view text);

//! An instant as whole seconds since the Unix epoch and a fraction, for
//! any year RFC 3339 can write (Instant covers about 1677 to 2262 only).
struct WideTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const WideTime&, const WideTime&) = default;
  friend auto operator<=>(const WideTime&, const WideTime&) = default;
};

//! parse_rfc3339 without the limits of Instant.
std::optional<WideTime> parse_rfc3339_wide(std::string_view text);

//! Why `text` is not an RFC 3339 time ("premature end of input", "input
//! contains invalid characters", "input is out of range", "trailing input"),
//! or empty when it is one.
std::string rfc3339_error(std::string_view text);

//! "Mar 05 at 3:07 PM" (English month, 12-hour clock), in UTC.
std::string format_day_and_time(Instant t);

//! "2025-03-05 15:07", in UTC.
std::string format_date_and_minute(Instant t);

//! Whole seconds since the Unix epoch, rounded toward negative infinity.
std::int64_t unix_seconds(Instant t);

//! Whole seconds from `from` to `to`, truncated toward zero (negative when
//! `to` is earlier): the age of a record stamped `from` at `to`. Exact for
//! any two instants, however far apart.
std::int64_t whole_seconds_between(Instant from, Instant to);

//! The ISO 8601 week of the instant's UTC date: the week-numbering year and
//! the week 1..53 (weeks start on Monday; week 1 holds the year's first
//! Thursday).
struct IsoWeek {
  int year;
  unsigned week;
  friend bool operator==(const IsoWeek&, const IsoWeek&) = default;
  friend auto operator<=>(const IsoWeek&, const IsoWeek&) = default;
};
IsoWeek iso_week(Instant t);

//! An instant that JSON reads as any RFC 3339 time and writes ending in "Z".
struct UtcTime {
  Instant instant{};
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

//! The same, written ending in "+00:00".
struct OffsetUtcTime {
  Instant instant{};
  friend bool operator==(const OffsetUtcTime&, const OffsetUtcTime&) = default;
  friend auto operator<=>(const OffsetUtcTime&, const OffsetUtcTime&) = default;
};

}  // namespace util
