// Times, identifiers, hashes and versions shared across the core.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "json/time_codec.h"
#include "util/clock.h"
#include "util/ids.h"
#include "util/semver.h"
#include "util/sha256.h"
#include "util/time.h"
#include "versions/storage.h"

namespace {

using namespace std::chrono;

// These tests pin the text and value forms of timestamps, random identifiers, content hashes and
// semantic versions. The time tests turn RFC 3339 text into an instant through this helper, then
// compare what the formatters and calendar functions make of it. It unwraps the parse result
// directly, so it is meant for texts known to parse; refusals are tested on the parser itself. The
// identifier test checks shape and spread, since the values are random, while the hash and version
// tests compare fixed inputs with exact results.
util::Instant at(std::string_view text) { return util::parse_rfc3339(text).value(); }

// The fraction is written with 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing:
// .48122 has five digits and becomes .481220. A tenth digit is cut, not rounded. Offsets are
// folded into UTC, so 00:30 at -02:30 becomes 03:00.
TEST(Rfc3339, WritesFewestFractionDigitsInBothForms) {
  struct Case {
    std::string_view in, z, offset;
  } cases[] = {
      {"2025-03-04T09:15:02Z", "2025-03-04T09:15:02Z", "2025-03-04T09:15:02+00:00"},
      {"2025-03-04T09:15:02.120Z", "2025-03-04T09:15:02.120Z", "2025-03-04T09:15:02.120+00:00"},
      {"2025-03-04T09:15:02.48122Z", "2025-03-04T09:15:02.481220Z", "2025-03-04T09:15:02.481220+00:00"},
      {"2025-03-04T09:15:02.000000001Z", "2025-03-04T09:15:02.000000001Z", "2025-03-04T09:15:02.000000001+00:00"},
      {"2025-03-04 10:15:02+01:00", "2025-03-04T09:15:02Z", "2025-03-04T09:15:02+00:00"},
      {"2025-03-01t00:30:00-02:30", "2025-03-01T03:00:00Z", "2025-03-01T03:00:00+00:00"},
      {"2025-03-04T09:15:02.1234567891z", "2025-03-04T09:15:02.123456789Z", "2025-03-04T09:15:02.123456789+00:00"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto t = at(c.in);
    EXPECT_EQ(util::format_rfc3339(t, util::UtcSuffix::Z), c.z);
    EXPECT_EQ(util::format_rfc3339(t, util::UtcSuffix::Offset), c.offset);
  }
}

// A text that stops early, here even one that lacks just its zone, is premature rather than
// invalid. The first and last dates of the four-digit years are real dates but lie beyond what an
// instant accepts.
TEST(Rfc3339, RefusesNonTimesWithAReason) {
  struct Case {
    std::string_view in, error;
  } cases[] = {
      {"", "premature end of input"},
      {"2025-03-04", "premature end of input"},
      {"2025-03-04T09:15:02", "premature end of input"},
      {"yesterday", "input contains invalid characters"},
      {"2025-03-04X09:15:02Z", "input contains invalid characters"},
      {"2025-03-04T09:15:02.Z", "input contains invalid characters"},
      {"2025-02-30T09:15:02Z", "input is out of range"},
      {"2025-03-04T24:00:00Z", "input is out of range"},
      {"0001-01-01T00:00:00Z", "input is out of range"},
      {"9999-12-31T23:59:59Z", "input is out of range"},
      {"2025-03-04T09:15:02Zx", "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_FALSE(util::parse_rfc3339(c.in));
    EXPECT_EQ(util::rfc3339_error(c.in), c.error);
  }
  // An empty reason is how a text that parses is reported.
  EXPECT_EQ(util::rfc3339_error("2025-03-04T09:15:02Z"), "");
}

TEST(Rfc3339, JsonFormsReadAnyOffsetAndWriteTheirSuffix) {
  EXPECT_EQ(json::to_compact(json::from_text<util::UtcTime>("\"2025-03-04T10:15:02+01:00\"").value()),
            "\"2025-03-04T09:15:02Z\"");
  EXPECT_EQ(json::to_compact(json::from_text<util::OffsetUtcTime>("\"2025-03-04T09:15:02Z\"").value()),
            "\"2025-03-04T09:15:02+00:00\"");
  // The column counts the quotes: the closing quote of "soon" is the sixth character.
  EXPECT_EQ(json::from_text<util::UtcTime>("\"soon\"").error(), "input contains invalid characters at line 1 column 6");
  EXPECT_FALSE(json::from_text<util::UtcTime>("5"));
}

// The hour is on a 12-hour clock without padding, so hour 0 reads 12 AM and hour 12 reads 12 PM,
// while the day keeps its leading zero. Seconds are dropped, not rounded: 15:07:59.9 stays 15:07.
TEST(TimeTexts, EnglishDayAndTimeWhateverTheLocale) {
  EXPECT_EQ(util::format_day_and_time(at("2025-03-05T15:07:00Z")), "Mar 05 at 3:07 PM");
  EXPECT_EQ(util::format_day_and_time(at("2025-03-05T00:05:00Z")), "Mar 05 at 12:05 AM");
  EXPECT_EQ(util::format_day_and_time(at("2025-12-31T12:00:59Z")), "Dec 31 at 12:00 PM");
  EXPECT_EQ(util::format_date_and_minute(at("2025-03-05T15:07:59.9Z")), "2025-03-05 15:07");
  EXPECT_EQ(util::unix_seconds(at("1970-01-01T00:00:01.5Z")), 1);
  // Seconds round down, not towards zero: half a second before the epoch is -1, where truncation
  // would give 0.
  EXPECT_EQ(util::unix_seconds(at("1969-12-31T23:59:59.5Z")), -1);
}

// An ISO week belongs to the year that holds its Thursday. Monday 2025-12-29 has its Thursday on
// 2026-01-01, so it is week 1 of 2026; Sunday 2021-01-03 follows Thursday 2020-12-31 and is still
// week 53 of 2020.
TEST(TimeTexts, IsoWeeksAcrossYearEnds) {
  struct Case {
    std::string_view day;
    int year;
    unsigned week;
  } cases[] = {
      {"2025-12-29T10:00:00Z", 2026, 1}, {"2026-01-01T10:00:00Z", 2026, 1}, {"2026-01-20T11:00:00Z", 2026, 4},
      {"2021-01-03T00:00:00Z", 2020, 53}, {"2021-01-04T00:00:00Z", 2021, 1}, {"2024-12-30T00:00:00Z", 2025, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(util::iso_week(at(c.day)), (util::IsoWeek{c.year, c.week}));
  }
}

TEST(TimeTexts, NowComesFromTheClockInForce) {
  util::FakeClock fake(system_clock::time_point(at("2025-03-20T12:00:00Z").time_since_epoch()));
  // Declared after the fake clock, so it is destroyed first and does not outlive the clock it
  // refers to.
  util::ScopedClock scoped(fake);
  EXPECT_EQ(util::format_rfc3339(util::now(), util::UtcSuffix::Z), "2025-03-20T12:00:00Z");
}

TEST(Ids, ShapesAndSpread) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, which carry
  // the variant bits.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(std::regex_match(util::uuid_v4(), uuid));
    EXPECT_TRUE(std::regex_match(util::short_uuid(7), std::regex("^[0-9a-f]{7}$")));
    seen.insert(util::random_base36(8));
  }
  // Eight base-36 characters give about 2.8 trillion values, so a repeat among 200 points to a
  // poor generator, not bad luck.
  EXPECT_EQ(seen.size(), 200u);
  std::set<char> letters;
  for (const auto& id : seen) {
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-z]{8}$")));
    letters.insert(id.begin(), id.end());
  }
  EXPECT_EQ(letters.size(), 36u);  // every character of the alphabet turns up in 1,600 draws
}

TEST(ContentHash, IgnoresCrLfOnly) {
  EXPECT_EQ(versions::storage::compute_content_hash("A\r\nB"),
            "23519a43c66b4c342f25b32e09797ec5f3fc0be388cd8243fb3449afbdce4013");
  EXPECT_EQ(versions::storage::compute_content_hash("A\r\nB"), util::sha256_hex("A\nB"));
  EXPECT_EQ(versions::storage::compute_content_hash("A\rB"), util::sha256_hex("A\rB"));
  // The replacement is a single pass: the first CR stays and each CR LF pair becomes LF. The
  // result again holds a CR LF, which is not folded a second time.
  EXPECT_EQ(versions::storage::compute_content_hash("\r\r\n\r\n"), util::sha256_hex("\r\n\n"));
  EXPECT_EQ(versions::storage::compute_content_hash(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(util::is_sha256_hex(util::sha256_hex("x")));
  EXPECT_FALSE(util::is_sha256_hex("../../victim"));
  // The length is right here; the upper-case digits are what is refused.
  EXPECT_FALSE(util::is_sha256_hex(std::string(64, 'A')));
}

TEST(SemVer, StrictParsing) {
  for (std::string_view good : {"1.0.5", "0.0.0", "1.0.5-rc.1", "1.0.5+1", "1.0.4-beta.1+exp.sha.5114f85",
                                "10.20.30-alpha-1.0"}) {
    EXPECT_TRUE(util::SemVer::parse(good)) << good;
  }
  for (std::string_view bad : {"", "1.1", "v1.0.5", "1.01.0", "1.0.5-", "1.0.5+", "1.0.5-01", "banana", " 1.0.5",
                               "1.0.5 ", "1.0.5-rc..1", "1.0"}) {
    EXPECT_FALSE(util::SemVer::parse(bad)) << bad;
  }
  EXPECT_EQ(util::SemVer::parse("v1.0.5").error(), "unexpected character 'v' while parsing major version number");
  EXPECT_EQ(util::SemVer::parse("1.1").error(), "unexpected end of input while parsing minor version number");
}

// Numeric parts compare as numbers, so beta.2 comes before beta.11, and they sort below words. A
// pre-release sorts before its release. Build metadata, which the standard leaves out of
// precedence, still orders here: none, then 1, 2, 10, then a.
TEST(SemVer, OrderWithBuildMetadataAsLastTieBreak) {
  const auto v = [](std::string_view t) { return util::SemVer::parse(t).value(); };
  const std::vector<std::string_view> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+2",    "1.0.0+10",     "1.0.0+a",
      "1.0.4",       "1.0.5-rc.1",    "1.0.5",            "1.0.5+1",    "1.0.6-beta.1", "2.0.0"};
  // Comparing neighbours is enough to fix the whole order as long as the comparison is transitive.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(v("1.0.5"), v("1.0.5"));
}

}  // namespace
