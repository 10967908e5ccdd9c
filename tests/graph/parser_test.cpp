/*
 * Feeds Markdown text to the parser and checks the tags, links, headings and link contexts that
 * come back. Two tests flatten the result with a small printer and compare it with expected lines
 * of text, so one comparison covers the kind, order and content of the findings. The printer
 * leaves out the context and the budget flag, so separate tests read those fields directly. The
 * rest use very large or malformed input and parse the same text from several threads. No test
 * relies on another having run first. Line numbers count from 0 throughout.
 */
#include "graph/parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using graph::parser::parse_markdown;
using graph::types::LinkType;

// The short names are part of the expected strings below, so changing one means changing every row
// that uses it. The switch has no default; a value outside the three named ones falls through to
// "?".
std::string type_name(LinkType type) {
  switch (type) {
    case LinkType::wiki_link: return "wiki";
    case LinkType::image_ref: return "image";
    case LinkType::markdown_link: return "md";
  }
  return "?";
}

// One line per finding, in result order: tags, links, headings.
std::vector<std::string> render(const graph::parser::ParseResult& result) {
  std::vector<std::string> out;
  for (const auto& tag : result.tags) out.push_back("tag <" + tag + ">");
  for (const auto& link : result.links) {
    // An absent anchor prints as "-", while an anchor present but empty would print as "a<>", so
    // the two stay distinct in a failure. The "w<" and "as<" parts appear only when their optional
    // is set, which means a row without them also asserts that the parser left those fields unset.
    out.push_back(type_name(link.link_type) + " " + std::to_string(link.line) + " t<" + link.target + "> a<" +
                  (link.anchor ? *link.anchor : "-") + "> d<" + link.display_text + ">" +
                  (link.angle_destination ? " w<" + *link.angle_destination + ">" : "") +
                  (link.written_target ? " as<" + *link.written_target + ">" : ""));
  }
  for (const auto& heading : result.headings) {
    out.push_back("h" + std::to_string(heading.level) + " " + std::to_string(heading.line) + " <" + heading.text + ">");
  }
  return out;
}

// One table row: the text to parse and the exact lines render must give for it. An empty expected
// list asserts that nothing at all is found, neither tag, link nor heading.
struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

TEST(GraphParser, EdgeCases) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      // Tags.
      {"tag pieces: empty dropped, trimmed, duplicates kept", "tags: [a,, b ,a]",
       {"tag <a>", "tag <b>", "tag <a>"}},
      {"singular key, list on later lines", "tag:\n  [x,\n y]", {"tag <x>", "tag <y>"}},
      {"quotes stay", "tags: [\"q\"]", {"tag <\"q\">"}},
      {"capital key or indented key: no tags", "Tags: [a]\n tags: [b]", {}},
      {"tag list inside a fence still counts", "```\ntags: [a]\n```", {"tag <a>"}},
      {"a dash list is no tag list", "tags:\n- a\n- b", {}},
      {"no closing bracket", "tags: [a\ntags: [b", {}},
      // Fences.
      {"backtick fence closed by a longer run with text", "```\n[[a]]\n~~~\n[[b]]\n````js\n[[c]]",
       {"wiki 5 t<c> a<-> d<c>"}},
      {"a fence line ending in backticks still opens", "``` x ```\n[[a]]\n```\n[[b]]", {"wiki 3 t<b> a<-> d<b>"}},
      {"four spaces: no fence", "    ```\n[[a]]", {"wiki 1 t<a> a<-> d<a>"}},
      {"tab indentation counts", "\t```\n[[a]]\n \t ~~~\n[[b]]\n```\n[[c]]", {"wiki 5 t<c> a<-> d<c>"}},
      {"unclosed fence runs to the end", "~~~\n[[a]]\n```\n[[b]]", {}},
      // Code spans.
      {"wiki link in a code span", "`[[a]]` [[b]]", {"wiki 0 t<b> a<-> d<b>"}},
      {"a single backtick inside a two-backtick span", "`` ` [[a]] `` [[b]]", {"wiki 0 t<b> a<-> d<b>"}},
      {"a lone backtick masks nothing", "` [[a]]", {"wiki 0 t<a> a<-> d<a>"}},
      {"runs of other lengths are passed over", "`` a ` [[x]] ``` b `` [[y]]", {"wiki 0 t<y> a<-> d<y>"}},
      // Wiki links.
      {"anchor and alias", "[[Note#Part|Shown]]", {"wiki 0 t<Note> a<Part> d<Shown>"}},
      {"anchor without alias keeps the whole text", "[[Note#Part]]", {"wiki 0 t<Note> a<Part> d<Note#Part>"}},
      {"spaces: target trimmed, display as written", "[[ Note ]]", {"wiki 0 t<Note> a<-> d< Note > as< Note >"}},
      {"heading of the same file", "[[#Part]]", {"wiki 0 t<> a<Part> d<#Part>"}},
      {"empty anchor", "[[Note#]]", {"wiki 0 t<Note> a<-> d<Note#> as<Note#>"}},
      // What the line holds is kept where target and anchor do not spell it.
      {"spaces around anchor and before the bar", "[[Note #h]] [[Note# h |x]] [[ Note |x]] [[Note\t|x]]",
       {"wiki 0 t<Note> a<h> d<Note #h> as<Note #h>", "wiki 0 t<Note> a<h> d<x> as<Note# h >",
        "wiki 0 t<Note> a<-> d<x> as< Note >", "wiki 0 t<Note> a<-> d<x> as<Note\t>"}},
      {"spelled out: nothing kept", "[[Note#h|x]] [[Note|x]] [[a#b#c]]",
       {"wiki 0 t<Note> a<h> d<x>", "wiki 0 t<Note> a<-> d<x>", "wiki 0 t<a> a<b#c> d<a#b#c>"}},
      {"second bar belongs to the display", "[[a|b|c]]", {"wiki 0 t<a> a<-> d<b|c>"}},
      {"empty display", "[[Note|]]", {"wiki 0 t<Note> a<-> d<>"}},
      {"nested brackets", "[[[a]]] [[b]c]]", {"wiki 0 t<a> a<-> d<a>"}},
      // External addresses.
      {"web wiki target dropped, data: kept", "[[https://x.y]] [[data:x]] [[ mailto:a]]",
       {"wiki 0 t<data:x> a<-> d<data:x>"}},
      {"data: image and link dropped", "![a](data:x) [b](data:y) [c](ftp://z)", {}},
      {"upper-case scheme is not external", "[a](HTTP://x)", {"md 0 t<HTTP://x> a<-> d<a>"}},
      // Images.
      {"empty alternative text shows the target", "![](pic.png)", {"image 0 t<pic.png> a<-> d<pic.png>"}},
      {"title ignored", "![a b](pic.png \"The title\")", {"image 0 t<pic.png> a<-> d<a b>"}},
      {"image target keeps its number sign", "![x](p.png#f)", {"image 0 t<p.png#f> a<-> d<x>"}},
      // Markdown links.
      {"same-file anchor", "[t](#sec)", {"md 0 t<> a<sec> d<t>"}},
      {"empty anchor", "[t](doc.md#) [u](doc.md# \"T\") [v](doc.md#a)",
       {"md 0 t<doc.md> a<-> d<t> as<doc.md#>", "md 0 t<doc.md> a<-> d<u> as<doc.md#>", "md 0 t<doc.md> a<a> d<v>"}},
      {"white space ends a plain target", "[t](a b.md) [t](a.md\tb)", {}},
      // Destinations in angle brackets: what they hold, escapes read.
      {"angle brackets hold white space", "[x](<sub dir/t t.md>)", {"md 0 t<sub dir/t t.md> a<-> d<x> w<<sub dir/t t.md>>"}},
      {"angle: anchor and title", "[x](<a b.md#Part 2> \"T\")", {"md 0 t<a b.md> a<Part 2> d<x> w<<a b.md#Part 2>>"}},
      {"angle picture keeps its number sign", "![fig](<my fig.png>) ![](<p#1.png>)",
       {"image 0 t<my fig.png> a<-> d<fig> w<<my fig.png>>", "image 0 t<p#1.png> a<-> d<p#1.png> w<<p#1.png>>"}},
      {"angle: escaped brackets and number sign", "[x](<a\\>b\\#c.md#d>)",
       {"md 0 t<a>b#c.md> a<d> d<x> w<<a\\>b\\#c.md#d>>"}},
      {"angle: a backslash before a letter stays", "[x](<a\\b.md>)", {"md 0 t<a\\b.md> a<-> d<x> w<<a\\b.md>>"}},
      {"angle: percent escapes kept for resolution", "[x](<a%20b.md>)", {"md 0 t<a%20b.md> a<-> d<x> w<<a%20b.md>>"}},
      {"angle: same-file anchor", "[x](<#sec>)", {"md 0 t<> a<sec> d<x> w<<#sec>>"}},
      {"angle: no link", "[x](<a<b.md>) [x](<a.md) [x](<>) [x](<a.md>b) [x](<a\\>) [x](<https://x y>)", {}},
      {"angle in a code span", "`[x](<a b.md>)` [y](<c d.md>)", {"md 0 t<c d.md> a<-> d<y> w<<c d.md>>"}},
      {"title in quotes", "[t](a.md \"T\")", {"md 0 t<a.md> a<-> d<t>"}},
      {"image inside a link", "[![a](x.png)](y.md)", {"image 0 t<x.png> a<-> d<a>", "md 0 t<x.png> a<-> d<![a>"}},
      {"order: wiki, image, Markdown", "[m](a.md) ![i](b.png) [[c]]",
       {"wiki 0 t<c> a<-> d<c>", "image 0 t<b.png> a<-> d<i>", "md 0 t<a.md> a<-> d<m>"}},
      {"empty brackets are no link", "[](a.md) [x]() ", {}},
      {"code span inside a link text is blanked", "[`x`](a.md)", {"md 0 t<a.md> a<-> d<   >"}},
      // Headings.
      {"closing run dropped", "## Title ##", {"h2 0 <Title>"}},
      {"number signs that are part of the text", "# Issue#5\n# Issue #5 fixed\n# a # #",
       {"h1 0 <Issue#5>", "h1 1 <Issue #5 fixed>", "h1 2 <a #>"}},
      {"no heading: no space, leading space, seven signs", "#Title\n # Title\n####### Title", {}},
      {"code span keeps its backticks", "# The `code` part", {"h1 0 <The `code` part>"}},
      {"heading inside a fence", "```\n# No\n```\n# Yes", {"h1 3 <Yes>"}},
      {"CR LF: trimmed, but a closing run before the CR stays", "## A ##\r\n# B\r\n", {"h2 0 <A ##>", "h1 1 <B>"}},
      {"only white space after the signs", "#  \n# \n## \t", {"h1 0 <>", "h2 2 <>"}},
      {"only number signs after the space", "# ##", {"h1 0 <##>"}},
      {"a byte-order mark is part of the first line", bom + "tags: [a]\n" + bom + "```\n" + bom + "# H\n[[x]]",
       {"wiki 3 t<x> a<-> d<x>"}},
      {"non-breaking space counts as white space", "#\xC2\xA0Title\xC2\xA0##", {"h1 0 <Title>"}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name
  // tells which one it was.
  for (const auto& c : cases) {
    EXPECT_EQ(render(parse_markdown(c.text)), c.expected) << c.name;
  }
}

TEST(GraphParser, Contexts) {
  // These lines sit on both sides of the 120-byte limit. Exactly 120 bytes are kept whole; 121
  // bytes are cut to 117 and "..." is added, which brings the result back to 120.
  const std::string line120(120, 'a');
  const std::string line121 = std::string(121, 'b');
  // "é" is two bytes; put one across byte 117 so the cut must move back.
  const std::string multibyte = std::string(116, 'c') + "\xC3\xA9" + std::string(10, 'd');
  // Each row swaps the first five bytes of a prepared line for "[[a]]", so the total length stays
  // as planned and there is exactly one link to carry the context. In the last row the 117 bytes
  // kept end in 112 spaces, which are trimmed before the dots are added, leaving "[[a]]...".
  struct Row {
    std::string line;
    std::string context;
  } rows[] = {
      {"  [[a]] and more \r", "[[a]] and more"},
      {"[[a]]" + line120.substr(5), "[[a]]" + line120.substr(5)},
      {"[[a]]" + line121.substr(5), "[[a]]" + line121.substr(5, 112) + "..."},
      {"[[a]]" + multibyte.substr(5), "[[a]]" + std::string(111, 'c') + "..."},
      {"[[a]]" + std::string(115, ' ') + std::string(10, 'e'), "[[a]]..."},
  };
  for (const auto& row : rows) {
    auto result = parse_markdown("first\n" + row.line);
    // This must stop the test on failure, because the next check indexes the first link.
    ASSERT_EQ(result.links.size(), 1u) << row.line;
    EXPECT_EQ(result.links[0].context, row.context) << row.line;
    EXPECT_EQ(graph::parser::extract_context("first\n" + row.line, 1), row.context);
  }
  EXPECT_EQ(graph::parser::extract_context("a\nb", 2), "");
  // Two links on one line share the context.
  auto two = parse_markdown("x [[a]] [b](c.md) ");
  ASSERT_EQ(two.links.size(), 2u);
  EXPECT_EQ(two.links[0].context, "x [[a]] [b](c.md)");
  EXPECT_EQ(two.links[1].context, two.links[0].context);
}

// The links of one file carry at most CONTEXT_BUDGET bytes of context
// together: every link is kept, those past the budget without context.
TEST(GraphParser, ContextBudgetPerFile) {
  // The lines hold 1,200,000 bytes of context in all, which has to stay above CONTEXT_BUDGET. If
  // the budget grows past that, the flag is never set and the index of the first link without
  // context runs off the list.
  constexpr std::size_t k_lines = 12'000;
  constexpr std::size_t k_line_size = 100;
  std::string text;
  for (std::size_t i = 0; i < k_lines; ++i) {
    std::string line = "[[n" + std::to_string(i) + "]] ";
    // The longest start, "[[n11999]] ", has 11 bytes, so this pads and never cuts a link. The
    // padding ends in "x", not white space, so trimming takes nothing off and each context is
    // exactly 100 bytes, below the length at which a context is shortened.
    line.resize(k_line_size, 'x');
    text += line + "\n";
  }
  auto result = parse_markdown(text);
  ASSERT_EQ(result.links.size(), k_lines);
  EXPECT_TRUE(result.context_budget_reached);
  // Whole contexts that fit in the budget, rounded down, since all are the same size.
  const std::size_t fitting = graph::parser::CONTEXT_BUDGET / k_line_size;
  std::size_t with_context = 0;
  std::size_t context_bytes = 0;
  for (const auto& link : result.links) {
    with_context += link.context.empty() ? 0 : 1;
    context_bytes += link.context.size();
  }
  EXPECT_EQ(with_context, fitting);
  EXPECT_LE(context_bytes, graph::parser::CONTEXT_BUDGET);
  // The budget is spent in link order: the last link that fits has its whole context, not a
  // shortened one, and the next has none.
  EXPECT_EQ(result.links[fitting - 1].context.size(), k_line_size);
  EXPECT_EQ(result.links[fitting].context, "");
  EXPECT_EQ(result.links.back().target, "n11999");
  EXPECT_EQ(result.links.back().line, k_lines - 1);
  // Each line takes 101 bytes with its line break, so this is the first 100 lines with 10,000
  // bytes of context, few enough to leave the flag unset.
  EXPECT_FALSE(parse_markdown(text.substr(0, 100 * (k_line_size + 1))).context_budget_reached);
}

TEST(GraphParser, WholeDocument) {
  const std::string text =
      "---\n"
      "tags: [draft, notes]\n"
      "---\n"
      "# Project Notes\n"
      "\n"
      "See [[Plan#Goals|our goals]] and [the plan](docs/plan.md#scope).\n"
      "![diagram](img/d.png \"Overview\")\n"
      "```python\n"
      "x = '[[not a link]]'\n"
      "```\n"
      "## Open `[[questions]]` ##\n"
      "Inline `[[skip]]` but [[keep]].\r\n"
      "tag: [later]\n";
  auto result = parse_markdown(text);
  EXPECT_EQ(render(result), (std::vector<std::string>{
                                "tag <draft>",
                                "tag <notes>",
                                "tag <later>",
                                "wiki 5 t<Plan> a<Goals> d<our goals>",
                                "md 5 t<docs/plan.md> a<scope> d<the plan>",
                                "image 6 t<img/d.png> a<-> d<diagram>",
                                "wiki 11 t<keep> a<-> d<keep>",
                                "h1 3 <Project Notes>",
                                "h2 10 <Open `[[questions]]`>",
                            }));
  EXPECT_EQ(result.links[0].context, "See [[Plan#Goals|our goals]] and [the plan](docs/plan.md#scope).");
  // The context is taken from the line as written: the code span hidden from the link search is
  // still there, and the carriage return at the end is gone.
  EXPECT_EQ(result.links[3].context, "Inline `[[skip]]` but [[keep]].");
}

// Inputs a caller should never pass, and lines built to make a naive search
// restart at every bracket: each must give a result (speed is measured in
// bench/graph_parser_bench.cpp).
TEST(GraphParser, BadInputGivesAResult) {
  // Appends whole pieces until the size is reached, so the result can be longer than asked by less
  // than one piece.
  auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
  };
  std::string growing_ticks;
  // Runs of 1, 2, 3 and more backticks, each followed by "x". No two have the same length, so none
  // finds a partner to close it and every run invites a search to the end of the line. About 1,400
  // runs make up the million bytes.
  for (std::size_t n = 1; growing_ticks.size() < 1'000'000; ++n) growing_ticks += std::string(n, '`') + "x";
  // The checks after the loop pick entries 2 and 7 by position, so new inputs belong at the end.
  // The first text is built with an explicit length because a plain C string would end at its
  // first NUL.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"NUL bytes", std::string("[[a\0b]]\0# h\0", 13)},
      {"lone CRs", "# a\r[[b]]\r[c](d.md)\r"},
      {"10 MB heading", "# " + repeat("words and [more] words ", 10'000'000) + "[[end]] ##"},
      {"unclosed fence and span", "```\n[[a]]\n` [[b]]"},
      {"invalid UTF-8", "[[\xFF\xFE]] #\xC3\n# \xE2\x80\n[a](\xF0\x9F.md)\ntags: [\xC0\xAF]"},
      {"brackets", repeat("[", 1'000'000)},
      {"open links", repeat("[a](", 1'000'000)},
      {"open links closed at the end", repeat("[a](", 1'000'000) + " )"},
      {"open images", repeat("![a](", 1'000'000) + " \""},
      {"open angle destinations", repeat("[a](<b \\>", 1'000'000)},
      {"growing backtick runs", growing_ticks},
      {"open tag lists", repeat("tags: [a\n", 1'000'000)},
      {"long heading", "# " + repeat("a #", 1'000'000) + "b"},
  };
  std::vector<graph::parser::ParseResult> results;
  for (const auto& [name, text] : inputs) results.push_back(parse_markdown(text));
  ASSERT_EQ(results[2].headings.size(), 1u);
  // The five bytes missing are "# " at the front and the closing " ##"; the rest of the 10 MB line
  // must come through uncut.
  EXPECT_EQ(results[2].headings[0].text.size(), inputs[2].second.size() - 5);
  EXPECT_EQ(results[2].links.size(), 1u);
  EXPECT_EQ(results[7].links.size(), 0u);
}

TEST(GraphParser, ConcurrentFirstUsesAgree) {
  const std::string text = "tags: [a]\n# H\n[[x]] ![i](p\xC2\xA0.png) [l](m.md \"t\")\n#\xE3\x80\x80T";
  // All slots exist before the threads start, so the references they hold stay valid, and each
  // thread writes only its own slot while the text is only read. The results are compared after
  // every thread has been joined.
  std::vector<graph::parser::ParseResult> results(8);
  std::vector<std::thread> threads;
  for (auto& slot : results) threads.emplace_back([&slot, &text] { slot = parse_markdown(text); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
  // Agreement alone would also hold if all eight were wrong in the same way, so one result is
  // compared with fixed lines. The picture is absent because the non-breaking space in its target
  // counts as white space, and the ideographic space after the last "#" is what makes "T" a
  // heading.
  EXPECT_EQ(render(results[0]),
            (std::vector<std::string>{"tag <a>", "wiki 2 t<x> a<-> d<x>", "md 2 t<m.md> a<-> d<l>", "h1 1 <H>",
                                      "h1 3 <T>"}));
}

}  // namespace
