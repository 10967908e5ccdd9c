/*
 * Runs the proposal commands by name against a temporary project and checks both the reply text
 * and the bytes left on disk. A test usually builds a proposals file from JSON snippets, puts it
 * in the project, calls a command through the client and compares a string starting with "ok:" or
 * "err:". Since the file is the shared state, later calls in a test see what earlier ones wrote,
 * and the order of the calls matters. The pruning tests add a fixed clock and a preferences file,
 * because their outcome depends on ages and limits. A few tests skip the commands and call the
 * move-following functions directly.
 */
#include "commands/proposals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assistant/hooks.h"
#include "commands/project_client.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/unreadable_file.h"
#include "util/clock.h"
#include "util/time.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ProjectClient;
using testing_support::TempDir;

// The path is built from the source directory set at build time, so the fixtures are found
// whatever directory the tests run in.
std::string fixture(std::string_view name) {
  return TempDir::read(fs::path(TUVEK_SOURCE_DIR) / "tests/fixtures/proposals" / name);
}

// One proposal in the file's form. `extra` is spliced in before "changes".
std::string proposal_json(std::string_view id, std::string_view timestamp, std::string_view status,
                          std::string_view changes = "[]", std::string_view extra = "") {
  // The arguments go in unescaped, which lets a test write an unknown status or a malformed time,
  // but an argument must bring its own JSON escapes. A non-empty `extra` has to end in a comma and
  // a blank, as "changes" follows it directly.
  return "\"" + std::string(id) + "\": {\"id\": \"" + std::string(id) + "\", \"description\": \"d\", \"timestamp\": \"" +
         std::string(timestamp) + "\", \"status\": \"" + std::string(status) + "\", " + std::string(extra) +
         "\"changes\": " + std::string(changes) + "}";
}

// Entries are joined as they come, so giving the same id twice yields a file with a repeated key,
// and an empty list yields an empty table.
std::string proposals_file(const std::vector<std::string>& entries) {
  std::string out = "{\"proposals\": {";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
  return out + "}}";
}

// The ids of a list reply, in order.
std::vector<std::string> ids_of(const std::string& reply) {
  // GoogleTest's ASSERT macros only work in functions returning void, so this helper records the
  // failure with EXPECT and then returns early by hand, before the part after the prefix is parsed
  // as JSON.
  EXPECT_TRUE(reply.starts_with("ok:")) << reply;
  std::vector<std::string> ids;
  if (!reply.starts_with("ok:")) return ids;
  auto list = json::from_text<std::vector<state::Proposal>>(reply.substr(3));
  // The error is only evaluated when the expectation fails, so asking for it here does not touch a
  // list that decoded well.
  EXPECT_TRUE(list) << list.error();
  if (list) {
    for (const auto& proposal : *list) ids.push_back(proposal.id);
  }
  return ids;
}

// Gives each test a newly opened project of its own. A failed open in SetUp is fatal, so the test
// body does not run against a project that is not there.
class ProposalsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(project.open(), "ok:null"); }

  fs::path file() const { return project / ".tuvek_proposals.json"; }
  void put_file(std::string_view content) { project.write(".tuvek_proposals.json", content); }
  // Asks through get_proposal and gives the status as the file spells it. When there is no such
  // proposal, or the reply is an error, the whole reply comes back instead, so that a failing
  // comparison shows what the command said.
  std::string status_of(std::string_view id) {
    auto reply = project.call("get_proposal", {{"id", std::string(id)}});
    auto proposal = json::from_text<std::optional<state::Proposal>>(reply.substr(3));
    if (!proposal || !*proposal) return reply;
    return std::string(json::Codec<state::ProposalStatus>::name_of((*proposal)->status));
  }

  ProjectClient project;
};

TEST_F(ProposalsTest, ListsByInstantThenIdAndWritesTheFileInItsOwnForm) {
  put_file(fixture("written_by_peer.json"));
  // The order expected here is not the order of the ids alone: c comes first because the instant
  // counts before the id.
  EXPECT_EQ(ids_of(project.call("get_all_proposals")), (std::vector<std::string>{"c", "a1", "a10", "b"}));
  // The unknown status is not pending.
  EXPECT_EQ(ids_of(project.call("get_pending_proposals")), (std::vector<std::string>{"a1", "a10", "b"}));

  // Rejecting one proposal writes the whole table again, so the comparison with the fixture covers
  // the untouched proposals and the layout of the file as well as the changed status.
  EXPECT_EQ(project.call("reject_proposal", {{"id", "a1"}}), "ok:null");
  EXPECT_EQ(TempDir::read(file()), fixture("after_rejecting_a1.json"));
  // The lock file must be gone after the command, or the next writer would have to wait for it.
  EXPECT_FALSE(fs::exists(file_locking::lock_path_for(file())));

  // Replies are compact, with the same keys in the same order.
  EXPECT_EQ(project.call("get_proposal", {{"id", "b"}}),
            "ok:{\"id\":\"b\",\"description\":\"Blank between date and time, another offset, no source\","
            "\"timestamp\":\"2025-03-01T08:00:00Z\",\"status\":\"pending\","
            "\"source\":{\"type\":\"ai\",\"identifier\":\"claude\"},\"changes\":[]}");
  // An unknown id is a successful null here, whereas rejecting an unknown id is an error.
  EXPECT_EQ(project.call("get_proposal", {{"id", "nope"}}), "ok:null");
}

// Reading accepts a blank or a lowercase t between date and time, and any offset; writing gives
// one form. That keeps equal instants equal in the text too.
TEST_F(ProposalsTest, TimestampsAreWrittenInUtcWithTheFewestFractionDigits) {
  struct Case {
    std::string read;
    std::string written;
  };
  // Fractions come out in groups of three digits: .120 keeps its last zero, .000 vanishes, and a
  // single microsecond takes six digits. Offsets are worked into the time, so 07:26:53 at -00:30
  // becomes 07:56:53 in UTC.
  const Case cases[] = {
      {"2025-03-01 09:26:53+02:00", "2025-03-01T07:26:53Z"},
      {"2025-03-01t07:26:53.120Z", "2025-03-01T07:26:53.120Z"},
      {"2025-03-01T07:26:53.000001-00:30", "2025-03-01T07:56:53.000001Z"},
      {"2025-03-01T07:26:53.000000001Z", "2025-03-01T07:26:53.000000001Z"},
      {"2025-03-01T07:26:53.000Z", "2025-03-01T07:26:53Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    put_file(proposals_file({proposal_json("p", c.read, "pending")}));
    auto reply = project.call("get_proposal", {{"id", "p"}});
    EXPECT_NE(reply.find("\"timestamp\":\"" + c.written + "\""), std::string::npos) << reply;
  }
}

// A file this program cannot use is set aside (or, when it cannot be read,
// left alone), and every command carries on with an empty table.
TEST_F(ProposalsTest, AFileThatDoesNotParseIsSetAsideAndOneThatCannotBeReadIsKept) {
  // The seconds of this clock end up in the name of the backup, so it has to be fixed for the name
  // to be known. The clock is declared before the scope that installs it and is therefore
  // destroyed after it.
  util::FakeClock clock(std::chrono::system_clock::time_point(1'740'000'000s));
  util::ScopedClock use_clock(clock);
  std::string change = "[{\"file_path\": \"a.md\", \"operation\": \"rename\", \"description\": \"d\"}]";
  struct Case {
    std::string name;
    std::string content;
    std::string warning;  // after "Warning: "
    bool set_aside;
  };
  const std::string corrupt = "Corrupt proposals at " + file().string() + " (";
  const std::string fresh = "). Backing up and starting fresh.";
  // The columns count bytes from 1 and point at the last byte of the offending token. In "record
  // key twice", the opening takes 15 bytes, the key p with its colon and blank 5, and the record's
  // brace is byte 21; the second "id" then fills 33 to 36, hence column 36. Invalid UTF-8 is
  // reported without a position. Changing the spacing in proposal_json or proposals_file shifts
  // these numbers.
  const Case cases[] = {
      {"unknown operation", proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "pending", change)}),
       corrupt + "unknown variant `rename`, expected one of `create`, `edit`, `delete`, `move` at line 1 column 165" +
           fresh,
       true},
      {"record key twice", "{\"proposals\": {\"p\": {\"id\": \"p\", \"id\": \"q\"}}}",
       corrupt + "duplicate field `id` at line 1 column 36" + fresh, true},
      {"null source",
       proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "pending", "[]", "\"source\": null, ")}),
       corrupt + "invalid type: null, expected struct ProposalSource at line 1 column 124" + fresh, true},
      {"numeric status", "{\"proposals\": {\"p\": {\"status\": 3}}}",
       corrupt + "expected value at line 1 column 32" + fresh, true},
      {"bad time", proposals_file({proposal_json("p", "yesterday", "pending")}),
       corrupt + "input contains invalid characters at line 1 column 76" + fresh, true},
      {"not UTF-8", proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "pending", "[]",
                                                  "\"rejection_reason\": \"\xff\", ")}),
       corrupt + "stream did not contain valid UTF-8" + fresh, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(c.content);
    // Each case captures its own output, so the comparison also shows that exactly one warning is
    // printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(project.call("get_all_proposals"), "ok:[]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: " + c.warning + "\n");
    fs::path backup = file();
    // The suffix is appended to the full file name, after .json, and ends in the clock's time in
    // whole seconds.
    backup += ".corrupt.1740000000";
    if (c.set_aside) {
      EXPECT_FALSE(fs::exists(file()));
      EXPECT_EQ(TempDir::read(backup), c.content);
      // The clock stands still, so the next case's backup gets the same name. Removing this one
      // makes sure the next comparison reads a backup made by that case.
      fs::remove(backup);
    } else {
      EXPECT_EQ(TempDir::read(file()), c.content);
      EXPECT_FALSE(fs::exists(backup));
    }
  }

  // The page hears once that a file was set aside.
  auto said = [&] {
    std::size_t count = 0;
    for (const auto& [name, payload] : project.app().events()) count += name == "proposals-file-set-aside";
    return count;
  };
  // One event for each file set aside. The last call moved the file away, so listing again finds
  // no file at all, and the count must stay where it is.
  EXPECT_EQ(said(), std::size(cases));
  EXPECT_EQ(project.call("get_all_proposals"), "ok:[]");
  EXPECT_EQ(said(), std::size(cases));

  // A file that cannot be read is an error for the lists, and is not
  // replaced by an empty table either.
  put_file(cases[0].content);
  {
    // The content used here is one that would be set aside if it could be read. That it is still
    // in place after the block shows that a failed read is kept apart from a failed parse.
    testing_support::ScopedUnreadableFile held(file());
    testing::internal::CaptureStderr();
    const std::string error = "err:Failed to read proposals: Resource temporarily unavailable (os error 11)";
    EXPECT_EQ(project.call("get_all_proposals"), error);
    EXPECT_EQ(project.call("get_pending_proposals"), error);
    // Rejecting does not pass the read error on: it answers as if the table held no such proposal,
    // and leaves the file alone.
    EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}}), "err:Proposal not found");
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(TempDir::read(file()), cases[0].content);
}

// Unknown keys are passed over and a missing "proposals" key counts as an empty table. None of
// this may print a warning, since a warning would mean the file was treated as corrupt.
TEST_F(ProposalsTest, LenientReadingLoadsWhatTheOtherProgramMayWrite) {
  struct Case {
    std::string content;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"{}", {}},
      {"{\"version\": 2, \"other\": {\"x\": []}}", {}},
      {"{\"proposals\": {}}", {}},
      // A repeated id: the later entry wins whole.
      {"{\"proposals\": {" + proposal_json("p", "2025-03-01T08:00:00Z", "pending", "[]", "\"rejection_reason\": \"x\", ") +
           ", " + proposal_json("p", "2025-03-02T08:00:00Z", "withdrawn") + "}}",
       {"p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    put_file(c.content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ids_of(project.call("get_all_proposals")), c.ids);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // Still reads the file of the last case. The reply has the second entry's time and status and no
  // rejection_reason, so nothing of the first entry was merged in.
  EXPECT_EQ(project.call("get_proposal", {{"id", "p"}}),
            "ok:{\"id\":\"p\",\"description\":\"d\",\"timestamp\":\"2025-03-02T08:00:00Z\",\"status\":\"withdrawn\","
            "\"source\":{\"type\":\"ai\",\"identifier\":\"claude\"},\"changes\":[]}");
}

TEST_F(ProposalsTest, WithoutAFileListsAreEmptyAndNoFileIsCreated) {
  EXPECT_EQ(project.call("get_all_proposals"), "ok:[]");
  EXPECT_EQ(project.call("get_pending_proposals"), "ok:[]");
  EXPECT_EQ(project.call("get_proposal", {{"id", "p"}}), "ok:null");
  EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), "err:Proposal not found");
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}}), "err:Proposal not found");
  // Neither reading nor a rejection that fails may leave an empty proposals file behind.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ProposalsTest, StaleWhenTheFileNoLongerHoldsTheTextTheChangeWasBasedOn) {
  // This file has CRLF line endings while the change's old_content has plain newlines. It is
  // missing from the stale list below, so a difference in line endings alone does not count as a
  // change.
  project.write("same.md", "line one\r\nline two\r\n");
  project.write("changed.md", "line one\nline 2\n");
  // These bytes are not valid UTF-8, so there is no text to compare with. Such a file is not
  // reported as stale.
  project.write("binary.md", "\xff\xfe\x00 not text");
  std::string changes = "["
                        "{\"file_path\": \"same.md\", \"operation\": \"edit\", \"description\": \"d\", "
                        "\"old_content\": \"line one\\nline two\\n\"},"
                        "{\"file_path\": \"changed.md\", \"operation\": \"edit\", \"description\": \"d\", "
                        "\"old_content\": \"line one\\nline two\\n\"},"
                        "{\"file_path\": \"gone.md\", \"operation\": \"edit\", \"description\": \"d\", "
                        "\"old_content\": \"x\"},"
                        "{\"file_path\": \"binary.md\", \"operation\": \"edit\", \"description\": \"d\", "
                        "\"old_content\": \"x\"},"
                        "{\"file_path\": \"gone.md\", \"new_path\": \"same.md\", \"operation\": \"move\", "
                        "\"description\": \"d\", \"old_content\": \"y\"},"
                        "{\"file_path\": \"../same.md\", \"operation\": \"delete\", \"description\": \"d\", "
                        "\"old_content\": \"other\"},"
                        "{\"file_path\": \"/etc/hostname\", \"operation\": \"edit\", \"description\": \"d\", "
                        "\"old_content\": \"other\"},"
                        "{\"file_path\": \"created.md\", \"operation\": \"create\", \"description\": \"d\"}"
                        "]";
  // Outside the project: never looked at, and not counted either way, as
  // the accept refuses such a change for what it is.
  project.write("../same.md", "x");
  // The first proposal is already accepted, which shows that the check does not look at the
  // status. The second only creates a file and has no old text to compare, so a missing file does
  // not make it stale.
  put_file(proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "accepted", changes),
                           proposal_json("fresh", "2025-03-01T08:00:00Z", "pending",
                                         "[{\"file_path\": \"gone.md\", \"operation\": \"create\", "
                                         "\"description\": \"d\"}]")}));
  // The list follows the order of the changes and keeps repeats: gone.md is named once for the
  // edit and once for the move. For the move it is the source that counts, although its target
  // same.md exists.
  EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}),
            "ok:{\"is_stale\":true,\"stale_files\":[\"changed.md\",\"gone.md\",\"gone.md\"]}");
  EXPECT_EQ(project.call("check_proposal_stale", {{"id", "fresh"}}), "ok:{\"is_stale\":false,\"stale_files\":[]}");
}

// A stale answer would tell the user that the file had changed, when the real obstacle is where
// the path leads. So the old_content is deliberately wrong here, and the stale check must still
// say no.
TEST_F(ProposalsTest, AChangeOutsideTheProjectIsRefusedForWhatItIsAndNotCalledOutOfDate) {
  project.write("../x.md", "x");
  for (std::string path : {"../x.md", "/etc/hostname"}) {
    SCOPED_TRACE(path);
    // The path is encoded as JSON, quotes included, which is why no quotes surround it in the
    // text.
    put_file(proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "pending",
                                           "[{\"file_path\": " + json::to_compact(path) +
                                               ", \"operation\": \"edit\", \"description\": \"d\", "
                                               "\"new_content\": \"y\", \"old_content\": \"not what is there\"}]")}));
    EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), "ok:{\"is_stale\":false,\"stale_files\":[]}");
    EXPECT_EQ(project.call("accept_proposal", {{"id", "p"}}),
              path.starts_with('/') ? "err:Absolute path not allowed in proposal: " + path
                                    : "err:Path escapes project root: " + path);
    // A refused accept leaves the proposal pending, which the rejection after it depends on, as
    // only pending proposals can be rejected.
    EXPECT_EQ(status_of("p"), "pending");
    EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}, {"reason", "Not in this project"}}), "ok:null");
  }
  // The change would have written "y", so the old content shows that the refusal came before any
  // write.
  EXPECT_EQ(TempDir::read(project.outside() / "x.md"), "x");
}

TEST_F(ProposalsTest, RejectingRecordsTheReasonOnceAndOnlyForPendingProposals) {
  put_file(proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "pending"),
                           proposal_json("q", "2025-03-01T08:00:00Z", "pending", "[]", "\"rejection_reason\": \"old\", "),
                           proposal_json("r", "2025-03-01T08:00:00Z", "pending"),
                           proposal_json("w", "2025-03-01T08:00:00Z", "withdrawn"),
                           proposal_json("u", "2025-03-01T08:00:00Z", "superseded")}));
  // Reads the file itself and not a command's reply, so it tells a reason that is absent from one
  // that is empty. A missing id or a file that does not parse throws and fails the test.
  auto reason_of = [&](std::string_view id) {
    auto table = json::from_text<state::ProposalsState>(TempDir::read(file())).value();
    return table.proposals.at(std::string(id)).rejection_reason;
  };

  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}, {"reason", "too long"}}), "ok:null");
  // The second call is refused as a whole; its reason does not replace the first one.
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}, {"reason", "second"}}), "err:Proposal is not pending");
  EXPECT_EQ(reason_of("p"), "too long");
  EXPECT_EQ(status_of("p"), "rejected");

  // A null reason counts as none given, and it clears the reason q already had in the file. An
  // empty string, as for r below, is a given reason and is stored as such.
  EXPECT_EQ(project.call("reject_proposal", {{"id", "q"}, {"reason", json::Value()}}), "ok:null");
  EXPECT_EQ(reason_of("q"), std::nullopt);
  EXPECT_EQ(project.call("reject_proposal", {{"id", "r"}, {"reason", ""}}), "ok:null");
  EXPECT_EQ(reason_of("r"), "");

  // A status this program has no name for is treated like a decided one: it cannot be rejected.
  for (std::string id : {"w", "u"}) {
    EXPECT_EQ(project.call("reject_proposal", {{"id", id}}), "err:Proposal is not pending");
  }
  EXPECT_EQ(project.call("reject_proposal", {{"id", "nope"}}), "err:Proposal not found");
}

TEST_F(ProposalsTest, ArgumentsThatDoNotDecodeChangeNothing) {
  std::string content = proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "pending")});
  put_file(content);
  // The id is good and p is pending, so only the undecodable reason stops this call. Arguments are
  // decoded before anything is written.
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}, {"reason", 5}}),
            "err:invalid args `reason` for command `reject_proposal`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(project.call("reject_proposal"), "err:invalid args `id` for command `reject_proposal`: command "
                                             "reject_proposal missing required key id");
  EXPECT_EQ(project.call("get_proposal", {{"id", json::Value()}}),
            "err:invalid args `id` for command `get_proposal`: invalid type: null, expected a string");
  EXPECT_EQ(TempDir::read(file()), content);
}

// Pruning and statistics run on a fixed clock: 2025-06-01T00:00:00Z.
class ProposalPruningTest : public ProposalsTest {
 protected:
  // Ages are taken from the fixed clock, so ago(2'592'000s) is 2025-05-02T00:00:00Z. A negative
  // age gives a time in the future.
  std::string ago(std::chrono::nanoseconds age) {
    return util::format_rfc3339(util::now() - age, util::UtcSuffix::Z);
  }
  // Replaces the whole preferences file under the test's own home directory. The next command
  // picks the new limits up, so a test can change them between calls.
  void set_pruning(bool enabled, int max_size_mb, int max_age_days) {
    fs::create_directories(project.home() / ".tuvek");
    std::ofstream(project.home() / ".tuvek" / "preferences.json")
        << "{\"proposal_pruning\": {\"enabled\": " << (enabled ? "true" : "false")
        << ", \"max_size_mb\": " << max_size_mb << ", \"max_age_days\": " << max_age_days << "}}";
  }
  // The modification time goes with the content because a rewrite with the same bytes would not
  // show in the content alone.
  std::pair<std::string, fs::file_time_type> snapshot() { return {TempDir::read(file()), fs::last_write_time(file())}; }
  std::string size_text() { return std::to_string(fs::file_size(file())); }

  // The clock is declared before the scope that installs it, so it is destroyed only after the
  // real clock is back in place.
  util::FakeClock clock{std::chrono::system_clock::time_point(1'748'736'000s)};
  util::ScopedClock use_clock{clock};
};

TEST_F(ProposalPruningTest, DecidedProposalsGoOnceStrictlyOlderThanTheLimitPendingOnesNever) {
  set_pruning(false, 50, 30);  // off: the manual run prunes all the same
  // The limit of 30 days is 2'592'000 seconds. "exactly" has just that age and stays, "over" is
  // one second older and goes. "pending" is the oldest of all and stays for its status.
  put_file(proposals_file({proposal_json("exactly", ago(2'592'000s), "rejected"),
                           proposal_json("over", ago(2'592'001s), "accepted"),
                           proposal_json("withdrawn", ago(40 * 24h), "withdrawn"),
                           proposal_json("unknown", ago(50 * 24h), "superseded"),
                           proposal_json("pending", ago(100 * 24h), "pending")}));
  // The reply is stored first because this run rewrites the file: size_text has to measure it
  // afterwards. The deleted ids come oldest first, at 50 days, 40 days, and 30 days and a second.
  auto reply = project.call("prune_proposals_manual");
  EXPECT_EQ(reply, "ok:{\"deleted_count\":3,\"deleted_ids\":[\"unknown\",\"withdrawn\",\"over\"],"
                   "\"remaining_count\":2,\"remaining_size_bytes\":" + size_text() + ",\"warning\":null}");
  EXPECT_EQ(ids_of(project.call("get_all_proposals")), (std::vector<std::string>{"pending", "exactly"}));

  // A run that removes nothing leaves the file untouched.
  auto before = snapshot();
  // "exactly" is now half a second past the limit and still stays, as ages are compared in whole
  // seconds.
  clock.advance(500ms);
  EXPECT_EQ(project.call("prune_proposals_manual"),
            "ok:{\"deleted_count\":0,\"deleted_ids\":[],\"remaining_count\":2,\"remaining_size_bytes\":" +
                size_text() + ",\"warning\":null}");
  EXPECT_EQ(snapshot(), before);

  // With no age at all, only this second and the future are safe.
  set_pruning(false, 50, 0);
  // With a limit of 0, an age of 999 ms counts as 0 seconds and is not over it, while 1 s is. The
  // time in the future has a negative age and stays too.
  put_file(proposals_file({proposal_json("now", ago(999ms), "rejected"),
                           proposal_json("future", ago(-1h), "rejected"),
                           proposal_json("second", ago(1s), "rejected")}));
  EXPECT_TRUE(project.call("prune_proposals_manual").starts_with("ok:{\"deleted_count\":1,\"deleted_ids\":[\"second\"],"));
}

TEST_F(ProposalPruningTest, AFileOverItsSizeLimitLosesEveryDecidedProposal) {
  // With a limit of 0 MB a file of any size is too large. The only proposal is pending, so nothing
  // can go: the reply carries a warning and the file is not written.
  set_pruning(false, 0, 30);
  put_file(proposals_file({proposal_json("p", ago(1h), "pending")}));
  auto before = snapshot();
  EXPECT_EQ(project.call("prune_proposals_manual"),
            "ok:{\"deleted_count\":0,\"deleted_ids\":[],\"remaining_count\":1,\"remaining_size_bytes\":" +
                size_text() +
                ",\"warning\":\"Proposal storage (0.0 MB) exceeds limit (0 MB) but all remaining proposals are "
                "pending and protected\"}");
  EXPECT_EQ(snapshot(), before);

  // The long reason sits in the pending proposal, so the file stays over the limit even after both
  // others are gone, and the warning appears together with deletions. Neither of the two is near
  // 30 days old; size alone removes them. A megabyte is 1'048'576 bytes here: a little over
  // 1'200'000 bytes shows as 1.1, not 1.2.
  set_pruning(false, 1, 30);
  std::string big(1'200'000, 'x');
  put_file(proposals_file({proposal_json("big", ago(1h), "pending", "[]", "\"rejection_reason\": \"" + big + "\", "),
                           proposal_json("minute", ago(1min), "rejected"),
                           proposal_json("hour", ago(1h), "accepted")}));
  auto reply = project.call("prune_proposals_manual");
  EXPECT_EQ(reply, "ok:{\"deleted_count\":2,\"deleted_ids\":[\"hour\",\"minute\"],\"remaining_count\":1,"
                   "\"remaining_size_bytes\":" + size_text() +
                   ",\"warning\":\"Proposal storage (1.1 MB) exceeds limit (1 MB) but all remaining proposals "
                   "are pending and protected\"}");
}

TEST_F(ProposalPruningTest, RejectingPrunesOnlyWhileAutomaticPruningIsOn) {
  // Built anew on each call, so the last part starts again with p pending and "old" back in the
  // file.
  auto file_of = [&] {
    return proposals_file({proposal_json("old", ago(40 * 24h), "rejected"), proposal_json("p", ago(1h), "pending"),
                           proposal_json("q", ago(1h), "pending")});
  };
  set_pruning(false, 50, 30);
  put_file(file_of());
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}}), "ok:null");
  EXPECT_EQ(ids_of(project.call("get_all_proposals")), (std::vector<std::string>{"old", "p", "q"}));

  // The file still holds "old" from the first part. This rejection removes it, while q, rejected
  // only now, stays: its age is that of its timestamp, one hour.
  set_pruning(true, 50, 30);
  EXPECT_EQ(project.call("reject_proposal", {{"id", "q"}}), "ok:null");
  EXPECT_EQ(ids_of(project.call("get_all_proposals")), (std::vector<std::string>{"p", "q"}));

  // Preferences that do not load leave the settings in use as they are,
  // with a warning; the rejection and the prune go ahead.
  std::ofstream(project.home() / ".tuvek" / "preferences.json") << "{";
  put_file(file_of());
  testing::internal::CaptureStderr();
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}}), "ok:null");
  EXPECT_EQ(status_of("p"), "rejected");
  EXPECT_TRUE(project.call("prune_proposals_manual").starts_with("ok:"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: Failed to parse preferences: "), std::string::npos);
}

// Nothing to remove is known from a plain read: the answer does not wait
// for a lock the other program holds, and the file stays as it is.
TEST_F(ProposalPruningTest, PruningThatRemovesNothingDoesNotWaitForTheLock) {
  // The rejected proposal could be pruned by its status but is only a day old, which is within the
  // limits used when no preferences are written.
  put_file(proposals_file({proposal_json("p", ago(1h), "pending"), proposal_json("r", ago(24h), "rejected")}));
  const auto before = snapshot();
  auto peer = testing_support::ChildProcess::spawn({testing_support::peer_program(), "hold", file().string(), "60"});
  // The call must not start before the peer holds the lock, or it could finish first and the test
  // would show nothing.
  ASSERT_EQ(peer.read_line(), "locked");
  EXPECT_EQ(project.call("prune_proposals_manual"),
            "ok:{\"deleted_count\":0,\"deleted_ids\":[],\"remaining_count\":2,\"remaining_size_bytes\":" +
                size_text() + ",\"warning\":null}");
  EXPECT_EQ(snapshot(), before);
}

// Without a file the counts are zero and both times null, not an error. Terminal counts the
// proposals that are not pending.
TEST_F(ProposalPruningTest, StatisticsCountEveryStatusAndShowInstantsWithAnOffset) {
  EXPECT_EQ(project.call("get_proposal_stats"),
            "ok:{\"total_count\":0,\"pending_count\":0,\"terminal_count\":0,\"total_size_bytes\":0,"
            "\"oldest_timestamp\":null,\"newest_timestamp\":null}");
  put_file(proposals_file({proposal_json("one", "2025-01-02T03:04:05Z", "pending")}));
  EXPECT_EQ(project.call("get_proposal_stats"),
            "ok:{\"total_count\":1,\"pending_count\":1,\"terminal_count\":0,\"total_size_bytes\":" +
                size_text() +
                ",\"oldest_timestamp\":\"2025-01-02T03:04:05+00:00\",\"newest_timestamp\":\"2025-01-02T03:04:05+00:00\"}");
  // The times are compared as instants: b is midnight UTC on 1 January despite its December date,
  // and c is one nanosecond later, so b is the oldest. The newest, a, is 05:04:05.5 at +02:00 and
  // shows as 03:04:05.500. Unlike the proposals themselves, the statistics write +00:00 and not Z.
  put_file(proposals_file({proposal_json("a", "2025-01-02 05:04:05.5+02:00", "accepted"),
                           proposal_json("b", "2024-12-31T23:00:00-01:00", "withdrawn"),
                           proposal_json("c", "2025-01-01T00:00:00.000000001Z", "pending")}));
  EXPECT_EQ(project.call("get_proposal_stats"),
            "ok:{\"total_count\":3,\"pending_count\":1,\"terminal_count\":2,\"total_size_bytes\":" +
                size_text() +
                ",\"oldest_timestamp\":\"2025-01-01T00:00:00+00:00\",\"newest_timestamp\":\"2025-01-02T03:04:05.500+00:00\"}");
}

// A rename or move of an item makes the pending proposals follow it.
TEST(ProposalsFollowMoves, PendingPathsNamingTheItemOrLyingUnderItAreRewritten) {
  auto change = [](std::string path, std::optional<std::string> new_path = std::nullopt) {
    state::FileChange c;
    c.file_path = std::move(path);
    c.new_path = std::move(new_path);
    return c;
  };
  // Makes a table with a single proposal p, since the cases only vary its changes and its status.
  auto table_of = [](std::vector<state::FileChange> changes, state::ProposalStatus status) {
    state::ProposalsState table;
    table.proposals["p"].status = status;
    table.proposals["p"].changes = std::move(changes);
    return table;
  };
  using state::ProposalStatus;
  // `count` is the number of paths rewritten, not of proposals or changes: a move with both ends
  // under the folder counts 2.
  struct Case {
    std::string name;
    std::vector<state::FileChange> changes;
    ProposalStatus status;
    std::string old_path, new_path;
    bool is_folder;
    std::uint64_t count;
    std::vector<state::FileChange> after;
  };
  // A path lies under a folder only if a slash follows the folder's name, so moving a leaves
  // ab/x.md alone. The new path b/a contains the old name again, and each path must still be
  // rewritten just once, to b/a/x.md and not further.
  const Case cases[] = {
      {"folder a to b/a", {change("a/x.md"), change("ab/x.md"), change("a")}, ProposalStatus::Pending, "a", "b/a",
       true, 2, {change("b/a/x.md"), change("ab/x.md"), change("b/a")}},
      {"not pending", {change("a/x.md")}, ProposalStatus::Accepted, "a", "b/a", true, 0, {change("a/x.md")}},
      {"file onto a move target", {change("z.md", "x.md")}, ProposalStatus::Pending, "x.md", "y.md", false, 1,
       {change("z.md", "y.md")}},
      {"file: only the exact path", {change("x.md/y"), change("x.md")}, ProposalStatus::Pending, "x.md", "y.md",
       false, 1, {change("x.md/y"), change("y.md")}},
      {"both ends under the folder", {change("a/p.md", "a/q.md")}, ProposalStatus::Pending, "a", "c", true, 2,
       {change("c/p.md", "c/q.md")}},
      {"case matters", {change("A/x.md")}, ProposalStatus::Pending, "a", "c", true, 0, {change("A/x.md")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = table_of(c.changes, c.status);
    EXPECT_EQ(state::update_pending_proposals_for_move(table, c.old_path, c.new_path, c.is_folder), c.count);
    EXPECT_EQ(table.proposals["p"].changes, c.after);
  }
}

TEST_F(ProposalsTest, AMoveIsWrittenToTheFileOnlyWhenAPathFollowed) {
  std::string move = "[{\"file_path\": \"a/x.md\", \"operation\": \"edit\", \"description\": \"d\"}]";
  put_file(proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "pending", move),
                           proposal_json("done", "2025-03-01T08:00:00Z", "accepted", move)}));
  auto before = TempDir::read(file());
  auto mtime = fs::last_write_time(file());
  // No path starts with b, so nothing is rewritten. The unchanged modification time shows that the
  // file was not even written with equal content.
  assistant::follow_move_in_proposals(project.state(), "b", "c", true);
  EXPECT_EQ(TempDir::read(file()), before);
  EXPECT_EQ(fs::last_write_time(file()), mtime);

  // Both proposals name a/x.md, but only the pending one follows. The accepted one keeps the path
  // it had when it was decided.
  assistant::follow_move_in_proposals(project.state(), "a", "b/a", true);
  auto table = json::from_text<state::ProposalsState>(TempDir::read(file())).value();
  EXPECT_EQ(table.proposals.at("p").changes.at(0).file_path, "b/a/x.md");
  EXPECT_EQ(table.proposals.at("done").changes.at(0).file_path, "a/x.md");
  EXPECT_FALSE(fs::exists(file_locking::lock_path_for(file())));
}

// The rename command hands the move to the proposals and the read records
// (of a file; under a folder, only files with a version history take
// theirs along).
TEST_F(ProposalsTest, RenamingMovesPendingProposalsAndReadRecordsWithTheItem) {
  project.write("a/x.md", "x");
  // Shares the letters of the folder's name but is not in it, so it must not follow when a is
  // renamed. It then serves as the single file for the second rename.
  project.write("ab/x.md", "y");
  fs::create_directory(project / "b");
  std::string change = "[{\"file_path\": \"a/x.md\", \"operation\": \"edit\", \"description\": \"d\"}]";
  put_file(proposals_file({proposal_json("p", "2025-03-01T08:00:00Z", "pending", change),
                           proposal_json("done", "2025-03-01T08:00:00Z", "accepted", change)}));
  project.write(".tuvek_reads.json",
                "{\"a/x.md\": {\"read_at\": \"t\", \"content_hash\": \"h\", \"content\": \"x\"},"
                " \"ab/x.md\": {\"read_at\": \"t\", \"content_hash\": \"h\", \"content\": \"y\"}}");
  ASSERT_EQ(project.call("rename_item", {{"oldPath", "a"}, {"newPath", "b/a"}}), "ok:null");

  auto table = json::from_text<state::ProposalsState>(TempDir::read(file())).value();
  EXPECT_EQ(table.proposals.at("p").changes.at(0).file_path, "b/a/x.md");
  EXPECT_EQ(table.proposals.at("done").changes.at(0).file_path, "a/x.md");
  ASSERT_EQ(project.call("rename_item", {{"oldPath", "ab/x.md"}, {"newPath", "ab/z.md"}}), "ok:null");
  // Only the keys matter here, so the records are decoded as plain JSON values.
  auto reads = json::from_text<std::map<std::string, json::Value>>(TempDir::read(project / ".tuvek_reads.json"));
  ASSERT_TRUE(reads);
  // Still two records, so the renamed file's record was moved to its new key and not copied. The
  // record for a/x.md keeps its old key, as the folder's rename does not carry it along without a
  // version history.
  EXPECT_EQ(reads->size(), 2u);
  EXPECT_TRUE(reads->contains("a/x.md"));
  EXPECT_TRUE(reads->contains("ab/z.md"));
}

// Does not use the fixture, whose SetUp would open a project. The reading commands answer as they
// do for a project without a proposals file; only the rejection names the missing project as the
// cause.
TEST(ProposalsWithoutProject, RejectingNeedsAProjectAndListingIsEmpty) {
  ProjectClient project;
  EXPECT_EQ(project.call("reject_proposal", {{"id", "p"}}), "err:No project open");
  EXPECT_EQ(project.call("get_all_proposals"), "ok:[]");
  EXPECT_EQ(project.call("check_proposal_stale", {{"id", "p"}}), "err:Proposal not found");
  EXPECT_EQ(project.call("get_proposal_stats"),
            "ok:{\"total_count\":0,\"pending_count\":0,\"terminal_count\":0,\"total_size_bytes\":0,"
            "\"oldest_timestamp\":null,\"newest_timestamp\":null}");
}

}  // namespace
