/*
 * Runs a tiny ONNX encoder from the fixtures folder through the engine and compares its numbers
 * with reference outputs stored as JSON. A model passes through load, set_input for its three
 * inputs, optimize and into_runnable, in that order, and the resulting runnable takes its tensors
 * by position. The helpers read the reference cases, turn one into input tensors and prepare a
 * runnable for a given length. The tests cover fusion on and off, several thread counts, other
 * shapes, setup errors, damaged files and a file rewritten after loading.
 */
#include "engine/engine_fixtures.h"
#include "engine/model.h"
#include "engine/onnx_writer.h"
#include "json/value.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace {

using engine::DataType;
using engine::Tensor;

using engine_test::kFixtures;
using engine_test::read_file;

// The three integer rows have equal length, as inputs_of takes the length from ids alone. output
// is the expected result, flattened in the order of the output tensor's data.
struct TinyCase {
  std::vector<std::int64_t> ids, mask, types;
  std::vector<double> output;
};

std::vector<TinyCase> tiny_cases() {
  auto doc = json::parse(read_file(kFixtures / "tiny_bert.json"));
  EXPECT_TRUE(doc) << doc.error();
  std::vector<TinyCase> cases;
  auto ints = [](const json::Value& v) {
    std::vector<std::int64_t> out;
    for (const auto& x : v.as_array()) out.push_back(x.as_i64());
    return out;
  };
  for (const auto& c : doc->find("cases")->as_array()) {
    TinyCase t{ints(*c.find("input_ids")), ints(*c.find("attention_mask")), ints(*c.find("token_type_ids")), {}};
    for (const auto& x : c.find("output")->as_array()) t.output.push_back(x.as_double());
    cases.push_back(std::move(t));
  }
  return cases;
}

// Tensors are matched to the model's inputs by position, so the order ids, mask, types has to stay
// that of the model. Seven ids give three tensors of shape [1, 7].
std::vector<Tensor> inputs_of(const TinyCase& c) {
  std::vector<Tensor> in;
  auto n = static_cast<std::int64_t>(c.ids.size());
  for (const auto* v : {&c.ids, &c.mask, &c.types}) in.push_back(Tensor::from<std::int64_t>(DataType::Int64, {1, n}, *v));
  return in;
}

// Shapes must be fixed before optimize, which refuses an input without one. The first step that
// fails ends the function with its error.
util::Result<engine::Runnable> prepare(std::int64_t length, engine::ModelOptions options = {}) {
  auto model = TRY(engine::Model::load(kFixtures / "tiny_bert.onnx", options));
  for (std::size_t i = 0; i < 3; ++i) TRY_STATUS(model.set_input(i, DataType::Int64, {1, length}));
  TRY_STATUS(model.optimize());
  return std::move(model).into_runnable();
}

// The tiny model is written the way the exporter writes the real one, so
// this covers the shape arithmetic, the masking and both fusions.
TEST(EngineModel, TinyEncoderMatchesTheReferenceFusedAndUnfused) {
  for (bool fuse : {true, false}) {
    for (const auto& c : tiny_cases()) {
      SCOPED_TRACE(testing::Message() << "fuse " << fuse << ", length " << c.ids.size());
      auto runnable = prepare(static_cast<std::int64_t>(c.ids.size()), {fuse});
      ASSERT_TRUE(runnable) << runnable.error();
      for (int threads : {1, 4}) {
        auto out = runnable->run(inputs_of(c), {threads});
        ASSERT_TRUE(out) << out.error();
        const Tensor& y = (*out)[0];
        // Eight values per token: the case of length 7 yields 56 floats.
        ASSERT_EQ(y.shape(), (engine::Shape{1, static_cast<std::int64_t>(c.ids.size()), 8}));
        for (std::size_t i = 0; i < c.output.size(); ++i) ASSERT_NEAR(y.data<float>()[i], c.output[i], 1e-5) << "at " << i;
      }
      auto ops = runnable->planned_operators();
      auto has = [&](const char* op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); };
      // With fusion the Erf step disappears into a larger operator; without it Erf stays and the
      // three fused operators are absent.
      EXPECT_EQ(has("Dense"), fuse);
      EXPECT_EQ(has("LayerNorm"), fuse);
      EXPECT_EQ(has("ScaledSoftmax"), fuse);
      EXPECT_EQ(has("Erf"), !fuse);
      EXPECT_FALSE(has("Shape")) << "shape arithmetic is folded when planning";
    }
  }
}

TEST(EngineModel, OtherShapesGetTheirOwnPlansAndConcurrentRunsAgree) {
  auto cases = tiny_cases();
  auto runnable = prepare(512);
  ASSERT_TRUE(runnable) << runnable.error();
  // Fixed-shape run refuses other shapes; run_any_shape plans them.
  auto refused = runnable->run(inputs_of(cases[0]));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "input 0 ('input_ids') must have the shape [1, 512], not [1, 7]");
  std::vector<std::thread> threads;
  // One slot per thread, allocated before the first starts, so the threads write separate strings
  // without a lock. They record text and leave the gtest checks to the main thread after the
  // joins.
  std::vector<std::string> failures(8);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      const auto& c = cases[t % cases.size()];
      for (int round = 0; round < 5; ++round) {
        // The engine's own thread count varies too: t from 0 to 7 gives 1, 2, 3, 1, 2, 3, 1, 2.
        auto out = runnable->run_any_shape(inputs_of(c), {static_cast<int>(t % 3) + 1});
        if (!out) {
          failures[t] = out.error();
          return;
        }
        for (std::size_t i = 0; i < c.output.size(); ++i) {
          if (std::abs((*out)[0].data<float>()[i] - c.output[i]) > 1e-5) {
            failures[t] = "value " + std::to_string(i) + " differs";
            return;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST(EngineModel, SetupErrorsNameTheInput) {
  auto model = engine::Model::load(kFixtures / "tiny_bert.onnx");
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->set_input(3, DataType::Int64, {1, 4}).error(), "the model has no input 3 (it has 3)");
  EXPECT_EQ(model->set_input(1, DataType::Float, {1, 4}).error(), "input 1 ('attention_mask') holds int64, not float32");
  // Input 1 is still without a shape, since the call with the wrong type failed, so optimize names
  // it although input 2 is unset too.
  ASSERT_TRUE(model->set_input(0, DataType::Int64, {1, 4}));
  EXPECT_EQ(model->optimize().error(), "the shape of input 1 ('attention_mask') is not fixed");
  EXPECT_FALSE(std::move(*model).into_runnable());
}

TEST(EngineModel, DamagedFilesAreRejected) {
  testing_support::TempDir dir;
  std::string bytes = read_file(kFixtures / "tiny_bert.onnx");
  // The explicit pair in the first entry gives the list its element type; the braced entries after
  // it convert to that.
  for (auto [name, content] : {std::pair{"cut.onnx", bytes.substr(0, bytes.size() / 2)}, {"empty.onnx", std::string()},
                               {"text.onnx", std::string("version https://git-lfs.github.com/spec/v1\n")}}) {
    auto model = engine::Model::load(dir.write(name, content));
    ASSERT_FALSE(model) << name;
    EXPECT_NE(model.error().find("not a valid ONNX model"), std::string::npos) << name << ": " << model.error();
  }
  auto missing = engine::Model::load(dir / "none.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2): " + (dir / "none.onnx").string());
}

// A new installation may rewrite the model file in place while the process
// keeps embedding with what it loaded before.
TEST(EngineModel, APreparedModelNoLongerReadsItsFile) {
  testing_support::TempDir dir;
  auto path = dir.write("model.onnx", read_file(kFixtures / "tiny_bert.onnx"));
  // Copied, because the vector returned by tiny_cases is gone after this statement.
  const auto c = tiny_cases()[0];
  auto model = engine::Model::load(path);
  ASSERT_TRUE(model) << model.error();
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(model->set_input(i, DataType::Int64, {1, static_cast<std::int64_t>(c.ids.size())}));
  ASSERT_TRUE(model->optimize());
  auto runnable = std::move(*model).into_runnable();
  ASSERT_TRUE(runnable) << runnable.error();
  // Emptied after into_runnable, so the run below must rely on what was loaded before.
  dir.write("model.onnx", "");
  auto out = runnable->run(inputs_of(c));
  ASSERT_TRUE(out) << out.error();
  for (std::size_t i = 0; i < c.output.size(); ++i) ASSERT_NEAR((*out)[0].data<float>()[i], c.output[i], 1e-5) << "at " << i;
}

}  // namespace
