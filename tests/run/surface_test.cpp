/*
 * Sends calls to command tables through a CommandClient and compares the replies as text: "ok:"
 * with compact JSON, "err:" with a message, "bytes:" with raw bytes, or "not a command". Rows made
 * up here check argument decoding and how a handler's result becomes a reply; the application's
 * own table checks names, folder paths and saving. Where waiting matters, send() returns a future,
 * and the order of the sends decides which call holds the command thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "run/blocking.h"
#include "run/command.h"
#include "run/table.h"
#include "support/command_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Joins both arguments into one string, so a single reply shows how each was decoded: 7 without a
// label gives "7/(none)".
std::string describe(std::uint32_t n, std::optional<std::string> label) {
  return std::to_string(n) + "/" + label.value_or("(none)");
}

// The rows cover the ways a handler can end: a value, an error, nothing, raw bytes and an
// exception. echo and echo_async differ in name and mode alone.
std::vector<run::CommandRow> test_rows() {
  using run::Mode;
  return {
      run::command("echo", Mode::Sync, describe, run::arg<std::uint32_t>("n"), run::optional_arg<std::string>("label")),
      run::command("echo_async", Mode::Async, describe, run::arg<std::uint32_t>("n"),
                   run::optional_arg<std::string>("label")),
      run::command("fails", Mode::Sync, []() -> util::Status { return util::fail("No root path set"); }),
      run::command("nothing", Mode::Sync, [] {}),
      run::command("bytes", Mode::Sync, [] { return run::Bytes{{1, 2, 3}}; }),
      run::command("throws", Mode::Sync, []() -> std::string { throw std::runtime_error("boom"); }),
      run::command("needs_state", Mode::Sync, [](state::AppState&, std::string s) { return s; }, run::state_param,
                   run::arg<std::string>("s")),
  };
}

TEST(CommandSurface, ArgumentsDecodeInDeclarationOrder) {
  testing_support::CommandClient client(test_rows());
  struct Case {
    std::string name;
    run::Payload payload;
    std::string reply;
  };
  // Unknown keys are ignored and a null label counts as absent, but a null n is an error.
  // 4294967295 is the largest std::uint32_t; one more is refused, not wrapped to 0. An array has
  // no keys, so [7] reports n as missing. The "state" key has no effect, because run::state_param
  // takes nothing from the payload. The exception's text "boom" stays out of the reply.
  const std::vector<Case> cases = {
      {"echo", std::string(R"x({"n": 7})x"), R"x(ok:"7/(none)")x"},
      {"echo", std::string(R"x({"n": 7, "label": null, "extra": [1]})x"), R"x(ok:"7/(none)")x"},
      {"echo", std::string(R"x({"n": 4294967295, "label": "x"})x"), R"x(ok:"4294967295/x")x"},
      {"echo", std::string("{}"),
       R"x(err:invalid args `n` for command `echo`: command echo missing required key n)x"},
      {"echo", std::string("[7]"),
       R"x(err:invalid args `n` for command `echo`: command echo missing required key n)x"},
      {"echo", std::vector<std::uint8_t>{1},
       R"x(err:invalid args `n` for command `echo`: command echo expected a value for key n but the IPC call used a bytes payload)x"},
      {"echo", std::string(R"x({"n": -1})x"),
       R"x(err:invalid args `n` for command `echo`: invalid value: integer `-1`, expected u32)x"},
      {"echo", std::string(R"x({"n": 1.5})x"),
       R"x(err:invalid args `n` for command `echo`: invalid type: floating point `1.5`, expected u32)x"},
      {"echo", std::string(R"x({"n": 4294967296})x"),
       R"x(err:invalid args `n` for command `echo`: invalid value: integer `4294967296`, expected u32)x"},
      {"echo", std::string(R"x({"n": null})x"),
       R"x(err:invalid args `n` for command `echo`: invalid type: null, expected u32)x"},
      // Both wrong: only the first parameter is reported.
      {"echo", std::string(R"x({"label": 5, "n": "x"})x"),
       R"x(err:invalid args `n` for command `echo`: invalid type: string "x", expected u32)x"},
      {"echo", std::string(R"x({"n": 1, "label": 5})x"),
       R"x(err:invalid args `label` for command `echo`: invalid type: integer `5`, expected a string)x"},
      {"needs_state", std::string(R"x({"state": 1, "s": null})x"),
       R"x(err:invalid args `s` for command `needs_state`: invalid type: null, expected a string)x"},
      // An asynchronous command's argument error arrives as its reply.
      {"echo_async", std::string("{}"),
       R"x(err:invalid args `n` for command `echo_async`: command echo_async missing required key n)x"},
      {"echo_async", std::string(R"x({"n": 3})x"), R"x(ok:"3/(none)")x"},
      {"fails", std::string("{}"), R"x(err:No root path set)x"},
      {"nothing", std::vector<std::uint8_t>{}, "ok:null"},
      {"bytes", std::string("{}"), "bytes:\x01\x02\x03"},
      {"throws", std::string("{}"), R"x(err:Internal error in command throws)x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.call_raw(c.name, c.payload), c.reply) << c.name;
  }
}

TEST(CommandSurface, NamesMatchExactly) {
  testing_support::CommandClient client;
  for (std::string name : {"read", "Read_File", "read_file ", " read_file", "plugin:dialog|open", ""}) {
    EXPECT_EQ(client.call_raw(name, std::string("{}")), "not a command") << '"' << name << '"';
  }
  // Neither command takes parameters, so a payload that would fail a command with a required key
  // does no harm here.
  EXPECT_EQ(client.call_raw("get_app_version", std::vector<std::uint8_t>{9}), R"x(ok:"1.0.5")x");
  EXPECT_EQ(client.call_raw("get_platform", std::string("null")), R"x(ok:"linux")x");
}

TEST(CommandSurface, ValidateFolderPath) {
  testing_support::TempDir dir;
  dir.write("file.txt", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  testing_support::CommandClient client;
  auto check = [&](const std::string& path) {
    // Building the argument as a JSON value leaves escaping to the serializer, which the path with
    // a zero byte below depends on.
    return client.call_raw("validate_folder_path", json::to_compact(json::Value(json::Object{{"path", path}})));
  };
  EXPECT_EQ(check((dir / "folder").string()), "ok:true");
  EXPECT_EQ(check((dir / "link").string()), "ok:true");
  EXPECT_EQ(check((dir / "file.txt").string()), "ok:false");
  EXPECT_EQ(check((dir / "missing").string()), "ok:false");
  // An empty path is still a string, so it gets a plain false; the missing key in the last check
  // is an argument error instead.
  EXPECT_EQ(check(""), "ok:false");
  // A zero byte cannot be handed to the system; cut there, it would name the folder.
  EXPECT_EQ(check((dir / "folder").string() + std::string("\0x", 2)), "ok:false");
  EXPECT_EQ(client.call_raw("validate_folder_path", std::string("{}")),
            R"x(err:invalid args `path` for command `validate_folder_path`: command validate_folder_path missing required key path)x");
}

TEST(CommandSurface, AsynchronousCommandsDoNotWaitForTheCommandThread) {
  // The "blocked" handler captures these three by reference, so they are declared before the
  // client and outlive it.
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  auto rows = test_rows();
  rows.push_back(run::command("blocked", run::Mode::Sync, [&] {
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [&] { return released; });
  }));
  testing_support::CommandClient client(std::move(rows));
  // The order matters: "blocked" takes the command thread first, "echo" queues behind it, and
  // echo_async is sent while both are pending.
  auto blocked = client.send("blocked", std::string("{}"));
  auto queued_sync = client.send("echo", std::string(R"x({"n": 1})x"));
  auto async = client.send("echo_async", std::string(R"x({"n": 2})x"));
  // The asynchronous call answers while the synchronous one still blocks
  // the command thread, and the queued synchronous call is still waiting.
  EXPECT_EQ(async.get(), R"x(ok:"2/(none)")x");
  // A wait of 0s only polls. released is still false, so this check does not depend on timing.
  EXPECT_EQ(queued_sync.wait_for(0s), std::future_status::timeout);
  {
    // The flag changes under the mutex, so the handler cannot find it false and then miss the
    // notification before it sleeps.
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  EXPECT_EQ(blocked.get(), "ok:null");
  EXPECT_EQ(queued_sync.get(), R"x(ok:"1/(none)")x");
}

}  // namespace

namespace {

// A returned Result comes through unchanged, value or error. An exception becomes an error that
// carries its text, unlike the reply to a command that throws.
TEST(BlockingTask, ALostTaskBecomesAJoinError) {
  EXPECT_EQ(run::run_blocking<int>([] { return util::Result<int>(4); }).value(), 4);
  EXPECT_EQ(run::run_blocking<int>([] { return util::Result<int>(util::fail("No root path set")); }).error(),
            "No root path set");
  EXPECT_EQ(run::run_blocking<int>([]() -> util::Result<int> { throw std::runtime_error("boom"); }).error(),
            "Task join error: task panicked with message \"boom\"");
}

}  // namespace

namespace {

TEST(CommandSurface, ASaveWaitingOnThePeersLockDoesNotDelayAnAsynchronousCall) {
  testing_support::TempDir home;
  // HOME is switched before the client is built, so the save goes to the same preferences.json
  // that the peer locks.
  testing_support::ScopedHome scoped_home(home.path());
  std::filesystem::create_directories(home / ".tuvek");
  auto rows = run::command_table();
  rows.push_back(run::command("echo_async", run::Mode::Async, describe, run::arg<std::uint32_t>("n"),
                              run::optional_arg<std::string>("label")));
  testing_support::CommandClient client(std::move(rows));

  auto peer = testing_support::ChildProcess::spawn(
      {testing_support::peer_program(), "hold", (home / ".tuvek/preferences.json").string(), "2"});
  // Waiting for this line ensures that the peer has the lock before the save is sent; otherwise
  // the save could finish first.
  ASSERT_EQ(peer.read_line(), "locked");
  auto save = client.send("save_preferences", std::string(R"({"preferences": {"tab_size": 2}})"));
  auto async = client.send("echo_async", std::string(R"({"n": 5})"));
  EXPECT_EQ(async.get(), R"x(ok:"5/(none)")x");
  // This holds only while the peer keeps its lock, so nothing slow belongs between the "locked"
  // line and here.
  EXPECT_EQ(save.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(save.get(), "ok:null");
  EXPECT_EQ(peer.wait(), 0);
  // The space after the colon is part of the match: unlike the replies, the file is not compact
  // JSON.
  EXPECT_NE(testing_support::TempDir::read(home / ".tuvek/preferences.json").find("\"tab_size\": 2"),
            std::string::npos);
}

}  // namespace
