#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/invoke.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

struct Run {
  std::vector<std::string> lines;
  std::string errors;
  int status = 0;
};

// Runs tuvek-invoke with `home` as HOME on the given input lines, started in
// the folder `cwd` (the home folder when empty).
Run invoke(const testing_support::TempDir& home, const std::string& input, const std::filesystem::path& cwd = {}) {
  auto input_file = home.write("input.jsonl", input);
  auto error_file = home / "stderr.txt";
  std::string command = "cd '" + (cwd.empty() ? home.path() : cwd).string() + "' && HOME='" + home.path().string() +
                        "' '" + TUVEK_INVOKE_PATH + "' < '" + input_file.string() + "' 2> '" + error_file.string() + "'";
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
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// The replies by id, each without its id.
std::map<std::uint64_t, std::string> replies_by_id(const Run& run) {
  std::map<std::uint64_t, std::string> by_id;
  for (const auto& line : run.lines) {
    auto reply = json::parse(line);
    if (!reply || !reply->find("id")) {
      ADD_FAILURE() << line;
      continue;
    }
    auto id = reply->find("id")->as_u64();
    reply->as_object().pop_back();
    by_id[id] = json::to_compact_text(*reply);
  }
  return by_id;
}

// A "bytes" member that is not an array of integers from 0 to 255 is answered
// with an error for that call; the calls around it are answered as usual.
TEST(TuvekInvoke, BadBytesAnswerTheirCallOnly) {
  testing_support::TempDir home;
  auto run = invoke(home,
                    "{\"cmd\": \"get_platform\", \"id\": 0}\n"
                    "{\"cmd\": \"write_file_binary\", \"bytes\": \"abc\", \"id\": 1}\n"
                    "{\"cmd\": \"write_file_binary\", \"bytes\": [1, 256], \"id\": 2}\n"
                    "{\"cmd\": \"write_file_binary\", \"bytes\": [1, -1], \"id\": 3}\n"
                    "{\"cmd\": \"write_file_binary\", \"bytes\": [1.5], \"id\": 4}\n"
                    "{\"cmd\": \"write_file_binary\", \"bytes\": [[1]], \"id\": 5}\n"
                    "{\"cmd\": \"get_app_version\", \"id\": 6}\n");
  const std::string bad = R"({"err":"tuvek-invoke: \"bytes\" must be an array of integers from 0 to 255"})";
  EXPECT_EQ(replies_by_id(run), (std::map<std::uint64_t, std::string>{{0, R"({"ok":"linux"})"},
                                                                      {1, bad},
                                                                      {2, bad},
                                                                      {3, bad},
                                                                      {4, bad},
                                                                      {5, bad},
                                                                      {6, R"({"ok":"1.0.5"})"}}))
      << run.errors;
  EXPECT_EQ(run.status, 2);
}

// A root given relative to the folder the program was started in is kept
// as an absolute path, so a start from another folder finds the project.
TEST(TuvekInvoke, ARelativeRootIsKeptAbsolute) {
  testing_support::TempDir home;
  std::filesystem::create_directories(home / "first/proj");
  std::filesystem::create_directories(home / "second");
  const std::string root = json::to_compact_text(json::Value((home / "first/proj").string()));

  auto first = invoke(home, "{\"cmd\": \"set_root_path\", \"args\": {\"path\": \"./proj/\"}, \"id\": 0}\n"
                            "{\"cmd\": \"get_root_path\", \"id\": 1}\n", home / "first");
  EXPECT_EQ(replies_by_id(first), (std::map<std::uint64_t, std::string>{{0, R"({"ok":null})"}, {1, "{\"ok\":" + root + "}"}}))
      << first.errors;
  auto second = invoke(home, "{\"cmd\": \"reload_state\", \"id\": 0}\n"
                             "{\"cmd\": \"get_root_path\", \"id\": 1}\n", home / "second");
  EXPECT_EQ(replies_by_id(second), (std::map<std::uint64_t, std::string>{{0, R"({"ok":null})"}, {1, "{\"ok\":" + root + "}"}}))
      << second.errors;
}

// Under a file-size limit (`ulimit -f`, which a session or a service
// manager may set) a write past it fails with an error instead of ending
// the program: the old text stays whole, no temporary file is left, and the
// next call is answered.
TEST(TuvekInvoke, AWritePastTheFileSizeLimitIsAnErrorAndTheProgramGoesOn) {
  testing_support::TempDir home;
  testing_support::TempDir project;
  project.write("doc.md", "the old text");
  project.write("long.md", std::string(8192, 'l'));
  const std::string root = project.path().string();
  auto run = testing_support::run_invoke(
      {{"set_root_path", {{"path", root}}},
       {"write_file", {{"path", "doc.md"}, {"content", std::string(8192, 'x')}}},
       {"create_file_version", {{"filePath", "long.md"}, {"trigger", "direct_edit"}}},
       {"read_file", {{"path", "doc.md"}}}},
      {{"HOME", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}}, {"sh", "-c", "ulimit -f 1 && exec \"$0\""});
  const std::string too_large = "File too large (os error 27)";
  EXPECT_EQ(run.replies, (std::vector<std::string>{"ok:null", "err:Failed to write file: " + too_large,
                                                   "err:Failed to store content: Failed to write temp file: " + too_large,
                                                   "ok:\"the old text\""}))
      << run.errors;
  EXPECT_EQ(testing_support::TempDir::read(project / "doc.md"), "the old text");
  for (const auto& folder : {project.path(), home.path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
