// The version commands through the command surface, as the front end calls
// them: snapshots, refusals, restores, and the files that need a version.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "support/process.h"
#include "support/file_size_limit.h"
#include "support/path_swapper.h"
#include "support/temp_dir.h"
#include "util/file_io.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
#include "versions/storage.h"
#include "versions/version_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace fv = versions::file_versions;
namespace vs = versions::storage;
using testing_support::ChosenIds;
using testing_support::ok_reply;
using testing_support::ProjectClient;
using testing_support::TempDir;
using testing_support::version_json;
using testing_support::write_history;

// SHA digest of "A\nB" with a plain LF. A file holding "A\r\nB" must give the same digest, because
// line endings are normalised before a snapshot is hashed and stored.
constexpr std::string_view kHashAB = "23519a43c66b4c342f25b32e09797ec5f3fc0be388cd8243fb3449afbdce4013";

TEST(VersionCommands, SnapshotsAFileAndListsItsHistory) {
  ProjectClient project;
  project.write("notes/a.md", "A\r\nB");
  // The call made before a project is open must fail and leave nothing behind: further down, the
  // feed and the listing each hold a single entry, the one from the next call.
  EXPECT_EQ(project.call("create_file_version", {{"filePath", "notes/a.md"}, {"trigger", "direct_edit"}}),
            "err:No root path set");
  ASSERT_EQ(project.open(), "ok:null");

  const std::string reply =
      project.call("create_file_version", {{"filePath", "notes/a.md"}, {"trigger", "direct_edit"}});
  // The match covers the whole reply, so key order, the null fields and the absence of extra keys
  // are all fixed here. The first group captures the seven hex digits of the id for the later
  // calls; the second only groups the optional fraction of a second, which may have 3, 6 or 9
  // digits.
  const std::regex expected(
      R"re(ok:\{"version_id":"([0-9a-f]{7})","file_path":"notes/a\.md","parent_version":null,)re"
      R"re("source":\{"type":"human","id":"local-user","name":"User"\},"trigger":"direct_edit",)re"
      R"re("content_hash":"23519a43c66b4c342f25b32e09797ec5f3fc0be388cd8243fb3449afbdce4013",)re"
      R"re("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z","description":null,"proposal_id":null\})re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(reply, match, expected)) << reply;
  const std::string id = match[1];

  // Saving a version also adds an event to the activity feed. With no description given, the event
  // falls back to a stock text while the version's own description stays null.
  auto feed = versions::activity::load_activity_feed(project.root()).events;
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].activity_type, versions::types::ActivityType::VersionCreated);
  EXPECT_EQ(feed[0].description, "Version saved");
  EXPECT_EQ(feed[0].version_id, id);

  // Cutting three characters drops the "ok:" prefix, so the list must hold the very same JSON
  // object that the create call returned.
  EXPECT_EQ(project.call("get_file_versions", {{"filePath", "notes/a.md"}}), "ok:[" + reply.substr(3) + "]");
  // A limit of 0 means no entries at all, not "no limit".
  EXPECT_EQ(project.call("get_file_versions", {{"filePath", "notes/a.md"}, {"limit", 0}}), "ok:[]");
  EXPECT_EQ(project.call("get_latest_version", {{"filePath", "notes/a.md"}}), reply);
  EXPECT_EQ(project.call("has_file_versions", {{"filePath", "notes/a.md"}}), "ok:true");
  // A file without a history is not an error for the queries: they give null, false and an empty
  // list.
  EXPECT_EQ(project.call("get_latest_version", {{"filePath", "other.md"}}), "ok:null");
  EXPECT_EQ(project.call("has_file_versions", {{"filePath", "other.md"}}), "ok:false");
  EXPECT_EQ(project.call("get_file_versions", {{"filePath", "other.md"}}), "ok:[]");
  // The escaped \n in the expected JSON stands for one LF, which shows that the CR of the file on
  // disk was dropped from the stored text.
  EXPECT_EQ(project.call("get_version_content", {{"filePath", "notes/a.md"}, {"versionId", id}}), "ok:\"A\\nB\"");
  EXPECT_EQ(project.call("get_version_before_content", {{"filePath", "notes/a.md"}, {"versionId", id}}), "ok:null");

  // A description of its own is kept on the version and is the event's text.
  auto second = ok_reply(project.call("create_file_version", {{"filePath", "notes/a.md"},
                                                            {"trigger", "session_end"},
                                                            {"description", "Saved before switching files"}}));
  // The file has not changed since the first snapshot, yet a second version is made: equal content
  // is not merged. Its parent is the version that was the latest until then.
  EXPECT_EQ(second.find("parent_version")->as_string(), id);
  EXPECT_EQ(second.find("content_hash")->as_string(), kHashAB);
  // The feed lists the newest event first, so index 0 belongs to the second snapshot.
  EXPECT_EQ(versions::activity::load_activity_feed(project.root()).events[0].description, "Saved before switching files");
  EXPECT_EQ(ok_reply(project.call("get_file_versions", {{"filePath", "notes/a.md"}, {"limit", 10}})).as_array().size(), 2u);

  auto updated = ok_reply(project.call("update_version_description",
                                     {{"filePath", "notes/a.md"}, {"versionId", id}, {"description", "First"}}));
  EXPECT_EQ(updated.find("description")->as_string(), "First");
  // Leaving the description out clears it to null; it does not keep "First".
  updated = ok_reply(project.call("update_version_description", {{"filePath", "notes/a.md"}, {"versionId", id}}));
  EXPECT_TRUE(updated.find("description")->is_null());
  EXPECT_EQ(project.call("update_version_description", {{"filePath", "notes/a.md"}, {"versionId", "zzzzzzz"}}),
            "err:Version not found: zzzzzzz");
  // Deleting is repeatable: a second call on the same id answers false rather than an error, while
  // reading the deleted version does fail. The other version has the same content hash, so the
  // stored text must outlive this deletion.
  EXPECT_EQ(project.call("delete_file_version", {{"filePath", "notes/a.md"}, {"versionId", id}}), "ok:true");
  EXPECT_EQ(project.call("delete_file_version", {{"filePath", "notes/a.md"}, {"versionId", id}}), "ok:false");
  EXPECT_EQ(project.call("get_version_content", {{"filePath", "notes/a.md"}, {"versionId", id}}),
            "err:Version not found: " + id);
  // Its text stays for pruning.
  EXPECT_TRUE(fs::exists(vs::content_file_path(project.root(), kHashAB)));
}

TEST(VersionCommands, SnapshotsAGivenTextInsteadOfTheFile) {
  ProjectClient project;
  project.write("notes/a.md", "on disk");
  ASSERT_EQ(project.open(), "ok:null");
  for (const char* path : {"notes/a.md", "gone.md"}) {
    SCOPED_TRACE(path);
    auto version = ok_reply(project.call(
        "create_file_version", {{"filePath", path}, {"trigger", "external_change"}, {"content", "typed text"}}));
    EXPECT_EQ(version.find("trigger")->as_string(), "external_change");
    EXPECT_EQ(version.find("file_path")->as_string(), path);
    EXPECT_EQ(project.call("get_version_content",
                           {{"filePath", path}, {"versionId", version.find("version_id")->as_string()}}),
              "ok:\"typed text\"");
  }
  EXPECT_EQ(TempDir::read(project / "notes/a.md"), "on disk");
  EXPECT_FALSE(fs::exists(project / "gone.md"));
}

// Each refusal must come before anything is stored. Every case therefore runs in a new project,
// where a leftover store folder can only come from the call under test.
TEST(VersionCommands, RefuseWhatLeavesTheProjectOrCannotBeRead) {
  struct Case {
    const char* name;
    const char* command;
    json::Object args;
    std::string error;  // the whole text, or its start when it ends in "…"
  };
  // Several rows also fix the order of the checks. A given text does not bypass the path check,
  // although no file would be read. The restores use the id "x", which no history holds, and still
  // report the path. A missing file with a bad trigger reports the read failure, so the file is
  // read before the trigger is parsed.
  const std::vector<Case> cases = {
      {"absolute", "create_file_version", {{"filePath", "/etc/hosts"}, {"trigger", "direct_edit"}},
       "Absolute paths not allowed"},
      {"up and out", "create_file_version", {{"filePath", "../x.md"}, {"trigger", "direct_edit"}},
       "Path escapes project root"},
      {"dots in a name", "create_file_version", {{"filePath", "chapter..one.md"}, {"trigger", "direct_edit"}},
       "Invalid path characters"},
      {"a link out", "create_file_version", {{"filePath", "notes/out.md"}, {"trigger", "direct_edit"}},
       "Path escape attempt detected"},
      {"a given text for a link out", "create_file_version",
       {{"filePath", "notes/out.md"}, {"trigger", "external_change"}, {"content", "typed"}},
       "Path escape attempt detected"},
      {"a given text up and out", "create_file_version",
       {{"filePath", "../x.md"}, {"trigger", "external_change"}, {"content", "typed"}}, "Path escapes project root"},
      {"restoring through a link out", "restore_file_to_version", {{"filePath", "notes/out.md"}, {"versionId", "x"}},
       "Path escape attempt detected"},
      {"restoring before through a link out", "restore_file_to_version_before",
       {{"filePath", "notes/out.md"}, {"versionId", "x"}}, "Path escape attempt detected"},
      {"restoring up and out", "restore_file_to_version", {{"filePath", "../x.md"}, {"versionId", "x"}},
       "Path escapes project root"},
      {"trigger in other letter case", "create_file_version", {{"filePath", "notes/a.md"}, {"trigger", "Direct_edit"}},
       "Unknown trigger: Direct_edit"},
      {"missing file, bad trigger", "create_file_version", {{"filePath", "missing.md"}, {"trigger", "bogus"}},
       "Failed to read file: No such file or directory (os error 2)"},
      {"a folder", "create_file_version", {{"filePath", "notes"}, {"trigger", "direct_edit"}},
       "Failed to read file: Is a directory (os error 21)"},
      {"Windows-1252", "create_file_version", {{"filePath", "latin.md"}, {"trigger", "direct_edit"}},
       "Failed to read file: stream did not contain valid UTF-8"},
      {"unknown version", "restore_file_to_version", {{"filePath", "notes/a.md"}, {"versionId", "zzzzzzz"}},
       "Version not found: zzzzzzz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectClient project;
    project.write("notes/a.md", "text");
    project.write("chapter..one.md", "text");
    // 0xE9 opens a three-byte sequence in UTF-8. Here it is the last byte of the file, so the text
    // is invalid and the snapshot must be refused rather than stored with replacements.
    project.write("latin.md", "caf\xE9");
    auto outside = project.outside() / "secret.md";
    std::ofstream(outside) << "secret";
    // The link sits inside the project but its target does not, so a check on the path's spelling
    // alone would let it through.
    fs::create_symlink(outside, project / "notes/out.md");
    ASSERT_EQ(project.open(), "ok:null");
    EXPECT_EQ(project.call(c.command, c.args), "err:" + c.error);
    // This folder appears in the root once versions are stored, so its absence shows that the
    // refused call wrote no history.
    EXPECT_FALSE(fs::exists(project / ".tuvek.nosync"));
    EXPECT_EQ(TempDir::read(outside), "secret");
  }
}

// A history written by hand: versions of notes/a.md made at known times,
// one of them a proposal snapshot.
class HandWrittenHistory : public ::testing::Test {
 protected:
  // The contents go into the store first, because the records refer to them by hash. The file on
  // disk differs from both stored texts, so a restore that writes nothing cannot pass unnoticed.
  void SetUp() override {
    project.write("notes/a.md", "current\r\ntext");
    text_hash = store("one\ntwo");
    before_hash = store("before\n");
    // Records stand newest first, as in a real index. v000004 is the one with a
    // before_content_hash, v000003 already has a restore description, and v000002 is timed just
    // after midnight to exercise the 12-hour clock.
    const std::vector<std::string> versions = {
        R"({"version_id":"v000004","file_path":"notes/a.md","source":{"type":"ai","id":"c","name":"C"},)"
        R"("trigger":"proposal_accepted","content_hash":")" + text_hash + R"(","before_content_hash":")" +
            before_hash + R"(","timestamp":"2025-03-05T15:07:00Z","proposal_id":"p1"})",
        version_json("v000003", "notes/a.md", text_hash, "2025-03-05T15:07:00Z",
                                      R"(,"description":"Restored: Draft")"),
        version_json("v000002", "notes/a.md", text_hash, "2025-03-05T00:05:00Z"),
        version_json("v000001", "notes/a.md", text_hash, "2025-03-05T15:07:00Z"),
    };
    write_history(project.root(), "notes/a.md", versions);
    ASSERT_EQ(project.open(), "ok:null");
  }

  // A failed store is reported with EXPECT, since gtest's ASSERT macros need a function that
  // returns void.
  std::string store(std::string_view text) {
    std::string hash = vs::compute_content_hash(text);
    EXPECT_TRUE(vs::store_content(project.root(), hash, text));
    return hash;
  }

  // Needs an index for notes/a.md to exist, which SetUp writes; the result is dereferenced
  // directly.
  std::size_t history_length() { return fv::load_file_version_index(project.root(), "notes/a.md")->versions.size(); }

  ProjectClient project;
  std::string text_hash, before_hash;
};

TEST_F(HandWrittenHistory, RestoresWriteTheTextAndDescribeWhereItCameFrom) {
  // The descriptions come from the restored version's timestamp: 15:07 becomes "3:07 PM" without a
  // leading zero, and 00:05 becomes "12:05 AM", while the day keeps its zero. A version that is
  // itself described as "Restored: Draft" passes that text on without a second prefix.
  struct Case {
    const char* command;
    const char* version;
    const char* description;
    const char* text;
  } cases[] = {
      {"restore_file_to_version", "v000001", "Restored from Mar 05 at 3:07 PM", "one\ntwo"},
      {"restore_file_to_version", "v000002", "Restored from Mar 05 at 12:05 AM", "one\ntwo"},
      {"restore_file_to_version", "v000003", "Restored: Draft", "one\ntwo"},
      {"restore_file_to_version_before", "v000004", "Restored to before proposal from Mar 05 at 3:07 PM", "before\n"},
  };
  // Starts at 4, the records of SetUp. Each successful restore appends one version and removes
  // none, so the loop ends at 8.
  std::size_t length = history_length();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Three of the cases restore the same text. Without this reset, the second and third would
    // pass even if they wrote nothing.
    project.write("notes/a.md", "current\r\ntext");
    auto restored = ok_reply(project.call(c.command, {{"filePath", "notes/a.md"}, {"versionId", c.version}}));
    EXPECT_EQ(restored.find("description")->as_string(), c.description);
    EXPECT_EQ(restored.find("trigger")->as_string(), "restore");
    EXPECT_EQ(restored.find("source")->find("id")->as_string(), "local-user");
    EXPECT_EQ(TempDir::read(project / "notes/a.md"), c.text);
    EXPECT_EQ(history_length(), ++length);
    // The event has its own wording, naming the version restored from, but it links to the new
    // version that the restore made.
    auto event = versions::activity::load_activity_feed(project.root()).events.front();
    EXPECT_EQ(event.description, std::string("Restored notes/a.md to version ") + c.version);
    EXPECT_EQ(event.version_id, restored.find("version_id")->as_string());
  }
  // Asking for the before text of an ordinary version gives null, but restoring to it is an error,
  // and that refusal must not add a version.
  EXPECT_EQ(project.call("get_version_before_content", {{"filePath", "notes/a.md"}, {"versionId", "v000004"}}),
            "ok:\"before\\n\"");
  EXPECT_EQ(project.call("get_version_before_content", {{"filePath", "notes/a.md"}, {"versionId", "v000001"}}),
            "ok:null");
  EXPECT_EQ(project.call("restore_file_to_version_before", {{"filePath", "notes/a.md"}, {"versionId", "v000001"}}),
            "err:This version doesn't have before content (not a proposal snapshot)");
  EXPECT_EQ(history_length(), length);
}

TEST_F(HandWrittenHistory, RestoresRecreateAFileButNoFolderAndWriteThroughLinksInside) {
  // The history lives apart from the document, so a deleted file can be brought back as long as
  // its folder still exists.
  fs::remove(project / "notes/a.md");
  ASSERT_EQ(project.call("restore_file_to_version", {{"filePath", "notes/a.md"}, {"versionId", "v000001"}})
                .substr(0, 3),
            "ok:");
  EXPECT_EQ(TempDir::read(project / "notes/a.md"), "one\ntwo");

  // A link to a file inside the project is written through, and stays a link.
  write_history(project.root(), "link.md", {version_json("l000001", "link.md", before_hash, "2025-03-05T15:07:00Z")});
  // The relative target is resolved from the link's own folder, here the project root. The
  // restored text differs from what the previous step left in notes/a.md, so the check below can
  // tell that the write went through the link.
  fs::create_symlink("notes/a.md", project / "link.md");
  ASSERT_EQ(project.call("restore_file_to_version", {{"filePath", "link.md"}, {"versionId", "l000001"}}).substr(0, 3),
            "ok:");
  EXPECT_TRUE(fs::is_symlink(project / "link.md"));
  EXPECT_EQ(TempDir::read(project / "notes/a.md"), "before\n");

  // No folder is made: the version stays, the file is not written.
  write_history(project.root(), "gone/b.md",
                {version_json("g000001", "gone/b.md", text_hash, "2025-03-05T15:07:00Z")});
  // The restore version is recorded before the file is written. The write then fails for want of
  // the parent folder, so the history holds two versions, the handwritten one and the new one,
  // though no file was made.
  EXPECT_EQ(project.call("restore_file_to_version", {{"filePath", "gone/b.md"}, {"versionId", "g000001"}}),
            "err:Failed to write restored content: Invalid parent path: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(project / "gone"));
  EXPECT_EQ(fv::load_file_version_index(project.root(), "gone/b.md")->versions.size(), 2u);
}

// A write cut short by the file-size limit (works as root too): the
// restore version is kept first in the history, the user's text is intact.
TEST_F(HandWrittenHistory, AFailedRestoreWriteLeavesTheFileAsItWas) {
  // The size has to lie above the 4096-byte limit set below, so that writing the document fails,
  // while the short index of two records still fits and can be saved.
  const std::string big(10000, 'x');
  // Stored before the limit starts, as the limit would cut this write short too.
  const std::string big_hash = store(big);
  write_history(project.root(), "doc.md", {version_json("d000001", "doc.md", big_hash, "2025-03-05T15:07:00Z")});
  project.write("doc.md", "the user's text");

  std::string reply;
  {
    // The limit applies to the whole process, so its scope covers just the one call; the checks
    // after it read and report without it.
    testing_support::ScopedFileSizeLimit limit(4096);
    reply = project.call("restore_file_to_version", {{"filePath", "doc.md"}, {"versionId", "d000001"}});
  }

  EXPECT_EQ(reply, "err:Failed to write restored content: Failed to write temp file: File too large (os error 27)");
  EXPECT_EQ(TempDir::read(project / "doc.md"), "the user's text");
  auto history = fv::load_file_version_index(project.root(), "doc.md");
  ASSERT_TRUE(history);
  // One handwritten version and the restore version. The failed file write does not roll the
  // history back.
  ASSERT_EQ(history->versions.size(), 2u);
  EXPECT_EQ(history->versions[0].trigger, versions::types::VersionTrigger::Restore);
  EXPECT_EQ(history->versions[0].content_hash, big_hash);
  std::vector<std::string> left;
  // The listing shows that the half-written temp file was removed from the document's folder.
  // Directory order is unspecified, hence the sort; "notes" comes from SetUp.
  for (const auto& entry : fs::directory_iterator(project.root())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tuvek.nosync", "doc.md", "notes"}));
}

// The program killed at any moment of a restore: the document holds the
// old or the new text, never a mix, and the history still reads.
TEST(VersionRestoreCrash, KilledRestoresNeverTearTheFileOrTheHistory) {
  // The child process gets this as its HOME, so the run does not touch the user's own settings.
  TempDir home;
  TempDir project;
  // 20 << 20 is 20,971,520 bytes each, large enough for a kill to land in the middle of a write.
  // The texts differ at every position, so any mix of the two matches neither.
  const std::string texts[] = {std::string(20 << 20, 'a'), std::string(20 << 20, 'b')};
  std::string ids[2];
  {
    // The fixed ids hold for these two versions only; the scope ends before any child is started.
    ChosenIds chosen({"a000001", "b000001"});
    for (int i = 0; i < 2; ++i) {
      auto made = fv::create_version(project.path(), "big.md", texts[i], versions::types::local_user(),
                                     versions::types::VersionTrigger::DirectEdit, std::nullopt, std::nullopt);
      ASSERT_TRUE(made) << made.error();
      ids[i] = made->version_id;
    }
  }
  project.write("big.md", texts[0]);
  const fs::path input = home / "calls.jsonl";

  // One run to completion gives the span in which to kill the others.
  auto run = [&](int target) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child opens it. It holds two calls, one per line: the first opens the project,
    // the second restores the target.
    std::ofstream(input, std::ios::trunc)
        << json::to_compact_text(json::Value(json::Object{{"cmd", "set_root_path"},
                                                          {"args", json::Object{{"path", project.path().string()}}}}))
        << "\n"
        << json::to_compact_text(json::Value(json::Object{
               {"cmd", "restore_file_to_version"},
               {"args", json::Object{{"filePath", "big.md"}, {"versionId", ids[target]}}}}))
        << "\n";
    // With exec the program replaces the shell and keeps its process id. Without it, SIGKILL could
    // hit the shell alone and leave the restore running.
    return testing_support::ChildProcess::spawn(
        {"/bin/sh", "-c",
         "HOME='" + home.path().string() + "' exec '" + TUVEK_INVOKE_PATH + "' < '" + input.string() + "' 2>/dev/null"});
  };
  auto start = std::chrono::steady_clock::now();
  {
    auto child = run(1);
    // Reads the replies until an empty line or the end of output, so that the child is not held up
    // by a full pipe before it is waited for.
    while (!child.read_line().empty()) {
    }
    ASSERT_EQ(child.wait(), 0);
  }
  const auto span = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(TempDir::read(project / "big.md"), texts[1]);

  // The fixed seed repeats the same random sequence in every run, though the delays still scale
  // with the measured span and the scheduling varies.
  std::mt19937 rng(20);
  std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
  int current = 1;
  for (int trial = 0; trial < 100; ++trial) {
    // Aims at the text the file does not hold now, so each trial has a real change to interrupt.
    auto child = run(1 - current);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    child.kill(SIGKILL);
    // The child must be gone before the file is read. Its exit status is ignored, since it may
    // have finished before the kill.
    child.wait();
    // A file that is missing or cannot be read becomes an empty string, which equals neither text,
    // so the assertion below fails with "0 bytes".
    const std::string now = util::read_file_bytes(project / "big.md").value_or("");
    ASSERT_TRUE(now == texts[0] || now == texts[1]) << "trial " << trial << ": " << now.size() << " bytes";
    // Both outcomes are valid, depending on when the kill landed; the next trial starts from
    // whichever text is there.
    current = now == texts[0] ? 0 : 1;
    auto index = fv::load_file_version_index(project.path(), "big.md");
    ASSERT_TRUE(index) << "trial " << trial << ": " << index.error();
  }
}

// One thread keeps swapping the project folder "sub" with a link to a
// folder outside while versions of "sub/f.md" are made and restored: no
// version ever holds the outside text, and the outside file is never
// written; each call succeeds inside the project or fails with a text.
TEST(VersionCommands, SwappingAFolderForALinkNeverRedirectsASnapshotOrARestore) {
  ProjectClient project;
  const fs::path outside = project.outside() / "elsewhere";
  fs::create_directory(outside);
  std::ofstream(outside / "f.md") << "OUTSIDE";
  project.write("sub/f.md", "inside");
  fs::create_directory_symlink(outside, project / "swap");
  ASSERT_EQ(project.open(), "ok:null");
  // Made before the swapping starts, so the restores in the loop have a version that is known to
  // hold the inside text.
  const std::string inside = ok_reply(project.call("create_file_version", {{"filePath", "sub/f.md"},
                                                                         {"trigger", "direct_edit"}}))
                                 .find("version_id")
                                 ->as_string();
  // A version record carries its content hash, so a snapshot that had read the outside file would
  // show this value in its reply.
  const std::string outside_hash = vs::compute_content_hash("OUTSIDE");

  testing_support::PathSwapper swapper(project / "sub", project / "swap");
  std::set<std::string> errors;
  long successes = 0;
  const auto start = std::chrono::steady_clock::now();
  while (swapper.keep_racing(start, std::chrono::seconds(2), successes > 0)) {
    // The braced list is evaluated from left to right: each round makes a snapshot, then a
    // restore, and both replies go through the same checks.
    for (auto reply : {project.call("create_file_version", {{"filePath", "sub/f.md"}, {"trigger", "direct_edit"}}),
                       project.call("restore_file_to_version", {{"filePath", "sub/f.md"}, {"versionId", inside}})}) {
      EXPECT_EQ(reply.find(outside_hash), std::string::npos) << reply;
      if (reply.starts_with("err:")) {
        errors.insert(reply);
      } else {
        ++successes;
      }
    }
  }
  // Swapping is stopped before the outside folder is examined. Requiring a successful call as well
  // keeps the test from passing on refusals alone.
  EXPECT_GT(swapper.stop(), 0);
  EXPECT_GT(successes, 0);
  EXPECT_EQ(TempDir::read(outside / "f.md"), "OUTSIDE");
  // The file's text alone would not reveal a temp file left in the outside folder, so the names
  // are checked too.
  EXPECT_EQ(testing_support::names_in(outside), std::vector<std::string>{"f.md"});
  for (const auto& error : errors) {
    // Which error appears depends on the step the swap interrupts: the path check, the reading of
    // the file or the writing of the restored text.
    EXPECT_TRUE(error == "err:Path escape attempt detected" || error.starts_with("err:Invalid path: ") ||
                error.starts_with("err:Failed to read file: ") ||
                error.starts_with("err:Failed to write restored content: "))
        << error;
  }
}

TEST(WorkingChanges, CompareTheProjectWithItsHistories) {
  ProjectClient project;
  EXPECT_EQ(project.call("get_working_changes"), "err:No root path set");
  project.write("a.md", "A\nB");
  project.write("b.md", "first");
  project.write(".hidden/h.md", "h");
  project.write("t.txt", "t");
  project.write("gone.md", "g");
  project.write("e.md", "e");
  ASSERT_EQ(project.open(), "ok:null");
  // Snapshots may be made of any of these paths, including one in a dot folder and a .txt file,
  // which the scan for working changes does not list.
  for (const char* path : {"a.md", "b.md", ".hidden/h.md", "t.txt", "gone.md", "e.md"}) {
    ASSERT_EQ(project.call("create_file_version", {{"filePath", path}, {"trigger", "auto_interval"}}).substr(0, 3),
              "ok:")
        << path;
  }
  // e.md is left with a history that has no versions. It then appears in none of the lists below,
  // neither as new nor as needing a version.
  auto e_version = fv::load_file_version_index(project.root(), "e.md")->versions.front().version_id;
  ASSERT_EQ(project.call("delete_file_version", {{"filePath", "e.md"}, {"versionId", e_version}}), "ok:true");
  // Only the line endings change, so the normalised hash still matches and a.md does not count as
  // modified.
  project.write("a.md", "A\r\nB");
  project.write("b.md", "edited");
  // The extension is matched without regard to letter case, and node_modules is not skipped, so
  // this file and the next both count as new.
  project.write("README.MD", "r");
  project.write("node_modules/n.md", "n");
  fs::remove(project / "gone.md");
  // A link to the project root itself: the scan must end, and must not list the same files again
  // under "loop/".
  fs::create_directory_symlink(".", project / "loop");
  TempDir elsewhere;
  elsewhere.write("x.md", "x");
  fs::create_directory_symlink(elsewhere.path(), project / "out");

  // The link to a folder outside ("out") is not the project's: its files
  // are neither new nor in need of versioning.
  EXPECT_EQ(project.call("get_working_changes"),
            R"(ok:{"files_modified":["b.md"],"files_new":["README.MD","node_modules/n.md"],)"
            R"("files_deleted":[".hidden/h.md","gone.md","t.txt"]})");
  // New and modified files in one list, sorted by bytes, which puts the upper-case README.MD
  // first. Deleted files are left out, as they have no text to snapshot.
  EXPECT_EQ(project.call("get_files_needing_versioning"), R"(ok:["README.MD","b.md","node_modules/n.md"])");

  // A damaged history or an unreadable file leaves the file out, no error.
  testing_support::write_index(project.root(), "b.md", "not json");
  // 0xFF never occurs in UTF-8, so the text cannot be read. The history added next stops the file
  // from counting as new, which forces a comparison with its content.
  project.write("README.MD", "\xFF");
  write_history(project.root(), "README.MD",
                {version_json("r000001", "README.MD", std::string(kHashAB), "2025-03-05T15:07:00Z")});
  EXPECT_EQ(project.call("get_files_needing_versioning"), R"(ok:["node_modules/n.md"])");

  // A project with no histories at all is a normal state: every document found is new. It also
  // shows that the .markdown extension counts.
  ProjectClient fresh;
  fresh.write("notes/Chapter.markdown", "c");
  ASSERT_EQ(fresh.open(), "ok:null");
  EXPECT_EQ(fresh.call("get_working_changes"),
            R"(ok:{"files_modified":[],"files_new":["notes/Chapter.markdown"],"files_deleted":[]})");
}

}  // namespace
