/*
 * Runs the Markdown, PDF and plain-text chunkers on small texts and compares the heading, line
 * range and byte count of the chunks with a table. The expected sizes are written as sums, so that
 * each part of a chunk can be traced to its input. The splitting functions beneath are then called
 * directly with texts around the 2000-byte limit, where only the sizes of the pieces and a few
 * first characters are checked. The last test chunks one text twice to separate what repeats from
 * what does not.
 */
#include "semantic/chunker.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace semantic::chunker;

// What a chunk shows besides its identifier and path.
struct Shape {
  std::optional<std::string> heading;
  // Lines count from 0 and the end line is included. A final line feed opens one more, empty line,
  // so "one\ntwo\n\nthree\n" spans 0 to 4.
  std::uint64_t start_line;
  std::uint64_t end_line;
  // Counts bytes in spite of the name: three two-byte characters give 6.
  std::uint64_t char_count;
  std::optional<std::string> text = std::nullopt;  // checked when given
};

std::string shapes_text(const std::vector<Shape>& shapes) {
  std::string out;
  for (const auto& s : shapes) {
    out += "{" + s.heading.value_or("-") + ", " + std::to_string(s.start_line) + "-" + std::to_string(s.end_line) +
           ", " + std::to_string(s.char_count) + "} ";
  }
  return out;
}

// Copies a chunk's text only where the expected shape at that position has one; elsewhere both
// sides stay empty and compare equal. Chunks beyond the expected ones are kept too, so that same()
// sees the difference in length.
std::vector<Shape> shapes_of(const std::vector<Chunk>& chunks, const std::vector<Shape>& expected) {
  std::vector<Shape> out;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    bool with_text = i < expected.size() && expected[i].text;
    out.push_back({c.heading, c.start_line, c.end_line, c.char_count,
                   with_text ? std::optional<std::string>(c.text) : std::nullopt});
  }
  return out;
}

bool same(const std::vector<Shape>& a, const std::vector<Shape>& b) {
  // The lengths are compared first because the loop indexes b with a's positions.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].heading != b[i].heading || a[i].start_line != b[i].start_line || a[i].end_line != b[i].end_line ||
        a[i].char_count != b[i].char_count || a[i].text != b[i].text) {
      return false;
    }
  }
  return true;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A paragraph of `bytes` bytes of words, without sentence ends.
std::string words(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "word ";
  // Cuts the last word to reach the exact size. A space left at the end becomes 'x', so trimming
  // cannot change the count: words(1500) would otherwise end in one. bytes must be at least 1,
  // since back() needs a character.
  out.resize(bytes);
  if (out.back() == ' ') out.back() = 'x';
  return out;
}

using Entry = std::function<std::vector<Chunk>(std::string_view, std::string_view)>;
const Entry markdown = chunk_markdown;
const Entry pdf = chunk_pdf_text;
const Entry plain = chunk_plain_text;

TEST(Chunker, EntryPointsFollowTheirRules) {
  const std::string h = "H";
  // The heading line has 6 bytes, so the first paragraph ends at byte 1500. With the two line
  // feeds and the second paragraph the section has 3002 bytes, too many for one piece.
  const std::string section_3000 = "# Big\n" + words(1494) + "\n\n" + words(1500);
  struct Case {
    std::string what;
    Entry entry;
    std::string content;
    std::vector<Shape> expected;
  };
  // Merged chunks are joined by two line feeds, whatever stood between them: "# H1\nbody one" has
  // 13 bytes and "# H1\nshort" 10, which gives 13 + 2 + 10 = 25. Merging needs equal headings, so
  // the 3-byte "# A" stays apart from "# B". It may also pass the limit: 1990 + 2 + 60 = 2052. In
  // PDF text each form feed advances both the page and the line number, blank pages included.
  const std::vector<Case> cases = {
      {"blank Markdown", markdown, " \n\n \t\n", {}},
      {"blank PDF text", pdf, "\f \n\f", {}},
      {"blank text", plain, "", {}},
      {"no headings: one chunk over every line", markdown, "one\ntwo\n\nthree\n", {{std::nullopt, 0, 4, 15}}},
      {"the first chunk is never merged away", markdown, "tiny", {{std::nullopt, 0, 0, 4}}},
      {"no preamble before a first-line heading", markdown, "# A\n" + words(150),
       {{"A", 0, 1, 4 + 150}}},
      {"a preamble before a later heading", markdown, "intro\n\nmore\n# A\n" + words(150),
       {{std::nullopt, 0, 2, 11}, {"A", 3, 4, 154}}},
      {"a blank preamble gives nothing", markdown, "\n \n\n# A\nbody",
       {{"A", 3, 4, 8}}},
      {"a small section merges into the one before under the same heading", markdown,
       "pre\n# H1\nbody one\n# H1\nshort", {{std::nullopt, 0, 0, 3}, {"H1", 1, 4, 25}}},
      {"consecutive headings: the first is its line alone", markdown, "# A\n# B\nb",
       {{"A", 0, 0, 3}, {"B", 1, 2, 5}}},
      {"a heading inside a fence starts no section", markdown, "# A\n```\n# not\n```\ntext",
       {{"A", 0, 4, 22}}},
      {"a long section is cut at its paragraph break", markdown, section_3000,
       // The second piece starts on the blank line before its text.
       {{"Big", 0, 1, 6 + 1494}, {"Big", 2, 2, 1500}}},
      {"PDF pages: blank pages count, headings keep small pages apart", pdf, "a\fb\f\fc",
       {{"Page 1", 0, 0, 1}, {"Page 2", 1, 1, 1}, {"Page 4", 3, 3, 1}}},
      {"a PDF text ending in a form feed has an empty last page", pdf, "a\nb\f",
       {{"Page 1", 0, 1, 3}}},
      {"plain text: a small paragraph merges back over the limit", plain, words(1990) + "\n\n" + words(60),
       {{std::nullopt, 0, 1, 1990 + 2 + 60}}},
      {"a blank chunk merged into its predecessor keeps its white space", plain,
       words(1990) + "\n\n" + words(20) + "\n\n" + repeat(" ", 1995),
       {{std::nullopt, 0, 2, 1990 + 2 + 20 + 2 + 1995}}},
      {"byte lengths, not characters", plain, "\xC3\xA9\xC3\xA9\xC3\xA9", {{std::nullopt, 0, 0, 6}}},
  };
  for (const auto& c : cases) {
    auto chunks = c.entry(c.content, "notes/x.md");
    auto got = shapes_of(chunks, c.expected);
    EXPECT_TRUE(same(got, c.expected)) << c.what << "\n  got:      " << shapes_text(got)
                                       << "\n  expected: " << shapes_text(c.expected);
    for (const auto& chunk : chunks) {
      EXPECT_EQ(chunk.file_path, "notes/x.md");
      EXPECT_EQ(chunk.char_count, chunk.text.size());
    }
  }
}

TEST(Chunker, LongTextIsCutBySentencesLinesAndHardWraps) {
  auto sizes = [](const std::vector<std::string_view>& pieces) {
    std::vector<std::size_t> out;
    for (auto p : pieces) out.push_back(p.size());
    return out;
  };
  using Sizes = std::vector<std::size_t>;
  // A 5,000-byte line without spaces: 2000, 2000, 1000.
  EXPECT_EQ(sizes(split_by_lines(std::string(5000, 'x'))), (Sizes{2000, 2000, 1000}));
  // A two-byte character straddling byte 2000: the cut falls before it.
  EXPECT_EQ(sizes(split_by_lines(std::string(1999, 'x') + "\xC3\xA9" + std::string(999, 'x'))), (Sizes{1999, 1001}));
  // The last space within the first 2000 bytes at 1,990: the rest starts
  // after it and after any further white space.
  const std::string overlong = std::string(1990, 'x') + " \t\t" + std::string(507, 'y');
  // overlong is a named string because the pieces are views and a character of one is read below.
  // Its three white-space bytes belong to neither piece: 1990 + 507 is 2497 of 2500.
  auto wrapped = split_by_lines(overlong);
  EXPECT_EQ(sizes(wrapped), (Sizes{1990, 507}));
  EXPECT_EQ(wrapped[1].front(), 'y');
  // A space at byte 0 is no cut point.
  EXPECT_EQ(sizes(split_by_lines(" " + std::string(2500, 'x'))), (Sizes{2000, 501}));
  // Lines are packed up to the limit; a line of line feeds only is kept whole.
  EXPECT_EQ(sizes(split_by_lines(std::string(1500, 'a') + "\n" + std::string(1500, 'b'))), (Sizes{1500, 1500}));
  EXPECT_EQ(sizes(split_by_lines("\n\n")), (Sizes{2}));

  // Sentences end at '.', '!' or '?' followed by a space; a period before a
  // line feed ends nothing, an abbreviation's period does.
  std::string sentence = words(1200) + ". ";
  // The first two sentences together would take 1201 + 1 + 1201 = 2403 bytes, so the cut falls
  // between them and drops the space. The rest fits in one piece of 1804 bytes, "?\n" included.
  // The argument is a temporary, so only the sizes of these views are used afterwards.
  auto by_sentences = split_by_paragraphs(sentence + words(1200) + "! " + words(300) + "?\n" + words(300));
  EXPECT_EQ(sizes(by_sentences), (Sizes{1201, 1201 + 1 + 300 + 2 + 300}));
  EXPECT_EQ(sizes(split_by_paragraphs(words(1500) + " e.g. " + words(1500))), (Sizes{1505, 1500}));
  // Three line feeds leave the third at the start of the next paragraph;
  // leading paragraph breaks vanish.
  const std::string breaks = "\n\n" + words(1500) + "\n\n\n" + words(1500);
  auto paragraphs = split_by_paragraphs(breaks);
  // Stops the test on a wrong count, because the next line reads the second piece.
  ASSERT_EQ(sizes(paragraphs), (Sizes{1500, 1501}));
  EXPECT_EQ(paragraphs[1].front(), '\n');
}

// Text and line ranges repeat from run to run, but the identifiers do not, so chunks of two runs
// can be matched by position here and not by id. The two headings differ, which keeps the sections
// from merging.
TEST(Chunker, IdentifiersAreFreshEachRun) {
  const std::string text = "# A\n" + words(500) + "\n# B\n" + words(500);
  auto first = chunk_markdown(text, "a.md");
  auto second = chunk_markdown(text, "a.md");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].text, second[i].text);
    EXPECT_EQ(first[i].start_line, second[i].start_line);
    EXPECT_EQ(first[i].end_line, second[i].end_line);
    EXPECT_NE(first[i].id, second[i].id);
    EXPECT_EQ(first[i].id.size(), 8u);
    EXPECT_EQ(first[i].id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

}  // namespace
