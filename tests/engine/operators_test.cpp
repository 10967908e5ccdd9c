/*
 * Checks the engine's operators through one-node ONNX models and its numeric kernels by direct
 * calls. An OpCase holds operands, attributes and the expected tensor; run_single writes it as a
 * model with ModelWriter, loads the bytes, fixes the input shapes, optimizes and runs it, and the
 * table test compares type, shape and values. Two more tests look at the errors for an unknown
 * operator and an index out of range. The kernel tests compare with the standard library and with
 * a plain triple loop, within a tolerance.
 */
#include "engine/kernels.h"
#include "engine/model.h"
#include "engine/onnx_writer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

using engine::DataType;
using engine::Tensor;
using engine_test::Attr;
using engine_test::kBool;
using engine_test::kFloat;
using engine_test::kInt64;
using engine_test::ModelWriter;
using engine_test::TensorValue;

// An operand with an empty name keeps its place in the node's input list but supplies no tensor.
struct Operand {
  std::string name;
  TensorValue value;
  bool constant = false;  // an initializer rather than a run-time input
};

// opset selects the operator's version, which can decide how arguments are passed: Unsqueeze takes
// its axes as an attribute in 11 and as an input in 13.
struct OpCase {
  std::string label;
  int opset;
  std::string op;
  std::vector<Operand> operands;
  std::vector<Attr> attrs;
  TensorValue expected;
};

Tensor to_tensor(const TensorValue& v) {
  // The cast needs engine::DataType to use the same codes as the writer. v.values must not hold
  // more elements than v.dims allow, as the loop writes by its count.
  Tensor t(static_cast<DataType>(v.type), v.dims);
  for (std::size_t i = 0; i < v.values.size(); ++i) {
    switch (t.type()) {
      case DataType::Float:
        t.data<float>()[i] = static_cast<float>(v.values[i]);
        break;
      case DataType::Int64:
        t.data<std::int64_t>()[i] = static_cast<std::int64_t>(v.values[i]);
        break;
      case DataType::Int32:
        t.data<std::int32_t>()[i] = static_cast<std::int32_t>(v.values[i]);
        break;
      case DataType::Bool:
        t.data<std::uint8_t>()[i] = v.values[i] != 0;
        break;
    }
  }
  return t;
}

// Widens to double so that one tolerance check serves the four types.
double element(const Tensor& t, std::size_t i) {
  switch (t.type()) {
    case DataType::Float:
      return t.data<float>()[i];
    case DataType::Int64:
      return static_cast<double>(t.data<std::int64_t>()[i]);
    case DataType::Int32:
      return t.data<std::int32_t>()[i];
    case DataType::Bool:
      return t.data<std::uint8_t>()[i];
  }
  return 0;
}

util::Result<std::vector<Tensor>> run_single(const OpCase& c) {
  ModelWriter w(c.opset);
  std::vector<std::string> names;
  std::vector<Tensor> inputs;
  for (const auto& o : c.operands) {
    names.push_back(o.name);
    if (o.name.empty()) continue;
    if (o.constant) {
      w.initializer(o.name, o.value);
    } else {
      // The model states just the rank; the sizes come from set_input below. Operands of {2, 3}
      // and {3} are written as {-1, -1} and {-1}.
      std::vector<std::int64_t> dims(o.value.dims.size(), -1);
      w.input(o.name, o.value.type, dims);
      // Constants take no slot here, so index i means the same input in the model, in set_input
      // and in run. For Where, c and x are 0 and 1, while z is an initializer.
      inputs.push_back(to_tensor(o.value));
    }
  }
  w.node(c.op, names, {"y"}, c.attrs).output("y");
  auto model = TRY(engine::Model::from_bytes(w.bytes()));
  for (std::size_t i = 0; i < inputs.size(); ++i) TRY_STATUS(model.set_input(i, inputs[i].type(), inputs[i].shape()));
  TRY_STATUS(model.optimize());
  auto runnable = TRY(std::move(model).into_runnable());
  return runnable.run(inputs);
}

// Empty dims with one value make a scalar, as in f({}, {2}).
TensorValue f(std::vector<std::int64_t> dims, std::vector<double> values) { return {kFloat, std::move(dims), std::move(values)}; }
TensorValue i64(std::vector<std::int64_t> dims, std::vector<double> values) { return {kInt64, std::move(dims), std::move(values)}; }
TensorValue b(std::vector<std::int64_t> dims, std::vector<double> values) { return {kBool, std::move(dims), std::move(values)}; }
// in makes a run-time input and k an initializer, so the table mixes operands known at planning
// with operands known at the run.
Operand in(std::string name, TensorValue v) { return {std::move(name), std::move(v), false}; }
Operand k(std::string name, TensorValue v) { return {std::move(name), std::move(v), true}; }

// The expected values can be followed by hand. Softmax of 0 and log 3 weighs 1 against 3, giving
// 0.25 and 0.75. In operator set 11 the axis starts a flattened block, so 1, 1, 1 and 5 share a
// sum of 8 and give 0.125 three times and 0.625. In MatMul the row 1, 2, 3 times the columns 1, 0,
// 1 and 0, 1, 1 gives 4 and 5.
TEST(EngineOperators, EachOperatorComputesItsDefinition) {
  // Gather counts -1 from the end, so it picks the last row. Reshape to {0, -1} copies the first
  // size, 2, and infers 4 / 2 = 2 for the other. Slice clamps its end, so 1 to 100 in steps of 2
  // over five elements yields 1 and 3, and going back from -1 in steps of -2 yields 4, 2, 0.
  // Expand broadcasts both ways: {1, 3} with {2, 1} becomes {2, 3}.
  const std::vector<OpCase> cases = {
      {"Add broadcasts a row", 13, "Add", {in("a", f({2, 3}, {1, 2, 3, 4, 5, 6})), in("b", f({3}, {10, 20, 30}))}, {},
       f({2, 3}, {11, 22, 33, 14, 25, 36})},
      {"Sub with a scalar first", 13, "Sub", {k("a", f({}, {1})), in("b", f({2, 2}, {0, 1, 1, 0}))}, {}, f({2, 2}, {1, 0, 0, 1})},
      {"Mul of int64 column and row", 13, "Mul", {in("a", i64({2}, {2, 3})), in("b", i64({2, 1}, {4, 5}))}, {},
       i64({2, 2}, {8, 12, 10, 15})},
      {"Div", 13, "Div", {in("a", f({4}, {1, 2, 3, 4})), k("b", f({1}, {2}))}, {}, f({4}, {0.5, 1, 1.5, 2})},
      {"Pow by two", 13, "Pow", {in("a", f({3}, {1, -2, 3})), k("b", f({}, {2}))}, {}, f({3}, {1, 4, 9})},
      {"Pow by a half", 13, "Pow", {in("a", f({2}, {4, 9})), k("b", f({}, {0.5}))}, {}, f({2}, {2, 3})},
      {"Sqrt", 13, "Sqrt", {in("a", f({3}, {4, 9, 2}))}, {}, f({3}, {2, 3, std::sqrt(2.0)})},
      {"Erf", 13, "Erf", {in("a", f({5}, {-1, 0, 0.5, 3, 5}))}, {},
       f({5}, {std::erf(-1.0), 0, std::erf(0.5), std::erf(3.0), 1})},
      {"Cast int64 to float", 13, "Cast", {in("a", i64({3}, {1, -2, 3}))}, {{"to", std::int64_t{kFloat}}}, f({3}, {1, -2, 3})},
      {"Cast float to int64 truncates", 13, "Cast", {in("a", f({2}, {1.7, -2.2}))}, {{"to", std::int64_t{kInt64}}},
       i64({2}, {1, -2})},
      {"Equal", 13, "Equal", {in("a", i64({3}, {1, 2, 3})), k("b", i64({1}, {2}))}, {}, b({3}, {0, 1, 0})},
      {"Where", 13, "Where", {in("c", b({3}, {1, 0, 1})), in("x", f({3}, {1, 2, 3})), k("z", f({1}, {10}))}, {},
       f({3}, {1, 10, 3})},
      {"Gather rows with a negative index", 13, "Gather", {k("d", f({3, 2}, {1, 2, 3, 4, 5, 6})), in("i", i64({1, 2}, {-1, 0}))},
       {}, f({1, 2, 2}, {5, 6, 1, 2})},
      {"Gather along axis 1", 13, "Gather", {in("d", f({2, 3}, {1, 2, 3, 4, 5, 6})), k("i", i64({1}, {1}))},
       {{"axis", std::int64_t{1}}}, f({2, 1}, {2, 5})},
      {"MatMul with batch broadcast", 13, "MatMul",
       {in("a", f({2, 1, 3}, {1, 2, 3, 4, 5, 6})), in("b", f({3, 2}, {1, 0, 0, 1, 1, 1}))}, {}, f({2, 1, 2}, {4, 5, 10, 11})},
      {"MatMul with a constant weight", 13, "MatMul", {in("a", f({1, 3}, {1, 2, 3})), k("w", f({3, 2}, {1, 0, 0, 1, 1, 1}))}, {},
       f({1, 2}, {4, 5})},
      {"ReduceMean without keepdims", 13, "ReduceMean", {in("a", f({2, 3}, {1, 2, 3, 4, 5, 6}))},
       {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{0}}}, f({2}, {2, 5})},
      {"ReduceMean over the first axis", 13, "ReduceMean", {in("a", f({2, 2}, {1, 2, 3, 4}))},
       {{"axes", std::vector<std::int64_t>{0}}}, f({1, 2}, {2, 3})},
      {"Softmax over the last axis", 13, "Softmax", {in("a", f({2, 2}, {0, std::log(3.0), 5, 5}))}, {{"axis", std::int64_t{-1}}},
       f({2, 2}, {0.25, 0.75, 0.5, 0.5})},
      {"Softmax of operator set 11 flattens from the axis", 11, "Softmax", {in("a", f({1, 2, 2}, {0, 0, 0, std::log(5.0)}))},
       {{"axis", std::int64_t{1}}}, f({1, 2, 2}, {0.125, 0.125, 0.125, 0.625})},
      {"Softmax along an inner axis", 13, "Softmax", {in("a", f({2, 2}, {0, 5, std::log(3.0), 5}))}, {{"axis", std::int64_t{0}}},
       f({2, 2}, {0.25, 0.5, 0.75, 0.5})},
      {"Transpose", 13, "Transpose", {in("a", f({2, 3}, {1, 2, 3, 4, 5, 6}))}, {{"perm", std::vector<std::int64_t>{1, 0}}},
       f({3, 2}, {1, 4, 2, 5, 3, 6})},
      {"Reshape keeps and infers dimensions", 13, "Reshape", {in("a", f({2, 1, 2}, {1, 2, 3, 4})), k("s", i64({2}, {0, -1}))}, {},
       f({2, 2}, {1, 2, 3, 4})},
      {"Unsqueeze with axes as input", 13, "Unsqueeze", {in("a", f({2}, {1, 2})), k("x", i64({1}, {0}))}, {}, f({1, 2}, {1, 2})},
      {"Unsqueeze with axes as attribute", 11, "Unsqueeze", {in("a", f({2}, {1, 2}))}, {{"axes", std::vector<std::int64_t>{-1}}},
       f({2, 1}, {1, 2})},
      {"Squeeze", 13, "Squeeze", {in("a", f({1, 2, 1}, {1, 2}))}, {}, f({2}, {1, 2})},
      {"Shape", 13, "Shape", {in("a", f({2, 3, 1}, {1, 2, 3, 4, 5, 6}))}, {}, i64({3}, {2, 3, 1})},
      {"Slice with a step", 13, "Slice",
       {in("a", f({5}, {0, 1, 2, 3, 4})), k("s", i64({1}, {1})), k("e", i64({1}, {100})), k("x", i64({1}, {0})), k("p", i64({1}, {2}))},
       {}, f({2}, {1, 3})},
      {"Slice backwards", 13, "Slice",
       {in("a", f({5}, {0, 1, 2, 3, 4})), k("s", i64({1}, {-1})), k("e", i64({1}, {-100})), k("x", i64({1}, {0})), k("p", i64({1}, {-2}))},
       {}, f({3}, {4, 2, 0})},
      {"Slice of operator set 9 reads attributes", 9, "Slice", {in("a", f({2, 3}, {1, 2, 3, 4, 5, 6}))},
       {{"starts", std::vector<std::int64_t>{1}}, {"ends", std::vector<std::int64_t>{3}}, {"axes", std::vector<std::int64_t>{1}}},
       f({2, 2}, {2, 3, 5, 6})},
      {"Concat", 13, "Concat", {in("a", f({2, 1}, {1, 2})), in("b", f({2, 2}, {3, 4, 5, 6}))}, {{"axis", std::int64_t{1}}},
       f({2, 3}, {1, 3, 4, 2, 5, 6})},
      {"Expand", 13, "Expand", {in("a", f({1, 3}, {1, 2, 3})), k("s", i64({2}, {2, 1}))}, {}, f({2, 3}, {1, 2, 3, 1, 2, 3})},
      {"ConstantOfShape", 13, "ConstantOfShape", {k("s", i64({2}, {2, 2}))}, {{"value", TensorValue{kFloat, {1}, {7}}}},
       f({2, 2}, {7, 7, 7, 7})},
      {"Identity", 13, "Identity", {in("a", i64({2}, {5, 6}))}, {}, i64({2}, {5, 6})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = run_single(c);
    ASSERT_TRUE(out) << out.error();
    const Tensor& y = (*out)[0];
    EXPECT_EQ(static_cast<int>(y.type()), c.expected.type);
    // Fatal on a mismatch, since the loop below indexes y by the expected count.
    ASSERT_EQ(y.shape(), c.expected.dims);
    for (std::size_t i = 0; i < c.expected.values.size(); ++i) EXPECT_NEAR(element(y, i), c.expected.values[i], 2e-6) << "at " << i;
  }
}

TEST(EngineOperators, UnknownOperatorIsNamedWhenLoading) {
  ModelWriter w;
  w.input("a", kFloat, {2}).node("Frobnicate", {"a"}, {"y"}).output("y");
  // Loading alone must fail: no shape is set and nothing is planned or run.
  auto model = engine::Model::from_bytes(w.bytes());
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().find("unsupported operator Frobnicate"), std::string::npos) << model.error();
}

TEST(EngineOperators, GatherRejectsAnIndexOutOfRangeWhenRunning) {
  // Axis 0 has three entries, so 3 is one past the last index. i is a run-time input, so its value
  // is unknown until the model runs; expected stays empty because no output is compared.
  OpCase c{"", 13, "Gather", {k("d", f({3, 1}, {1, 2, 3})), in("i", i64({1}, {3}))}, {}, {}};
  auto out = run_single(c);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("has index 3 outside the 3 entries of axis 0"), std::string::npos) << out.error();
}

TEST(EngineKernels, ErfAndExpMatchTheLibrary) {
  std::vector<float> x;
  for (float v = -10.f; v <= 10.f; v += 0.01f) x.push_back(v);
  std::vector<float> y(x.size());
  engine::kernels::erf(x.data(), y.data(), static_cast<std::int64_t>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], std::erf(x[i]), 3e-7) << x[i];
  std::vector<float> e;
  // The range nears the limits of normal floats: exp(-87) is about 1.6e-38 and exp(88) about
  // 1.7e38, hence a ratio rather than a difference in the check below.
  for (float v = -87.f; v <= 88.f; v += 0.37f) e.push_back(v);
  e.push_back(-3.4e38f);
  y.resize(e.size());
  engine::kernels::exp(e.data(), y.data(), static_cast<std::int64_t>(e.size()));
  // Stops before the last element, the appended -3.4e38, whose exponential underflows to 0 and
  // cannot be a divisor.
  for (std::size_t i = 0; i + 1 < e.size(); ++i) ASSERT_NEAR(y[i] / std::exp(e[i]), 1.0f, 1e-6) << e[i];
  EXPECT_EQ(y.back(), 0.0f);  // a masked score weighs nothing
}

// Shapes that leave partial row blocks and partial column panels.
TEST(EngineKernels, PackedProductWithBiasAndGeluMatchesPlainArithmetic) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1, 1);
  for (auto [m, kk, n] : {std::tuple{1, 5, 3}, {13, 37, 45}, {31, 64, 70}}) {
    std::vector<float> a(static_cast<std::size_t>(m * kk)), w(static_cast<std::size_t>(kk * n)), bias(static_cast<std::size_t>(n));
    for (auto* v : {&a, &w, &bias})
      for (auto& x : *v) x = dist(rng);
    // The weights are row-major, kk rows of n; they are packed once and used for both activations.
    auto packed = engine::kernels::pack(w.data(), kk, n, n);
    for (auto act : {engine::kernels::Activation::None, engine::kernels::Activation::Gelu}) {
      // Prefilled with -1, so an entry the kernel skips, or adds onto instead of overwriting,
      // differs from the reference.
      std::vector<float> c(static_cast<std::size_t>(m * n), -1);
      engine::kernels::gemm(a.data(), kk, packed.data.get(), kk, n, bias.data(), act, c.data(), n, 0, m, 0, packed.panels());
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
          // The reference is the bias of the column plus the dot product, summed in double, with
          // the activation applied last. Gelu maps a sum of 1 to 0.5 * (1 + 0.683), about 0.841.
          double s = bias[static_cast<std::size_t>(j)];
          for (int p = 0; p < kk; ++p) s += double(a[static_cast<std::size_t>(i * kk + p)]) * w[static_cast<std::size_t>(p * n + j)];
          if (act == engine::kernels::Activation::Gelu) s = 0.5 * s * (1 + std::erf(s / std::sqrt(2.0)));
          ASSERT_NEAR(c[static_cast<std::size_t>(i * n + j)], s, 1e-5) << m << "x" << kk << "x" << n << " at " << i << "," << j;
        }
      }
    }
  }
}

}  // namespace
