// A project holding a link to a folder outside it (a cloned folder can carry
// one to the home folder), and one to a file outside: the file commands
// refuse what lies behind them, and so nothing that walks the project takes
// it in. Checkpoints, the graph, the text cache, the semantic index's
// discovery, wiki links found on disk by name, the files needing versioning
// and the tree see only the project; a link to a folder inside the project
// is still walked.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/project_client.h"
#include "semantic/discovery.h"
#include "support/documents.h"
#include "support/temp_dir.h"
#include "text_cache.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProjectClient;
using testing_support::TempDir;

constexpr std::string_view kSecret = "OUTSIDE";

TEST(OutsideLinks, NoWalkTakesInWhatALinkOutOfTheProjectLeadsTo) {
  ProjectClient project;
  TempDir outside;
  outside.write("private/diary.md", std::string(kSecret) + " diary [[plans]] #x\n");
  outside.write("private/plans.txt", std::string(kSecret) + " plans");
  outside.write("private/report.pdf", testing_support::make_pdf({std::string(kSecret) + " report"}));
  project.write("notes/a.md", "inside [[b]]\n");
  project.write("notes/b.md", "# B\n");
  project.write("papers/paper.pdf", testing_support::make_pdf({"inside paper"}));
  fs::create_directory_symlink(outside / "private", project / "home");
  fs::create_symlink(outside / "private/diary.md", project / "diary.md");
  fs::create_directory_symlink("notes", project / "mirror");
  ASSERT_EQ(project.open(), "ok:null");

  auto holds_secret = [](const std::string& reply) { return reply.find(kSecret) != std::string::npos; };
  auto names_link = [](const std::string& reply) {
    return reply.find("home/") != std::string::npos || reply.find("\"home\"") != std::string::npos ||
           reply.find("diary") != std::string::npos;
  };

  const std::string checkpoint = project.call("create_checkpoint", {{"trigger", "manual"}});
  ASSERT_TRUE(checkpoint.starts_with("ok:")) << checkpoint;
  EXPECT_NE(checkpoint.find("\"file_count\":4"), std::string::npos) << checkpoint;  // a, b, mirror/a, mirror/b
  const std::string id = checkpoint.substr(checkpoint.find("\"id\":\"") + 6, 7);
  const std::string stored = project.call("get_checkpoint_by_id", {{"checkpointId", id}});
  EXPECT_FALSE(holds_secret(stored)) << stored;
  EXPECT_NE(stored.find("mirror/a.md"), std::string::npos) << stored;

  const std::string graph = project.call("rebuild_graph_index");
  EXPECT_FALSE(holds_secret(graph) || names_link(graph)) << graph;
  EXPECT_NE(graph.find("mirror/b.md"), std::string::npos) << graph;

  const std::string scan = project.call("scan_and_cache_documents_with_status");
  EXPECT_EQ(scan, R"(ok:[{"rel_path":"papers/paper.pdf","status":"extracted","error":null}])");
  EXPECT_EQ(text_cache::load_index(project.root()).entries.size(), 1u);

  for (const auto& file : semantic::discover_indexable_files(project.root())) {
    EXPECT_FALSE(file.path.starts_with("home/") || file.path == "diary.md") << file.path;
    EXPECT_EQ(file.source.text.find(kSecret), std::string::npos) << file.path;
  }

  // A name found only behind the link resolves to nothing: the disk's
  // fallback search by name does not go through it either.
  EXPECT_EQ(project.call("resolve_wiki_link_command", {{"target", "plans.txt"}}), "ok:null");

  const std::string needing = project.call("get_files_needing_versioning");
  EXPECT_FALSE(names_link(needing)) << needing;
  EXPECT_NE(needing.find("mirror/a.md"), std::string::npos) << needing;

  for (const std::string& listing : {project.call("list_files_tree", {{"maxDepth", 3}}), project.call("list_files")}) {
    EXPECT_TRUE(listing.starts_with("ok:")) << listing;
    EXPECT_FALSE(names_link(listing)) << listing;
    EXPECT_NE(listing.find("mirror"), std::string::npos) << listing;
  }
}

}  // namespace
