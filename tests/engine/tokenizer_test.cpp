/*
 * Checks a tokenizer built from a JSON definition against expected ids, type ids and attention
 * masks. One test loads the installed model's definition and compares it with recorded fixture
 * cases. The others splice a tiny vocabulary together with chosen truncation, padding and template
 * settings, so each expected vector can be worked out by hand. Loading and encoding both return a
 * result that holds either a value or an error text, so each test asserts success before it reads
 * the value.
 */
#include "engine/engine_fixtures.h"
#include "engine/tokenizer.h"
#include "json/value.h"

#include <gtest/gtest.h>

namespace {

using engine_test::kFixtures;
using engine_test::kModelDir;
using engine_test::read_file;

// Narrows each JSON number to 32 bits so that a fixture list can be compared directly with the
// encoder's vectors.
std::vector<std::uint32_t> u32s(const json::Value& v) {
  std::vector<std::uint32_t> out;
  for (const auto& x : v.as_array()) out.push_back(static_cast<std::uint32_t>(x.as_u64()));
  return out;
}

// The shipped tokenizer against the reference library's output for texts
// covering accents, CJK, emoji, punctuation, controls, special tokens in
// the text, a 101-character word and a text far over the length limit.
TEST(EngineTokenizer, ShippedDefinitionMatchesTheReference) {
  if (!engine_test::model_current()) GTEST_SKIP() << "model not installed or outdated (scripts/install-model)";
  auto tokenizer = engine::Tokenizer::load(kModelDir / "tokenizer.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  auto cases = json::parse(read_file(kFixtures / "tokenizer_cases.json"));
  ASSERT_TRUE(cases) << cases.error();
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(cases->as_array().empty());
  for (const auto& c : cases->as_array()) {
    const std::string& text = c.find("text")->as_string();
    // The cut counts bytes, so a trace may end in the middle of a multi-byte character.
    SCOPED_TRACE(text.substr(0, 80));
    auto e = tokenizer->encode(text);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->ids, u32s(*c.find("ids")));
    EXPECT_EQ(e->type_ids, u32s(*c.find("type_ids")));
    EXPECT_EQ(e->attention_mask, u32s(*c.find("attention_mask")));
  }
}

// The last three arguments must be complete JSON values, "null" included. vocab_extra lands right
// after the last vocabulary entry, so it must be empty or begin with a comma.
std::string tiny_definition(const std::string& vocab_extra, const std::string& post, const std::string& truncation,
                            const std::string& padding) {
  return R"({"version":"1.0","truncation":)" + truncation + R"(,"padding":)" + padding +
         R"(,"added_tokens":[{"id":2,"content":"[CLS]","special":true,"normalized":false},{"id":3,"content":"[SEP]","special":true,"normalized":false}],
  "normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":true},
  "pre_tokenizer":{"type":"BertPreTokenizer"},"post_processor":)" +
         post + R"(,"decoder":null,
  "model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##","max_input_chars_per_word":100,
  "vocab":{"[PAD]":0,"[CLS]":2,"[SEP]":3,"hello":4,"world":5,"##s":6,"un":7,"##aff":8,"##able":9,",":10)" +
         vocab_extra + "}}}";
}

// Only [CLS] has type 0 here; the text and [SEP] have type 1, so the expected types can come only
// from the template.
const std::string kTemplate =
    R"({"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"[CLS]","type_id":0}},{"Sequence":{"id":"A","type_id":1}},{"SpecialToken":{"id":"[SEP]","type_id":1}}],
  "pair":[],"special_tokens":{"[CLS]":{"id":"[CLS]","ids":[2],"tokens":["[CLS]"]},"[SEP]":{"id":"[SEP]","ids":[3],"tokens":["[SEP]"]}}})";
const std::string kBert = R"({"type":"BertProcessing","sep":["[SEP]",3],"cls":["[CLS]",2]})";

TEST(EngineTokenizer, TruncationPaddingAndTemplatesFollowTheFile) {
  struct Case {
    const char* label;
    std::string definition;
    const char* text;
    std::vector<std::uint32_t> ids, types, mask;
  };
  const std::string unk = R"(,"[UNK]":1)";
  // Row one splits "worlds" into 5, 6 and "unaffable" into 7, 8, 9. In row two a limit of 5 less
  // two special tokens leaves 4, 5, 6, then two pads reach 7. Row three keeps the last two of 4,
  // 5, 7, 8, 9, and its four tokens are padded on the left to 6, the next multiple of 3.
  const std::vector<Case> cases = {
      {"template types, no limits", tiny_definition(unk, kTemplate, "null", "null"), "Hello worlds, unaffable",
       {2, 4, 5, 6, 10, 7, 8, 9, 3}, {0, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"truncation counts the special tokens, padding fills to a fixed length",
       tiny_definition(unk, kBert, R"({"max_length":5,"strategy":"LongestFirst","stride":0})",
                       R"({"strategy":{"Fixed":7},"direction":"Right","pad_id":0,"pad_type_id":0,"pad_token":"[PAD]"})"),
       "hello worlds unaffable", {2, 4, 5, 6, 3, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0}},
      {"left truncation, left padding to a multiple",
       tiny_definition(unk, kBert, R"({"max_length":4,"direction":"Left","strategy":"LongestFirst","stride":0})",
                       R"({"strategy":"BatchLongest","direction":"Left","pad_to_multiple_of":3,"pad_id":0,"pad_type_id":1,"pad_token":"[PAD]"})"),
       "hello world unaffable", {0, 0, 2, 8, 9, 3}, {1, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 1, 1}},
      {"unknown words and literal special tokens", tiny_definition(unk, kBert, "null", "null"), "hello [SEP]xyz",
       {2, 4, 3, 1, 3}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto tokenizer = engine::Tokenizer::from_json(c.definition);
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    auto e = tokenizer->encode(c.text);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->ids, c.ids);
    EXPECT_EQ(e->type_ids, c.types);
    EXPECT_EQ(e->attention_mask, c.mask);
  }
}

TEST(EngineTokenizer, ReportsWhatItCannotDo) {
  // Without "[UNK]" in the vocabulary an unknown word cannot be encoded.
  auto no_unk = engine::Tokenizer::from_json(tiny_definition("", kBert, "null", "null"));
  // Loading succeeds without [UNK]; the error appears only when a word needs it.
  ASSERT_TRUE(no_unk) << no_unk.error();
  EXPECT_TRUE(no_unk->encode("hello world"));
  auto e = no_unk->encode("hello zebra");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "WordPiece error: Missing [UNK] token from the vocabulary");

  auto bpe = engine::Tokenizer::from_json(R"({"model":{"type":"BPE","vocab":{}}})");
  ASSERT_FALSE(bpe);
  EXPECT_EQ(bpe.error(), "tokenizer.json: unsupported model BPE");
  auto broken = engine::Tokenizer::from_json("{\"model\":");
  ASSERT_FALSE(broken);
  // A match at position 0 is a starts-with test, which leaves the parser's own wording open.
  EXPECT_EQ(broken.error().rfind("tokenizer.json: ", 0), 0u);
}

}  // namespace
