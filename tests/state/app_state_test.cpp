/*
 * Exercises the application state against real files in temporary home and project folders. The
 * tests follow the configuration from memory to disk and back, then the opening of a project,
 * which saves the new root, sets the vault flag, raises the graph generation and sweeps old locks.
 * Locks are planted by a separate peer process with a chosen age, so the sweeps meet locks this
 * process did not take. Each test gets its own fixture, hence its own folders and state.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/files.h"
#include "commands/preferences.h"
#include "file_locking.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using Names = std::vector<std::string>;

// A temporary home folder and a fresh state, as the application starts.
class AppStateTest : public testing::Test {
 protected:
  fs::path config_file() const { return home / ".tuvek" / "config.json"; }

  fs::path make_project(std::string_view name) {
    fs::path project = projects / name;
    fs::create_directories(project);
    return project;
  }

  // Has the peer program leave a lock on the file, aged by the given number of seconds. The folder
  // is created first, since a new project has none of its data folders yet. A failed ASSERT here
  // leaves just this helper; the test is marked failed but runs on.
  void peer_stale_lock(const fs::path& file, std::string_view age_seconds) {
    fs::create_directories(file.parent_path());
    ASSERT_EQ(testing_support::run_peer({"stale-lock", file.string(), std::string(age_seconds)}), 0);
  }

  // The order of these members matters: scoped_home needs the path of home, and state is
  // constructed once the temporary home is in place. Destruction runs the other way round, so
  // state goes before the folders do.
  TempDir home;
  TempDir projects;
  testing_support::ScopedHome scoped_home{home.path()};
  state::AppState state;
};

TEST_F(AppStateTest, StartsFromDefaultsWithoutReadingAnyFile) {
  home.write(".tuvek/config.json", R"({"root_path":"/somewhere"})");
  home.write(".tuvek/preferences.json", R"({"theme":"light"})");
  // The fixture's own state was constructed before these files existed, so it could not show
  // whether construction reads them.
  state::AppState fresh;
  EXPECT_FALSE(fresh.current_root());
  EXPECT_EQ(fresh.preferences.get(), state::Preferences{});
  EXPECT_EQ(fresh.proposals.get(), state::ProposalsState{});
  EXPECT_EQ(fresh.graph_index->get(), graph::types::GraphIndex{});
  EXPECT_EQ(fresh.graph_generation->load(), 0u);
  EXPECT_FALSE(fresh.semantic_index->get());
  EXPECT_EQ(fresh.indexing_status->get().status, semantic::types::SemanticStatus::NotAvailable);
}

// The expected text has two-space indentation and no newline at the end. A missing root is written
// as null rather than left out, quotes and backslashes are escaped, and the accented letter stays
// as UTF-8.
TEST_F(AppStateTest, ConfigFileIsWrittenAsExactBytes) {
  struct Case {
    std::optional<std::string> root;
    std::string bytes;
  };
  const Case cases[] = {
      {"/p", "{\n  \"root_path\": \"/p\"\n}"},
      {std::nullopt, "{\n  \"root_path\": null\n}"},
      {"/Users/mé/\"Notes\"\\x", "{\n  \"root_path\": \"/Users/mé/\\\"Notes\\\"\\\\x\"\n}"},
  };
  for (const auto& c : cases) {
    state.config.set({c.root});
    ASSERT_TRUE(state.save_config());
    EXPECT_EQ(TempDir::read(config_file()), c.bytes);
  }
}

TEST_F(AppStateTest, ReloadStateReadsTheConfigFile) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> root;     // the root afterwards, starting from "/old"
    std::string error;
  };
  // A missing file and an unreadable one both keep the root in memory, but just the latter reports
  // an error. A valid object without a root, or with null, clears it, and unknown keys are
  // ignored.
  const Case cases[] = {
      {std::nullopt, "/old", ""},
      {"{}", std::nullopt, ""},
      {R"({"root_path":null,"other":[1]})", std::nullopt, ""},
      {R"({"root_path":"/q"})", "/q", ""},
      {"not json", "/old", "Failed to parse config: expected ident at line 1 column 2"},
      {R"("/q")", "/old",
       R"(Failed to parse config: invalid type: string "/q", expected struct Config at line 1 column 4)"},
      {"\xff", "/old", "Failed to read config: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.value_or("(no file)"));
    fs::remove(config_file());
    if (c.content) home.write(".tuvek/config.json", *c.content);
    // Puts the known root back, as earlier cases may have cleared or replaced it.
    state.config.set({"/old"});
    auto reloaded = commands::reload_state(state);
    EXPECT_EQ(reloaded ? std::string() : reloaded.error(), c.error);
    EXPECT_EQ(state.current_root(), c.root);
  }
}

TEST_F(AppStateTest, SetRootPathOpensTheProject) {
  fs::path vault = make_project("vault");
  fs::create_directory(vault / ".obsidian");
  fs::path linked = make_project("linked");
  fs::create_directory_symlink(vault / ".obsidian", linked / ".obsidian");
  fs::path plain = make_project("plain");
  projects.write("plain/.obsidian", "a file, not a folder");

  struct Case {
    fs::path project;
    bool is_vault;
  };
  // The order makes the vault flag change at each step, so a value left over from the previous
  // project would show. A symbolic link to a folder counts as a vault, a regular file of that name
  // does not.
  const Case cases[] = {{vault, true}, {plain, false}, {linked, true}, {plain, false}};
  std::uint64_t generation = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project.string());
    auto swept = state.set_root_path(c.project.string());
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(*swept, Names{});
    EXPECT_EQ(state.is_obsidian_vault.get(), c.is_vault);
    EXPECT_EQ(state.current_root(), c.project.string());
    EXPECT_EQ(TempDir::read(config_file()), "{\n  \"root_path\": \"" + c.project.string() + "\"\n}");
    // Opening the same folder again still counts as a new project.
    EXPECT_EQ(state.graph_generation->load(), ++generation);
  }
}

// Locks aged 16 and 20 seconds are swept, the one aged 5 is kept. The result carries bare file
// names without their folders, in a fixed order.
TEST_F(AppStateTest, SetRootPathSweepsTheProjectsStaleLocksAndNamesThem) {
  fs::path project = make_project("p");
  peer_stale_lock(project / ".tuvek_proposals.json", "5");
  peer_stale_lock(project / ".tuvek_reads.json", "20");
  peer_stale_lock(project / ".tuvek.nosync" / "graph_index.json", "20");
  peer_stale_lock(project / ".tuvek.nosync" / "semantic" / "index.json", "16");

  auto swept = state.set_root_path(project.string());
  ASSERT_TRUE(swept) << swept.error();
  EXPECT_EQ(*swept, (Names{".tuvek_reads.json", "graph_index.json", "index.json"}));
  EXPECT_TRUE(file_locking::is_file_locked(project / ".tuvek_proposals.json"));
  EXPECT_FALSE(file_locking::is_file_locked(project / ".tuvek.nosync" / "graph_index.json"));
  // A second sweep finds nothing to report, although the young lock on the proposals file is still
  // there.
  EXPECT_EQ(state.clean_stale_project_locks(), Names{});
}

TEST_F(AppStateTest, SetRootPathThatCannotSaveKeepsThePreviousProject) {
  util::FakeClock clock;  // the save retries; nothing needs to wait for real
  util::ScopedClock scoped_clock(clock);
  fs::path first = make_project("first");
  fs::create_directory(first / ".obsidian");
  // Opening the first project also writes config.json, which is why it is removed below before a
  // folder takes its place.
  ASSERT_TRUE(state.set_root_path(first.string()));

  // A folder where the file should be: every write of config.json fails.
  fs::remove(config_file());
  fs::create_directory(config_file());
  // The second project has no vault folder and would raise the generation to 2, so the checks
  // below would notice a flag or counter changed before the save failed.
  auto swept = state.set_root_path(make_project("second").string());
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error(), "Failed to rename temp file: Is a directory (os error 21)");
  EXPECT_EQ(state.current_root(), first.string());
  EXPECT_TRUE(state.is_obsidian_vault.get());
  EXPECT_EQ(state.graph_generation->load(), 1u);
}

TEST_F(AppStateTest, StartUpSweepOfTheHomeDataFiles) {
  // Without the home data folder there is nothing to sweep, and it is not created.
  EXPECT_EQ(state::AppState::clean_stale_config_locks(), Names{});
  EXPECT_FALSE(fs::exists(home / ".tuvek"));

  peer_stale_lock(home / ".tuvek" / "config.json", "5");
  peer_stale_lock(home / ".tuvek" / "preferences.json", "20");
  peer_stale_lock(home / ".tuvek" / "desktop_status.json", "20");
  peer_stale_lock(home / ".tuvek" / "mcp_status.json", "20");  // not ours to sweep
  // The age rule is the same as for a project: 5 seconds stays, 20 goes. The lock on
  // mcp_status.json is just as old as the swept ones, so it is kept because of its name.
  EXPECT_EQ(state::AppState::clean_stale_config_locks(), (Names{"preferences.json", "desktop_status.json"}));
  EXPECT_TRUE(file_locking::is_file_locked(home / ".tuvek" / "config.json"));
  EXPECT_TRUE(file_locking::is_file_locked(home / ".tuvek" / "mcp_status.json"));

  // The command hands the list out once.
  state.startup_stale_locks.set({"preferences.json"});
  EXPECT_EQ(commands::get_startup_stale_locks(state), Names{"preferences.json"});
  EXPECT_EQ(commands::get_startup_stale_locks(state), Names{});
}

}  // namespace
