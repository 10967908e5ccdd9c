// A note of one line with 400,000 links: every link is kept, but the
// line's context is not repeated in each of them and their backlinks. The
// core (tuvek-invoke, a process of its own for each case) then builds and
// stores the graph of that note for no more than it costs for the same
// links each on a short line of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/invoke.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr std::size_t k_links = 400'000;

struct Built {
  std::uint64_t peak_memory;
  std::uintmax_t graph_file;
  std::string errors;
};

// Opens a project holding `note` as a.md and b.md, which its links name,
// and lets the background rebuild build and store the graph (the core waits
// for it and writes the file before it ends).
Built build_graph(const std::string& note) {
  TempDir home;
  TempDir project;
  project.write("a.md", note);
  project.write("b.md", "# B\n");
  auto run = testing_support::run_invoke(
      {{"set_root_path", {{"path", json::Value(project.path().string())}}}, {"start_graph_rebuild"}},
      {{"HOME", home.path().string()}});
  EXPECT_EQ(run.replies, (std::vector<std::string>{"ok:null", "ok:null"}));
  std::error_code error;
  return {run.peak_memory, fs::file_size(project / ".tuvek.nosync/graph_index.json", error), run.errors};
}

TEST(GraphHostileNote, OneLineOfLinksCostsNoMoreThanShortLines) {
  // 32 bytes a link: a 12.8 MB note of one line.
  std::string one_line;
  std::string short_lines;
  for (std::size_t i = 0; i < k_links; ++i) {
    one_line += "[[b]] and a few words about it. ";
    short_lines += "[[b]]\n";
  }
  const Built hostile = build_graph(one_line);
  const Built plain = build_graph(short_lines);
  std::printf("one line: peak %.1f MiB, graph file %.1f MiB; short lines: peak %.1f MiB, graph file %.1f MiB\n",
              hostile.peak_memory / 1048576.0, hostile.graph_file / 1048576.0, plain.peak_memory / 1048576.0,
              plain.graph_file / 1048576.0);
  EXPECT_EQ(hostile.errors, "Link context budget reached in a.md\n");
  // The short lines' contexts ("[[b]]") and line numbers take more room
  // than the one line's budget of context.
  EXPECT_LT(hostile.graph_file, plain.graph_file);
  EXPECT_LT(hostile.peak_memory, plain.peak_memory + (std::uint64_t{32} << 20));
}

}  // namespace
