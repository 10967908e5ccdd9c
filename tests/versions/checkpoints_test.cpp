// Checkpoints through the command surface, as the front end calls them:
// the store and its files, creation and pruning, diffs, restores (as a
// proposal and file by file) and the restore log.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/checkpoints.h"
#include "commands/project_client.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "state/checkpoints.h"
#include "support/file_size_limit.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trash_project.h"
#include "util/time.h"
#include "versions/version_fixtures.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ok_reply;
using testing_support::ProjectClient;
using testing_support::TempDir;

// These tests drive checkpoints mostly through the command client and compare the replies and the
// files left on disk. A checkpoint is one JSON file holding the text of the project's markdown
// files, and index.json beside it lists the checkpoints newest first and names the baseline that
// the disk is compared with. Many tests write or alter those files by hand to reach states the
// commands would not produce. This helper reads one string field from a reply and returns a
// visible marker when it is missing, so a missing field cannot pass for an empty one.
std::string text_of(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found && found->is_string() ? found->as_string() : "<missing " + std::string(key) + ">";
}

// Gives a direct call's status the same "err:" form as the client's replies, so that several
// results can be joined into one string and compared at once.
std::string reply(const util::Status& status) { return status ? "ok" : "err:" + status.error(); }

// GoogleTest builds a new fixture for each test, so each starts with its own project and home. The
// project is not opened here: tests usually write their first files and then call open themselves,
// and some rely on the state before that.
class CheckpointTest : public testing::Test {
 protected:
  fs::path checkpoints() const { return project / ".tuvek.nosync/checkpoints"; }
  fs::path index() const { return checkpoints() / "index.json"; }
  void set_preferences(std::string_view text) const {
    // Preferences live under the home folder, not in the project.
    TempDir::write_file(project.home() / ".tuvek/preferences.json", text);
  }
  // A new checkpoint's id.
  std::string create(std::string_view trigger = "manual") {
    return text_of(ok_reply(project.call("create_checkpoint", {{"trigger", trigger}})), "id");
  }
  // Adds `path` → `text` to the file_states of a stored checkpoint, as a
  // file from elsewhere could hold it.
  void craft(const std::string& id, const std::string& path, const std::string& text) const {
    // Decoding and encoding the whole record keeps it valid apart from the added path. The index
    // is left alone, so its file_count no longer matches the checkpoint.
    auto data = json::from_text<state::CheckpointData>(TempDir::read(checkpoints() / (id + ".json"))).value();
    // A path that the checkpoint already holds is overwritten.
    data.file_states[path] = text;
    TempDir::write_file(checkpoints() / (id + ".json"), json::to_pretty(data));
  }

  ProjectClient project;
};

// Without a project the lists answer empty and everything else names the
// missing root; with one, an absent index, "{}", missing and unnamable
// checkpoint files all read as nothing, and a corrupt index fails every
// reading of it while a corrupt checkpoint fails only itself.
TEST_F(CheckpointTest, TheStoreReadsWhatItFinds) {
  for (auto [command, expected] : std::vector<std::pair<std::string, std::string>>{
           {"get_all_checkpoints", "ok:[]"},
           {"get_baseline_checkpoint_id", "ok:null"},
           {"get_restore_events", "ok:[]"},
           {"get_uncheckpointed_changes", "ok:null"},
           {"get_checkpoint_stats", "err:No root path configured"},
           {"prune_checkpoints_manual", "err:No root path configured"}}) {
    EXPECT_EQ(project.call(command), expected) << command;
  }
  for (auto command : {"get_checkpoint_by_id", "get_checkpoint_diff", "restore_to_checkpoint"}) {
    EXPECT_EQ(project.call(command, {{"checkpointId", "c1"}}), "err:No root path configured") << command;
  }
  EXPECT_EQ(project.call("create_checkpoint", {{"trigger", "manual"}}), "err:No root path configured");
  // The trigger is checked before the root: with no project open, the misspelt trigger is what
  // gets reported. Trigger names are case-sensitive.
  EXPECT_EQ(project.call("create_checkpoint", {{"trigger", "Manual"}}), "err:Invalid trigger type: Manual");

  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("get_all_checkpoints"), "ok:[]");
  EXPECT_EQ(project.call("get_uncheckpointed_changes"), "ok:null");
  project.write(".tuvek.nosync/checkpoints/index.json", "{}");
  EXPECT_EQ(project.call("get_all_checkpoints"), "ok:[]");
  EXPECT_EQ(project.call("get_baseline_checkpoint_id"), "ok:null");

  // The record carries an offset of +01:00 and an unknown field. The reply further down shows both
  // handled on reading: 09:15:02 becomes 08:15:02Z and the extra field is dropped.
  const std::string c1 = R"({"id":"c1","timestamp":"2025-03-04T09:15:02.481220+01:00","trigger":"pre_accept",)"
                         R"("file_states":{"a.md":"A"},"extra":[1]})";
  project.write(".tuvek.nosync/checkpoints/c1.json", c1);
  // The baseline names a checkpoint that is listed but has no file, as if that file had been
  // deleted behind the store's back.
  project.write(".tuvek.nosync/checkpoints/index.json",
                R"({"checkpoints":[{"id":"gone","timestamp":"2025-03-05T00:00:00Z","trigger":"manual","file_count":0},)"
                R"({"id":"c1","timestamp":"2025-03-04T08:15:02.481220Z","trigger":"pre_accept","file_count":1}],)"
                R"("baseline_checkpoint_id":"gone"})");
  EXPECT_EQ(project.call("get_checkpoint_by_id", {{"checkpointId", "c1"}}),
            R"(ok:{"id":"c1","timestamp":"2025-03-04T08:15:02.481220Z","trigger":"pre_accept",)"
            R"("file_states":{"a.md":"A"}})");
  // The list comes from the index alone, so the entry without a file is still counted.
  EXPECT_EQ(ok_reply(project.call("get_all_checkpoints")).as_array().size(), 2u);
  EXPECT_EQ(project.call("get_baseline_checkpoint_id"), R"(ok:"gone")");
  // The baseline's file is gone: nothing to compare with.
  EXPECT_EQ(project.call("get_uncheckpointed_changes"), "ok:null");
  // Names that are no file name read nothing, not even a record beside.
  project.write(".tuvek.nosync/x.json", c1);
  // From the checkpoints folder, "../x" would lead to the valid record just written one level up.
  // A null answer therefore shows that the id was refused as a name, not merely that no file was
  // found.
  for (auto id : {"gone", "../x", "..\\x", "", ".", ".."}) {
    EXPECT_EQ(project.call("get_checkpoint_by_id", {{"checkpointId", id}}), "ok:null") << id;
  }
  // Looking up a missing checkpoint answers null, but a diff cannot be made without one and
  // reports an error.
  EXPECT_EQ(project.call("get_checkpoint_diff", {{"checkpointId", "gone"}}), "err:Checkpoint not found");

  // A repeated key is an error here, not a case of the last one winning.
  project.write(".tuvek.nosync/checkpoints/c1.json", R"({"id":"c1","id":"c1"})");
  EXPECT_TRUE(project.call("get_checkpoint_by_id", {{"checkpointId", "c1"}})
                  .starts_with("err:Failed to parse checkpoint: duplicate field `id`"));
  // A broken checkpoint file does not affect the list, which does not open it.
  EXPECT_EQ(ok_reply(project.call("get_all_checkpoints")).as_array().size(), 2u);

  // This is well-formed JSON; what makes it corrupt is the trigger "auto", which is not among the
  // known ones. A value that cannot be decoded is thus treated like broken syntax.
  const std::string corrupt = R"({"checkpoints":[{"id":"c","timestamp":"2025-03-05T00:00:00Z","trigger":"auto",)"
                              R"("file_count":0}],"baseline_checkpoint_id":null})";
  // A corrupt index is set aside, its content kept beside it, and the
  // store goes on from empty.
  project.write(".tuvek.nosync/checkpoints/index.json", corrupt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(project.call("get_all_checkpoints"), "ok:[]");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: Corrupt checkpoint index at " + index().string()),
            std::string::npos);
  // Reading alone moves the corrupt index away; no write was needed to trigger it.
  EXPECT_FALSE(fs::exists(index()));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(index().parent_path())) {
    if (entry.path().filename().string().starts_with("index.json.corrupt.")) kept.push_back(TempDir::read(entry.path()));
  }
  // Comparing the whole list checks two things at once: there is exactly one backup, and it holds
  // the original bytes.
  EXPECT_EQ(kept, std::vector<std::string>{corrupt});
  EXPECT_TRUE(project.call("create_checkpoint", {{"trigger", "manual"}}).starts_with("ok:"));
  // The new index starts from the new checkpoint; the entry in the corrupt one is not brought
  // back.
  EXPECT_EQ(ok_reply(project.call("get_all_checkpoints")).as_array().size(), 1u);
}

TEST_F(CheckpointTest, CreationTakesTheMarkdownFilesOfTheWalk) {
  // Six files, of which two are taken. The upper-case extension, node_modules, the hidden folder
  // and the file that is not valid UTF-8 are passed over without failing the command, which
  // explains the file_count of 2 below.
  project.write("a.md", "x\r\n");
  project.write("sub/b.markdown", "y");
  project.write("README.MD", "r");
  project.write("node_modules/n.md", "n");
  project.write(".hidden/h.md", "h");
  project.write("bad.md", "caf\xE9");
  ASSERT_EQ(project.open(), "ok:null");

  EXPECT_EQ(project.call("create_checkpoint", {{"trigger", "auto"}}), "err:Invalid trigger type: auto");
  // A refused trigger leaves no trace: not even the store's folder is made.
  EXPECT_FALSE(fs::exists(project / ".tuvek.nosync"));

  const std::string made = project.call("create_checkpoint", {{"trigger", "manual"}});
  // The id and timestamp vary from run to run, so they are captured here and put into the exact
  // file texts expected below. The fraction may have 3, 6 or 9 digits or be absent, as the
  // timestamp writer chooses the shortest form.
  const std::regex expected(
      R"re(ok:\{"id":"([0-9a-f]{7})","timestamp":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z)","trigger":"manual","file_count":2\})re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(made, match, expected)) << made;
  const std::string id = match[1];
  const std::string timestamp = match[2];

  // The CR LF of a.md is stored as LF, and the file ends without a newline.
  EXPECT_EQ(TempDir::read(checkpoints() / (id + ".json")),
            "{\n  \"id\": \"" + id + "\",\n  \"timestamp\": \"" + timestamp +
                "\",\n  \"trigger\": \"manual\",\n  \"file_states\": {\n    \"a.md\": \"x\\n\",\n"
                "    \"sub/b.markdown\": \"y\"\n  }\n}");
  // The index repeats the metadata and the number of files but not their contents, so listing
  // stays cheap however large the checkpoints are.
  EXPECT_EQ(TempDir::read(index()), "{\n  \"checkpoints\": [\n    {\n      \"id\": \"" + id +
                                        "\",\n      \"timestamp\": \"" + timestamp +
                                        "\",\n      \"trigger\": \"manual\",\n      \"file_count\": 2\n    }\n  ],\n"
                                        "  \"baseline_checkpoint_id\": \"" + id + "\"\n}");

  // A second one, with a description (empty counts), is the new baseline.
  auto second = ok_reply(project.call("create_checkpoint", {{"trigger", "pre_accept"}, {"description", ""}}));
  // An empty description is kept as a field. Had it been dropped, the helper would return its
  // marker instead of an empty string.
  EXPECT_EQ(text_of(second, "description"), "");
  EXPECT_EQ(project.call("get_baseline_checkpoint_id"), "ok:\"" + text_of(second, "id") + "\"");
  auto listed = ok_reply(project.call("get_all_checkpoints")).as_array();
  ASSERT_EQ(listed.size(), 2u);
  // The creation reply and the index entry are the same record.
  EXPECT_EQ(listed[0], second);
  EXPECT_EQ(text_of(listed[1], "id"), id);
}

// Pruning over a hand-written index, through the command that rereads the
// preferences file (and prunes even when it says disabled).
TEST_F(CheckpointTest, PruningSparesTheNewestAndTheBaseline) {
  // The three checkpoints are dated 2020, so an age limit of a few days catches them all, and what
  // survives is decided by the other rules.
  const std::string written =
      R"({"checkpoints":[{"id":"c3","timestamp":"2020-01-03T00:00:00Z","trigger":"manual","file_count":0},)"
      R"({"id":"c2","timestamp":"2020-01-02T00:00:00Z","trigger":"manual","file_count":0},)"
      R"({"id":"c1","timestamp":"2020-01-01T00:00:00Z","trigger":"manual","file_count":0}],)"
      R"("baseline_checkpoint_id":"c3"})";
  // Puts the full store back, because a prune deletes files and rewrites the index. The contents
  // are 100, 200 and 300 bytes long, so the checkpoint files differ in size and a wrong file in a
  // total would show.
  auto write_store = [&] {
    project.write(".tuvek.nosync/checkpoints/index.json", written);
    for (int i = 1; i <= 3; ++i) {
      std::string id = "c" + std::to_string(i);
      project.write(".tuvek.nosync/checkpoints/" + id + ".json",
                    R"({"id":")" + id + R"(","timestamp":"2020-01-0)" + std::to_string(i) +
                        R"(T00:00:00Z","trigger":"manual","file_states":{"a.md":")" + std::string(100 * i, 'a') +
                        "\"}}");
    }
  };
  auto size = [&](std::string_view name) { return fs::file_size(checkpoints() / name); };
  ASSERT_EQ(project.open(), "ok:null");

  write_store();
  set_preferences(R"({"checkpoint_pruning":{"enabled":false,"min_checkpoints":1,"max_age_days":5,"max_size_mb":50}})");
  // Measured before the prune: the figure reported afterwards counts the index at the size it had
  // then, plus the surviving checkpoint.
  const auto kept = size("index.json") + size("c3.json");
  // The ids are listed in the order of deletion, oldest first.
  EXPECT_EQ(project.call("prune_checkpoints_manual"),
            R"(ok:{"deleted_count":2,"deleted_ids":["c1","c2"],"remaining_count":1,"remaining_size_bytes":)" +
                std::to_string(kept) + R"(,"warning":null})");
  EXPECT_FALSE(fs::exists(checkpoints() / "c1.json"));
  EXPECT_FALSE(fs::exists(checkpoints() / "c2.json"));
  EXPECT_EQ(project.call("get_all_checkpoints"),
            R"(ok:[{"id":"c3","timestamp":"2020-01-03T00:00:00Z","trigger":"manual","file_count":0}])");

  write_store();
  // The two rules conflict: a limit of 0 MB asks for everything to go, while a minimum of 5
  // protects all three. The minimum wins and the result is a warning. The store is well under 0.05
  // MB, so it is shown as 0.0 MB.
  set_preferences(R"({"checkpoint_pruning":{"min_checkpoints":5,"max_size_mb":0}})");
  const auto total = size("index.json") + size("c1.json") + size("c2.json") + size("c3.json");
  EXPECT_EQ(project.call("prune_checkpoints_manual"),
            R"(ok:{"deleted_count":0,"deleted_ids":[],"remaining_count":3,"remaining_size_bytes":)" +
                std::to_string(total) +
                R"(,"warning":"Checkpoint storage (0.0 MB) exceeds limit (0 MB) but minimum checkpoint count (5) )"
                R"(prevents further pruning"})");
  // The hand-written index is compact, whereas saved ones are indented. Identical bytes therefore
  // show that a prune which deletes nothing does not save the index.
  EXPECT_EQ(TempDir::read(index()), written);
  // The statistics write their times with +00:00, unlike the index, which uses Z.
  EXPECT_EQ(project.call("get_checkpoint_stats"),
            R"(ok:{"total_count":3,"total_size_bytes":)" + std::to_string(total) +
                R"(,"oldest_timestamp":"2020-01-01T00:00:00+00:00","newest_timestamp":"2020-01-03T00:00:00+00:00"})");

  // With no newest kept, only the size limit left and c1's file already
  // gone: the oldest go until the folder fits, the baseline stays.
  fs::remove(checkpoints() / "c1.json");
  // The padding is not a checkpoint, so pruning cannot remove it, yet it counts towards the
  // folder's size. At 1 MiB it keeps the folder over the limit whatever is deleted, so pruning
  // runs until just the baseline is left.
  project.write(".tuvek.nosync/checkpoints/pad.json", std::string(1 << 20, ' '));
  // 100000 days is more than 270 years, which takes the age rule out of play.
  set_preferences(R"({"checkpoint_pruning":{"min_checkpoints":0,"max_age_days":100000,"max_size_mb":1}})");
  // c1 is reported as deleted although its file was already gone: a missing file does not stop its
  // entry from being removed.
  EXPECT_TRUE(project.call("prune_checkpoints_manual")
                  .starts_with(R"(ok:{"deleted_count":2,"deleted_ids":["c1","c2"],"remaining_count":1,)"));
}

// A diff compares with the next older entry of the index; the disk is
// compared with the baseline, line ends aside.
TEST_F(CheckpointTest, DiffsAndUncheckpointedChanges) {
  project.write("a.md", "1");
  project.write("b.md", "2");
  ASSERT_EQ(project.open(), "ok:null");
  // With no checkpoint there is no baseline, which answers null rather than listing the files as
  // created.
  EXPECT_EQ(project.call("get_uncheckpointed_changes"), "ok:null");
  const std::string cp1 = create();
  // One edit, one deletion and one new file between the two checkpoints give one entry of each
  // status in the diff.
  project.write("a.md", "1b");
  fs::remove(project / "b.md");
  project.write("c.md", "3");
  const std::string cp2 = create();

  // In this reply checkpoint_content is the side of the checkpoint asked for, and current_content
  // is the side of the next older one, not the disk: a.md shows "1b" against "1". The side where a
  // file does not exist is null.
  EXPECT_EQ(project.call("get_checkpoint_diff", {{"checkpointId", cp2}}),
            R"(ok:[{"file_path":"a.md","status":"modified","checkpoint_content":"1b","current_content":"1"},)"
            R"({"file_path":"b.md","status":"deleted","checkpoint_content":null,"current_content":"2"},)"
            R"({"file_path":"c.md","status":"created","checkpoint_content":"3","current_content":null}])");
  // The oldest checkpoint has nothing before it, so its files all count as created.
  EXPECT_EQ(project.call("get_checkpoint_diff", {{"checkpointId", cp1}}),
            R"(ok:[{"file_path":"a.md","status":"created","checkpoint_content":"1","current_content":null},)"
            R"({"file_path":"b.md","status":"created","checkpoint_content":"2","current_content":null}])");

  EXPECT_EQ(project.call("get_uncheckpointed_changes"), "ok:null");
  // The two files swap their line ends after the checkpoint is taken: c.md goes from CR LF to LF
  // and d.md the other way. Both directions must compare as unchanged.
  project.write("c.md", "3\r\n");
  project.write("d.md", "3\n");
  // The id is not needed; the call is made to move the baseline to the present state.
  create();
  project.write("c.md", "3\n");
  project.write("d.md", "3\r\n");
  EXPECT_EQ(project.call("get_uncheckpointed_changes"), "ok:null");

  // One change of each kind, plus two files that creation would also pass over: one in
  // node_modules and one that is not valid UTF-8. Neither may appear as created, or it would be
  // reported after each new checkpoint.
  project.write("d.md", "4");
  project.write("z.md", "new");
  project.write("node_modules/skipped.md", "not listed");
  fs::remove(project / "a.md");
  project.write("bad.md", "\xFF");
  auto changes = ok_reply(project.call("get_uncheckpointed_changes"));
  // The newest entry is first and is also the baseline, since creation sets it.
  auto baseline = ok_reply(project.call("get_all_checkpoints")).as_array().front();
  EXPECT_EQ(json::to_compact(changes),
            R"({"files_modified":["d.md"],"files_created":["z.md"],"files_deleted":["a.md"],"since_checkpoint_id":")" +
                text_of(baseline, "id") + R"(","since_timestamp":")" +
                util::format_rfc3339(util::parse_rfc3339(text_of(baseline, "timestamp")).value(),
                                     util::UtcSuffix::Offset) +
                "\"}");
}

TEST_F(CheckpointTest, RestoringACheckpointProposesEditsAndWritesNoProjectFile) {
  // The four files cover the cases of the comparison: a.md will differ in text, b.md will be
  // missing, c.md will differ just in line ends, and empty.md will be missing but had no text to
  // bring back.
  project.write("a.md", "A\r\nold\r\n");
  project.write("b.md", "B");
  project.write("c.md", "C\n");
  project.write("empty.md", "");
  ASSERT_EQ(project.open(), "ok:null");
  const std::string id = create();
  const auto checkpoint = ok_reply(project.call("get_checkpoint_by_id", {{"checkpointId", id}}));

  project.write("a.md", "A\r\nnew\r\n");
  fs::remove(project / "b.md");
  project.write("c.md", "C\r\n");
  fs::remove(project / "empty.md");
  // A file made after the checkpoint. The proposal leaves it alone: it neither edits nor deletes
  // it.
  project.write("later.md", "L");
  // Paths that lead out, as a checkpoint from elsewhere could hold them.
  TempDir::write_file(project.outside() / "o.md", "OUTSIDE");
  fs::create_symlink(project.outside() / "o.md", project / "lnk.md");
  fs::create_directory_symlink(project.outside(), project / "outdir");
  // Three ways out of the project: a parent step, a link to a file, and a new file below a linked
  // folder. None may show up among the changes, where even old_content could reveal text from
  // outside.
  craft(id, "../o.md", "from the checkpoint");
  craft(id, "lnk.md", "from the checkpoint");
  craft(id, "outdir/new.md", "from the checkpoint");
  // Taken after the crafted paths are stored, so the later comparison covers the checkpoint files
  // as well.
  const auto before = testing_support::snapshot_tree(project.root());
  const auto outside_before = TempDir::read(project.outside() / "o.md");

  const std::string made = project.call("restore_to_checkpoint", {{"checkpointId", id}});
  auto proposal = ok_reply(made);
  EXPECT_TRUE(std::regex_match(text_of(proposal, "id"), std::regex("[0-9a-z]{8}"))) << made;
  const auto taken = util::parse_rfc3339(text_of(checkpoint, "timestamp")).value();
  // The description names the time of the checkpoint, not that of the restore, cut to the minute.
  EXPECT_EQ(text_of(proposal, "description"), "Restore to checkpoint from " + util::format_date_and_minute(taken));
  EXPECT_EQ(text_of(proposal, "status"), "pending");
  // The field is left out of the reply, not written as null.
  EXPECT_EQ(proposal.find("rejection_reason"), nullptr);
  EXPECT_EQ(json::to_compact(*proposal.find("source")), R"({"type":"user","identifier":"restore"})");
  // Only a.md and b.md remain. The new content has the LF line ends the checkpoint stored, while
  // the old content is the disk's own text with its CR LF. A missing file is still proposed as an
  // edit, with empty old content. That also explains the absence of empty.md: empty against empty
  // is no change.
  EXPECT_EQ(json::to_compact(*proposal.find("changes")),
            R"([{"file_path":"a.md","operation":"edit","description":"Restore a.md","new_content":"A\nold\n",)"
            R"("old_content":"A\r\nnew\r\n"},)"
            R"({"file_path":"b.md","operation":"edit","description":"Restore b.md","new_content":"B","old_content":""}])");

  auto file = json::from_text<state::ProposalsState>(TempDir::read(project / ".tuvek_proposals.json")).value();
  ASSERT_EQ(file.proposals.size(), 1u);
  // The command answers with the same record that it stored.
  EXPECT_EQ(json::to_value(file.proposals.begin()->second), proposal);
  auto after = testing_support::snapshot_tree(project.root());
  // The proposals file is the one permitted difference. With it removed, the tree must equal the
  // earlier snapshot, which shows that the edits were proposed and not applied.
  after.erase(".tuvek_proposals.json");
  EXPECT_EQ(after, before);
  EXPECT_EQ(TempDir::read(project.outside() / "o.md"), outside_before);

  // A fresh checkpoint matches the disk everywhere it may look.
  EXPECT_EQ(project.call("restore_to_checkpoint", {{"checkpointId", create()}}),
            "err:No changes needed - already at this checkpoint state");
  EXPECT_EQ(project.call("restore_to_checkpoint", {{"checkpointId", "nope"}}), "err:Checkpoint not found");
  // Neither of the two refused restores added a proposal.
  EXPECT_EQ(json::from_text<state::ProposalsState>(TempDir::read(project / ".tuvek_proposals.json"))
                .value()
                .proposals.size(),
            1u);
}

// The proposals file is shared: a proposal the other program adds while
// it holds the lock during the restore stays beside the new one.
TEST_F(CheckpointTest, RestoringKeepsWhatThePeerAddsMeanwhile) {
  project.write("a.md", "1");
  ASSERT_EQ(project.open(), "ok:null");
  const std::string id = create();
  project.write("a.md", "2");
  const fs::path proposals = project / ".tuvek_proposals.json";
  auto peer = testing_support::ChildProcess::spawn(
      {testing_support::peer_program(), "add", proposals.string(), "q",
       R"({"id":"q","description":"d","timestamp":"2025-03-01T08:00:00Z","status":"pending","changes":[]})", "1"});
  // Waiting for this line makes sure that the peer already holds the lock when the restore starts.
  // Without it the two could run one after the other, and the test would pass without any overlap.
  ASSERT_EQ(peer.read_line(), "locked");
  // The restore has to read the table after it gets the lock. A copy read earlier would lack the
  // peer's proposal, and saving it would erase that proposal.
  auto proposal = ok_reply(project.call("restore_to_checkpoint", {{"checkpointId", id}}));
  // The peer has to finish before the file is read below; its exit status also tells that its own
  // addition succeeded.
  EXPECT_EQ(peer.wait(), 0);
  auto table = json::from_text<state::ProposalsState>(TempDir::read(proposals)).value();
  ASSERT_EQ(table.proposals.size(), 2u);
  EXPECT_TRUE(table.proposals.contains("q"));
  EXPECT_EQ(json::to_value(table.proposals.at(text_of(proposal, "id"))), proposal);
}

TEST_F(CheckpointTest, RestoringOneFile) {
  project.write("sub/c.md", "L1\r\nL2");
  project.write("a.md", "mine");
  ASSERT_EQ(project.open(), "ok:null");
  const std::string id = create();

  // The whole folder goes, so the restore has to create the parent again before it can write the
  // file.
  fs::remove_all(project / "sub");
  EXPECT_EQ(project.call("restore_file_from_checkpoint", {{"checkpointId", id}, {"filePath", "sub/c.md"}}), "ok:null");
  // The file comes back with the stored LF, not with the CR LF it had on disk when the checkpoint
  // was taken.
  EXPECT_EQ(TempDir::read(project / "sub/c.md"), "L1\nL2");

  fs::create_directory(project.outside() / "elsewhere");
  fs::create_directory_symlink(project.outside() / "elsewhere", project / "lnk");
  fs::create_symlink(project.outside() / "elsewhere/o.md", project / "out.md");
  TempDir::write_file(project.outside() / "elsewhere/o.md", "OUTSIDE");
  craft(id, "lnk/new/x.md", "crafted");
  craft(id, "out.md", "crafted");
  // The earlier restore made "sub" a folder again, so writing a file of that name fails in the
  // system call. This case depends on that step having run.
  craft(id, "sub", "crafted");
  // Covers the linked folder and the file outside, to be compared once the refusals are through.
  const auto before = testing_support::snapshot_tree(project.outside());
  // The first two paths are refused by their form alone. The next two look harmless and are caught
  // only when the links are followed; for lnk/new/x.md the folder "new" does not exist, so the
  // check has to work from the part of the path that does. The last is neither on disk nor in the
  // checkpoint, so there is nothing to restore or remove.
  for (auto [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {"/abs.md", "err:Absolute paths not allowed"},
           {"../o.md", "err:Path escapes project root"},
           {"lnk/new/x.md", "err:Path escape attempt detected"},
           {"out.md", "err:Path escape attempt detected"},
           {"sub", "err:Failed to write file: Is a directory (os error 21)"},
           {"never.md", "err:File doesn't exist and wasn't in checkpoint"}}) {
    EXPECT_EQ(project.call("restore_file_from_checkpoint", {{"checkpointId", id}, {"filePath", path}}), expected)
        << path;
  }
  // Besides the contents, this shows that no "new" folder was created behind the link before the
  // path was refused.
  EXPECT_EQ(testing_support::snapshot_tree(project.outside()), before);
  EXPECT_EQ(project.call("restore_file_from_checkpoint", {{"checkpointId", "nope"}, {"filePath", "a.md"}}),
            "err:Checkpoint not found");

  // A write cut short by a file-size limit leaves the file as it was.
  const std::string big(1 << 20, 'b');
  project.write("big.md", big);
  // Taken while the large text is on disk. The file is then made small, so that the restore has to
  // write 1 MiB.
  const std::string big_id = create();
  project.write("big.md", "small");
  {
    // The 1 MiB write passes the limit of 64 KiB part of the way through. The limit is confined to
    // this block so that it does not affect the checks that follow.
    testing_support::ScopedFileSizeLimit limit(64 * 1024);
    EXPECT_EQ(project.call("restore_file_from_checkpoint", {{"checkpointId", big_id}, {"filePath", "big.md"}}),
              "err:Failed to write file: File too large (os error 27)");
  }
  // Writing straight into the file would have left it truncated or partly filled.
  EXPECT_EQ(TempDir::read(project / "big.md"), "small");
  // The failed write must also clear up after itself: no temporary file may stay in the project
  // folder.
  for (const auto& entry : fs::directory_iterator(project.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

// A file the checkpoint lacks goes to the desktop's Trash, with its
// record of where it came from; the project folder itself never goes.
TEST(CheckpointTrash, AFileTheCheckpointLacksGoesToTheTrash) {
  TempDir base;
  testing_support::TrashProject project(base.path());
  TempDir::write_file(project / "a.md", "kept");
  // The steps return their results as one string, which is checked afterwards in a single
  // comparison. If the checkpoint cannot be made, its error becomes the output and appears in the
  // failure message.
  std::string output = project.in_child([&](state::AppState& state) {
    auto made = commands::create_checkpoint(state, "manual", std::nullopt);
    if (!made) return "err:" + made.error();
    // Written after the checkpoint was taken, so the checkpoint does not contain it, and restoring
    // it means removing it.
    TempDir::write_file(project / "extra.md", "extra");
    std::string out = reply(commands::restore_file_from_checkpoint(state, made->id, "extra.md"));
    // The empty path and "." both mean the project folder itself. It is not in the checkpoint
    // either, so without a check of its own it would be sent to the Trash like the extra file.
    for (auto path : {"", "."}) out += " " + reply(commands::restore_file_from_checkpoint(state, made->id, path));
    return out;
  });
  EXPECT_EQ(output, "ok err:Cannot delete the project folder err:Cannot delete the project folder");
  EXPECT_FALSE(fs::exists(project / "extra.md"));
  // The desktop's Trash keeps the item under files and a .trashinfo record of the same name under
  // info; a file manager needs both to put the item back.
  EXPECT_EQ(TempDir::read(project.trash() / "files/extra.md"), "extra");
  EXPECT_NE(TempDir::read(project.trash() / "info/extra.md.trashinfo").find("extra.md"), std::string::npos);
  EXPECT_EQ(TempDir::read(project / "a.md"), "kept");
}

TEST_F(CheckpointTest, TheRestoreLogKeepsEveryEventNewestFirst) {
  project.write("a.md", "a");
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("get_restore_events"), "ok:[]");
  const std::string id = create();
  auto checkpoint = ok_reply(project.call("get_checkpoint_by_id", {{"checkpointId", id}}));

  // An event can be logged just for a checkpoint that exists, since its timestamp is taken from
  // there.
  EXPECT_EQ(project.call("log_restore_event", {{"checkpointId", "nope"}, {"filesRestored", json::Array{}}}),
            "err:Checkpoint not found");
  // A number in the list of paths fails as a bad argument, and the message names the argument.
  EXPECT_TRUE(project.call("log_restore_event", {{"checkpointId", id}, {"filesRestored", json::Array{1}}})
                  .starts_with("err:invalid args `filesRestored`"));
  // An empty list is valid: a restore that touched no file is still an event.
  auto first = ok_reply(project.call("log_restore_event", {{"checkpointId", id}, {"filesRestored", json::Array{}}}));
  auto second =
      ok_reply(project.call("log_restore_event", {{"checkpointId", id}, {"filesRestored", json::Array{"a.md", "a.md"}}}));
  EXPECT_TRUE(std::regex_match(text_of(second, "id"), std::regex("[0-9a-f]{7}")));
  EXPECT_EQ(text_of(second, "checkpoint_id"), id);
  // This is the time of the checkpoint, copied into the event, not the time of the restore.
  EXPECT_EQ(text_of(second, "checkpoint_timestamp"), text_of(checkpoint, "timestamp"));
  // The list is stored as given; repeated paths are not merged.
  EXPECT_EQ(json::to_compact(*second.find("files_restored")), R"(["a.md","a.md"])");
  EXPECT_EQ(json::to_compact(*first.find("files_restored")), "[]");
  // Exactly these two, newest first: the two refused calls above left no event behind.
  EXPECT_EQ(ok_reply(project.call("get_restore_events")), json::Value(json::Array{second, first}));
  EXPECT_TRUE(TempDir::read(project / ".tuvek.nosync/restore_events.json").starts_with("{\n  \"events\": [\n"));
}

// tuvek-invoke killed at random moments while it takes checkpoints of a
// 20 MB project: the index always reads, and its baseline is whole.
TEST(CheckpointCrash, KilledCreationsNeverTearTheIndex) {
  ProjectClient project;
  for (int i = 0; i < 20; ++i) {
    // Each file is exactly 1 MiB: one byte fewer of a single letter, plus the newline. The size
    // makes the writing take long enough for a kill to land in the middle of it.
    project.write("notes/n" + std::to_string(i) + ".md", std::string((1 << 20) - 1, 'a' + i % 26) + "\n");
  }
  const fs::path input = project.outside() / "calls.jsonl";
  // The stream is a temporary, so it is closed at the end of this statement and the input is
  // complete on disk before a child reads it.
  std::ofstream(input) << json::to_compact_text(json::Value(json::Object{
                              {"cmd", "set_root_path"}, {"args", json::Object{{"path", project.root().string()}}}}))
                       << "\n"
                       << R"({"cmd":"create_checkpoint","args":{"trigger":"manual"}})" << "\n";
  auto run = [&] {
    // The exec replaces the shell with the program, so the process that gets killed later is the
    // program itself. Without it the signal would end the shell and leave the program running.
    return testing_support::ChildProcess::spawn({"/bin/sh", "-c",
                                                 "HOME='" + project.home().string() + "' exec '" + TUVEK_INVOKE_PATH +
                                                     "' < '" + input.string() + "' 2>/dev/null"});
  };
  auto start = std::chrono::steady_clock::now();
  {
    // This first run is left to finish. It gives the duration from which the kill times are drawn,
    // and it leaves one whole checkpoint behind, so the trials below can expect a list and a
    // baseline however early a kill comes.
    auto child = run();
    // Reads on until an empty line comes back, so the child is not held up by output nobody takes.
    while (!child.read_line().empty()) {
    }
    ASSERT_EQ(child.wait(), 0);
  }
  const auto span = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(project.open(), "ok:null");
  const fs::path checkpoints = project / ".tuvek.nosync/checkpoints";

  // The fixed seed repeats the same delays on the same measured span; where a kill lands still
  // depends on the machine.
  std::mt19937 rng(21);
  // The delays run from zero to the full length of a normal run, so that kills can fall into
  // start-up, reading, writing or the time after the work is done.
  std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
  for (int trial = 0; trial < 100; ++trial) {
    auto child = run();
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    child.kill(SIGKILL);
    // The exit status is ignored, because a run may have finished before the signal. Waiting still
    // matters: once it returns, the child can no longer write while the store is read and tidied
    // below.
    child.wait();
    const std::string listed = project.call("get_all_checkpoints");
    // An empty list would be a failure too, since the first run's checkpoint must survive. The
    // message is cut to 200 characters because the list can grow with each trial.
    ASSERT_TRUE(listed.starts_with("ok:[{")) << "trial " << trial << ": " << listed.substr(0, 200);
    auto baseline = project.state().get_baseline_checkpoint();
    // Two checks in one: the reading succeeded, and it found a checkpoint.
    ASSERT_TRUE(baseline && *baseline) << "trial " << trial;
    // The count of 20 shows that the baseline's file is complete, so the index does not name a
    // checkpoint whose file was cut short.
    ASSERT_EQ((*baseline)->file_states.size(), 20u) << "trial " << trial;
    // What the killed runs left behind would fill the disk: files of
    // checkpoints that never reached the index, and temporary files.
    std::set<std::string> kept{"index.json"};
    const auto index = project.state().load_checkpoint_index().value();
    // Files are kept by what the index names, so no checkpoint that a later trial might read as
    // the baseline is removed.
    for (const auto& entry : index.checkpoints) kept.insert(entry.id + ".json");
    for (const auto& entry : fs::directory_iterator(checkpoints)) {
      if (!kept.contains(entry.path().filename().string())) fs::remove(entry.path());
    }
  }
}

}  // namespace
