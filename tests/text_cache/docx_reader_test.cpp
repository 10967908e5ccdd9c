/*
 * Checks the DOCX reader from both of its entries: text_of_document_xml() gets the main part's XML
 * directly, extract_text() a whole archive held in memory. Small builders assemble runs,
 * paragraphs and cells, and tables of cases compare the text that comes out. The later tests turn
 * to input that is cut short, malformed, hostile or too large, where the exact error text or the
 * surviving text counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/documents.h"
#include "text_cache/docx_reader.h"

namespace {

using testing_support::document_xml;
using testing_support::make_docx;

// The text goes in unescaped, so that cases can pass references, broken markup and invalid bytes.
// The space attribute marks blanks at the ends as meant, which "Before " and "after" rely on.
std::string run(std::string_view text) { return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>"; }
std::string paragraph(std::string_view text) { return "<w:p>" + run(text) + "</w:p>"; }
// Folds success and failure into one string, so a single comparison covers both and its message
// shows the error. The prefix tells an empty text, "ok:", from a failure.
std::string outcome(const util::Result<std::string>& result) {
  return result ? "ok:" + *result : "err:" + result.error();
}
std::string cell(std::string_view inner) { return "<w:tc><w:tcPr/>" + std::string(inner) + "</w:tc>"; }

// What the walk makes of document bodies: blocks, cells, breaks,
// references, and the places where a literal reading would lose or leak
// text.
TEST(DocxReader, BodiesBecomeBlocks) {
  // `body` is put inside the document wrapper, `text` is the expected result without the "ok:"
  // prefix, and `name` is printed when the case fails.
  struct Case {
    std::string name;
    std::string body;
    std::string text;
  };
  // Blocks are joined by an empty line and cells by " | ". An empty middle cell keeps its place,
  // hence two blanks in "North |  | South", while a row with nothing but empty cells makes no
  // block. In the case of other references, the five runs with an unknown name, zero, a surrogate,
  // a number past U+10FFFF or a bare ampersand each vanish whole, and "kept " and "too" remain.
  // After an empty t, the field code and deleted text must stay out. Text boxes come after the
  // paragraph or row that holds them, even where its text goes on behind the box.
  const std::vector<Case> cases = {
      {"paragraphs are trimmed blocks", paragraph(" First ") + paragraph("Second"), "First\n\nSecond"},
      {"empty paragraphs add nothing", paragraph("A") + "<w:p/>" + paragraph("  ") + paragraph("B"), "A\n\nB"},
      {"a row's cells, empty ones kept",
       "<w:tbl><w:tr>" + cell(paragraph("North")) + cell("<w:p/>") + cell(paragraph("South")) + "</w:tr></w:tbl>",
       "North |  | South"},
      {"a row of empty cells adds nothing",
       paragraph("A") + "<w:tbl><w:tr>" + cell("<w:p/>") + cell("<w:p/>") + "</w:tr></w:tbl>" + paragraph("B"),
       "A\n\nB"},
      {"two paragraphs in a cell keep their words apart",
       "<w:tbl><w:tr>" + cell(paragraph("One") + paragraph("Two") + paragraph("Three ") + paragraph("Four")) +
           "</w:tr></w:tbl>",
       "One Two Three Four"},
      {"line break and tab", "<w:p><w:r><w:t>left</w:t><w:br/><w:t>right</w:t><w:tab/><w:t>x</w:t></w:r></w:p>",
       "left\nright\tx"},
      {"references resolved", paragraph("R&amp;D &#x41;") + paragraph("&#65;&lt;&gt;&quot;&apos;"),
       "R&D A\n\nA<>\"'"},
      {"a text with another reference is skipped", "<w:p>" + run("kept ") + run("&nbsp;lost") + run("&#0;") +
                                                       run("&#xD800;") + run("&#x110000;") + run("& lost") +
                                                       run("too") + "</w:p>",
       "kept too"},
      {"an empty t switches nothing on",
       "<w:p><w:r><w:t/><w:instrText>HYPERLINK</w:instrText><w:delText>old</w:delText></w:r></w:p>", ""},
      {"only text in t counts", "<w:p><w:r><w:delText>gone</w:delText><w:t>kept</w:t></w:r></w:p>", "kept"},
      {"elements matched by local name", "<w:p><a:p><a:r><a:t>Shape</a:t></a:r></a:p></w:p><p><t>Plain</t></p>",
       "Shape\n\nPlain"},
      {"CDATA and comments ignored", "<w:p><w:r><w:t><![CDATA[cdata]]>x<!-- note --></w:t></w:r></w:p>", "x"},
      {"Unicode white space trimmed", paragraph("\u00A0\u2003Word\u3000"), "Word"},
      {"a text box keeps the paragraph that holds it",
       "<w:p>" + run("Before ") +
           "<w:r><w:drawing><wps:txbx><w:txbxContent>" + paragraph("Box one") + paragraph("Box two") +
           "</w:txbxContent></wps:txbx></w:drawing></w:r>" + run("after") + "</w:p>" + paragraph("Next"),
       "Before after\n\nBox one\n\nBox two\n\nNext"},
      {"a text box in a cell follows its row",
       "<w:tbl><w:tr>" + cell("<w:p>" + run("Cell") + "<w:r><w:txbxContent>" + paragraph("Boxed") +
                              "</w:txbxContent></w:r></w:p>") +
           cell(paragraph("Other")) + "</w:tr></w:tbl>",
       "Cell | Other\n\nBoxed"},
  };
  for (const auto& c : cases) {
    // No archive is involved here, so a failure points at the walk over the XML and not at
    // unpacking.
    EXPECT_EQ(outcome(text_cache::docx_reader::text_of_document_xml(document_xml(c.body))), "ok:" + c.text) << c.name;
  }
}

// What a word processor shows once is read once, and its separators keep
// words apart: text boxes saved with a fallback copy, tracked moves and
// deletions, and the run elements that stand for characters.
TEST(DocxReader, TextIsReadAsTheDocumentShowsIt) {
  // Used twice in the fallback case with the same words, so reading both copies would show the
  // phrase twice.
  auto box = [](std::string_view text) {
    return "<w:txbxContent>" + paragraph(text) + "</w:txbxContent>";
  };
  // Wraps `inner` in one paragraph and run. The deletion case closes that run itself and opens
  // another at its end, so the tags still balance.
  auto runs = [](std::string_view inner) { return "<w:p><w:r>" + std::string(inner) + "</w:r></w:p>"; };
  struct Case {
    std::string name;
    std::string body;
    std::string text;
  };
  // Of alternative contents only one may be read: the first choice, or the fallback where there is
  // no choice. Moved text counts at its destination, so "Moved phrase" appears once, after
  // "Staying". A deletion takes its break and hyphen along, which gives "leftright" without a line
  // break or a "-". A non-breaking hyphen becomes "-", but a soft one only marks a possible break
  // and leaves "cooperate" whole.
  const std::vector<Case> cases = {
      {"a text box with its fallback copy",
       "<w:p>" + run("Before") + "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor>"
       "<a:graphic><a:graphicData><wps:wsp><wps:txbx>" + box("Boxed phrase") +
           "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback>"
           "<w:pict><v:shape><v:textbox>" + box("Boxed phrase") +
           "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>",
       "Before\n\nBoxed phrase"},
      {"only the first of several choices",
       "<mc:AlternateContent>\n<mc:Choice Requires=\"a\">" + paragraph("First") + "</mc:Choice>\n<mc:Choice Requires=\"b\">" +
           paragraph("Second") + "</mc:Choice><mc:Fallback>" + paragraph("Third") + "</mc:Fallback></mc:AlternateContent>",
       "First"},
      {"a fallback standing alone is all there is",
       "<mc:AlternateContent><mc:Fallback>" + paragraph("Only copy") + "</mc:Fallback></mc:AlternateContent>",
       "Only copy"},
      {"a tracked move, read at its new place",
       "<w:p><w:moveFromRangeStart w:id=\"1\" w:name=\"move1\"/><w:moveFrom><w:r><w:t>Moved phrase</w:t></w:r>"
       "</w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/></w:p>" + paragraph("Staying") +
           "<w:p><w:moveToRangeStart w:id=\"2\" w:name=\"move1\"/><w:moveTo><w:r><w:t>Moved phrase</w:t></w:r>"
           "</w:moveTo><w:moveToRangeEnd w:id=\"2\"/></w:p>",
       "Staying\n\nMoved phrase"},
      {"a moved run inside a paragraph", "<w:p>" + run("keep ") + "<w:moveFrom>" + run("gone ") + "</w:moveFrom>" +
                                             run("this") + "</w:p>",
       "keep this"},
      {"a deletion's breaks and hyphens go with it",
       runs("<w:t>left</w:t></w:r><w:del><w:r><w:br/><w:noBreakHyphen/><w:delText>x</w:delText></w:r></w:del><w:r>"
            "<w:t>right</w:t>"),
       "leftright"},
      {"a carriage return is a line break", runs("<w:t>alpha</w:t><w:cr/><w:t>beta</w:t>"), "alpha\nbeta"},
      {"an absolute tab is a tab",
       runs("<w:t>Chapter</w:t><w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"dot\"/><w:t>12</w:t>"),
       "Chapter\t12"},
      {"a non-breaking hyphen is a plain one", runs("<w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t>"), "e-mail"},
      {"a soft hyphen is nothing", runs("<w:t>co</w:t><w:softHyphen/><w:t>operate</w:t>"), "cooperate"},
  };
  for (const auto& c : cases) {
    // These cases go through a real archive, so unpacking and the XML walk are tested together.
    EXPECT_EQ(outcome(text_cache::docx_reader::extract_text(make_docx(document_xml(c.body)))), "ok:" + c.text)
        << c.name;
  }
}

// A document cut off before its elements close keeps what it holds, rows
// included; a wrong end tag is an error.
TEST(DocxReader, EndOfInputAndMalformedXml) {
  // The wrapper up to its closing body tag: document and body stay open, and each test below
  // appends its own unfinished content.
  std::string head = document_xml("").substr(0, document_xml("").find("</w:body>"));
  // The second paragraph stops inside its text; the letters read so far still form a block.
  EXPECT_EQ(outcome(text_cache::docx_reader::text_of_document_xml(head + paragraph("Done") + "<w:p><w:r><w:t>Hel")),
            "ok:Done\n\nHel");
  // Both rows are closed but the table is not. The first has one cell and needs no separator, the
  // second gives "B | C".
  EXPECT_EQ(outcome(text_cache::docx_reader::text_of_document_xml(head + "<w:tbl><w:tr>" + cell(paragraph("A")) +
                                                           "</w:tr><w:tr>" + cell(paragraph("B")) +
                                                           cell(paragraph("C")) + "</w:tr>")),
            "ok:A\n\nB | C");
  // Empty input counts as a document without text, not as an error.
  EXPECT_EQ(outcome(text_cache::docx_reader::text_of_document_xml("")), "ok:");

  // Missing end tags at the end of input are accepted above, but these are not: a text closed by a
  // run's end tag, a paragraph still open when the wrapper closes, a tag broken off in its middle,
  // and a document closed over its open body.
  for (std::string bad : {document_xml("<w:p><w:r><w:t>x</w:r></w:p>"), document_xml("<w:p>") + "</w:x>",
                          head + "<w:p><w:r", std::string("<w:document><w:body></w:document>")}) {
    auto text = text_cache::docx_reader::text_of_document_xml(bad);
    // Stops the test on an unexpected success, since error() below has a meaning only after a
    // failure.
    ASSERT_FALSE(text) << bad;
    EXPECT_TRUE(text.error().starts_with("XML parse error: ")) << text.error();
  }
}

// Declared entities are never expanded or fetched: a text that uses one is
// skipped, and an entity bomb costs nothing.
TEST(DocxReader, DeclaredEntitiesAreNeitherFetchedNorExpanded) {
  // Each of the nine levels holds ten references to the one before. Expanded, lol9 would be 10^9
  // copies of "lol", about 3 GB of text.
  std::string bomb = "<!ENTITY lol \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    // Level 1 refers to "lol" itself, level 2 to "lol1", and so on up to "lol8" in level 9.
    std::string previous = level == 1 ? "lol" : "lol" + std::to_string(level - 1);
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "&" + previous + ";";
    bomb += "<!ENTITY lol" + std::to_string(level) + " \"" + ten + "\">";
  }
  // The first entity names a local file, the rest form the bomb. Both paragraphs that use them
  // come out empty and add no block, so "safe" stands alone.
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE w:document [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">" +
                    bomb + "]>\n<w:document><w:body>" + paragraph("&xxe;") + paragraph("&lol9;") +
                    paragraph("safe") + "</w:body></w:document>";
  EXPECT_EQ(outcome(text_cache::docx_reader::extract_text(make_docx(xml))), "ok:safe");
}

TEST(DocxReader, ArchiveErrors) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // The cases fail at successive stages: opening the archive, finding the main part, decoding it.
  // The byte E9 starts a three-byte sequence in UTF-8, but a "<" follows it, so the part is not
  // valid.
  const std::vector<Case> cases = {
      {"a PDF named .docx", testing_support::make_pdf({"Alpha"}), "Failed to read DOCX as ZIP: Not a zip archive"},
      {"no main part", testing_support::make_zip({{"word/other.xml", "<x/>"}}),
       "No word/document.xml in DOCX: No such file"},
      {"names compared exactly", testing_support::make_zip({{"Word/Document.xml", document_xml(paragraph("x"))}}),
       "No word/document.xml in DOCX: No such file"},
      {"main part not UTF-8", make_docx(document_xml(paragraph("caf\xE9"))),
       "Failed to read document.xml: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto text = text_cache::docx_reader::extract_text(c.bytes);
    ASSERT_FALSE(text) << c.name;
    // The whole message is compared, so a change of wording in the reader or in the errors it
    // passes on fails here.
    EXPECT_EQ(text.error(), c.error) << c.name;
  }
  // The same builders with a sound document succeed, which shows that the errors above come from
  // the inputs and not from the way they are packed.
  EXPECT_EQ(outcome(text_cache::docx_reader::extract_text(make_docx(document_xml(paragraph("fine"))))), "ok:fine");
}

// A small archive that inflates far beyond the limit is refused once the
// limit is passed.
TEST(DocxReader, MainPartSizeLimit) {
  // 300 << 20 bytes are 300 MiB, which is 44 MiB above the limit of 256 MiB.
  auto huge = testing_support::make_zip_with_large_member("word/document.xml", "<w:p/>", std::size_t{300} << 20);
  // Makes sure the archive itself stays under 4 MiB, so the refusal can only come from the
  // inflated size and not from the size of the file. Without this the test could pass for the
  // wrong reason.
  ASSERT_LT(huge.size(), std::size_t{4} << 20);
  EXPECT_EQ(outcome(text_cache::docx_reader::extract_text(huge)), "err:Failed to read document.xml: larger than 256 MiB");
}

}  // namespace
