/*
 * Checks how a new project is filled: the shipped starter documents themselves, the command that
 * writes them and records a first checkpoint, the command that restores them, and the creation of
 * the starter project folder. The tests work on real files through ProjectClient and compare both
 * the replies and what is on disk afterwards. Since ids and times change from run to run,
 * initialize() masks them before the comparison. The order of starter_documents() matters
 * throughout, as the tests address the documents by index.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commands/project_client.h"
#include "commands/starter.h"
#include "commands/starter_documents.h"
#include "json/codec.h"
#include "state/app_state.h"
#include "support/unreadable_file.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

// The initialisation's reply, with the new checkpoint's id and time
// replaced by "ID" and "TIME".
std::string initialize(ProjectClient& project) {
  // The masking also checks the form: an id that is not exactly seven lower-case hex digits stays
  // in the reply and makes the comparison fail. A reply with a null checkpoint passes through
  // unchanged.
  std::string reply = project.call("initialize_project_if_needed");
  reply = std::regex_replace(reply, std::regex(R"re("id":"[0-9a-f]{7}")re"), R"("id":"ID")");
  return std::regex_replace(reply, std::regex(R"re("timestamp":"[^"]+")re"), R"("timestamp":"TIME")");
}

std::string initial_checkpoint(int file_count) {
  return R"({"id":"ID","timestamp":"TIME","trigger":"manual","description":"Initial project checkpoint","file_count":)" +
         std::to_string(file_count) + "}";
}

// Lists one level only, hidden names included. The set makes comparisons independent of the order
// in which the directory is read.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The ATX headings outside code fences, in order.
std::vector<std::string> headings_of(std::string_view text) {
  std::vector<std::string> headings;
  bool in_fence = false;
  std::string fence;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // npos when the line consists of backticks alone, which is what a closing fence needs; for
    // "```cpp" it is 3, the length of the marker.
    std::size_t ticks = line.find_first_not_of('`');
    if (line.starts_with("```")) {
      std::string_view marker = line.substr(0, ticks);
      // A fence closes only on a bare marker of the same length as the one that opened it. Inside
      // a block opened with four backticks, a line of three is content, and so is "```cpp" inside
      // a block opened with three.
      if (!in_fence) {
        in_fence = true;
        fence = marker;
      } else if (marker == fence && ticks == std::string_view::npos) {
        in_fence = false;
      }
      // Lines starting with three backticks are never headings, whether they open, close or merely
      // sit inside a block.
      continue;
    }
    if (!in_fence && line.starts_with("#")) headings.emplace_back(line);
  }
  return headings;
}

TEST(StarterDocuments, StructureOfTheShippedTexts) {
  const std::vector<std::vector<std::string>> headings = {
      {"# Starter Document", "## Project Overview", "## Working Notes", "## Resources"},
      {"# Welcome to Tuvek", "## Working with Claude", "## Your Next Step", "## Ideas for Later", "## Good to Know",
       "## Discover More"},
      {"# Markdown Formatting Basics", "## Text Formatting", "## Headings", "## Lists", "## Task Lists", "## Links",
       "### Standard Markdown Links", "### Wiki-Links", "## Blockquotes", "## Code", "## Horizontal Rule",
       "## Escaping Characters"},
  };
  // Only the presence of these links is checked, so a document may contain others.
  const std::vector<std::vector<std::string>> links = {
      {"[[Welcome.md]]", "[[Markdown_Formatting_Basics.md]]"},
      {"[[Starter_Document.md]]", "[[Markdown_Formatting_Basics.md]]"},
      {},
  };
  auto documents = commands::starter_documents();
  // ASSERT, because the loop below indexes three-element tables with the position of each
  // document.
  ASSERT_EQ(documents.size(), 3u);
  const std::vector<std::string> names = {"Starter_Document.md", "Welcome.md", "Markdown_Formatting_Basics.md"};
  for (std::size_t i = 0; i < documents.size(); ++i) {
    std::string_view text = documents[i].text;
    EXPECT_EQ(documents[i].file_name, names[i]);
    EXPECT_EQ(headings_of(text), headings[i]) << names[i];
    for (const auto& link : links[i]) EXPECT_NE(text.find(link), std::string_view::npos) << names[i] << " " << link;
    // Exactly one line break at the end.
    EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n")) << names[i];
    EXPECT_EQ(text.find('\r'), std::string_view::npos) << names[i];
    // Shortcuts as this platform writes them.
    EXPECT_EQ(text.find("Cmd"), std::string_view::npos) << names[i];
    EXPECT_EQ(text.find("\u2318"), std::string_view::npos) << names[i];
  }
}

// A project that already holds its own Welcome.md: the documents go in
// beside it, once; the baseline makes every later call a no-op.
TEST(ProjectInitialisation, WritesTheStarterDocumentsOnceBesideTheUsersFiles) {
  ProjectClient project;
  project.write("Welcome.md", "mine");
  ASSERT_EQ(project.open(), "ok:null");

  // Four files: the three documents and the user's own Welcome.md. Because that name is taken, the
  // shipped one becomes Welcome_1.md.
  EXPECT_EQ(initialize(project),
            R"(ok:{"checkpoint":)" + initial_checkpoint(4) + R"(,"welcome_file_path":"Starter_Document.md"})");
  auto documents = commands::starter_documents();
  EXPECT_EQ(TempDir::read(project / "Starter_Document.md"), documents[0].text);
  EXPECT_EQ(TempDir::read(project / "Welcome_1.md"), documents[1].text);
  EXPECT_EQ(TempDir::read(project / "Markdown_Formatting_Basics.md"), documents[2].text);
  EXPECT_EQ(TempDir::read(project / "Welcome.md"), "mine");

  // The checkpoint holds the documents and is the baseline from now on.
  const std::string id = project.state().get_baseline_checkpoint_id().value().value();
  const auto checkpoint = project.state().get_checkpoint(id).value().value();
  EXPECT_EQ(checkpoint.file_states.at("Welcome_1.md"), documents[1].text);
  EXPECT_EQ(checkpoint.file_states.at("Welcome.md"), "mine");
  // With a baseline in place both fields are null, and the index below still holds a single
  // checkpoint.
  EXPECT_EQ(initialize(project), R"(ok:{"checkpoint":null,"welcome_file_path":null})");
  EXPECT_EQ(project.state().load_checkpoint_index().value().checkpoints.size(), 1u);
  auto before = names_in(project.root());

  // The tour's restart puts back only what is missing, under its own name.
  fs::remove(project / "Welcome.md");
  EXPECT_EQ(project.call("restore_onboarding_files"), R"(ok:"Starter_Document.md")");
  EXPECT_EQ(names_in(project.root()), before);
  EXPECT_EQ(TempDir::read(project / "Welcome.md"), documents[1].text);
  EXPECT_EQ(TempDir::read(project / "Welcome_1.md"), documents[1].text);
}

TEST(ProjectInitialisation, AUserWhoStartedTheTourGetsOnlyTheCheckpoint) {
  ProjectClient project;
  ASSERT_EQ(project.open(), "ok:null");
  // The guard from lock() lasts only to the end of this statement, so the preferences are unlocked
  // again when the command runs.
  project.state().preferences.lock()->onboarding_tour_version = "1";
  // A count of 0 shows that no document was written and that the project's own .tuvek.nosync
  // folder is not counted.
  EXPECT_EQ(initialize(project), R"(ok:{"checkpoint":)" + initial_checkpoint(0) + R"(,"welcome_file_path":null})");
  EXPECT_EQ(names_in(project.root()), std::set<std::string>{".tuvek.nosync"});
}

// A name taken by a link to nothing is taken: the document never goes
// through the link to where it points.
TEST(ProjectInitialisation, NeverWritesThroughALink) {
  ProjectClient project;
  // The target does not exist. A check that follows links, as fs::exists does, would report the
  // name as free, and opening it for writing would create the file outside the project.
  fs::create_symlink(project.outside() / "new.md", project / "Welcome.md");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_NE(initialize(project).find("\"welcome_file_path\":\"Starter_Document.md\""), std::string::npos);
  EXPECT_EQ(TempDir::read(project / "Welcome_1.md"), commands::starter_documents()[1].text);
  EXPECT_FALSE(fs::exists(project.outside() / "new.md"));

  // Restoring leaves the link alone too.
  EXPECT_EQ(project.call("restore_onboarding_files"), R"(ok:"Starter_Document.md")");
  EXPECT_FALSE(fs::exists(project.outside() / "new.md"));
  EXPECT_TRUE(fs::is_symlink(project / "Welcome.md"));
}

TEST(ProjectInitialisation, NumberedNamesHaveNoBound) {
  TempDir folder;
  // The result is a name, not a path, and a free name comes back unchanged.
  EXPECT_EQ(commands::find_unique_file_path(folder.path(), "Welcome.md"), "Welcome.md");
  folder.write("Welcome.md", "");
  for (int n = 1; n <= 11; ++n) folder.write("Welcome_" + std::to_string(n) + ".md", "");
  // The number goes before the extension and is the first one free: with 1 to 11 taken, that is
  // 12. Going past 9 shows that numbers of two digits work as well.
  EXPECT_EQ(commands::find_unique_file_path(folder.path(), "Welcome.md"), "Welcome_12.md");
  folder.write("notes", "");
  // Without an extension the number goes at the end.
  EXPECT_EQ(commands::find_unique_file_path(folder.path(), "notes"), "notes_1.md");
}

// Without a project nothing happens; a checkpoint index that cannot be read
// fails the call before any document is written.
TEST(ProjectInitialisation, CommandRowsWithoutProjectAndWithABrokenIndex) {
  ProjectClient project;
  EXPECT_EQ(project.call("initialize_project_if_needed"), R"(ok:{"checkpoint":null,"welcome_file_path":null})");
  EXPECT_EQ(project.call("restore_onboarding_files"), "ok:null");
  const auto index = project.write(".tuvek.nosync/checkpoints/index.json", "{}");
  ASSERT_EQ(project.open(), "ok:null");
  {
    // Lasts to the end of the block, so the index is readable again before the folder is listed
    // below.
    testing_support::ScopedUnreadableFile held(index);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(project.call("initialize_project_if_needed").starts_with("err:Failed to read checkpoint index: "));
    // Ends the capture and drops the text; gtest allows only one capture of stderr at a time.
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(names_in(project.root()), std::set<std::string>{".tuvek.nosync"});
}

TEST(StarterProject, CreatedOnceInTheHomeFolder) {
  ProjectClient project;
  std::string expected = "ok:" + json::to_compact((project.home() / "Tuvek Starter Project").string());
  EXPECT_EQ(project.call("create_starter_project"), expected);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // second call. That call must give the same path and leave the folder's contents alone.
  std::ofstream(project.home() / "Tuvek Starter Project/keep.md") << "kept";
  EXPECT_EQ(project.call("create_starter_project"), expected);
  EXPECT_EQ(TempDir::read(project.home() / "Tuvek Starter Project/keep.md"), "kept");
}

}  // namespace
