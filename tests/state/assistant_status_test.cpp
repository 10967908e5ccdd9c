/*
 * Checks how the desktop program judges the status file that the MCP server leaves under the home
 * folder, and what it writes in a status file of its own. The fixture holds the time still, so
 * that ages in the JSON are exact, and a separate program writes the server's file as the real
 * peer would. Most checks go through ProjectClient and compare the whole reply text, with its
 * `ok:` or `err:` in front. The last test has no fixture: it drives AppState directly, with a home
 * that is a plain file.
 */
#include "state/assistant_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/time.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ProjectClient;
using testing_support::TempDir;

// A fresh, compatible status with one key replaced: `key` and its JSON
// `value` (empty for none).
std::string status_json(std::string_view last_active, std::string_view key = "", std::string_view value = "") {
  // Both versions sit exactly on their limits: 1.0.4 is the lowest server version accepted and
  // 1.0.5 is the desktop's own. One step down or up in a case therefore turns the verdict.
  std::vector<std::pair<std::string, std::string>> keys = {{"mcp_version", "\"1.0.4\""},
                                                           {"protocol_version", "1"},
                                                           {"min_desktop_version", "\"1.0.5\""},
                                                           {"last_active", json::to_compact(std::string(last_active))}};
  std::string out = "{";
  for (auto& [name, text] : keys) {
    // `value` goes in as raw JSON, so a string needs its own quotes, and null, -1 or a wrong type
    // can be put in. A key that is not in the list changes nothing.
    if (name == key) text = value;
    // At the first key `out` holds only the brace, so its size is 1 and no comma is written.
    out += (out.size() > 1 ? ", \"" : "\"") + name + "\": " + text;
  }
  // An extra key that the record does not know; get_mcp_status leaves it out of its reply.
  return out + ", \"server_pid\": 4242}";
}

// The MCP side on a fixed clock (2025-06-01T12:00:00Z).
class AssistantStatusTest : public testing::Test {
 protected:
  fs::path mcp_file() const { return project.home() / ".tuvek" / "mcp_status.json"; }
  fs::path legacy_file() const { return project / ".tuvek_mcp_status.json"; }
  fs::path desktop_file() const { return project.home() / ".tuvek" / "desktop_status.json"; }
  std::string ago(std::chrono::nanoseconds age) {
    // A negative age gives a time ahead of the clock: ago(-60s) is 12:01:00.
    return util::format_rfc3339(util::now() - age, util::UtcSuffix::Offset);
  }
  // The MCP server program writes its status file, as it does, by rename
  // under the file's lock.
  void peer_writes(const std::string& text) {
    // A fresh home may lack the folder; where it exists already, as on later rounds of a loop,
    // this does nothing.
    fs::create_directories(mcp_file().parent_path());
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
    ASSERT_EQ(testing_support::run_peer({"write", mcp_file().string(), text}), 0);
  }
  std::string verdict() { return project.call("check_mcp_compatibility"); }

  // The order of these members matters: the scoped clock refers to the one above it, and the
  // project is built last, with the fixed time already in force, and torn down first.
  util::FakeClock clock{std::chrono::system_clock::time_point(1'748'779'200s)};
  util::ScopedClock use_clock{clock};
  ProjectClient project;
};

TEST_F(AssistantStatusTest, TheVerdictFollowsTheRulesInOrder) {
  // A status may be up to 45 whole seconds old. 45.9 s is cut to 45 and passes, 46 s does not, and
  // a time ahead of the clock counts as fresh. 14:59:30+03:00 is 11:59:30Z, so 30 s old, and its
  // space in place of the T is accepted.
  auto fresh = ago(10s);
  const std::string compatible = "ok:{\"type\":\"Compatible\",\"mcp_version\":\"1.0.4\"}";
  struct Case {
    std::string name;
    std::string file;
    std::string verdict;
  };
  // A pre-release sorts before its release: 1.0.4-beta.1 is too old for the server, while a
  // minimum of 1.0.5-rc.1 is met by desktop 1.0.5. A version that does not parse, `banana` or
  // `1.1`, passes its rule instead of failing it. A protocol mismatch has no version to name,
  // hence the words `newer version`.
  const std::vector<Case> cases = {
      {"the base file", status_json(fresh), compatible},
      {"protocol 2 before the version rule", status_json(fresh, "protocol_version", "2"),
       "ok:{\"type\":\"DesktopOutdated\",\"mcp_version\":\"1.0.4\",\"min_required\":\"newer version\"}"},
      {"mcp 1.0.3", status_json(fresh, "mcp_version", "\"1.0.3\""),
       "ok:{\"type\":\"McpOutdated\",\"mcp_version\":\"1.0.3\",\"min_required\":\"1.0.4\"}"},
      {"mcp 1.0.4-beta.1", status_json(fresh, "mcp_version", "\"1.0.4-beta.1\""),
       "ok:{\"type\":\"McpOutdated\",\"mcp_version\":\"1.0.4-beta.1\",\"min_required\":\"1.0.4\"}"},
      {"mcp 2.0.0", status_json(fresh, "mcp_version", "\"2.0.0\""),
       "ok:{\"type\":\"Compatible\",\"mcp_version\":\"2.0.0\"}"},
      {"mcp a word", status_json(fresh, "mcp_version", "\"banana\""),
       "ok:{\"type\":\"Compatible\",\"mcp_version\":\"banana\"}"},
      {"min 1.0.6", status_json(fresh, "min_desktop_version", "\"1.0.6\""),
       "ok:{\"type\":\"DesktopOutdated\",\"mcp_version\":\"1.0.4\",\"min_required\":\"1.0.6\"}"},
      {"min 1.0.5-rc.1", status_json(fresh, "min_desktop_version", "\"1.0.5-rc.1\""), compatible},
      {"min 1.1 does not parse", status_json(fresh, "min_desktop_version", "\"1.1\""), compatible},
      // Build metadata is the last tie-break: 1.0.5 sorts before 1.0.5+build.
      {"min 1.0.5+build", status_json(fresh, "min_desktop_version", "\"1.0.5+build\""),
       "ok:{\"type\":\"DesktopOutdated\",\"mcp_version\":\"1.0.4\",\"min_required\":\"1.0.5+build\"}"},
      {"45 s old", status_json(ago(45s)), compatible},
      {"45.9 s old", status_json(ago(45'900ms)), compatible},
      {"a minute ahead", status_json(ago(-60s)), compatible},
      {"another offset", status_json("2025-06-01 14:59:30+03:00"), compatible},
      {"46 s old", status_json(ago(46s)), "ok:{\"type\":\"NotDetected\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_writes(c.file);
    // EXPECT, not ASSERT, so one wrong row does not hide those after it.
    EXPECT_EQ(verdict(), c.verdict);
  }
  // The time comes back as the server wrote it, with its Z, and is not put into the +00:00 form.
  peer_writes(status_json("2025-06-01T11:59:50Z"));
  EXPECT_EQ(project.call("get_mcp_status"),
            "ok:{\"mcp_version\":\"1.0.4\",\"protocol_version\":1,\"min_desktop_version\":\"1.0.5\","
            "\"last_active\":\"2025-06-01T11:59:50Z\"}");
}

TEST_F(AssistantStatusTest, AStatusFileThatCannotBeUsedMeansNoServerNeverAnError) {
  auto fresh = ago(1s);
  // In order: no JSON, a missing min_desktop_version, a string for a number, a negative, 2^32 (one
  // more than 32 bits hold), a time that does not parse, a null version, and a byte that is not
  // UTF-8. Apart from the bad time, the ages are fresh where given, so age cannot explain the
  // result.
  const std::string cases[] = {
      "not json",
      "{\"mcp_version\": \"1.0.4\", \"protocol_version\": 1, \"last_active\": " + json::to_compact(fresh) + "}",
      status_json(fresh, "protocol_version", "\"1\""),
      status_json(fresh, "protocol_version", "-1"),
      status_json(fresh, "protocol_version", "4294967296"),
      status_json(fresh, "last_active", "\"yesterday\""),
      status_json(fresh, "mcp_version", "null"),
      "{\"mcp_version\": \"\xff\"}",
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file);
    peer_writes(file);
    EXPECT_EQ(verdict(), "ok:{\"type\":\"NotDetected\"}");
    EXPECT_EQ(project.call("get_mcp_status"), "ok:null");
  }
  // No file at all gives the same verdict, and clearing what is not there succeeds.
  fs::remove(mcp_file());
  EXPECT_EQ(verdict(), "ok:{\"type\":\"NotDetected\"}");
  EXPECT_EQ(project.call("clear_mcp_status"), "ok:null");
}

TEST_F(AssistantStatusTest, TheLegacyFileCountsOnlyWithoutAHomeFileAndIsConsumedOnceRead) {
  ASSERT_EQ(project.open(), "ok:null");
  // 1.0.9 differs from the base version, so the verdict shows which file it came from.
  const std::string fresh_legacy = status_json(ago(5s), "mcp_version", "\"1.0.9\"");

  // A stale home file decides alone: the fresh legacy file is not even read.
  peer_writes(status_json(ago(60s)));
  project.write(".tuvek_mcp_status.json", fresh_legacy);
  EXPECT_EQ(verdict(), "ok:{\"type\":\"NotDetected\"}");
  EXPECT_EQ(TempDir::read(legacy_file()), fresh_legacy);

  // Without one, the legacy file gives its verdict once and is gone.
  EXPECT_EQ(project.call("clear_mcp_status"), "ok:null");
  // Clearing removes the home file only; the legacy one is still there for the next verdict.
  EXPECT_FALSE(fs::exists(mcp_file()));
  EXPECT_EQ(verdict(), "ok:{\"type\":\"Compatible\",\"mcp_version\":\"1.0.9\"}");
  EXPECT_FALSE(fs::exists(legacy_file()));
  EXPECT_EQ(verdict(), "ok:{\"type\":\"NotDetected\"}");

  // A stale one that parses is consumed too; one that does not parse stays.
  project.write(".tuvek_mcp_status.json", status_json(ago(50s)));
  // 50 s is past the limit of 45, yet the file goes: being consumed depends on parsing, not on
  // age.
  EXPECT_EQ(verdict(), "ok:{\"type\":\"NotDetected\"}");
  EXPECT_FALSE(fs::exists(legacy_file()));
  project.write(".tuvek_mcp_status.json", "{\"mcp_version\": 1}");
  EXPECT_EQ(verdict(), "ok:{\"type\":\"NotDetected\"}");
  EXPECT_EQ(TempDir::read(legacy_file()), "{\"mcp_version\": 1}");
}

TEST_F(AssistantStatusTest, TheDesktopStatusNamesVersionProjectTimeAndVault) {
  clock.advance(123ms);
  // Cleared first, so what is read below can only come from the write command.
  EXPECT_EQ(project.call("clear_desktop_status"), "ok:null");
  EXPECT_EQ(project.call("write_desktop_status"), "ok:null");
  // With no project open the root is null and the vault flag false.
  EXPECT_EQ(TempDir::read(desktop_file()),
            "{\n  \"desktop_version\": \"1.0.5\",\n  \"root_path\": null,\n  \"last_active\": "
            "\"2025-06-01T12:00:00.123+00:00\",\n  \"is_obsidian_vault\": false\n}");

  // Opening a project rewrites it at once.
  fs::create_directories(project / ".obsidian");
  // 123 ms and 877 ms make a full second, which is written with no fraction.
  clock.advance(877ms);
  // The .obsidian folder has to exist before this call, because the rewrite made on opening
  // already carries the vault flag.
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(TempDir::read(desktop_file()), "{\n  \"desktop_version\": \"1.0.5\",\n  \"root_path\": " +
                                               json::to_compact(project.root().string()) +
                                               ",\n  \"last_active\": \"2025-06-01T12:00:01+00:00\",\n"
                                               "  \"is_obsidian_vault\": true\n}");

  EXPECT_EQ(project.call("clear_desktop_status"), "ok:null");
  EXPECT_FALSE(fs::exists(desktop_file()));
  EXPECT_EQ(project.call("clear_desktop_status"), "ok:null");

  // A failed write gives the system's reason, not the steps of the write.
  fs::create_directories(desktop_file());
  // A folder now stands at the file's own path, so the write ends in EISDIR, 21 on Linux.
  EXPECT_EQ(project.call("write_desktop_status"), "err:Failed to write desktop status: Is a directory (os error 21)");
}

TEST(DesktopStatusWithoutHome, WritingFailsAsTheHomeFolderDoesAndClearingSucceeds) {
  TempDir dir;
  auto not_a_folder = dir.write("home", "a file");
  // With a plain file as home, ~/.tuvek cannot be made (ENOTDIR, 20). Writing has to report that,
  // while clearing and checking just find nothing there.
  testing_support::ScopedHome home(not_a_folder);
  state::AppState state;
  auto written = state.write_desktop_status();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to create ~/.tuvek directory: Not a directory (os error 20)");
  EXPECT_TRUE(state.clear_desktop_status());
  EXPECT_TRUE(state.clear_mcp_status());
  EXPECT_EQ(state.check_mcp_compatibility().type, state::McpCompatibility::Kind::NotDetected);
}

}  // namespace
