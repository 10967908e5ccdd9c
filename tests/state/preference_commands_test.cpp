/*
 * Checks the commands that load and save the user's preferences, against a real file in a
 * temporary home. A get reads the file into the live record in AppState; a save merges an update
 * into that record and writes the whole of it under the file's lock. The tests therefore often
 * call get before save, and look at both the live record and the file's bytes. A child process
 * plays the other program that holds the lock, and fake clocks fix backup names and shorten the
 * waits.
 */
#include "commands/preferences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "file_locking.h"
#include "json/codec.h"
#include "json/value.h"
#include "state/app_state.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TempDir;

// Both steps are unwrapped with value(), so callers must pass text that parses and fits the update
// record.
state::PreferencesUpdate update_from(std::string_view text) {
  return json::from_value<state::PreferencesUpdate>(json::parse(text).value()).value();
}

class PreferenceCommandsTest : public testing::Test {
 protected:
  fs::path file() const { return home / ".tuvek" / "preferences.json"; }
  // Success becomes an empty string, so comparing with "" prints the error text when a command
  // fails.
  std::string error_of(const util::Status& status) { return status ? std::string() : status.error(); }

  // The peer emulator holding the preferences file's lock.
  ChildProcess peer_holds_lock(std::string_view seconds) {
    fs::create_directories(file().parent_path());
    auto peer = ChildProcess::spawn({testing_support::peer_program(), "hold", file().string(), std::string(seconds)});
    // Blocks until the child reports that it has the lock; without this the save could get there
    // first. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(peer.read_line(), "locked");
    return peer;
  }

  // The order matters: the folder exists before it becomes the home, and the state is made only
  // after that. Teardown runs the other way round.
  TempDir home;
  testing_support::ScopedHome scoped_home{home.path()};
  state::AppState state;
};

TEST_F(PreferenceCommandsTest, WithoutAFileTheLiveRecordServesAndTheFirstSaveCreatesIt) {
  auto got = commands::get_preferences(state);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, state::Preferences{});
  // Reading must leave no trace, not even the folder.
  EXPECT_FALSE(fs::exists(home / ".tuvek"));

  ASSERT_EQ(error_of(commands::save_preferences(state, update_from("{}"))), "");
  EXPECT_EQ(TempDir::read(file()), json::to_pretty(state::Preferences{}));
}

TEST_F(PreferenceCommandsTest, AFileLackingKeysLoadsTheirMissingKeyDefaultsAndTheSaveWritesThemAll) {
  home.write(".tuvek/preferences.json", R"({"tab_size":2,"unknown":{"x":[1]}})");
  auto got = commands::get_preferences(state);
  ASSERT_TRUE(got) << got.error();
  state::Preferences expected;
  // For `theme`, the default of a key missing from a file is not the default of a new record, so
  // this line is needed.
  expected.theme = "automatic";
  expected.tab_size = 2;
  EXPECT_EQ(*got, expected);

  // An empty update still writes the record that the get loaded: the missing keys appear in the
  // file and `unknown` is gone.
  ASSERT_EQ(error_of(commands::save_preferences(state, update_from("{}"))), "");
  EXPECT_EQ(TempDir::read(file()), json::to_pretty(expected));
}

TEST_F(PreferenceCommandsTest, AFileThatDoesNotLoadChangesNothing) {
  struct Case {
    std::string content;
    std::string error;
  };
  // Column 20 is the closing quote of the second `theme` key. The last row fails before any
  // parsing, as its byte is not UTF-8, so its message says read and not parse.
  const Case cases[] = {
      {R"({"theme":"a","theme":"b"})", "Failed to parse preferences: duplicate field `theme` at line 1 column 20"},
      {"", "Failed to parse preferences: EOF while parsing a value at line 1 column 0"},
      {"null", "Failed to parse preferences: invalid type: null, expected struct Preferences at line 1 column 4"},
      {"{\"theme\":\"\xff\"}", "Failed to read preferences: stream did not contain valid UTF-8"},
  };
  // 7 is not the default, so a failed load that reset the live record would show.
  state::Preferences live;
  live.tab_size = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // Set again for each row, so that no row depends on what the one before it left.
    state.preferences.set(live);
    home.write(".tuvek/preferences.json", c.content);
    auto got = commands::get_preferences(state);
    EXPECT_EQ(got ? std::string() : got.error(), c.error);
    EXPECT_EQ(state.preferences.get(), live);
    EXPECT_EQ(TempDir::read(file()), c.content);
  }
}

TEST_F(PreferenceCommandsTest, APartialUpdateReplacesOneGroupAndKeepsEveryOtherKey) {
  state::Preferences stored;
  stored.proposal_pruning = {true, 80, 30};
  stored.theme = "light";
  stored.onboarding_tour_version = "1";
  stored.recent_projects = {{"/p", "p", "2024-05-01T10:00:00Z"}};
  home.write(".tuvek/preferences.json", json::to_pretty(stored));
  // Loads the file into the live record; the save below merges into that record.
  ASSERT_TRUE(commands::get_preferences(state));

  ASSERT_EQ(error_of(commands::save_preferences(state, update_from(R"({"proposal_pruning":{"max_age_days":7}})"))), "");
  state::Preferences expected = stored;
  // The group is replaced whole: only 7 was sent, so the stored true and 80 fall back to the
  // group's defaults, false and 50.
  expected.proposal_pruning = {false, 50, 7};
  EXPECT_EQ(state.preferences.get(), expected);
  EXPECT_EQ(TempDir::read(file()), json::to_pretty(expected));
  EXPECT_EQ(commands::get_preferences(state).value(), expected);
}

TEST_F(PreferenceCommandsTest, ACorruptFileIsKeptBeforeTheFirstSaveReplacesIt) {
  // A backup's name ends in the clock's second, so a fixed time makes it known beforehand.
  util::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  util::ScopedClock scoped_clock(clock);
  const std::string corrupt = R"({"theme":"light","tab_size":)";
  home.write(".tuvek/preferences.json", corrupt);
  // The failed load leaves the live record at its defaults; that is what the save then builds on.
  ASSERT_FALSE(commands::get_preferences(state));

  testing::internal::CaptureStderr();
  ASSERT_EQ(error_of(commands::save_preferences(state, update_from(R"({"tab_size":3})"))), "");
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Warning: Corrupt preferences at " + file().string()), std::string::npos) << said;
  EXPECT_EQ(TempDir::read(home / ".tuvek" / "preferences.json.corrupt.1700000000"), corrupt);
  EXPECT_EQ(commands::get_preferences(state).value().tab_size, 3u);

  // A file that loads is simply replaced.
  ASSERT_EQ(error_of(commands::save_preferences(state, update_from(R"({"tab_size":5})"))), "");
  // The clock has not moved, so a second backup in the same second would have taken the suffix .1.
  EXPECT_FALSE(fs::exists(home / ".tuvek" / "preferences.json.corrupt.1700000000.1"));
}

TEST_F(PreferenceCommandsTest, SaveWaitsForThePeerToReleaseTheLock) {
  // The peer holds the lock for two seconds and the clock is real here, so the save truly waits.
  auto peer = peer_holds_lock("2");
  ASSERT_EQ(error_of(commands::save_preferences(state, update_from(R"({"show_history":true})"))), "");
  EXPECT_EQ(peer.wait(), 0);  // the write went in only after the peer let go
  EXPECT_TRUE(json::from_text<state::Preferences>(TempDir::read(file())).value().show_history);
}

TEST_F(PreferenceCommandsTest, SaveGivesUpWhileThePeerKeepsTheLock) {
  home.write(".tuvek/preferences.json", "{}");
  auto peer = peer_holds_lock("12");
  util::FakeClock clock;  // the peer outlasts every try; the tries need not wait for real
  util::ScopedClock scoped_clock(clock);
  EXPECT_EQ(error_of(commands::save_preferences(state, update_from(R"({"show_history":true})"))),
            file_locking::BUSY_MESSAGE);
  // The merge into the live record comes before the write and is not undone when the lock stays
  // busy.
  EXPECT_TRUE(state.preferences.get().show_history);  // the merge stays for the next save
  EXPECT_EQ(TempDir::read(file()), "{}");
}

TEST_F(PreferenceCommandsTest, ACorruptFileStaysInPlaceWhenTheSaveCannotHappen) {
  const std::string corrupt = "{\"theme\":";
  home.write(".tuvek/preferences.json", corrupt);
  auto peer = peer_holds_lock("12");
  // At the present: a clock years behind would take the peer's fresh lock
  // for one dated ahead, and so for stale.
  util::FakeClock clock;
  util::ScopedClock scoped_clock(clock);
  // Taken before the save, since the copy's name carries the second in which the save starts.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_of(commands::save_preferences(state, update_from("{}"))), file_locking::BUSY_MESSAGE);
  // Ends the capture, which only keeps the expected warning out of the test's output.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(TempDir::read(file()), corrupt);
  // The copy is made even though the save fails, and it is a copy and not a move: the original is
  // still in place.
  EXPECT_EQ(TempDir::read(home / ".tuvek" / ("preferences.json.corrupt." + std::to_string(seconds))), corrupt);
}

// Without a copy the unreadable file is the only record of the user's
// choices: the save leaves it alone and says so. Here every backup name of
// this second is taken already (a copy is never written over another).
TEST_F(PreferenceCommandsTest, AnUnreadableFileIsNotReplacedWhenNoCopyCanBeKept) {
  util::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  util::ScopedClock scoped_clock(clock);
  const std::string corrupt = R"({"theme":"light","tab_size":)";
  home.write(".tuvek/preferences.json", corrupt);
  const std::string backup = ".tuvek/preferences.json.corrupt.1700000000";
  home.write(backup, "older");
  // With the bare name this takes 1000 names, up to .999, after which the save stops looking and
  // reports EEXIST, 17.
  for (int suffix = 1; suffix < 1000; ++suffix) home.write(backup + "." + std::to_string(suffix), "older");
  // The save's message must repeat the parse error that a get gives, so it is fetched here and not
  // spelled out.
  const std::string parse_error = commands::get_preferences(state).error();

  testing::internal::CaptureStderr();
  const std::string error = error_of(commands::save_preferences(state, update_from(R"({"tab_size":3})")));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "Preferences not saved: " + parse_error +
                       "; no copy of the file could be kept (File exists (os error 17)), so it was left as it is");
  EXPECT_EQ(TempDir::read(file()), corrupt);
  EXPECT_EQ(TempDir::read(home / backup), "older");
}

}  // namespace
