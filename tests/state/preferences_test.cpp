/*
 * Checks the JSON form of the preferences record and of the partial update merged into it, with no
 * files but one fixture. A record can be read straight from text, where errors carry a line and
 * column, or from an already parsed value, where they do not. The tests pin the exact output, the
 * defaults for missing keys and the wording of errors on both routes. They end with the merge,
 * which shows what null, an incomplete group and an unknown key do to a stored record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "json/codec.h"
#include "json/value.h"
#include "state/preferences.h"
#include "support/temp_dir.h"

namespace {

using state::Preferences;
using state::PreferencesUpdate;
using testing_support::TempDir;

std::string default_fixture() {
  // The source folder is a macro joined to the path at compile time, so the test does not depend
  // on the folder it is run from.
  return TempDir::read(TUVEK_SOURCE_DIR "/tests/fixtures/preferences/default.json");
}

// The fixture's strings hold no white space, so dropping all of it gives the
// compact form.
std::string without_whitespace(std::string text) {
  // The parameter is unsigned because isspace is undefined for a negative char, which bytes beyond
  // ASCII can be.
  std::erase_if(text, [](unsigned char c) { return std::isspace(c) != 0; });
  return text;
}

std::string text_error(std::string_view text) {
  auto read = json::from_text<Preferences>(text);
  // No reader message is the bare word `ok`, so one string can stand for either outcome in the
  // tables below.
  return read ? std::string("ok") : read.error();
}

// A record that differs from the defaults in every kind of value.
Preferences customised() {
  Preferences p;
  p.show_toolbar = false;
  p.left_pane_width = 300;
  // Characters beyond ASCII, and quotes that have to be escaped on writing.
  p.last_project_path = "/home/ünï/Notes \"q\"";
  p.checkpoint_pruning = {false, 80, 9, 2};
  // More than 32 bits can hold, so a narrower field would lose it on the round trip.
  p.version_pruning.max_total_size_mb = 5'000'000'000;
  p.theme = "light";
  p.line_height = 2.0;
  p.panel_layout.panels.pop_back();
  p.panel_layout.left_dividers = {33.5, 66.25};
  // A negative number, which this key allows although `tab_size` does not.
  p.update_check_last_time = -5;
  p.first_launch_timestamp = 1'700'000'000'000;
  p.onboarding_tour_version = "2";
  p.onboarding_walkthrough_step = 3;
  p.recent_projects = {{"/p", "p", ""}, {"/q", "q", "2024-01-01T00:00:00Z"}};
  p.whats_new_last_seen_version = "1.0.5";
  return p;
}

TEST(PreferencesRecord, DefaultRecordWritesTheFixtureAndReadsBack) {
  const std::string pretty = default_fixture();
  // Stops here if the fixture came back empty, since the comparisons below would then say nothing
  // useful.
  ASSERT_FALSE(pretty.empty());
  const Preferences defaults;
  // Byte for byte, so the order of keys, the indent and the way numbers are written are all fixed
  // by the fixture.
  EXPECT_EQ(json::to_pretty(defaults), pretty);
  EXPECT_EQ(json::to_compact(defaults), without_whitespace(pretty));
  EXPECT_EQ(json::from_text<Preferences>(pretty).value(), defaults);
  EXPECT_EQ(json::from_text<Preferences>(without_whitespace(pretty)).value(), defaults);

  const Preferences custom = customised();
  EXPECT_EQ(json::from_text<Preferences>(json::to_pretty(custom)).value(), custom);
  // The same record through a parsed value, the route that updates take.
  EXPECT_EQ(json::from_value<Preferences>(json::to_value(custom)).value(), custom);
}

TEST(PreferencesRecord, MissingKeysTakeTheirMissingKeyDefaults) {
  Preferences expected;
  // A record built in code has another theme; only reading with the key absent gives `automatic`.
  expected.theme = "automatic";
  EXPECT_EQ(json::from_text<Preferences>("{}").value(), expected);

  // The positional form may stop early.
  auto positional = json::from_text<Preferences>("[false]").value();
  // The first position is show_formatting; all later ones fall back as missing keys do, so the
  // theme stays `automatic`.
  expected.show_formatting = false;
  EXPECT_EQ(positional, expected);

  // Groups that allow it fill their own missing keys; an unknown member is
  // skipped, whatever it holds, and is gone from the next write.
  auto read = json::from_text<Preferences>(
                  R"({"checkpoint_pruning":{},"proposal_pruning":{"enabled":true,"x":[{"y":[1]}]},)"
                  R"("auto_versioning":[false],"line_height":2,"panel_layout":{"panels":[],"leftDividers":[50],)"
                  R"("rightDividers":[]},"extra":[{"a":[null,{"b":2}]}],"last_project_path":null})")
                  .value();
  EXPECT_EQ(read.checkpoint_pruning, state::CheckpointPruningSettings{});
  // Only `enabled` was given; 50 and 30 are filled in from the group's defaults.
  EXPECT_EQ(read.proposal_pruning, (state::ProposalPruningSettings{true, 50, 30}));
  // A group can also be positional and stop early: `[false]` sets its first value alone.
  EXPECT_EQ(read.auto_versioning, (state::AutoVersioningSettings{false, false, 5, false}));
  EXPECT_EQ(read.panel_layout, (state::PanelLayout{{}, {50.0}, {}}));
  EXPECT_FALSE(read.last_project_path);
  std::string written = json::to_compact(read);
  // The whole number 2 was read into a floating field and is written back as 2.0; the divider 50
  // likewise becomes 50.0.
  EXPECT_NE(written.find(R"("line_height":2.0,)"), std::string::npos);
  EXPECT_NE(written.find(R"("leftDividers":[50.0],"rightDividers":[])"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(written.find("\"x\""), std::string::npos);
}

TEST(PreferencesRecord, ReadingFailsWithTheReadersTextAndPosition) {
  // The default record's 45 values and one more.
  const json::Value defaults = json::to_value(Preferences{});
  json::Array values;
  for (const auto& [key, value] : defaults.as_object()) values.push_back(value);
  values.push_back(json::Value(1));
  // The text ends in `1]`, so the surplus 46th value is the last character but one, which is the
  // column expected below.
  const std::string too_long = json::to_compact_text(json::Value(std::move(values)));

  struct Case {
    std::string text;
    std::string error;
  };
  // The column is where the reader stopped. A bad value is reported at its last character: in
  // `{"tab_size":-1}` the 1 is column 14. A repeated key is reported at its closing quote, and a
  // missing field at the brace that closes its object, where the reader first knows of it. 1e3 is
  // refused for a u32 although it is whole, because its form makes it a floating number.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct Preferences at line 1 column 4"},
      {R"({"theme":"a","theme":"b"})", "duplicate field `theme` at line 1 column 20"},
      {R"({"auto_save":null})", "invalid type: null, expected a boolean at line 1 column 17"},
      {R"({"theme":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"tab_size":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"tab_size":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"tab_size":4.5})", "invalid type: floating point `4.5`, expected u32 at line 1 column 15"},
      {R"({"tab_size":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 15"},
      {too_long, "trailing characters at line 1 column " + std::to_string(too_long.size() - 1)},
      {R"({"panel_layout":null})", "invalid type: null, expected struct PanelLayout at line 1 column 20"},
      {R"({"panel_layout":[[],[]]})",
       "invalid length 2, expected struct PanelLayout with 3 elements at line 1 column 23"},
      {R"({"panel_layout":{"panels":[{"id":"files","side":"left","order":0}],"leftDividers":[],"rightDividers":[]}})",
       "missing field `visible` at line 1 column 65"},
      {R"({"panel_layout":{"panels":[{"id":"files","visible":true}],"leftDividers":[],"rightDividers":[]}})",
       "missing field `side` at line 1 column 56"},
      {R"({"version_pruning":{"enabled":true}})", "missing field `recent_hours` at line 1 column 35"},
      {R"({"checkpoint_pruning":[true,50,5,5,1]})", "trailing characters at line 1 column 36"},
      {R"({"checkpoint_pruning":{"enabled":true,"enabled":false}})",
       "duplicate field `enabled` at line 1 column 47"},
      {R"({"recent_projects":[{"path":"/p","last_opened":""}]})", "missing field `name` at line 1 column 50"},
  };
  // The rows have no names, so the text itself is printed on a failure.
  for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.error) << c.text;
}

TEST(PreferencesUpdateRecord, ReadsFromAValueWithoutPositions) {
  auto update_error = [](std::string_view text) {
    // The parse has to succeed, so the table can hold only well-formed JSON; what is tested is the
    // step from value to record.
    auto read = json::from_value<PreferencesUpdate>(json::parse(text).value());
    return read ? std::string("ok") : read.error();
  };
  // Members are taken in key order: of two bad members the alphabetically
  // first is named, whatever order they came in; the text reader names the
  // first in the text.
  const std::string two_bad = R"({"theme":1,"auto_save":"x"})";
  EXPECT_EQ(update_error(two_bad), R"(invalid type: string "x", expected a boolean)");
  EXPECT_EQ(text_error(two_bad), "invalid type: integer `1`, expected a string at line 1 column 10");

  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Null is accepted here for show_toolbar, while the full record rejects null for a boolean. A
  // positional update must give all 45 values, although the full record may stop early. 4294967296
  // is 2^32, one more than a u32 holds.
  const Case cases[] = {
      {R"({"show_toolbar":null,"last_project_path":null,"no_such_key":{"deep":[1,{}]}})", "ok"},
      {R"({"checkpoint_pruning":{"enabled":true,"enabled":false}})", "ok"},  // a parsed value holds a key once
      {"true", "invalid type: boolean `true`, expected struct PreferencesUpdate"},
      {"[true,false]", "invalid length 2, expected struct PreferencesUpdate with 45 elements"},
      {R"({"tab_size":-2})", "invalid value: integer `-2`, expected u32"},
      {R"({"tab_size":4.5})", "invalid type: floating point `4.5`, expected u32"},
      {R"({"session_count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"checkpoint_pruning":[true,50,5,5,1]})", "invalid length 5, expected fewer elements in array"},
      {R"({"panel_layout":[[]]})", "invalid length 1, expected struct PanelLayout with 3 elements"},
      {R"({"version_pruning":{"enabled":true}})", "missing field `recent_hours`"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_error(c.text), c.error) << c.text;
}

TEST(PreferencesUpdateRecord, MergeReplacesGivenKeysAndGroupsWhole) {
  // Starts from the customised record, so a key that wrongly fell back to its default would show.
  Preferences stored = customised();
  auto update = json::from_value<PreferencesUpdate>(
                    json::parse(R"({"checkpoint_pruning":{"enabled":true},"show_toolbar":null,)"
                                R"("onboarding_tour_version":null,"onboarding_walkthrough_step":null,)"
                                R"("line_height":2,"recent_projects":[],"tab_size":0,"misspelt_key":7})")
                        .value())
                    .value();
  // Copied before the merge. show_toolbar gets no line below: its null leaves the stored false as
  // it is.
  Preferences expected = stored;
  expected.checkpoint_pruning = {};  // nothing of the stored group survives
  // For these two optional keys a null that was sent clears the stored value, unlike the null for
  // show_toolbar.
  expected.onboarding_tour_version.reset();
  expected.onboarding_walkthrough_step.reset();
  expected.line_height = 2.0;
  // An empty list is a value like any other: it replaces the two stored projects and does not mean
  // unchanged.
  expected.recent_projects.clear();
  expected.tab_size = 0;  // stored unchecked
  // The update is moved from here and must not be used again.
  stored.apply_update(std::move(update));
  EXPECT_EQ(stored, expected);

  // The whole record sent back unchanged changes nothing.
  Preferences fresh;
  // Applied to a default record, so each value that differs from its default has to arrive through
  // the update.
  fresh.apply_update(json::from_value<PreferencesUpdate>(json::to_value(expected)).value());
  EXPECT_EQ(fresh, expected);
}

}  // namespace
