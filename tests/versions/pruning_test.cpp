// Version pruning and statistics: the per-file rules, content removal, the
// size limit, and what keeps pruning away from versions the user tagged.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "json/codec.h"
#include "support/temp_dir.h"
#include "support/unreadable_file.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "versions/file_versions.h"
#include "versions/named_versions.h"
#include "versions/pruning.h"
#include "versions/storage.h"
#include "versions/version_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace fv = versions::file_versions;
namespace vp = versions::pruning;
namespace vs = versions::storage;
using testing_support::ChosenIds;
using testing_support::FixedTime;
using testing_support::ProjectClient;
using testing_support::TempDir;
using versions::types::FileVersion;
using versions::types::VersionPruningSettings;
using versions::types::VersionTrigger;

struct Entry {
  const char* id;
  const char* timestamp;
  bool snapshot = false;
};

// A history of `path` from entries newest first, each naming its own text.
void write_history(const fs::path& root, const std::string& path, const std::vector<Entry>& entries) {
  versions::types::FileVersionIndex index;
  for (const auto& e : entries) {
    FileVersion v;
    v.version_id = e.id;
    v.file_path = path;
    v.source = versions::types::local_user();
    v.trigger = e.snapshot ? VersionTrigger::ProposalAccepted : VersionTrigger::DirectEdit;
    if (e.snapshot) v.proposal_id = "p1";
    v.content_hash = vs::compute_content_hash(e.id);
    v.timestamp.instant = testing_support::instant(e.timestamp);
    index.versions.push_back(v);
  }
  ASSERT_TRUE(fv::save_file_version_index(root, path, index));
}

void tag(const fs::path& root, const std::vector<std::string>& version_ids) {
  versions::types::NamedVersionsIndex tags;
  for (const auto& id : version_ids) tags.named_versions.push_back({"t" + id, "x.md", id, "Tag " + id, {}, {}, {}});
  ASSERT_TRUE(versions::named_versions::save_named_versions(root, tags));
}

std::vector<std::string> remaining(const fs::path& root, const std::string& path) {
  std::vector<std::string> ids;
  auto index = fv::load_file_version_index(root, path);
  for (const auto& v : index.value().versions) ids.push_back(v.version_id);
  return ids;
}

using Ids = std::vector<std::string>;

// Makes every stored text older than the sweep's grace for fresh texts.
void age_content(const fs::path& root) {
  const fs::path content = root / ".tuvek.nosync/content";
  if (!fs::exists(content)) return;
  const auto old = std::chrono::system_clock::now() - std::chrono::minutes(2);
  for (const auto& entry : fs::directory_iterator(content)) {
    if (!entry.is_symlink()) testing_support::set_modification_time(entry.path(), old);
  }
}

// Saves the harshest pruning settings: every window and the cap 0, and a
// size limit of 0.
std::string save_harshest_pruning(ProjectClient& project, bool enabled) {
  return project.call("save_preferences",
                      {{"preferences", json::Object{{"version_pruning", json::Object{{"enabled", enabled},
                                                                                     {"recent_hours", 0},
                                                                                     {"daily_retention_days", 0},
                                                                                     {"weekly_retention_weeks", 0},
                                                                                     {"max_versions_per_file", 0},
                                                                                     {"max_total_size_mb", 0}}}}}});
}

// A new version of `path` holding `text`, as a save makes one.
util::Result<FileVersion> edited(const fs::path& root, const std::string& path, std::string_view text) {
  return fv::create_version(root, path, text, versions::types::local_user(), VersionTrigger::DirectEdit, std::nullopt,
                            std::nullopt);
}

std::string parsed_id(const std::string& reply) {
  auto value = json::parse(reply.substr(3));
  return value && value->find("version_id") ? value->find("version_id")->as_string() : reply;
}

// The rules on the worked example: newest, recent, daily, weekly, tag,
// proposal snapshot, then the cap.
TEST(VersionPruning, KeepsTheNewestRecentDailyWeeklyTaggedAndSnapshots) {
  FixedTime time("2025-03-20T12:00:00Z");
  const std::vector<Entry> history = {
      {"p0", "2025-03-20T11:00:00Z"}, {"p1", "2025-03-20T09:00:00Z"}, {"p2", "2025-03-19T10:00:00Z"},
      {"p3", "2025-03-19T08:00:00Z"}, {"p4", "2025-03-14T10:00:00Z"}, {"p5", "2025-03-11T10:00:00Z"},
      {"p6", "2025-03-05T10:00:00Z"}, {"p7", "2025-02-10T10:00:00Z"}, {"p8", "2025-02-01T10:00:00Z"},
      {"p9", "2025-01-20T10:00:00Z", true},
  };
  struct Case {
    std::uint64_t cap;
    std::uint64_t deleted;
    Ids kept;
  } cases[] = {
      {50, 3, {"p0", "p1", "p2", "p4", "p6", "p8", "p9"}},
      {3, 6, {"p0", "p1", "p2", "p8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    TempDir root;
    write_history(root.path(), "notes/a.md", history);
    tag(root.path(), {"p8"});
    VersionPruningSettings settings;
    settings.max_versions_per_file = c.cap;
    auto result = vp::prune_file_versions(root.path(), "notes/a.md", settings);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->versions_deleted, c.deleted);
    EXPECT_EQ(result->versions_remaining, c.kept.size());
    EXPECT_EQ(remaining(root.path(), "notes/a.md"), c.kept);
  }

  // 2025-12-29 is a Monday of ISO week 2026-W01, like 2026-01-01.
  FixedTime later("2026-01-20T12:00:00Z");
  TempDir root;
  write_history(root.path(), "b.md",
                {{"n0", "2026-01-20T11:00:00Z"}, {"n1", "2026-01-01T10:00:00Z"}, {"n2", "2025-12-29T10:00:00Z"}});
  ASSERT_TRUE(vp::prune_file_versions(root.path(), "b.md", VersionPruningSettings{}));
  EXPECT_EQ(remaining(root.path(), "b.md"), (Ids{"n0", "n1"}));
}

TEST(VersionPruning, EdgesOfTheRules) {
  FixedTime time("2025-03-20T12:00:00Z");
  VersionPruningSettings none;  // all windows 0, cap 0
  none.recent_hours = none.daily_retention_days = none.weekly_retention_weeks = 0;
  none.max_versions_per_file = 0;
  VersionPruningSettings huge;  // windows that overflow if counted in 32 bits or in nanoseconds of 64
  huge.recent_hours = huge.daily_retention_days = huge.weekly_retention_weeks = 0xFFFFFFFF;
  struct Case {
    const char* name;
    std::vector<Entry> history;
    Ids tags;
    VersionPruningSettings settings;
    Ids kept;
  };
  const std::vector<Case> cases = {
      {"one version is kept under every setting", {{"a", "2020-01-01T00:00:00Z"}}, {}, none, {"a"}},
      {"tags beside the newest are not capped",
       {{"a", "2025-03-20T11:00:00Z"}, {"b", "2020-01-01T00:00:00Z"}}, {"b"}, none, {"a", "b"}},
      {"snapshots pass the rules but fall to the cap",
       {{"a", "2025-03-20T11:00:00Z"}, {"b", "2025-03-20T10:00:00Z", true}}, {}, none, {"a"}},
      {"a future version is recent",
       {{"a", "2025-03-20T11:00:00Z"}, {"b", "2025-03-21T09:00:00Z"}, {"c", "2025-01-01T00:00:00Z"}}, {},
       VersionPruningSettings{}, {"a", "b"}},
      {"two sides of midnight are two days",
       {{"a", "2025-03-20T11:00:00Z"}, {"b", "2025-03-18T00:30:00Z"}, {"c", "2025-03-17T23:30:00Z"}}, {},
       VersionPruningSettings{}, {"a", "b", "c"}},
      {"one day keeps its newer version",
       {{"a", "2025-03-20T11:00:00Z"}, {"b", "2025-03-17T20:30:00Z"}, {"c", "2025-03-17T08:30:00Z"}}, {},
       VersionPruningSettings{}, {"a", "b"}},
      {"a recent version blocks its day",
       {{"a", "2025-03-20T11:00:00Z"}, {"b", "2025-03-19T13:00:00Z"}, {"c", "2025-03-19T11:00:00Z"}}, {},
       VersionPruningSettings{}, {"a", "b"}},
      {"Sunday and Monday are two weeks",
       {{"a", "2025-03-20T11:00:00Z"}, {"b", "2025-03-03T10:00:00Z"}, {"c", "2025-03-02T10:00:00Z"}}, {},
       VersionPruningSettings{}, {"a", "b", "c"}},
      {"the largest windows keep everything",
       {{"a", "2025-03-20T11:00:00Z"}, {"b", "1900-01-01T00:00:00Z"}, {"c", "1900-01-01T00:00:00Z"}}, {}, huge,
       {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    write_history(root.path(), "a.md", c.history);
    if (!c.tags.empty()) tag(root.path(), c.tags);
    ASSERT_TRUE(vp::prune_file_versions(root.path(), "a.md", c.settings));
    EXPECT_EQ(remaining(root.path(), "a.md"), c.kept);
  }
  // An empty history is left as it stands; one that keeps all its versions
  // is still saved in the written form.
  TempDir root;
  auto file = testing_support::write_index(root.path(), "e.md", "{ }");
  EXPECT_EQ(vp::prune_file_versions(root.path(), "e.md", none), versions::types::VersionPruneResult{});
  EXPECT_EQ(TempDir::read(file), "{ }");
  const std::string compact =
      R"({"versions":[)" + testing_support::version_json("a", "k.md", "h", "2025-03-20T11:00:00Z") + "]}";
  file = testing_support::write_index(root.path(), "k.md", compact);
  ASSERT_TRUE(vp::prune_file_versions(root.path(), "k.md", none));
  EXPECT_EQ(TempDir::read(file), json::to_pretty(fv::load_file_version_index(root.path(), "k.md").value()));
  EXPECT_NE(TempDir::read(file), compact);
}

// Through the commands: the settings come from the live preferences.
TEST(VersionPruning, TheManualRunRemovesVersionsThenTheirUnusedTexts) {
  ProjectClient project;
  project.write("notes/a.md", "x");
  ASSERT_EQ(project.open(), "ok:null");
  const fs::path root = project.root();
  ChosenIds ids({"v000001", "v000002", "v000003", "v000004", "v000005"});
  auto make = [&](const std::string& text) { return edited(root, "notes/a.md", text).value(); };
  auto v1 = make("first text");
  auto v2 = make("second, longer text");
  auto v3 = fv::create_proposal_version(root, "notes/a.md", "before the proposal", "after the proposal",
                                        versions::types::local_user(), std::nullopt, "p1")
                .value();
  auto v4 = make("tagged text");
  auto v5 = make("newest text");
  ASSERT_EQ(project.call("create_named_version", {{"filePath", "notes/a.md"}, {"versionId", v4.version_id},
                                                  {"name", "Final"}}).substr(0, 3),
            "ok:");
  project.write(".tuvek.nosync/content/notes.txt", "stray");
  ASSERT_EQ(save_harshest_pruning(project, false), "ok:null");

  std::uint64_t freed = 0;
  for (const char* text : {"first text", "second, longer text", "before the proposal", "after the proposal"}) {
    freed += std::string_view(text).size();
  }
  age_content(root);
  EXPECT_EQ(project.call("prune_versions_manual"),
            R"(ok:{"versions_deleted":3,"content_files_deleted":4,"bytes_freed":)" + std::to_string(freed) +
                R"(,"versions_remaining":2,"warning":null})");
  EXPECT_EQ(remaining(root, "notes/a.md"), (Ids{v5.version_id, v4.version_id}));
  for (const auto& gone : {v1.content_hash, v2.content_hash, v3.content_hash, *v3.before_content_hash}) {
    EXPECT_FALSE(fs::exists(vs::content_file_path(root, gone)));
  }
  EXPECT_EQ(TempDir::read(root / ".tuvek.nosync/content/notes.txt"), "stray");
  EXPECT_EQ(project.call("get_version_stats"),
            R"(ok:{"total_versions":2,"unique_content_files":2,"total_size_bytes":)" +
                std::to_string(std::string_view("tagged text").size() + std::string_view("newest text").size() + 5) +
                R"(,"files_with_history":1,"named_versions_count":1})");

  // A text named only as a kept snapshot's before-text is in use.
  auto snapshot = fv::create_proposal_version(root, "b.md", "only before", "after", versions::types::local_user(),
                                              std::nullopt, "p2");
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(vp::prune_all_versions(root, VersionPruningSettings{}));
  EXPECT_TRUE(fs::exists(vs::content_file_path(root, *snapshot->before_content_hash)));
}

TEST(VersionPruning, RemovesOnlyWhatTheStoreWroteAndOnlyWhatIsGone) {
  TempDir root;
  FixedTime time("2025-03-20T12:00:00Z");
  write_history(root.path(), "a.md", {{"keep", "2025-03-20T11:00:00Z"}});
  const std::string unused = vs::compute_content_hash("unused");
  root.write(".tuvek.nosync/content/" + unused + ".md", "unused");
  root.write(".tuvek.nosync/content/chapter.md", "a user's file, not a stored text");
  TempDir elsewhere;
  auto target = elsewhere.write("linked.md", "linked");
  fs::create_symlink(target, root / ".tuvek.nosync/content" / (vs::compute_content_hash("linked") + ".md"));
  // A text stored a moment ago may be about to be named by a version that
  // another program is adding: it waits for a later sweep.
  auto removed = vp::prune_orphaned_content(root.path());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  age_content(root.path());
  removed = vp::prune_orphaned_content(root.path());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (std::pair<std::uint64_t, std::uint64_t>{1, 6}));
  EXPECT_EQ(TempDir::read(root / ".tuvek.nosync/content/chapter.md"), "a user's file, not a stored text");
  EXPECT_EQ(TempDir::read(target), "linked");

  // A content folder that is a link (say, in a cloned project, to the
  // project itself) is left alone entirely, and the prune says why.
  TempDir project;
  project.write("My Novel.md", "the user's book");
  fs::create_directories(project / ".tuvek.nosync");
  fs::create_directory_symlink("..", project / ".tuvek.nosync/content");
  const std::string novel_hash = vs::compute_content_hash("x");
  project.write(novel_hash + ".md", "named like a text");
  testing::internal::CaptureStderr();
  removed = vp::prune_orphaned_content(project.path());
  const std::string link_text =
      "Project data folder entry is a link, not used: " + (project / ".tuvek.nosync/content").string();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), link_text + "\n");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to delete content: " + link_text);
  EXPECT_TRUE(fs::exists(project / (novel_hash + ".md")));
}

// Opens `file` afresh each time, as an accept opens one of its backups.
vs::Reopen reopen_of(const fs::path& file) {
  return [file]() -> util::Result<util::UniqueFd> {
    util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return util::fail(util::os_error_text(errno));
    return fd;
  };
}

// Streams `file` into the store, as an accept streams a replaced text.
vs::StreamedText streamed(const fs::path& root, const fs::path& file) {
  auto fd = reopen_of(file)().value();
  return {vs::store_content_from(root, fd.get()).value().value(), reopen_of(file)};
}

bool young(const fs::path& file) {
  return fs::last_write_time(file) > fs::file_time_type::clock::now() - std::chrono::minutes(1);
}

template <class T>
std::string error_of(const util::Result<T>& result) {
  return result ? "" : result.error();
}

// Too long to name its history folder: the folder is named by the path's
// hash, and only its index tells which path it is.
const std::string kLongPath = std::string(253, 'n') + ".md";

std::set<std::string> stored_texts(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / ".tuvek.nosync/content")) names.insert(entry.path().filename());
  return names;
}

// A version folder that is no listed file's own (its index names a path
// that does not hash to it, its name is not its path's encoding or decodes
// to none) lists no file, yet no prune takes a text its index names; only a
// folder without an index names none.
TEST(VersionPruning, TheTextsOfAVersionFolderThatIsNoFilesOwnAreKept) {
  struct Case {
    const char* what;
    std::string path;
    std::string folder;
    bool index = true;
  };
  const std::vector<Case> cases = {
      {"a hashed folder whose index names another path", kLongPath, "#" + std::string(64, '0')},
      {"a name that is not its path's encoding", "notes/a.md", "notes%2fa.md"},
      {"a name that decodes to no text", "notes/a.md", "notes%FF%2Fa.md"},
      {"a hashed folder without an index", kLongPath, "#" + std::string(64, '1'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    auto version = edited(root.path(), c.path, "the only copy of an old text");
    ASSERT_TRUE(version) << version.error();
    const fs::path folder = root / ".tuvek.nosync/versions" / c.folder;
    fs::rename(vs::file_version_dir(root.path(), c.path), folder);
    if (!c.index) fs::remove(folder / "index.json");
    age_content(root.path());
    const std::uint64_t taken = c.index ? 0 : 1;

    auto orphans = vp::prune_orphaned_content(root.path());
    ASSERT_TRUE(orphans) << orphans.error();
    EXPECT_EQ(orphans->first, taken);
    auto pruned = vp::prune_all_versions(root.path(), VersionPruningSettings{});
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_EQ(pruned->content_files_deleted, 0u);
    EXPECT_EQ(fs::exists(vs::content_file_path(root.path(), version->content_hash)), c.index);
  }
}

// An index this program cannot take (a trigger a newer version wrote on a
// synced folder, or a file damaged so that its hashes run together) is set
// aside and counts as empty; the prune that sets it aside, and every prune
// after, keeps the texts it names, by hand and after an accept alike; while
// the damaged one lies there, no text goes at all. A copy that cannot be
// read stops the prune, as a history it cannot read does.
TEST(VersionPruning, TheTextsOfASetAsideIndexSurviveEveryPrune) {
  const std::string newer = "a trigger a newer version wrote";
  const std::string damaged = "damaged: hashes run together, cut short";
  struct Case {
    std::string damage;
    bool by_hand;
  };
  const std::vector<Case> cases = {{newer, true}, {newer, false}, {damaged, true}, {damaged, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage + (c.by_hand ? ", pruned by hand" : ", pruned after an accept"));
    ProjectClient project;
    project.write("b.md", "b as it was");
    ASSERT_EQ(project.open(), "ok:null");
    const fs::path root = project.root();
    ASSERT_EQ(save_harshest_pruning(project, true), "ok:null");
    ASSERT_TRUE(edited(root, "a.md", "an older text of a"));
    auto snapshot = fv::create_proposal_version(root, "a.md", "a before the proposal", "a after the proposal",
                                                versions::types::local_user(), std::nullopt, "p0");
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_TRUE(vs::store_content(root, vs::compute_content_hash("named by nothing"), "named by nothing"));
    const fs::path index = vs::file_version_dir(root, "a.md") / "index.json";
    std::string text = TempDir::read(index);
    if (c.damage == newer) {
      const std::string known = "\"trigger\": \"direct_edit\"";
      text.replace(text.find(known), known.size(), "\"trigger\": \"merged_by_sync\"");
    } else {
      // The snapshot's two hashes with nothing between them, one digit
      // before them, and the end of the file lost.
      const std::string& after = snapshot->content_hash;
      const std::string& before = *snapshot->before_content_hash;
      const auto from = text.find(after) + after.size();
      text.replace(from, text.find(before) - from, "");
      text.replace(text.find(after) - 1, 1, "7");
      text.resize(text.size() - 40);
    }
    TempDir::write_file(index, text);
    age_content(root);
    std::set<std::string> kept = stored_texts(root);
    kept.erase(vs::compute_content_hash("named by nothing") + ".md");

    if (c.by_hand) {
      testing::internal::CaptureStderr();
      EXPECT_TRUE(project.call("prune_versions_manual").starts_with("ok:"));
      testing::internal::GetCapturedStderr();
    } else {
      project.write(".tuvek_proposals.json",
                    R"({"proposals": {"p": {"id": "p", "description": "Edit b", "timestamp": "2025-03-01T08:00:00Z", )"
                    R"("status": "pending", "changes": [{"file_path": "b.md", "operation": "edit", )"
                    R"("description": "edit b", "new_content": "b as proposed"}]}}})");
      testing::internal::CaptureStderr();
      EXPECT_EQ(project.call("accept_proposal", {{"id", "p"}}), "ok:null");
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(TempDir::read(project / "b.md"), "b as proposed");
    }
    // The unknown index counts as empty, its copy is kept beside it, and of
    // the stored texts only the one named by nothing went, unless the copy
    // is damaged.
    EXPECT_TRUE(remaining(root, "a.md").empty());
    const auto beside = testing_support::names_in(index.parent_path());
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_TRUE(beside.front().starts_with("index.json.corrupt.")) << beside.front();
    testing::internal::CaptureStderr();
    auto orphans = vp::prune_orphaned_content(root);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(orphans) << orphans.error();
    const auto now = stored_texts(root);
    EXPECT_TRUE(std::includes(now.begin(), now.end(), kept.begin(), kept.end()));
    EXPECT_EQ(now.contains(vs::compute_content_hash("named by nothing") + ".md"), c.damage == damaged);

    if (c.by_hand && c.damage == newer) {
      const fs::path copy = index.parent_path() / beside.front();
      testing_support::ScopedUnreadableFile held(copy);
      EXPECT_EQ(project.call("prune_versions_manual"),
                "err:Failed to read version index: versions/a.md/" + beside.front() +
                    ": Resource temporarily unavailable (os error 11)");
      EXPECT_EQ(stored_texts(root), now);
    }
  }
}

// An index cut in half is set aside when it is first read, and what its
// lost half named is known nowhere: while it lies there, a prune deletes no
// stored text that no readable index names, and its warning says so and
// names the file. Once the file is removed, prunes delete them again.
TEST(VersionPruning, APruneBesideAnIndexCutInHalfDeletesNoneOfItsTexts) {
  ProjectClient project;
  ASSERT_EQ(project.open(), "ok:null");
  const fs::path root = project.root();
  ASSERT_EQ(save_harshest_pruning(project, true), "ok:null");
  const std::vector<std::string> a_texts = {"a, first", "a, second", "a, third"};
  for (const auto& text : a_texts) ASSERT_TRUE(edited(root, "a.md", text));
  for (const char* text : {"b, older", "b, newer"}) ASSERT_TRUE(edited(root, "b.md", text));
  const fs::path index = vs::file_version_dir(root, "a.md") / "index.json";
  std::string half = TempDir::read(index);
  half.resize(half.size() / 2);
  TempDir::write_file(index, half);
  testing::internal::CaptureStderr();
  EXPECT_EQ(project.call("get_file_versions", {{"filePath", "a.md"}}), "ok:[]");
  testing::internal::GetCapturedStderr();
  const auto beside = testing_support::names_in(index.parent_path());
  ASSERT_EQ(beside.size(), 1u);
  const std::string copy = ".tuvek.nosync/versions/a.md/" + beside.front();
  age_content(root);
  const auto texts = stored_texts(root);
  ASSERT_EQ(texts.size(), 5u);
  // Named nowhere that can be read: b's older text once it is pruned, and
  // a's texts whose hashes were in the lost half.
  std::size_t unnamed = 1;
  for (const auto& text : a_texts) unnamed += half.find(vs::compute_content_hash(text)) == std::string::npos;
  ASSERT_GE(unnamed, 2u);
  const std::string warning = std::to_string(unnamed) + " old version texts were kept because the damaged history file " +
                              copy + " may still need them. Once that file is removed, pruning can delete them.";

  // b's older version goes from its history; no text goes from the store.
  EXPECT_EQ(project.call("prune_versions_manual"),
            R"(ok:{"versions_deleted":1,"content_files_deleted":0,"bytes_freed":0,"versions_remaining":1,"warning":)" +
                json::to_compact(json::Value(warning)) + "}");
  EXPECT_EQ(stored_texts(root), texts);
  EXPECT_EQ(remaining(root, "b.md").size(), 1u);
  testing::internal::CaptureStderr();
  auto orphans = vp::prune_orphaned_content(root);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: " + warning + "\n");
  ASSERT_TRUE(orphans) << orphans.error();
  EXPECT_EQ(*orphans, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(stored_texts(root), texts);

  // Without the copy, nothing names a's texts nor b's older one any more.
  fs::remove(root / copy);
  const std::string after = project.call("prune_versions_manual");
  EXPECT_TRUE(after.starts_with(R"(ok:{"versions_deleted":0,"content_files_deleted":4,)")) << after;
  EXPECT_TRUE(after.ends_with(R"("warning":null})")) << after;
  EXPECT_EQ(stored_texts(root), (std::set<std::string>{vs::compute_content_hash("b, newer") + ".md"}));
}

// A hashed history whose index cannot be read may be any long path's: a
// prune refuses, as it does for any history it cannot read, and takes
// nothing, neither a version nor a text.
TEST(VersionPruning, AHashedHistoryThatCannotBeReadStopsThePrune) {
  struct Case {
    const char* what;
    std::string error;
    std::function<std::shared_ptr<void>(const fs::path& folder)> unreadable;
  };
  const std::vector<Case> cases = {
      // Bites as root as well.
      {"its index held by a lease", "Failed to read version index: Resource temporarily unavailable (os error 11)",
       [](const fs::path& folder) {
         return std::make_shared<testing_support::ScopedUnreadableFile>(folder / "index.json");
       }},
      {"its folder without permission", "Failed to read version index: Permission denied (os error 13)",
       [](const fs::path& folder) {
         fs::permissions(folder, fs::perms::none);
         return std::shared_ptr<void>(nullptr, [folder](void*) { fs::permissions(folder, fs::perms::owner_all); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "its folder without permission" && ::geteuid() == 0) {
      GTEST_SKIP() << "run as root, whom no permission stops: the folder without permission is not tried";
    }
    ProjectClient project;
    ASSERT_EQ(project.open(), "ok:null");
    const fs::path root = project.root();
    ASSERT_EQ(save_harshest_pruning(project, true), "ok:null");
    for (const char* text : {"an older text", "the newer text"}) ASSERT_TRUE(edited(root, "a.md", text));
    ASSERT_TRUE(edited(root, kLongPath, "the long note's only text"));
    ASSERT_TRUE(vs::store_content(root, vs::compute_content_hash("named by nothing"), "named by nothing"));
    age_content(root);
    const auto texts = stored_texts(root);
    ASSERT_EQ(texts.size(), 4u);

    {
      auto held = c.unreadable(vs::file_version_dir(root, kLongPath));
      EXPECT_EQ(project.call("prune_versions_manual"), "err:" + c.error);
      EXPECT_EQ(error_of(vp::prune_orphaned_content(root)), c.error);
      EXPECT_EQ(error_of(vp::enforce_storage_limit(root, project.state().preferences.lock()->version_pruning)),
                c.error);
      EXPECT_EQ(remaining(root, "a.md").size(), 2u);
      EXPECT_EQ(stored_texts(root), texts);
    }
    // Readable again, the prune goes on.
    EXPECT_EQ(project.call("prune_versions_manual"),
              R"(ok:{"versions_deleted":1,"content_files_deleted":2,"bytes_freed":29,"versions_remaining":2,)"
              R"("warning":null})");
  }
}

// A prune removes a text it found old and named by no version only after
// it looked, and a version may come to name that text in between. Here the
// removal lands just after the history was written, on every road by which
// versions are added: the text was stamped before (a prune looking after
// that spares it) and is stored again after.
TEST(VersionPruning, AVersionAddedAsAPruneRemovesItsOldTextKeepsIt) {
  const std::string small = "an old text\r\n";
  const std::string other = "another old text";
  // Past the few mebibytes read at once: streamed, never held whole.
  const std::string large = std::string(std::size_t{5} << 20, 'L') + "\r\nend";
  const auto user = versions::types::local_user();
  using Add = std::function<std::string(const fs::path& root, const fs::path& large_file)>;
  struct Case {
    const char* name;
    Add add;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"create_version",
       [&](const fs::path& root, const fs::path&) {
         return error_of(fv::create_version(root, "a.md", small, user, VersionTrigger::DirectEdit, std::nullopt,
                                            std::nullopt));
       },
       {small}},
      {"create_proposal_version",
       [&](const fs::path& root, const fs::path&) {
         return error_of(fv::create_proposal_version(root, "a.md", small, other, user, std::nullopt, "p"));
       },
       {small, other}},
      {"add_versions, the text in memory",
       [&](const fs::path& root, const fs::path&) {
         std::vector<fv::NewVersion> added;
         added.push_back({.version_id = "v000001", .text = small, .source = user});
         return error_of(fv::add_versions(root, "a.md", std::move(added)));
       },
       {small}},
      {"add_versions, the text before streamed",
       [&](const fs::path& root, const fs::path& large_file) {
         std::vector<fv::NewVersion> added;
         added.push_back({.version_id = "v000001",
                          .text = other,
                          .before = streamed(root, large_file),
                          .source = user,
                          .trigger = VersionTrigger::ProposalAccepted,
                          .proposal_id = "p"});
         return error_of(fv::add_versions(root, "a.md", std::move(added)));
       },
       {other, large}},
      {"add_versions, its own text streamed",
       [&](const fs::path& root, const fs::path& large_file) {
         std::vector<fv::NewVersion> added;
         added.push_back({.version_id = "v000001", .stored = streamed(root, large_file), .source = user});
         return error_of(fv::add_versions(root, "a.md", std::move(added)));
       },
       {large}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path large_file = root.write("large.md", large);
    for (const auto& text : {small, other}) ASSERT_TRUE(vs::store_content(root.path(), vs::compute_content_hash(text), text));
    streamed(root.path(), large_file);
    age_content(root.path());

    std::size_t taken = 0;
    fv::ScopedAfterHistoryWrite prune([&] {
      for (const auto& text : c.texts) {
        const fs::path stored = vs::content_file_path(root.path(), vs::compute_content_hash(text));
        EXPECT_TRUE(young(stored)) << "not stamped: " << stored;
        taken += fs::remove(stored) ? 1 : 0;
      }
    });
    EXPECT_EQ(c.add(root.path(), large_file), "");
    EXPECT_EQ(taken, c.texts.size());
    for (const auto& text : c.texts) {
      auto loaded = vs::load_content(root.path(), vs::compute_content_hash(text));
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_TRUE(*loaded == vs::normalize_line_endings(text)) << "the text of " << vs::compute_content_hash(text);
    }
    EXPECT_EQ(remaining(root.path(), "a.md").size(), 1u);
  }
}

// A text that cannot be had again leaves no version naming it: the
// versions the add put in are taken out, and the add fails.
TEST(VersionPruning, AVersionWhoseTextIsGoneForGoodIsTakenOutAgain) {
  const std::string before = "the text before";
  const std::string hash = vs::compute_content_hash(before);
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> meanwhile;
    bool reopenable;
    std::string error;
  };
  const Case cases[] = {
      {"its source is gone", [](const fs::path& source) { fs::remove(source); }, true,
       "Failed to store content: the source of " + hash + " is gone: " + util::os_error_text(ENOENT)},
      {"its source holds another text",
       [](const fs::path& source) { std::ofstream(source, std::ios::trunc) << "rewritten"; }, true,
       "Failed to store content: the source of " + hash + " now holds another text"},
      {"it has no source", [](const fs::path&) {}, false, "Content not found for hash: " + hash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    auto earlier = fv::create_version(root.path(), "a.md", "earlier", versions::types::local_user(),
                                      VersionTrigger::DirectEdit, std::nullopt, std::nullopt);
    ASSERT_TRUE(earlier);
    const fs::path source = root.write("backup", before);
    auto text = streamed(root.path(), source);
    if (!c.reopenable) text.reopen = nullptr;
    fv::ScopedAfterHistoryWrite prune([&] {
      fs::remove(vs::content_file_path(root.path(), hash));
      c.meanwhile(source);
    });
    std::vector<fv::NewVersion> added;
    added.push_back({.version_id = "v000002",
                     .text = "after",
                     .before = std::move(text),
                     .source = versions::types::local_user(),
                     .trigger = VersionTrigger::ProposalAccepted,
                     .proposal_id = "p"});
    EXPECT_EQ(error_of(fv::add_versions(root.path(), "a.md", std::move(added))), c.error);
    EXPECT_EQ(remaining(root.path(), "a.md"), Ids{earlier->version_id});
  }
}

TEST(VersionPruning, AStoreOverItsLimitGetsOneHarsherPass) {
  FixedTime time("2025-03-20T12:00:00Z");
  const std::string big(400 * 1024, 'x');
  auto setup = [&](const TempDir& root, const Ids& tags) {
    versions::types::FileVersionIndex index;
    for (int i = 0; i < 4; ++i) {
      std::string text = big + std::to_string(i);
      FileVersion v;
      v.version_id = "v" + std::to_string(i);
      v.file_path = "a.md";
      v.content_hash = vs::compute_content_hash(text);
      v.timestamp.instant = testing_support::instant("2025-03-20T11:00:00Z") - std::chrono::hours(i);
      ASSERT_TRUE(vs::store_content(root.path(), v.content_hash, text));
      index.versions.push_back(v);
    }
    ASSERT_TRUE(fv::save_file_version_index(root.path(), "a.md", index));
    if (!tags.empty()) tag(root.path(), tags);
    age_content(root.path());
  };
  // 1.6 MB against 1 MB. The halved settings (1 hour, cap 1) keep only v0;
  // the given ones (3 hours, cap 3) keep v0 and v1, which is under 1 MB.
  VersionPruningSettings settings;
  settings.max_total_size_mb = 1;
  settings.recent_hours = 3;
  settings.max_versions_per_file = 3;
  {
    TempDir root;
    setup(root, {});
    auto result = vp::enforce_storage_limit(root.path(), settings);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(remaining(root.path(), "a.md"), (Ids{"v0"}));
    EXPECT_EQ(result->versions_deleted, 3u);
    EXPECT_EQ(result->content_files_deleted, 3u);
    EXPECT_EQ(result->warning, std::nullopt);
  }
  {
    TempDir root;
    setup(root, {"v1", "v2", "v3"});
    auto result = vp::enforce_storage_limit(root.path(), settings);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->versions_deleted, 0u);
    EXPECT_EQ(result->warning, "Storage still exceeds limit after pruning: 1 MB > 1 MB");
  }
  {
    // Exactly at the limit: nothing happens.
    TempDir root;
    setup(root, {});
    settings.max_total_size_mb = 2;
    root.write(".tuvek.nosync/content/fill", std::string(2 * 1024 * 1024 - *vs::get_total_content_size(root.path()), 'f'));
    EXPECT_EQ(vp::enforce_storage_limit(root.path(), settings), versions::types::VersionPruneResult{});
    EXPECT_EQ(remaining(root.path(), "a.md").size(), 4u);
  }
  {
    // The automatic road: nothing while disabled; the given settings when
    // enabled, and no second pass once under the limit.
    TempDir root;
    setup(root, {});
    settings.max_total_size_mb = 1;
    settings.enabled = false;
    vp::auto_prune_if_enabled(root.path(), settings);
    EXPECT_EQ(remaining(root.path(), "a.md").size(), 4u);
    settings.enabled = true;
    vp::auto_prune_if_enabled(root.path(), settings);
    EXPECT_EQ(remaining(root.path(), "a.md"), (Ids{"v0", "v1"}));
  }
}

TEST(VersionStats, CountsWhatIsThere) {
  ProjectClient project;
  ASSERT_EQ(project.open(), "ok:null");
  EXPECT_EQ(project.call("get_version_stats"),
            R"(ok:{"total_versions":0,"unique_content_files":0,"total_size_bytes":0,"files_with_history":0,)"
            R"("named_versions_count":0})");
  EXPECT_FALSE(fs::exists(project / ".tuvek.nosync"));

  project.write("a.md", "text");
  auto version = parsed_id(project.call("create_file_version", {{"filePath", "a.md"}, {"trigger", "direct_edit"}}));
  ASSERT_EQ(project.call("create_named_version", {{"filePath", "a.md"}, {"versionId", version}, {"name", "N"}})
                .substr(0, 3),
            "ok:");
  ASSERT_EQ(project.call("delete_file_version", {{"filePath", "a.md"}, {"versionId", version}}), "ok:true");
  // The emptied history still counts as a file with history, the tag of
  // the deleted version as a tag.
  EXPECT_EQ(project.call("get_version_stats"),
            R"(ok:{"total_versions":0,"unique_content_files":1,"total_size_bytes":4,"files_with_history":1,)"
            R"("named_versions_count":1})");
  // A corrupt history is set aside and counts as empty; the others are
  // counted and pruned as ever.
  testing_support::write_index(project.root(), "b.md", "not json");
  testing::internal::CaptureStderr();
  EXPECT_EQ(project.call("get_version_stats"),
            R"(ok:{"total_versions":0,"unique_content_files":1,"total_size_bytes":4,"files_with_history":2,)"
            R"("named_versions_count":1})");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: Corrupt version index at "), std::string::npos);
  EXPECT_TRUE(project.call("prune_versions_manual").starts_with("ok:"));
}

}  // namespace
