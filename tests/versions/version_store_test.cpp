// The version store: records on disk, content files, one file's history and
// moving it.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.h"
#include "file_locking.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/sha256.h"
#include "util/unique_fd.h"
#include "versions/file_versions.h"
#include "versions/storage.h"
#include "versions/version_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace fv = versions::file_versions;
namespace vs = versions::storage;
using testing_support::ChosenIds;
using testing_support::FixedTime;
using testing_support::TempDir;
using testing_support::version_json;
using testing_support::write_history;
using testing_support::write_index;
using versions::types::FileVersion;
using versions::types::VersionTrigger;

// The hash expected for the three bytes A, LF, B. Both "A\r\nB" and "A\nB" must give it, because
// CR LF becomes LF before hashing. It is a literal, so a change in how text is normalised or
// hashed fails the tests.
constexpr std::string_view kHashAB = "23519a43c66b4c342f25b32e09797ec5f3fc0be388cd8243fb3449afbdce4013";

// Fixes the author and the trigger, so callers vary only the path, the text and, where it matters,
// the description.
util::Result<FileVersion> snapshot(const fs::path& root, std::string_view path, std::string_view text,
                                   std::optional<std::string> description = std::nullopt) {
  return fv::create_version(root, path, text, versions::types::local_user(), VersionTrigger::DirectEdit,
                            std::move(description), std::nullopt);
}

fs::path index_file(const fs::path& root, std::string_view path) { return vs::file_version_dir(root, path) / "index.json"; }

TEST(VersionStore, CreatesVersionsWithTheirContentFiles) {
  TempDir root;
  FixedTime time("2025-03-04T09:15:02.481220Z");
  // Ids are handed out in this order, one per saved version, so the first snapshot is 1a2b3c4 and
  // the second 5d6e7f8. Adding a snapshot between them would shift the ids checked below.
  ChosenIds ids({"1a2b3c4", "5d6e7f8"});

  auto first = snapshot(root.path(), "notes/a.md", "A\r\nB");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->content_hash, kHashAB);
  EXPECT_EQ(TempDir::read(vs::content_file_path(root.path(), kHashAB)), "A\nB");
  // Compares the whole file byte for byte: key order, two-space indent, no line end after the last
  // brace. Absent parent, description and proposal are written as null, while an absent
  // before-hash has no key at all.
  EXPECT_EQ(TempDir::read(index_file(root.path(), "notes/a.md")),
            R"({
  "versions": [
    {
      "version_id": "1a2b3c4",
      "file_path": "notes/a.md",
      "parent_version": null,
      "source": {
        "type": "human",
        "id": "local-user",
        "name": "User"
      },
      "trigger": "direct_edit",
      "content_hash": "23519a43c66b4c342f25b32e09797ec5f3fc0be388cd8243fb3449afbdce4013",
      "timestamp": "2025-03-04T09:15:02.481220Z",
      "description": null,
      "proposal_id": null
    }
  ]
})");

  // The same text again, in its other line-end form: a second version, no
  // second content file.
  auto second = snapshot(root.path(), "notes/a.md", "A\nB");
  ASSERT_TRUE(second) << second.error();
  // The parent is the version that headed the history when this one was saved, even though the
  // text did not change.
  EXPECT_EQ(second->parent_version, "1a2b3c4");
  EXPECT_EQ(second->content_hash, kHashAB);
  EXPECT_EQ(testing_support::names_in(root / ".tuvek.nosync/content"), std::vector<std::string>{std::string(kHashAB) + ".md"});
  auto index = fv::load_file_version_index(root.path(), "notes/a.md");
  ASSERT_TRUE(index);
  ASSERT_EQ(index->versions.size(), 2u);
  // The index is kept newest first, so the second snapshot sits at 0 and the first has moved to 1,
  // otherwise unchanged.
  EXPECT_EQ(index->versions[0].version_id, "5d6e7f8");
  EXPECT_EQ(index->versions[1], *first);

  // A lone CR is no line end to normalise; the empty text is stored empty.
  for (std::string_view text : {std::string_view("A\rB"), std::string_view("")}) {
    auto version = snapshot(root.path(), "b.md", text);
    ASSERT_TRUE(version) << version.error();
    // Hashes the raw text on purpose: had the CR in "A\rB" been turned into LF, the stored hash
    // would differ from this one.
    EXPECT_EQ(version->content_hash, util::sha256_hex(text));
    EXPECT_EQ(TempDir::read(vs::content_file_path(root.path(), version->content_hash)), text);
  }
  // The loop above compares the store with this same helper, so an error shared by both sides
  // would pass there. The literal pins the helper itself.
  EXPECT_EQ(util::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(VersionStore, ProposalSnapshotsNameTheTextBefore) {
  TempDir root;
  FixedTime time("2025-03-05T15:07:00Z");
  ChosenIds ids({"aaaaaaa"});
  // The text before comes first, the text after second. The version's own content_hash is that of
  // the new text; the old text, normalised from "old\r\n" to "old\n", is named by
  // before_content_hash.
  auto version = fv::create_proposal_version(root.path(), "a.md", "old\r\n", "new\n",
                                             versions::types::VersionSource::ai("claude", "Claude"), "Fix typo", "p1");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(json::to_compact(*version),
            R"({"version_id":"aaaaaaa","file_path":"a.md","parent_version":null,)"
            R"("source":{"type":"ai","id":"claude","name":"Claude"},"trigger":"proposal_accepted",)"
            R"("content_hash":")" + vs::compute_content_hash("new\n") + R"(","before_content_hash":")" +
                vs::compute_content_hash("old\n") +
                R"(","timestamp":"2025-03-05T15:07:00Z","description":"Fix typo","proposal_id":"p1"})");
  // The text before gets a content file of its own, so the before-hash can be loaded like any
  // other.
  EXPECT_EQ(TempDir::read(vs::content_file_path(root.path(), *version->before_content_hash)), "old\n");
}

// Indexes written by hand (or by an older program): what reads, how it is
// written back, and what is refused without touching the file.
TEST(VersionIndexFile, ReadsLenientlyAndRefusesWhatItCannotRepresent) {
  // The raw string literals below are joined to the hash with +, which needs a std::string rather
  // than a string_view.
  const std::string hash(kHashAB);
  struct Case {
    const char* name;
    std::string record;
    // Also picks the branch in the loop: with text here the record must be set aside and the
    // warning must contain it, and written_back is not looked at.
    std::string error_part;   // empty: reads
    std::string written_back;  // the record after a rewrite
  };
  // Times are written back in UTC, so 10:15:02+01:00 becomes 09:15:02Z, and a fraction of .5 is
  // padded to .500. The manual case finds the offset of direct_edit in a second record with an
  // empty timestamp, then replaces its 11 characters; this works only while the trigger stands
  // ahead of the timestamp in version_json.
  const std::vector<Case> cases = {
      {"source keys in any order, an offset time, missing optional keys, an unknown key",
       R"({"extra":[1],"version_id":"abc1234","file_path":"a.md","source":{"name":"N","id":"i","type":"human"},)"
       R"("trigger":"session_end","content_hash":")" + hash + R"(","timestamp":"2025-03-04T10:15:02+01:00"})",
       "",
       R"({"version_id":"abc1234","file_path":"a.md","parent_version":null,"source":{"type":"human","id":"i","name":"N"},)"
       R"("trigger":"session_end","content_hash":")" + hash +
           R"(","timestamp":"2025-03-04T09:15:02Z","description":null,"proposal_id":null})"},
      {"a system author drops other keys; a null before-hash is left out",
       R"({"version_id":"abc1234","file_path":"a.md","source":{"id":"x","type":"system"},"trigger":"external_change",)"
       R"("content_hash":")" + hash + R"(","before_content_hash":null,"timestamp":"2025-03-04T09:15:02.5Z"})",
       "",
       R"({"version_id":"abc1234","file_path":"a.md","parent_version":null,"source":{"type":"system"},)"
       R"("trigger":"external_change","content_hash":")" + hash +
           R"(","timestamp":"2025-03-04T09:15:02.500Z","description":null,"proposal_id":null})"},
      {"trigger manual", version_json("abc1234", "a.md", hash, "2025-03-04T09:15:02Z", R"(,"x":1)").replace(
                             version_json("abc1234", "a.md", hash, "").find("direct_edit"), 11, "manual"),
       "unknown variant `manual`", ""},
      {"no timestamp",
       R"({"version_id":"abc1234","file_path":"a.md","source":{"type":"system"},"trigger":"restore","content_hash":"x"})",
       "missing field `timestamp`", ""},
      {"version_id twice", version_json("abc1234", "a.md", hash, "2025-03-04T09:15:02Z", R"(,"version_id":"b")"),
       "duplicate field `version_id`", ""},
      {"an ai author without name",
       R"({"version_id":"abc1234","file_path":"a.md","source":{"type":"ai","id":"i"},"trigger":"restore",)"
       R"("content_hash":"x","timestamp":"2025-03-04T09:15:02Z"})",
       "missing field `name`", ""},
      {"an author id that is a number",
       R"({"version_id":"abc1234","file_path":"a.md","source":{"type":"human","id":5,"name":"N"},"trigger":"restore",)"
       R"("content_hash":"x","timestamp":"2025-03-04T09:15:02Z"})",
       "invalid type: integer `5`, expected a string", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string text = "{\"versions\":[" + c.record + "]}";
    auto file = write_index(root.path(), "a.md", text);
    // The warning goes to stderr. The capture is ended right after the save and before any
    // assertion, so a failing ASSERT cannot leave it open for a later capture.
    testing::internal::CaptureStderr();
    // One save drives both outcomes: it has to read the index written above, then write it again
    // with the new version in front.
    auto created = snapshot(root.path(), "a.md", "A\nB");
    std::string said = testing::internal::GetCapturedStderr();
    if (!c.error_part.empty()) {
      // What it cannot represent is set aside, kept whole beside it, and
      // the history starts again with the new version.
      ASSERT_TRUE(created) << created.error();
      EXPECT_TRUE(said.starts_with("Warning: Corrupt version index at " + file.string())) << said;
      EXPECT_NE(said.find(c.error_part), std::string::npos) << said;
      // No parent shows that nothing from the refused record, not even its id, was carried into
      // the new history.
      EXPECT_EQ(created->parent_version, std::nullopt);
      EXPECT_EQ(fv::load_file_version_index(root.path(), "a.md")->versions.size(), 1u);
      auto names = testing_support::names_in(file.parent_path());
      // Must be an ASSERT, since names[1] is read below. The checks by position also need
      // index.json to be listed ahead of the longer name.
      ASSERT_EQ(names.size(), 2u);
      EXPECT_EQ(names[0], "index.json");
      EXPECT_TRUE(names[1].starts_with("index.json.corrupt.")) << names[1];
      EXPECT_EQ(TempDir::read(file.parent_path() / names[1]), text);
      continue;
    }
    ASSERT_TRUE(created) << created.error();
    auto index = fv::load_file_version_index(root.path(), "a.md");
    ASSERT_TRUE(index);
    ASSERT_EQ(index->versions.size(), 2u);
    EXPECT_EQ(created->parent_version, "abc1234");
    // The new version took position 0, so position 1 is the handwritten record after being read
    // and written once.
    EXPECT_EQ(json::to_compact(index->versions[1]), c.written_back);
  }

  // No `versions` key at all is an empty history.
  TempDir root;
  write_index(root.path(), "a.md", "{}");
  // Comparing with false, not using EXPECT_FALSE, matters: a Result converts to true on success,
  // so this demands a successful answer of "no" and not a failed call.
  EXPECT_EQ(fv::has_versions(root.path(), "a.md"), false);
}

TEST(VersionFolders, AreNamedByTheEncodedPathAndListedDecoded) {
  TempDir root;
  // The slash is escaped too, so a nested path becomes one folder name. Escaping works on UTF-8
  // bytes: é is the two bytes C3 A9 and becomes %C3%A9.
  EXPECT_EQ(vs::file_version_dir(root.path(), "notes/My File é.md"),
            root / ".tuvek.nosync/versions/notes%2FMy%20File%20%C3%A9.md");
  // Letters, hyphen, underscore, dot and tilde stay as they are. The percent sign itself becomes
  // %25, so a literal % in a path cannot be taken for an escape when decoded.
  EXPECT_EQ(vs::encode_path("a-b_c.d~e+f%g"), "a-b_c.d~e%2Bf%25g");

  ASSERT_TRUE(snapshot(root.path(), "notes/My File é.md", "x"));
  // bad%FF decodes to a byte that is not UTF-8 and is left out. odd%zz has no hexadecimal digits
  // after the percent sign and is kept literally. The other two show that a folder is listed
  // without an index inside and that lower-case escapes decode as well.
  for (const char* name : {"bad%FF", "odd%zz", "empty%2Fx.md", "lower%c3%a9"}) {
    fs::create_directories(root / ".tuvek.nosync/versions" / name);
  }
  // A plain file among the folders is no history and must not be listed.
  root.write(".tuvek.nosync/versions/stray.json", "{}");
  auto listed = fv::list_versioned_files(root.path());
  ASSERT_TRUE(listed) << listed.error();
  // Sorted here so that the comparison does not depend on the order in which the folders are
  // listed.
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{"empty/x.md", "lower\xC3\xA9", "notes/My File \xC3\xA9.md", "odd%zz"}));

  // A project without a versions folder gives an empty list, not an error.
  TempDir fresh;
  EXPECT_EQ(fv::list_versioned_files(fresh.path()), std::vector<std::string>{});
}

TEST(VersionFolders, APathTooLongForOneNameIsNamedByItsHashAndListedByItsIndex) {
  TempDir root;
  // 255 bytes is the longest name: it stays as it is; one more is hashed.
  const std::string longest = std::string(252, 'a') + ".md";
  // 253 + 3 = 256 bytes, one over the limit.
  const std::string longer = std::string(253, 'a') + ".md";
  // The limit applies to the encoded name. This path is only 100 bytes, 10 here and 6 times 15
  // from the loop, but its 99 Japanese bytes and the slash each become three characters, 300 in
  // all.
  std::string japanese = "ノート/";
  for (int i = 0; i < 6; ++i) japanese += "長い題名の";
  EXPECT_EQ(vs::version_folder_name(longest), longest);
  EXPECT_EQ(vs::version_folder_name(longer), "#" + util::sha256_hex(longer));
  // The hash is taken over the path as given, not over its encoded form.
  EXPECT_EQ(vs::version_folder_name(japanese), "#" + util::sha256_hex(japanese));

  for (const auto& path : {longest, longer, japanese}) ASSERT_TRUE(snapshot(root.path(), path, "x")) << path;
  // A hashed folder whose index names a path that is not its own, and one
  // without versions, name no file.
  write_index(root.path(), japanese, "{\"versions\": []}");
  // This copy names the path of longer, whose hash is not 0000. Listed by its index alone, it
  // would make longer appear twice.
  fs::create_directories(root / ".tuvek.nosync/versions/#0000");
  fs::copy_file(vs::file_version_dir(root.path(), longer) / "index.json", root / ".tuvek.nosync/versions/#0000/index.json");
  auto listed = fv::list_versioned_files(root.path());
  ASSERT_TRUE(listed) << listed.error();
  std::sort(listed->begin(), listed->end());
  // The path of longest is decoded from its folder name, that of longer is read from its index.
  // The Japanese path is gone because its emptied index no longer names it and a hash cannot be
  // turned back.
  EXPECT_EQ(*listed, (std::vector<std::string>{longest, longer}));
}

TEST(VersionHistory, MovesWithItsFile) {
  TempDir root;
  ChosenIds ids({"a000001", "a000002", "c000001"});
  ASSERT_TRUE(snapshot(root.path(), "notes/a.md", "one"));
  ASSERT_TRUE(snapshot(root.path(), "notes/a.md", "two"));
  ASSERT_TRUE(snapshot(root.path(), "notes/c.md", "three"));

  // The result counts the versions moved, 2, and not the 3 the target holds afterwards.
  EXPECT_EQ(fv::migrate_file_version_history(root.path(), "notes/a.md", "notes/c.md"), 2u);
  auto index = fv::load_file_version_index(root.path(), "notes/c.md");
  ASSERT_TRUE(index);
  std::vector<std::string> order;
  for (const auto& v : index->versions) {
    order.push_back(v.version_id);
    EXPECT_EQ(v.file_path, "notes/c.md");
  }
  // Newest first across both histories: c000001 was saved last and leads, and the moved versions
  // keep their own order behind it.
  EXPECT_EQ(order, (std::vector<std::string>{"c000001", "a000002", "a000001"}));
  // Links between moved versions survive, since their ids do not change.
  EXPECT_EQ(index->versions[1].parent_version, "a000001");
  // The old folder has to go as a whole: a folder without an index would still be listed as a
  // versioned file.
  EXPECT_FALSE(fs::exists(root / ".tuvek.nosync/versions/notes%2Fa.md"));

  // Onto itself: rewritten in place, never appended to itself.
  EXPECT_EQ(fv::migrate_file_version_history(root.path(), "notes/c.md", "notes/c.md"), 3u);
  // The versions must equal those loaded before the move, so a lost, repeated or reordered one
  // fails here.
  EXPECT_EQ(fv::load_file_version_index(root.path(), "notes/c.md")->versions, index->versions);

  // Names that are no file never reach the folders around the histories.
  for (const char* path : {"", ".", ".."}) EXPECT_TRUE(fv::delete_file_version_index(root.path(), path));
  EXPECT_TRUE(fs::exists(vs::file_version_dir(root.path(), "notes/c.md")));

  // Nothing to move: nothing made.
  EXPECT_EQ(fv::migrate_file_version_history(root.path(), "none.md", "other.md"), 0u);
  EXPECT_FALSE(fs::exists(vs::file_version_dir(root.path(), "other.md")));
}

// Moves in opposite directions at once take the two indexes' locks in one
// order, so neither waits on the other: both complete, and every version
// ends up once, in the history of the path it names.
TEST(VersionHistory, OppositeMovesAtOnceBothComplete) {
  // Whether the two moves really overlap is up to the scheduler, so several rounds give a deadlock
  // or a lost version more chances to show.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempDir root;
    write_history(root.path(), "a.md",
                  {version_json("a000002", "a.md", kHashAB, "2025-03-02T00:00:00Z"),
                   version_json("a000001", "a.md", kHashAB, "2025-03-01T00:00:00Z")});
    write_history(root.path(), "b.md", {version_json("b000001", "b.md", kHashAB, "2025-03-03T00:00:00Z")});

    // Each thread counts down and then blocks until the other has done so too, which starts both
    // moves as close together as possible.
    std::latch start(2);
    // Each thread writes only its own result, and both are read after the joins, so they need no
    // lock.
    util::Result<std::uint64_t> forth = 0;
    util::Result<std::uint64_t> back = 0;
    std::thread one([&] {
      start.arrive_and_wait();
      forth = fv::migrate_file_version_history(root.path(), "a.md", "b.md");
    });
    std::thread other([&] {
      start.arrive_and_wait();
      back = fv::migrate_file_version_history(root.path(), "b.md", "a.md");
    });
    // Both joins come before the first ASSERT: a failing one returns from the test, and destroying
    // a thread that is still joinable ends the process.
    one.join();
    other.join();
    // Only success is checked, since the counts depend on which move goes first: forth first moves
    // 2 and back then 3, while back first moves 1 and forth then 3.
    ASSERT_TRUE(forth) << forth.error();
    ASSERT_TRUE(back) << back.error();

    // A multiset keeps repeats, so a version left in both histories shows up; a set would hide it.
    std::multiset<std::string> ids;
    for (std::string path : {"a.md", "b.md"}) {
      auto index = fv::load_file_version_index(root.path(), path);
      ASSERT_TRUE(index) << index.error();
      for (const auto& version : index->versions) {
        ids.insert(version.version_id);
        EXPECT_EQ(version.file_path, path);
      }
    }
    EXPECT_EQ(ids, (std::multiset<std::string>{"a000001", "a000002", "b000001"}));
  }
}

// A lock dated far ahead (copied with the project, or left before the clock
// was set back) never ages: it counts as stale, and the save goes through
// at once instead of waiting out the lock's time.
TEST(VersionIndexLock, ALockDatedAheadDoesNotBlockTheNextSave) {
  TempDir root;
  // The fake clock records sleeps instead of taking real time, which lets the test prove that no
  // waiting happened. It is declared before the ScopedClock using it and so outlives it.
  util::FakeClock clock;
  util::ScopedClock scoped(clock);
  // The first save also creates the history's folder. The lock is made inside it with
  // create_directory, which does not create missing parents.
  ASSERT_TRUE(snapshot(root.path(), "a.md", "one"));
  auto lock = file_locking::lock_path_for(index_file(root.path(), "a.md"));
  fs::create_directory(lock);
  // A year ahead of the same clock the test installs. The lock's age comes out at about minus 8760
  // hours, so a check for "older than the limit" alone would not call it stale.
  testing_support::set_modification_time(lock, clock.wall_now() + std::chrono::hours(24 * 365));

  testing::internal::CaptureStderr();
  auto saved = snapshot(root.path(), "a.md", "two");
  // Compares all of stderr, so a second message, such as one for a retry, would fail as well.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Detected stale lock on " + lock.string() + ", removing\n");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(fv::load_file_version_index(root.path(), "a.md")->versions.size(), 2u);
  // The save took a lock of its own after removing the stale one, and must have released it.
  EXPECT_FALSE(fs::exists(lock));
}

TEST(VersionIds, AnIdAlreadyInTheHistoryIsDrawnAgain) {
  TempDir root;
  // The first save takes the first aaaaaaa. The second draws the same id, finds it in the history
  // and draws again, ending with bbbbbbb.
  ChosenIds ids({"aaaaaaa", "aaaaaaa", "bbbbbbb"});
  ASSERT_EQ(snapshot(root.path(), "a.md", "1")->version_id, "aaaaaaa");
  ASSERT_EQ(snapshot(root.path(), "a.md", "2")->version_id, "bbbbbbb");
  // So one deletion removes one version.
  EXPECT_EQ(fv::delete_version(root.path(), "a.md", "aaaaaaa"), true);
  // With a repeated id, a deletion by id would match both versions and leave none.
  EXPECT_EQ(fv::load_file_version_index(root.path(), "a.md")->versions.size(), 1u);

  // Without chosen ids: seven lower-case hexadecimal digits.
  ChosenIds none({});
  EXPECT_EQ(fv::generate_version_id().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(VersionHistory, RestoresAddAVersionWithoutRewinding) {
  TempDir root;
  FixedTime time("2025-03-05T15:07:00Z");
  // Two ids for the snapshots and two for the restores, as a restore is saved as a new version.
  ChosenIds ids({"0000001", "0000002", "0000003", "0000004"});
  ASSERT_TRUE(snapshot(root.path(), "a.md", "old\r\n"));
  ASSERT_TRUE(snapshot(root.path(), "a.md", "new", "Restored to before proposal from Mar 01 at 1:00 AM"));

  auto restored = fv::restore_to_version(root.path(), "a.md", "0000001", versions::types::local_user());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->trigger, VersionTrigger::Restore);
  // Version 0000001 has no description, so its time stands in for one, and 15:07 is shown as 3:07
  // PM.
  EXPECT_EQ(restored->description, "Restored from Mar 05 at 3:07 PM");
  EXPECT_EQ(restored->content_hash, vs::compute_content_hash("old\n"));
  // The parent is the newest version at the time of the restore, not the version whose text came
  // back.
  EXPECT_EQ(restored->parent_version, "0000002");
  auto again = fv::restore_to_version(root.path(), "a.md", "0000002", versions::types::local_user());
  ASSERT_TRUE(again);
  // The leading "Restored to before proposal from " is cut from the old description before
  // "Restored: " is put in front, so repeated restores do not pile up prefixes.
  EXPECT_EQ(again->description, "Restored: Mar 01 at 1:00 AM");
  EXPECT_EQ(fv::load_file_version_index(root.path(), "a.md")->versions.size(), 4u);
  EXPECT_EQ(fv::restore_to_version(root.path(), "a.md", "zzzzzzz", versions::types::local_user()).error(),
            "Version not found: zzzzzzz");

  // An earlier restore prefix is removed once and the right one added, so "Restored: Draft" comes
  // out unchanged, while "Restored from Restored: x" keeps its inner prefix. Without a description
  // the time is used on a 12-hour clock: 00:05 is 12:05 AM and 12:59 is 12:59 PM.
  struct Case {
    std::optional<std::string> description;
    const char* timestamp;
    fv::RestoreOf what;
    const char* expected;
  } cases[] = {
      {std::nullopt, "2025-03-05T00:05:00Z", fv::RestoreOf::Version, "Restored from Mar 05 at 12:05 AM"},
      {"Restored: Draft", "2025-03-05T00:05:00Z", fv::RestoreOf::Version, "Restored: Draft"},
      {"Restored from Restored: x", "2025-03-05T00:05:00Z", fv::RestoreOf::Version, "Restored: Restored: x"},
      {std::nullopt, "2025-12-31T12:59:00Z", fv::RestoreOf::BeforeProposal,
       "Restored to before proposal from Dec 31 at 12:59 PM"},
      {"Restored to before: Draft", "2025-03-05T00:05:00Z", fv::RestoreOf::BeforeProposal, "Restored to before: Draft"},
      {"Edited", "2025-03-05T00:05:00Z", fv::RestoreOf::BeforeProposal, "Restored to before: Edited"},
  };
  for (const auto& c : cases) {
    // Only the description and the instant are set; the wording must not depend on other fields.
    FileVersion from;
    from.description = c.description;
    from.timestamp.instant = testing_support::instant(c.timestamp);
    EXPECT_EQ(fv::describe_restore(from, c.what), c.expected);
  }
}

TEST(ContentStore, StoresOnceAndReportsWhatItCannotLoad) {
  TempDir root;
  const std::string hash = vs::compute_content_hash("text");
  // The value tells whether a file was written: true the first time, false when the hash is
  // already there. Neither is an error.
  EXPECT_EQ(vs::store_content(root.path(), hash, "text"), true);
  EXPECT_EQ(vs::store_content(root.path(), hash, "text"), false);
  // A file already under a hash is trusted, whatever it holds.
  root.write(".tuvek.nosync/content/" + hash + ".md", "\xFF");
  EXPECT_EQ(vs::store_content(root.path(), hash, "text"), false);
  // The file was not rewritten by the store call above, so the load meets the single byte FF and
  // fails on it.
  EXPECT_EQ(vs::load_content(root.path(), hash).error(), "Failed to read content: stream did not contain valid UTF-8");
  EXPECT_EQ(vs::load_content(root.path(), "ab").error(), "Content not found for hash: ab");

  root.write(".tuvek.nosync/content/notes.txt", "12345");
  root.write(".tuvek.nosync/content/UPPER.MD", "1");
  root.write(".tuvek.nosync/content/.md", "1");
  fs::create_directories(root / ".tuvek.nosync/content/folder.md");
  // A listed hash is a regular file's name without its lower-case .md ending. That leaves out
  // notes.txt, UPPER.MD, the nameless .md and the folder.
  EXPECT_EQ(vs::list_all_content_hashes(root.path()), std::vector<std::string>{hash});
  // The total counts regular files of any name: 1 for the overwritten hash file, 5 for notes.txt
  // and 1 each for UPPER.MD and .md, 8 bytes in all.
  EXPECT_EQ(vs::get_total_content_size(root.path()), 1u + 5 + 1 + 1);
  EXPECT_EQ(vs::get_content_size(root.path(), hash), 1u);
  EXPECT_EQ(vs::get_content_size(root.path(), "none"), 0u);
  EXPECT_TRUE(vs::delete_content(root.path(), hash));
  // Deleting content that is already gone counts as success, so a cleanup can be repeated.
  EXPECT_TRUE(vs::delete_content(root.path(), hash));
  EXPECT_FALSE(fs::exists(vs::content_file_path(root.path(), hash)));

  TempDir fresh;
  EXPECT_EQ(vs::get_total_content_size(fresh.path()), 0u);
  EXPECT_EQ(vs::list_all_content_hashes(fresh.path()), std::vector<std::string>{});
  // The queries above must not create the store's folders just by looking.
  EXPECT_FALSE(fs::exists(fresh / ".tuvek.nosync"));
}

TEST(ContentStore, AFileIsStoredAsItsTextWouldBeWithoutBeingReadWhole) {
  // A file of more than a few mebibytes is read a mebibyte at a time: a CR
  // LF pair or a character cut at the edge of a piece is still one.
  const std::string edge(std::size_t{8} << 20, 'x');
  struct Case {
    std::string name;
    std::string bytes;
    // False means the bytes are not UTF-8, which the store reports as an empty optional inside a
    // successful result, not as an error.
    bool text;
  };
  const Case cases[] = {
      {"short, with CR LF", "one\r\ntwo\r\n", true},
      {"short, not UTF-8", "\xFF", false},
      {"empty", "", true},
      {"a CR LF across two pieces", edge.substr(1) + "\r\nafter", true},
      {"a character across two pieces", edge.substr(1) + "\xC3\xA9 after", true},
      {"a lone CR at the end", edge + "\r", true},
      {"bytes that are not UTF-8", edge + "\xFF", false},
      {"half a character at the end", "end \xC3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto file = root.write("file", c.bytes);
    util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    auto stored = vs::store_content_from(root.path(), fd.get());
    ASSERT_TRUE(stored) << stored.error();
    if (!c.text) {
      EXPECT_EQ(*stored, std::nullopt);
      // Matters most for the long case: its bad byte comes after 8 MiB of good text, and nothing
      // of that may remain as content.
      EXPECT_EQ(vs::list_all_content_hashes(root.path()), std::vector<std::string>{});
      continue;
    }
    // Holds the file route to the in-memory one: both must treat line ends alike, including a CR
    // held back at the end of a piece.
    EXPECT_EQ(*stored, vs::compute_content_hash(c.bytes));
    EXPECT_EQ(vs::load_content(root.path(), **stored), vs::normalize_line_endings(c.bytes));
    // Stored once: the second time finds it.
    EXPECT_EQ(vs::store_content_from(root.path(), fd.get()).value(), *stored);
    EXPECT_EQ(vs::list_all_content_hashes(root.path()).value().size(), 1u);
  }
}

}  // namespace
