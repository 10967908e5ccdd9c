/*
 * Converts between instants and their texts, all in UTC. Formatting goes through split, which cuts
 * an instant into date, time of day and fraction, and append_digits. Reading goes through one
 * strict parser that fills a WideTime; the Instant overload of parse adds a range check on top.
 * The public readers turn its ParseFailure into an empty optional or an error text.
 */
#include "util/time.h"

#include <array>
#include <cstdio>

#include "util/clock.h"

namespace util {

using namespace std::chrono;

Instant now() { return time_point_cast<nanoseconds>(clock().wall_now()); }

namespace {

struct Parts {
  year_month_day date;
  hh_mm_ss<nanoseconds> time;
  std::int64_t subsecond;  // nanoseconds, 0..999,999,999
};

// Floors rather than truncates, so times before 1970 keep a time of day from zero up: one
// nanosecond before the epoch is 1969-12-31 23:59:59 with subsecond 999,999,999.
Parts split(Instant t) {
  const auto day = floor<days>(t);
  const nanoseconds in_day = t - day;
  const auto secs = floor<seconds>(in_day);
  return {year_month_day(day), hh_mm_ss<nanoseconds>(in_day), (in_day - secs).count()};
}

void append_digits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  if (value < 0) {
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
    out += buf;
    return;
  }
  // By hand: records hold thousands of times, and printf is the slow part
  // of writing them.
  int length = 0;
  // Digits come out last first and are then emitted in reverse: 7 at width 2 is stored as "70" and
  // written as "07". The loop runs at least once, so that 0 yields a digit. Values wider than the
  // width are written whole.
  do {
    buf[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (length < width) buf[length++] = '0';
  while (length > 0) out += buf[--length];
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The reader's outcome: an instant, or which of the four ways it failed.
enum class ParseFailure { None, TooShort, Invalid, OutOfRange, Trailing };

// The reading position in the text. peek must not be called at the end, so callers test at_end
// first.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
};

// Reads exactly `count` digits.
ParseFailure read_digits(Cursor& c, int count, int& out) {
  out = 0;
  for (int i = 0; i < count; ++i) {
    if (c.at_end()) return ParseFailure::TooShort;
    const char ch = c.peek();
    if (ch < '0' || ch > '9') return ParseFailure::Invalid;
    out = out * 10 + (ch - '0');
    ++c.pos;
  }
  return ParseFailure::None;
}

ParseFailure expect(Cursor& c, char wanted) {
  if (c.at_end()) return ParseFailure::TooShort;
  if (c.peek() != wanted) return ParseFailure::Invalid;
  ++c.pos;
  return ParseFailure::None;
}

ParseFailure parse(std::string_view text, WideTime& out) {
  Cursor c{text};
  int y, mo, d, h, mi, s;
// Returns the first failure from parse itself, so the steps below read as the layout of the text.
#define STEP(expr)                                      \
  do {                                                  \
    const ParseFailure f_ = (expr);                     \
    if (f_ != ParseFailure::None) return f_;            \
  } while (0)
  STEP(read_digits(c, 4, y));
  STEP(expect(c, '-'));
  STEP(read_digits(c, 2, mo));
  STEP(expect(c, '-'));
  STEP(read_digits(c, 2, d));
  if (c.at_end()) return ParseFailure::TooShort;
  if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') return ParseFailure::Invalid;
  ++c.pos;
  STEP(read_digits(c, 2, h));
  STEP(expect(c, ':'));
  STEP(read_digits(c, 2, mi));
  STEP(expect(c, ':'));
  STEP(read_digits(c, 2, s));
  std::int64_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    ++c.pos;
    int digits = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are read but dropped, without rounding. Shorter fractions are scaled
      // up below: ".5" becomes 5 and, after eight multiplications, 500,000,000.
      if (digits < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++digits;
      ++c.pos;
    }
    // "12." at the end of the text is too short, "12.Z" is invalid.
    if (digits == 0) return c.at_end() ? ParseFailure::TooShort : ParseFailure::Invalid;
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  // A zone is required; a time without one is not taken as UTC or local.
  if (c.at_end()) return ParseFailure::TooShort;
  int offset_minutes = 0;
  const char zone = c.peek();
  if (zone == 'Z' || zone == 'z') {
    ++c.pos;
  } else if (zone == '+' || zone == '-') {
    ++c.pos;
    int oh, om;
    STEP(read_digits(c, 2, oh));
    STEP(expect(c, ':'));
    STEP(read_digits(c, 2, om));
    if (oh > 23 || om > 59) return ParseFailure::OutOfRange;
    offset_minutes = (zone == '+' ? 1 : -1) * (oh * 60 + om);
  } else {
    return ParseFailure::Invalid;
  }
#undef STEP
  // Comes before the date and time ranges are checked, so month 13 with extra text behind it is
  // reported as trailing input.
  if (!c.at_end()) return ParseFailure::Trailing;
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // date.ok() knows month lengths and leap years, so February 30 is refused here. Second 60 is
  // accepted in any minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return ParseFailure::OutOfRange;
  // A leap second (":60") is kept as the last instant of its minute.
  if (s == 60) {
    s = 59;
    nanos = 999'999'999;
  }
  // The offset is subtracted to reach UTC: 00:30 at +02:00 is 22:30 the day before. The
  // nanoseconds count forward even before 1970, so half a second before the epoch is -1 seconds
  // and 500,000,000 nanoseconds.
  out.seconds = (sys_days(date) + hours(h) + minutes(mi) + seconds(s) - minutes(offset_minutes)).time_since_epoch().count();
  out.nanoseconds = static_cast<std::uint32_t>(nanos);
  return ParseFailure::None;
}

// Instants count nanoseconds in 64 bits: about 1677 to 2262. Times outside
// that span are refused rather than wrapped around.
ParseFailure parse(std::string_view text, Instant& out) {
  WideTime wide;
  ParseFailure failure = parse(text, wide);
  if (failure != ParseFailure::None) return failure;
  // The largest count is about 9223372036.85 seconds. Taking one whole second off leaves room for
  // any fraction added below.
  constexpr auto kLimit = duration_cast<seconds>(nanoseconds::max()) - seconds(1);
  if (wide.seconds > kLimit.count() || wide.seconds < -kLimit.count()) return ParseFailure::OutOfRange;
  out = Instant(seconds(wide.seconds)) + nanoseconds(wide.nanoseconds);
  return ParseFailure::None;
}

}  // namespace

std::string format_rfc3339(Instant t, UtcSuffix suffix) {
  const Parts p = split(t);
  std::string out;
  out.reserve(36);
  append_digits(out, static_cast<int>(p.date.year()), 4);
  out += '-';
  append_digits(out, static_cast<unsigned>(p.date.month()), 2);
  out += '-';
  append_digits(out, static_cast<unsigned>(p.date.day()), 2);
  out += 'T';
  append_digits(out, p.time.hours().count(), 2);
  out += ':';
  append_digits(out, p.time.minutes().count(), 2);
  out += ':';
  append_digits(out, p.time.seconds().count(), 2);
  if (p.subsecond != 0) {
    out += '.';
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 500,000,000 gives ".500", 250,000
    // gives ".000250".
    if (p.subsecond % 1'000'000 == 0) {
      append_digits(out, p.subsecond / 1'000'000, 3);
    } else if (p.subsecond % 1'000 == 0) {
      append_digits(out, p.subsecond / 1'000, 6);
    } else {
      append_digits(out, p.subsecond, 9);
    }
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  Instant out{};
  if (parse(text, out) != ParseFailure::None) return std::nullopt;
  return out;
}

std::optional<WideTime> parse_rfc3339_wide(std::string_view text) {
  WideTime out;
  if (parse(text, out) != ParseFailure::None) return std::nullopt;
  return out;
}

std::string rfc3339_error(std::string_view text) {
  // Parses as an Instant, so a valid time in the year 3000 is "out of range" here although
  // parse_rfc3339_wide accepts it.
  Instant ignored{};
  switch (parse(text, ignored)) {
    case ParseFailure::None: return {};
    case ParseFailure::TooShort: return "premature end of input";
    case ParseFailure::Invalid: return "input contains invalid characters";
    case ParseFailure::OutOfRange: return "input is out of range";
    case ParseFailure::Trailing: return "trailing input";
  }
  return {};
}

std::string format_day_and_time(Instant t) {
  const Parts p = split(t);
  const auto hour = p.time.hours().count();
  // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 becomes 1.
  const auto hour12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string out(kMonths[static_cast<unsigned>(p.date.month()) - 1]);
  out += ' ';
  append_digits(out, static_cast<unsigned>(p.date.day()), 2);
  out += " at ";
  out += std::to_string(hour12);
  out += ':';
  append_digits(out, p.time.minutes().count(), 2);
  out += hour < 12 ? " AM" : " PM";
  return out;
}

std::string format_date_and_minute(Instant t) {
  const Parts p = split(t);
  std::string out;
  append_digits(out, static_cast<int>(p.date.year()), 4);
  out += '-';
  append_digits(out, static_cast<unsigned>(p.date.month()), 2);
  out += '-';
  append_digits(out, static_cast<unsigned>(p.date.day()), 2);
  out += ' ';
  append_digits(out, p.time.hours().count(), 2);
  out += ':';
  append_digits(out, p.time.minutes().count(), 2);
  return out;
}

// Floors, so half a second before the epoch gives -1, not 0.
std::int64_t unix_seconds(Instant t) { return floor<seconds>(t).time_since_epoch().count(); }

std::int64_t whole_seconds_between(Instant from, Instant to) {
  // In 128 bits: two instants centuries apart differ by more nanoseconds
  // than 64 bits hold.
  __int128 nanoseconds = static_cast<__int128>(to.time_since_epoch().count()) - from.time_since_epoch().count();
  // Division drops the fraction towards zero: 1.9 seconds give 1, and -1.9 give -1 when `to` is
  // the earlier one.
  return static_cast<std::int64_t>(nanoseconds / 1'000'000'000);
}

IsoWeek iso_week(Instant t) {
  const sys_days day = floor<days>(t);
  // The Thursday of the instant's week decides the week-numbering year.
  const weekday wd{day};
  const int iso_day = static_cast<int>(wd.iso_encoding());  // Monday 1 .. Sunday 7
  // Friday 2021-01-01 has iso_day 5, so its Thursday is 2020-12-31. That lies 365 days after
  // 2020-01-01, and 365 / 7 + 1 makes it week 53 of 2020.
  const sys_days thursday = day + days(4 - iso_day);
  const year y = year_month_day(thursday).year();
  const sys_days first_of_year = sys_days(y / January / 1);
  const auto week = static_cast<unsigned>((thursday - first_of_year).count() / 7 + 1);
  return {static_cast<int>(y), week};
}

}  // namespace util
