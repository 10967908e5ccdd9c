/*
 * Decodes a JSON string into an instant and writes an instant back as an RFC 3339 string, for two
 * time types that share one template and differ in the UTC suffix written. Both reads go through
 * the string codec first, so a non-string fails there before any time parsing.
 */
#pragma once

// JSON forms of util::UtcTime ("…Z") and util::OffsetUtcTime ("…+00:00"):
// a string holding any RFC 3339 time on reading.

#include <string>

#include "json/codec.h"
#include "util/time.h"

namespace json {

namespace detail {

template <typename Time, util::UtcSuffix Suffix>
struct TimeCodec {
  static std::string expecting() { return "an RFC 3339 date and time string"; }
  static bool read(TextReader& r, Time& out) {
    std::string text;
    if (!Codec<std::string>::read(r, text)) return false;
    if (auto t = util::parse_rfc3339(text)) {
      out.instant = *t;
      return true;
    }
    // The failure is stored without a position, then given the current one, so the order of these
    // two calls matters.
    r.fail_custom(util::rfc3339_error(text));
    r.fix_position();
    return false;
  }
  static bool read(const Value& v, Time& out, std::string& message) {
    std::string text;
    if (!Codec<std::string>::read(v, text, message)) return false;
    if (auto t = util::parse_rfc3339(text)) {
      out.instant = *t;
      return true;
    }
    message = util::rfc3339_error(text);
    return false;
  }
  static void write(Writer& w, const Time& t) { w.string(util::format_rfc3339(t.instant, Suffix)); }
};

}  // namespace detail

template <>
struct Codec<util::UtcTime> : detail::TimeCodec<util::UtcTime, util::UtcSuffix::Z> {};

template <>
struct Codec<util::OffsetUtcTime> : detail::TimeCodec<util::OffsetUtcTime, util::UtcSuffix::Offset> {};

}  // namespace json
