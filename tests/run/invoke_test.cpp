#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

struct Run {
  std::vector<std::string> lines;
  std::string errors;
};

// Runs tuvek-invoke with `home` as HOME on the given input lines.
Run invoke(const testing_support::TempDir& home, const std::string& input) {
  auto input_file = home.write("input.jsonl", input);
  auto error_file = home / "stderr.txt";
  std::string command = "HOME='" + home.path().string() + "' '" + TUVEK_INVOKE_PATH + "' < '" +
                        input_file.string() + "' 2> '" + error_file.string() + "'";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[1 << 16];
  std::string current;
  while (fgets(buffer, sizeof buffer, pipe)) {
    current += buffer;
    if (!current.empty() && current.back() == '\n') {
      current.pop_back();
      run.lines.push_back(current);
      current.clear();
    }
  }
  pclose(pipe);
  run.errors = testing_support::TempDir::read(error_file);
  return run;
}

TEST(TuvekInvoke, StartsLikeTheApplicationAndAnswersEachLine) {
  testing_support::TempDir home;
  std::filesystem::create_directories(home / ".tuvek");
  ASSERT_EQ(testing_support::run_peer({"stale-lock", (home / ".tuvek/preferences.json").string(), "20"}), 0);

  // Replies are not ordered across calls; the ids tell them apart.
  auto run = invoke(home,
                    "{\"cmd\": \"get_startup_stale_locks\", \"id\": 0}\n"
                    "{\"cmd\": \"get_startup_stale_locks\", \"id\": 1}\n"
                    "{\"cmd\": \"get_preferences\", \"id\": 2}\n"
                    "{\"cmd\": \"Get_Preferences\", \"id\": 3}\n"
                    "{\"cmd\": \"validate_folder_path\", \"bytes\": [1, 2], \"id\": 4}\n");
  ASSERT_EQ(run.lines.size(), 5u) << run.errors;
  std::vector<std::string> by_id(5);
  for (const auto& line : run.lines) {
    auto reply = json::parse(line);
    ASSERT_TRUE(reply && reply->find("id")) << line;
    json::Value id = *reply->find("id");
    reply->as_object().pop_back();
    by_id.at(id.as_u64()) = json::to_compact_text(*reply);
  }
  EXPECT_EQ(by_id[0], R"({"ok":["preferences.json"]})");
  EXPECT_EQ(by_id[1], R"({"ok":[]})");
  EXPECT_EQ(by_id[3], R"({"err":"Command Get_Preferences not found"})");
  EXPECT_EQ(by_id[4],
            R"({"err":"invalid args `path` for command `validate_folder_path`: command validate_folder_path expected a value for key path but the IPC call used a bytes payload"})");
  EXPECT_FALSE(std::filesystem::exists(home / ".tuvek/preferences.json.lock"));
  EXPECT_NE(run.errors.find("Cleaned stale config locks at startup: [\"preferences.json\"]"), std::string::npos)
      << run.errors;

  // The whole record, compact, keys in declaration order, as the defaults.
  auto reply = json::parse(by_id[2]);
  ASSERT_TRUE(reply) << by_id[2];
  const json::Value* prefs = reply->find("ok");
  ASSERT_TRUE(prefs && prefs->is_object());
  EXPECT_EQ(prefs->as_object().size(), 45u);
  EXPECT_EQ(prefs->as_object().front().first, "show_formatting");
  EXPECT_EQ(prefs->as_object().back().first, "whats_new_last_seen_version");
  EXPECT_EQ(prefs->find("theme")->as_string(), "dark");
  EXPECT_EQ(by_id[2].find(' '), std::string::npos);
}

}  // namespace
