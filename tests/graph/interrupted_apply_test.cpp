// A link-update apply stages each batch of new texts beside the notes
// before it puts them in place. One killed meanwhile (kill -9 of
// tuvek-invoke) leaves nothing in the user's folders once the project is
// opened again, and every note holds wholly its old or its new text; the
// staged files of an apply still running are left alone by another opening.
// What the next opening removes is judged first: only the staged files of
// a record it can trust, in the folders that record names beneath the root.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "support/invoke.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ProjectClient;
using testing_support::TempDir;

// A batch holds at most 256 files: this many make two.
constexpr int k_notes = 300;
constexpr int k_first_batch = 256;
constexpr int k_pause_ms = 1000;

std::string note_path(int i) {
  static const char* const folders[] = {"", "a/", "a/b/", "c/"};
  return folders[i % 4] + ("n" + std::to_string(i) + ".md");
}
// Each note in a folder of its own.
std::string note_alone(int i) { return "f" + std::to_string(i) + "/n.md"; }
std::string old_text(int i) { return "[[old]] note " + std::to_string(i) + " " + std::string(200, 'o') + "\n"; }
std::string new_text(int i) { return "[[new]] note " + std::to_string(i) + " " + std::string(200, 'o') + "\n"; }

using NotePath = std::string (*)(int);

void make_notes(const ProjectClient& project, int count, NotePath path = note_path) {
  for (int i = 0; i < count; ++i) project.write(path(i), old_text(i));
}

json::Value replacements(int count, NotePath path = note_path) {
  json::Array list;
  for (int i = 0; i < count; ++i) {
    list.push_back(json::Value(json::Array{json::Value(path(i)), json::Value(std::uint64_t{0}),
                                           json::Value("old"), json::Value("new")}));
  }
  return json::Value(std::move(list));
}

// Every staged file in the project, in any folder.
std::vector<fs::path> staged_files(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(".tuvek-staged.")) found.push_back(it->path());
  }
  return found;
}

std::vector<std::string> records(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator it(root / ".tuvek.nosync/staged_writes", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".json") found.push_back(it->path().filename());
  }
  return found;
}

// A program as the desktop starts it: with at most 1,024 files open.
const std::vector<std::string> k_desktop_limit = {"/bin/sh", "-c", "ulimit -n 1024 && exec \"$0\""};

// tuvek-invoke opening the project and applying the rewrites of `count`
// notes, holding each batch staged for a while.
ChildProcess apply_in_child(const ProjectClient& project, int count, NotePath path = note_path) {
  auto call = [](std::string cmd, json::Object args) {
    return json::to_compact_text(json::Value(json::Object{{"cmd", json::Value(std::move(cmd))},
                                                          {"args", json::Value(std::move(args))}})) +
           "\n";
  };
  const fs::path input = project.outside() / "calls.jsonl";
  std::ofstream(input, std::ios::trunc) << call("set_root_path", {{"path", json::Value(project.root().string())}})
                                        << call("apply_rename_link_updates",
                                                {{"replacements", replacements(count, path)}});
  const fs::path output = project.outside() / "replies.jsonl";
  return ChildProcess::spawn({"/bin/sh", "-c",
                              "ulimit -n 1024 && TUVEK_TEST_LINK_APPLY_PAUSE_MS=" + std::to_string(k_pause_ms) +
                                  " exec '" + testing_support::invoke_program().string() + "' < '" + input.string() +
                                  "' > '" + output.string() + "' 2>/dev/null"});
}

// The events an opening of the project sent under the desktop's limit of
// open files, in a process of its own.
std::vector<std::pair<std::string, std::string>> open_under_desktop_limit(const ProjectClient& project) {
  auto run = testing_support::run_invoke({{"set_root_path", {{"path", json::Value(project.root().string())}}}},
                                         {{"HOME", project.home().string()}}, k_desktop_limit);
  EXPECT_EQ(run.replies, std::vector<std::string>{"ok:null"}) << run.errors;
  return run.events;
}

const std::pair<std::string, std::string> k_cut_short = {"link-updates-interrupted", "null"};

std::size_t count_of(const std::vector<std::pair<std::string, std::string>>& events,
                     const std::pair<std::string, std::string>& event) {
  return static_cast<std::size_t>(std::ranges::count(events, event));
}

template <typename Done>
bool wait_for(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(InterruptedApply, AnApplyKilledWhileFilesAreStagedLeavesNothingOnceTheProjectOpens) {
  // Killed while the first batch stands staged, then while the second does.
  for (int batch : {1, 2}) {
    SCOPED_TRACE("killed in batch " + std::to_string(batch));
    ProjectClient project;
    make_notes(project, k_notes);
    const std::size_t staged_in_batch = batch == 1 ? k_first_batch : k_notes - k_first_batch;
    auto child = apply_in_child(project, k_notes);
    // The second batch stands staged when its count is met after the first
    // is all in place: while the first is being put in place, its staged
    // files pass through the second's count too.
    auto first_in_place = [&] {
      for (int i = 0; i < k_first_batch; ++i) {
        if (TempDir::read(project / note_path(i)) != new_text(i)) return false;
      }
      return true;
    };
    auto counted = [&] { return staged_files(project.root()).size() == staged_in_batch; };
    ASSERT_TRUE(wait_for([&] { return counted() && (batch == 1 || (first_in_place() && counted())); }));
    child.kill(SIGKILL);
    child.wait();
    // Killed while the batch stood staged (on a machine slow enough, once
    // some of it was put in place).
    const std::size_t left = staged_files(project.root()).size();
    ASSERT_GT(left, 0u);
    ASSERT_EQ(records(project.root()).size(), 1u);

    ASSERT_EQ(project.open(), "ok:null");
    EXPECT_EQ(staged_files(project.root()), std::vector<fs::path>{});
    EXPECT_EQ(records(project.root()), std::vector<std::string>{});
    int rewritten = 0;
    for (int i = 0; i < k_notes; ++i) {
      const std::string text = TempDir::read(project / note_path(i));
      EXPECT_TRUE(text == old_text(i) || text == new_text(i)) << note_path(i) << ": " << text;
      rewritten += text == new_text(i);
    }
    // Each staged file put in place made one note new; none other is.
    EXPECT_EQ(rewritten, (batch == 1 ? 0 : k_first_batch) + static_cast<int>(staged_in_batch - left));
  }
}

// Killed while its first batch stood staged in 256 of 1,100 folders, the
// apply is swept by the next opening of a program that may hold only 1,024
// files open: each folder is opened in its turn, never all at once. That
// opening says once that a link update was cut short; the next says nothing.
TEST(InterruptedApply, AnApplyOverMoreFoldersThanFilesMayBeOpenIsSweptAndToldOnce) {
  constexpr int k_folders = 1100;
  ProjectClient project;
  make_notes(project, k_folders, note_alone);
  auto child = apply_in_child(project, k_folders, note_alone);
  ASSERT_TRUE(wait_for([&] { return staged_files(project.root()).size() == std::size_t{k_first_batch}; }));
  child.kill(SIGKILL);
  child.wait();
  ASSERT_FALSE(staged_files(project.root()).empty());
  ASSERT_EQ(records(project.root()).size(), 1u);

  EXPECT_EQ(count_of(open_under_desktop_limit(project), k_cut_short), 1u);
  EXPECT_EQ(staged_files(project.root()), std::vector<fs::path>{});
  EXPECT_EQ(records(project.root()), std::vector<std::string>{});
  for (int i = 0; i < k_folders; ++i) {
    const std::string text = TempDir::read(project / note_alone(i));
    EXPECT_TRUE(text == old_text(i) || text == new_text(i)) << note_alone(i) << ": " << text;
  }
  EXPECT_EQ(count_of(open_under_desktop_limit(project), k_cut_short), 0u);
}

// What dead work left, as the opening finds it: the opening that removes a
// record of this program's (with or without staged files) says once that a
// link update was cut short; one that finds nothing to remove, or only a
// record that is not this program's, says nothing. A record that names its
// folder many times over (in any spelling) is judged and swept at once.
TEST(InterruptedApply, TheOpeningThatRemovesADeadRecordSaysSoOnce) {
  const std::string token(32, 'k');
  const std::string staged = ".tuvek-staged." + token + ".1";
  const std::string many = [] {
    std::string list = "[";
    for (int i = 0; i < 100000; ++i) list += std::string(i ? "," : "") + (i % 3 ? R"("sub")" : R"("./sub//")");
    return list + "]";
  }();
  struct Case {
    const char* left;
    std::optional<std::string> folders;  // none: only the owner file, the work died before its record
    bool staged_file;
    bool told;
  };
  const Case cases[] = {
      {"killed before staging", R"(["sub"])", false, true},
      {"killed while staged", R"(["sub"])", true, true},
      {"one folder named 100,000 times", many, true, true},
      {"an owner without a record", std::nullopt, false, false},
      {"a record that is not ours", R"(["/elsewhere"])", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    ProjectClient project;
    project.write("sub/note.md", "the user's");
    const fs::path data = project / ".tuvek.nosync/staged_writes";
    TempDir::write_file(data / (token + ".owner"), "");
    if (c.folders) {
      TempDir::write_file(data / (token + ".json"), R"({"token": ")" + token + R"(", "folders": )" + *c.folders + "}");
    }
    if (c.staged_file) project.write("sub/" + staged, "staged");

    ASSERT_EQ(project.open(), "ok:null");
    EXPECT_EQ(count_of(project.app().events(), k_cut_short), c.told ? 1u : 0u);
    EXPECT_FALSE(fs::exists(data / (token + ".json")));
    EXPECT_EQ(fs::exists(project / "sub" / staged), c.staged_file && !c.told);
    EXPECT_EQ(TempDir::read(project / "sub/note.md"), "the user's");
    ASSERT_EQ(project.open(), "ok:null");
    EXPECT_EQ(count_of(project.app().events(), k_cut_short), c.told ? 1u : 0u);
  }
}

TEST(InterruptedApply, AnotherOpeningLeavesALiveApplyAlone) {
  ProjectClient project;
  constexpr int k_count = 40;
  make_notes(project, k_count);
  auto child = apply_in_child(project, k_count);
  ASSERT_TRUE(wait_for([&] { return staged_files(project.root()).size() == std::size_t{k_count}; }));
  // Another window opens the project while the batch stands staged.
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(staged_files(project.root()).size(), std::size_t{k_count});
  EXPECT_EQ(records(project.root()).size(), 1u);
  EXPECT_EQ(child.wait(), 0);
  // The apply found every staged file where it left it.
  std::string expected = "ok:[";
  for (int i = 0; i < k_count; ++i) expected += std::string(i ? "," : "") + json::to_compact(note_path(i));
  expected += "]";
  std::ifstream replies(project.outside() / "replies.jsonl");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(replies, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"ok":)" + expected.substr(3) + "}");
  for (int i = 0; i < k_count; ++i) EXPECT_EQ(TempDir::read(project / note_path(i)), new_text(i));
  EXPECT_EQ(staged_files(project.root()), std::vector<fs::path>{});
  EXPECT_EQ(records(project.root()), std::vector<std::string>{});
}

// A folder the record names that has become a link since (or lies past
// one) leads elsewhere: it alone is not looked into. The record's other
// folders are swept, the record goes, and the opening says once that a link
// update was cut short.
TEST(InterruptedApply, AFolderMadeALinkIsLeftAndTheOthersAreSwept) {
  ProjectClient project;
  const std::string token(32, 'l');
  const std::string staged = ".tuvek-staged." + token + ".1";
  const fs::path elsewhere = project.outside() / "elsewhere";
  TempDir::write_file(elsewhere / staged, "not the project's");
  for (const char* folder : {"a", "c", "d/e"}) project.write(std::string(folder) + "/" + staged, "staged");
  // b is a link out of the project now, and f a link to a folder inside
  // it, which holds a staged name of its own.
  project.write("moved/x/" + staged, "behind a link");
  fs::create_symlink(elsewhere, project / "b");
  fs::create_symlink(project / "moved", project / "f");
  const fs::path data = project / ".tuvek.nosync/staged_writes";
  TempDir::write_file(data / (token + ".json"),
                      R"({"token": ")" + token + R"(", "folders": ["a", "b", "c", "f/x", "d/e", "gone"]})");
  TempDir::write_file(data / (token + ".owner"), "");

  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(count_of(project.app().events(), k_cut_short), 1u);
  for (const char* folder : {"a", "c", "d/e"}) EXPECT_FALSE(fs::exists(project / folder / staged)) << folder;
  EXPECT_EQ(TempDir::read(elsewhere / staged), "not the project's");
  EXPECT_EQ(TempDir::read(project / "moved/x" / staged), "behind a link");
  EXPECT_EQ(records(project.root()), std::vector<std::string>{});
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(count_of(project.app().events(), k_cut_short), 1u);
}

// Opening the project acts on a dead record only as far as it can prove
// the record its own: in the folders it names beneath the root, only the
// regular files with its token's staged names go. A record that names a
// folder outside, by an absolute path or "..", is set aside and acted on in
// no way.
TEST(InterruptedApply, OpeningRemovesOnlyWhatATrustedRecordNames) {
  ProjectClient project;
  const fs::path outside = project.outside() / "elsewhere";
  fs::create_directories(outside);
  fs::create_directories(project / "sub");
  const fs::path data = project / ".tuvek.nosync/staged_writes";
  auto token = [](char c) { return std::string(32, c); };
  auto staged = [](const std::string& t, const std::string& n) { return ".tuvek-staged." + t + "." + n; };
  auto record = [&](const std::string& t, const std::string& folders) {
    TempDir::write_file(data / (t + ".json"), R"({"token": ")" + t + R"(", "folders": )" + folders + "}");
    // What a dead owner leaves: the file, held by nobody.
    TempDir::write_file(data / (t + ".owner"), "");
  };

  // A record of this program's form: its files go, nothing else does.
  const std::string dead = token('d');
  record(dead, R"([".", "sub", "gone"])");
  project.write(staged(dead, "3"), "staged");
  project.write("sub/" + staged(dead, "7"), "staged");
  const std::vector<std::string> kept_in_sub = {staged(token('e'), "1"), staged(dead, "x"), "report.md.tmp.1.2",
                                                "note.md"};
  for (const auto& name : kept_in_sub) project.write("sub/" + name, "the user's");
  TempDir::write_file(outside / "kept.md", "outside");
  fs::create_symlink(outside / "kept.md", project / "sub" / staged(dead, "8"));

  // Records that lead out of the project.
  const std::vector<std::pair<std::string, std::string>> crafted = {
      {token('1'), R"(["sub", ")" + outside.string() + R"("])"},
      {token('2'), R"(["sub", "../elsewhere"])"},
      {token('4'), R"(["sub", "sub/../../elsewhere"])"},
  };
  for (const auto& [t, folders] : crafted) {
    record(t, folders);
    TempDir::write_file(outside / staged(t, "1"), "outside");
    project.write("sub/" + staged(t, "2"), "staged");
  }

  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_FALSE(fs::exists(project / staged(dead, "3")));
  EXPECT_FALSE(fs::exists(project / "sub" / staged(dead, "7")));
  EXPECT_TRUE(fs::is_symlink(project / "sub" / staged(dead, "8")));
  EXPECT_EQ(TempDir::read(outside / "kept.md"), "outside");
  for (const auto& name : kept_in_sub) EXPECT_EQ(TempDir::read(project / "sub" / name), "the user's") << name;
  EXPECT_FALSE(fs::exists(data / (dead + ".json")));
  EXPECT_FALSE(fs::exists(data / (dead + ".owner")));
  for (const auto& [t, folders] : crafted) {
    SCOPED_TRACE(folders);
    EXPECT_EQ(TempDir::read(outside / staged(t, "1")), "outside");
    EXPECT_EQ(TempDir::read(project / "sub" / staged(t, "2")), "staged");
    EXPECT_FALSE(fs::exists(data / (t + ".json")));
    bool set_aside = false;
    for (const auto& entry : fs::directory_iterator(data)) {
      set_aside = set_aside || entry.path().filename().string().starts_with(t + ".json.corrupt.");
    }
    EXPECT_TRUE(set_aside);
  }
}

// Where the data folder cannot take a record (a file stands in its place),
// each file is written on its own, as it was before batches: still no
// staged or temporary file is left.
TEST(InterruptedApply, WithoutADataFolderEachFileIsWrittenOnItsOwn) {
  ProjectClient project;
  constexpr int k_count = 6;
  make_notes(project, k_count);
  project.write(".tuvek.nosync", "not a folder");
  ASSERT_EQ(project.open(), "ok:null");
  std::string expected = "ok:[";
  for (int i = 0; i < k_count; ++i) expected += std::string(i ? "," : "") + json::to_compact(note_path(i));
  EXPECT_EQ(project.call("apply_rename_link_updates", {{"replacements", replacements(k_count)}}), expected + "]");
  for (int i = 0; i < k_count; ++i) EXPECT_EQ(TempDir::read(project / note_path(i)), new_text(i));
  std::error_code error;
  for (fs::recursive_directory_iterator it(project.root(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename();
    EXPECT_TRUE(name == ".tuvek.nosync" || name.ends_with(".md") || it->is_directory()) << name;
  }
}

}  // namespace
