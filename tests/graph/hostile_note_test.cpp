// Hostile notes. One line with as many links as a file may hold: every
// link is kept, but the line's context is not repeated in each of them and
// their backlinks; the core (tuvek-invoke, a process of its own for each
// case) builds and stores the graph of that note for no more than it costs
// for the same links each on a short line of its own. A note with more links
// or tags than a file may hold: the rest is left out with one warning, and
// the whole read of that graph stays small.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "graph/parser.h"
#include "graph/replies.h"
#include "graph/types.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr std::size_t k_links = graph::parser::LINK_LIMIT;

struct Built {
  std::uint64_t peak_memory;
  std::uintmax_t graph_file;
  std::string errors;
};

// Opens a project holding `note` as a.md and b.md, which its links name,
// and lets the background rebuild build and store the graph (the core waits
// for it and writes the file before it ends); then the calls in `reads`.
Built build_graph(const std::string& note, const std::vector<testing_support::InvokeCall>& reads = {},
                  std::vector<std::string>* replies = nullptr) {
  TempDir home;
  TempDir project;
  project.write("a.md", note);
  project.write("b.md", "# B\n");
  std::vector<testing_support::InvokeCall> calls = {{"set_root_path", {{"path", json::Value(project.path().string())}}},
                                                    {"rebuild_graph_index"}};
  calls.insert(calls.end(), reads.begin(), reads.end());
  auto run = testing_support::run_invoke(calls, {{"HOME", home.path().string()}});
  EXPECT_EQ(run.replies.at(0), "ok:null");
  EXPECT_TRUE(run.replies.at(1).starts_with("ok:"));
  if (replies) *replies = std::vector<std::string>(run.replies.begin() + 2, run.replies.end());
  std::error_code error;
  return {run.peak_memory, fs::file_size(project / ".tuvek.nosync/graph_index.json", error), run.errors};
}

TEST(GraphHostileNote, OneLineOfLinksCostsNoMoreThanShortLines) {
  // 32 bytes a link: a 3.2 MB note of one line.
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
  // The one line's contexts take no more than their budget.
  EXPECT_LT(hostile.graph_file, plain.graph_file + graph::parser::CONTEXT_BUDGET);
  // Repeating the line in every link would cost gigabytes; what is left is
  // the sanitizer's noise, which grows with the process.
  EXPECT_LT(hostile.peak_memory, plain.peak_memory + std::max(std::uint64_t{32} << 20, plain.peak_memory / 8));
}

// A note of `links` distinct wiki links (so that every kept link is also a
// broken link) and `tags` tags.
std::string note_with(std::size_t links, std::size_t tags) {
  std::string text = "tags: [";
  for (std::size_t i = 0; i < tags; ++i) text += (i ? ", t" : "t") + std::to_string(i);
  text += "]\n";
  for (std::size_t i = 0; i < links; ++i) text += "[[n" + std::to_string(i) + "]]" + (i % 10 == 9 ? "\n" : " ");
  return text;
}

// The parser keeps the first links and tags in the file's order, exactly as
// many as the limits allow, and says when it left some out.
TEST(GraphHostileNote, TheParserKeepsLinksAndTagsUpToTheLimits) {
  using graph::parser::LINK_LIMIT;
  using graph::parser::TAG_LIMIT;
  struct Case {
    std::size_t links;
    std::size_t tags;
    bool reached;
  };
  for (const Case& c : {Case{LINK_LIMIT, TAG_LIMIT, false}, Case{LINK_LIMIT + 1, 3, true},
                        Case{3, TAG_LIMIT + 1, true}, Case{2 * LINK_LIMIT, 2 * TAG_LIMIT, true}}) {
    const auto parsed = graph::parser::parse_markdown(note_with(c.links, c.tags));
    SCOPED_TRACE(std::to_string(c.links) + " links, " + std::to_string(c.tags) + " tags");
    ASSERT_EQ(parsed.links.size(), std::min(c.links, LINK_LIMIT));
    ASSERT_EQ(parsed.tags.size(), std::min(c.tags, TAG_LIMIT));
    EXPECT_EQ(parsed.links.back().target, "n" + std::to_string(parsed.links.size() - 1));
    EXPECT_EQ(parsed.tags.back(), "t" + std::to_string(parsed.tags.size() - 1));
    EXPECT_EQ(parsed.link_limit_reached, c.reached);
  }
}

// Through the core: a note past both limits gives one warning, and the
// page's whole read of it (the file's context and the whole index) holds
// exactly what the limits keep.
TEST(GraphHostileNote, LinksAndTagsPastTheLimitsAreLeftOutWithOneWarning) {
  using graph::parser::LINK_LIMIT;
  using graph::parser::TAG_LIMIT;
  const std::vector<testing_support::InvokeCall> reads = {{"get_file_graph_context", {{"filePath", json::Value("a.md")}}},
                                                          {"get_graph_index"}};
  std::vector<std::string> replies;
  const Built built = build_graph(note_with(LINK_LIMIT + 7, TAG_LIMIT + 3), reads, &replies);
  std::printf("peak %.1f MiB, graph file %.1f MiB\n", built.peak_memory / 1048576.0, built.graph_file / 1048576.0);
  // The lines' contexts use up their budget as well.
  EXPECT_EQ(built.errors, "Link context budget reached in a.md\nLink limit reached in a.md\n");
  ASSERT_EQ(replies.size(), 2u);
  const auto context = graph_testing::reply_as<graph::types::FileGraphContext>(replies[0]);
  ASSERT_EQ(context.links.size(), LINK_LIMIT);
  ASSERT_EQ(context.tags.size(), TAG_LIMIT);
  EXPECT_EQ(context.broken_links.size(), LINK_LIMIT);
  const auto index = graph_testing::reply_as<graph::types::GraphIndex>(replies[1]);
  EXPECT_EQ(index.files.at("a.md").outgoing_links, context.links);
  EXPECT_EQ(index.tags_index.size(), TAG_LIMIT);
  EXPECT_EQ(index.broken_links.size(), LINK_LIMIT);
}

}  // namespace
