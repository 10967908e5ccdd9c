/*
 * Checks that texts become the expected vectors, and that a model folder which cannot be used is
 * reported with the right message. The RealModel tests share one embedder built from the installed
 * model and are skipped without it. The Embedder tests write small model folders of their own, so
 * they can leave out or break one piece at a time. The last test fills a process-wide cell that
 * stays filled, so its steps depend on their order.
 */
#include "semantic/embedder.h"

#include "engine/engine_fixtures.h"
#include "json/value.h"
#include "support/temp_dir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

using semantic::embedder::EmbedderOptions;
using semantic::embedder::OnnxEmbedder;

using engine_test::kFixtures;
using engine_test::kModelDir;
using engine_test::read_file;

bool model_installed() { return engine_test::model_current(); }

// Sums in double to keep rounding below the tolerances used here. The length of a rules the loop,
// so b must be at least as long. For vectors of length 1 the result is their cosine similarity.
double dot(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += double(a[i]) * b[i];
  return s;
}

double max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
  double m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(double(a[i]) - b[i]));
  return m;
}

// A failure is recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value. The caller then goes on with an empty vector.
std::vector<float> embed_one(const OnnxEmbedder& e, std::string_view text) {
  auto v = e.embed(std::span<const std::string_view>(&text, 1));
  EXPECT_TRUE(v) << v.error();
  return v ? (*v)[0] : std::vector<float>{};
}

class RealModel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves s_embedder null, which SetUp turns into a skip of each test rather than a failure.
    if (!model_installed()) return;
    auto e = OnnxEmbedder::create(kModelDir);
    ASSERT_TRUE(e) << e.error();
    s_embedder = new OnnxEmbedder(std::move(*e));
  }
  static void TearDownTestSuite() {
    delete s_embedder;
    s_embedder = nullptr;
  }
  // A skip raised in SetUp keeps the test body from running, so the tests may use s_embedder
  // without a null check.
  void SetUp() override {
    if (!s_embedder) GTEST_SKIP() << "model not installed or outdated (scripts/install-model)";
  }
  static OnnxEmbedder* s_embedder;
};
OnnxEmbedder* RealModel::s_embedder = nullptr;

// Reference vectors from ONNX Runtime on all 512 positions.
TEST_F(RealModel, VectorsMatchTheReferenceRuntime) {
  auto doc = json::parse(read_file(kFixtures / "embeddings.json"));
  ASSERT_TRUE(doc) << doc.error();
  const auto& texts = doc->find("texts")->as_array();
  const auto& vectors = doc->find("vectors")->as_array();
  ASSERT_EQ(texts.size(), vectors.size());
  std::vector<std::string_view> views;
  for (const auto& t : texts) views.push_back(t.as_string());
  auto got = s_embedder->embed(views);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].as_string().substr(0, 60));
    std::vector<float> want;
    for (const auto& x : vectors[i].as_array()) want.push_back(static_cast<float>(x.as_double()));
    const auto& v = (*got)[i];
    ASSERT_EQ(v.size(), 384u);
    EXPECT_NEAR(dot(v, v), 1.0, 1e-5);
    // Divides by both lengths, so this compares direction alone. The next check also catches a
    // single component that is off, which a cosine near 1 could hide.
    EXPECT_GE(dot(v, want) / std::sqrt(dot(want, want) * dot(v, v)), 0.99999);
    EXPECT_LE(max_abs_diff(v, want), 1e-5);
  }
}

TEST_F(RealModel, RealTokensOnlyEqualsThePaddedRun) {
  // The second option set to false gives the padded run; the shared embedder uses the defaults.
  // Padding must not change a vector by more than rounding, from the empty text to one of 200
  // words.
  auto padded = OnnxEmbedder::create(kModelDir, EmbedderOptions{0, false});
  ASSERT_TRUE(padded) << padded.error();
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "token" + std::to_string(i) + " ";
  for (std::string_view text : {std::string_view(""), std::string_view("How do I bake bread?"), std::string_view(long_text)}) {
    EXPECT_LE(max_abs_diff(embed_one(*s_embedder, text), embed_one(*padded, text)), 1e-5) << text.substr(0, 40);
  }
}

TEST_F(RealModel, CloserMeaningGivesAHigherScore) {
  auto query = embed_one(*s_embedder, "How do I bake bread?");
  double recipe = dot(query, embed_one(*s_embedder, "Recipe for sourdough loaf"));
  double tax = dot(query, embed_one(*s_embedder, "Quarterly tax filing deadline"));
  // The margin keeps a near tie from passing: with tax at 0.10, recipe must be above 0.20.
  EXPECT_GT(recipe, tax + 0.1) << recipe << " vs " << tax;
}

// The window holds 256 word pieces: a topic that only the last 70 of 200
// carry still moves the vector towards a query about it, which the same
// text cut to the 126 word pieces of a 128-token window cannot do.
TEST_F(RealModel, TheWholeWindowOfTwoHundredFiftySixTokensCounts) {
  const std::vector<std::string> garden = {"the", "garden", "needs", "water", "and", "sun", "every", "morning",
                                           "while", "the", "roses", "grow", "near", "the", "old", "stone",
                                           "wall", "and", "the", "tomatoes", "climb", "their", "wooden", "stakes"};
  const std::vector<std::string> tax = {"the", "tax", "return", "is", "due", "at", "the", "end", "of", "april",
                                        "so", "keep", "every", "receipt", "and", "bill", "for", "the",
                                        "accountant", "who", "files", "the", "income", "forms"};
  // Each of these words is one word piece: 130 about the garden, 70 about tax.
  std::vector<std::string> words;
  for (std::size_t i = 0; i < 130; ++i) words.push_back(garden[i % garden.size()]);
  for (std::size_t i = 0; i < 70; ++i) words.push_back(tax[i % tax.size()]);
  // joined(126) ends before the first tax word at index 130, so it is about the garden alone. With
  // the two special tokens it fills 128 positions, and joined(200) takes 202, within the 256.
  auto joined = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? " " : "") + words[i];
    return text;
  };
  auto query = embed_one(*s_embedder, "When is the tax return due?");
  EXPECT_GT(dot(query, embed_one(*s_embedder, joined(200))), dot(query, embed_one(*s_embedder, joined(126))));
}

// A model folder around the tiny encoder (hidden size 8, 40 words).
class TinyFolder {
 public:
  // An empty config writes no config.json at all, which is how the fallback width is tested.
  explicit TinyFolder(std::string config = R"({"hidden_size": 8})", bool with_unk = true, bool post = true) {
    m_dir.write("model.onnx", read_file(kFixtures / "tiny_bert.onnx"));
    m_dir.write("tokenizer.json", tokenizer(with_unk, post));
    if (!config.empty()) m_dir.write("config.json", config);
  }
  const std::filesystem::path& path() const { return m_dir.path(); }
  const testing_support::TempDir& dir() const { return m_dir; }

  // Without with_unk the vocabulary has no [UNK], and the other ids stay as they are because each
  // is written out. Without post no [CLS] or [SEP] is added. With both, "hello worlds" becomes 2 4
  // 5 8 3, the last word split into world and ##s. Static, so that a test can put a good
  // tokenizer.json back into a folder.
  static std::string tokenizer(bool with_unk, bool post) {
    return std::string(R"({"truncation":null,"padding":null,"added_tokens":[],
      "normalizer":{"type":"BertNormalizer","lowercase":true},"pre_tokenizer":{"type":"BertPreTokenizer"},
      "post_processor":)") +
           (post ? R"({"type":"BertProcessing","sep":["[SEP]",3],"cls":["[CLS]",2]})" : "null") +
           R"(,"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"[PAD]":0,)" + (with_unk ? R"("[UNK]":1,)" : "") +
           R"("[CLS]":2,"[SEP]":3,"hello":4,"world":5,"bread":6,"tax":7,"##s":8}}})";
  }

 private:
  testing_support::TempDir m_dir;
};

TEST(Embedder, TinyModelVectorsFollowTheRules) {
  TinyFolder folder;
  auto e = OnnxEmbedder::create(folder.path());
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->dim(), 8u);
  EXPECT_EQ(e->seq_len(), 512u);
  EXPECT_EQ(e->model_id(), "all-MiniLM-L6-v2");
  auto padded = OnnxEmbedder::create(folder.path(), EmbedderOptions{1, false});
  ASSERT_TRUE(padded) << padded.error();

  auto none = e->embed({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  std::vector<std::string_view> texts = {"hello worlds", "", "bread tax hello"};
  auto together = e->embed(texts);
  ASSERT_TRUE(together) << together.error();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto alone = embed_one(*e, texts[i]);
    // Exact equality: the other texts in a call, of different lengths, must not affect a vector at
    // all.
    EXPECT_EQ((*together)[i], alone) << "text " << i;
    EXPECT_NEAR(dot(alone, alone), 1.0, 1e-5);
    EXPECT_LE(max_abs_diff(alone, embed_one(*padded, texts[i])), 1e-5);
  }

  // Only the first 512 positions count, the closing special token included.
  std::string a, b;
  for (int i = 0; i < 600; ++i) a += "hello ";
  // b is copied before a gets its own last word, so the two differ in word 601 alone. [CLS], 510
  // words and [SEP] fill the 512 positions, which cuts that word off in both.
  b = a + "bread";
  a += "tax";
  EXPECT_EQ(embed_one(*e, a), embed_one(*e, b));
  // Guards the check above against passing because all texts give the same vector.
  EXPECT_NE(embed_one(*e, a), embed_one(*e, "hello"));
}

TEST(Embedder, FailuresEndTheCallWithTheirText) {
  TinyFolder no_unk(R"({"hidden_size": 8})", false);
  // The missing [UNK] does not stop the build. It shows when "zebra" needs it, and then the whole
  // call fails, though "hello" and "world" are in the vocabulary.
  auto e = OnnxEmbedder::create(no_unk.path());
  ASSERT_TRUE(e) << e.error();
  std::vector<std::string_view> texts = {"hello", "zebra", "world"};
  auto got = e->embed(texts);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Tokenization failed: WordPiece error: Missing [UNK] token from the vocabulary");

  // Without special tokens the empty text has no token at all: the zero vector.
  TinyFolder bare(R"({"hidden_size": 8})", true, false);
  auto plain = OnnxEmbedder::create(bare.path());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(embed_one(*plain, ""), std::vector<float>(8, 0.0f));

  // A width larger than the model's output is refused, not read past.
  TinyFolder wide(R"({"hidden_size": 768})");
  // The build accepts the width from config.json; the mismatch shows when output is read. The tiny
  // model gives 512 × 8 = 4096 values, where 512 × 768 = 393216 would be needed.
  auto too_wide = OnnxEmbedder::create(wide.path());
  ASSERT_TRUE(too_wide) << too_wide.error();
  std::string_view text = "hello";
  auto refused = too_wide->embed(std::span<const std::string_view>(&text, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to read model output: it holds 4096 values, fewer than 512 tokens of 768");
}

TEST(Embedder, BuildingReportsEachStep) {
  testing_support::TempDir empty;
  // The folder lacks the tokenizer too, so this also fixes that the model file is checked first.
  auto model_missing = OnnxEmbedder::create(empty.path());
  ASSERT_FALSE(model_missing);
  EXPECT_EQ(model_missing.error(), "Model file not found: " + (empty.path() / "model.onnx").string());

  TinyFolder folder;
  std::filesystem::remove(folder.path() / "tokenizer.json");
  EXPECT_EQ(OnnxEmbedder::create(folder.path()).error(), "Tokenizer file not found: " + (folder.path() / "tokenizer.json").string());
  folder.dir().write("tokenizer.json", "{}");
  EXPECT_EQ(OnnxEmbedder::create(folder.path()).error(), "Failed to load tokenizer: tokenizer.json: no model");
  // The tokenizer must be good again before the model is broken, or its error would be reported
  // instead.
  folder.dir().write("tokenizer.json", TinyFolder::tokenizer(true, true));
  folder.dir().write("model.onnx", std::string(134, 'x'));
  auto bad_model = OnnxEmbedder::create(folder.path());
  ASSERT_FALSE(bad_model);
  // Finding the prefix at position 0 means the message starts with it; the detail after it is left
  // open.
  EXPECT_EQ(bad_model.error().rfind("Failed to load ONNX model: ", 0), 0u) << bad_model.error();
}

TEST(Embedder, EmbeddingWidthComesFromConfig) {
  // A width counts when it is a JSON integer that is not negative. A number in quotes or with a
  // fraction is treated like a missing one, without an error.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"model_type": "bert"})", std::nullopt},
      {R"({"hidden_size": "384"})", std::nullopt},
      {R"({"hidden_size": 38.5})", std::nullopt},
      {R"({"hidden_size": -3})", std::nullopt},
      {R"({"hidden_size": 768})", 768},
  };
  for (const auto& [config, want] : cases) {
    testing_support::TempDir dir;
    if (!config.empty()) dir.write("config.json", config);
    EXPECT_EQ(OnnxEmbedder::read_embedding_dim(dir.path()), want) << config;
  }
  TinyFolder no_config("");
  auto e = OnnxEmbedder::create(no_config.path());
  ASSERT_TRUE(e) << e.error();
  // With no width to read, create falls back to 384, even though this model's own width is 8.
  EXPECT_EQ(e->dim(), 384u);
}

// The one test that touches the process-wide cell.
TEST(Embedder, CachedEmbedderIsBuiltOnceAfterAFailedTry) {
  testing_support::TempDir not_installed;
  // This must come before any successful call: once the cell is filled, a missing folder no longer
  // gives an error. The failure must leave the cell empty, or the threads below would get nothing.
  auto first = semantic::embedder::get_or_init_embedder(not_installed.path());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Model file not found: " + (not_installed.path() / "model.onnx").string());
  // First callers racing on the empty cell may each build one; all of them
  // get the one that was stored.
  TinyFolder folder;
  std::vector<const semantic::embedder::EmbeddingProvider*> got(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // t is captured by value so that each thread writes its own slot. No lock is needed, since the
    // slots are read after the joins.
    threads.emplace_back([&, t] {
      auto e = semantic::embedder::get_or_init_embedder(folder.path());
      if (e) got[t] = e->get();
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto* e : got) EXPECT_EQ(e, got[0]);
  // Succeeds although the folder has no model: a filled cell is returned whatever path is passed.
  auto later = semantic::embedder::get_or_init_embedder(not_installed.path());
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->get(), got[0]);
}

}  // namespace
