#pragma once

// What the operator families share: the argument checks and their error
// texts, broadcasting, the row walk that most kernels are built on, and the
// few routines one family borrows from another (softmax for the fused
// attention weights, an element-wise sum for the residual of a layer norm,
// the split of a matrix product over threads). Each family file registers
// its operators into the one table that engine/operators.cpp serves.

#include "engine/operators.h"
#include "engine/thread_pool.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace engine::ops {

using Ins = std::vector<const Meta*>;
using Outs = std::vector<Meta>;
using Views = std::vector<TensorView>;
using Spans = std::vector<TensorSpan>;
using OperatorTable = std::map<std::string, OperatorDef, std::less<>>;

// ---- registration, one function per family ------------------------------------

void add_elementwise_operators(OperatorTable& table);  // operators/elementwise.cpp
void add_shape_operators(OperatorTable& table);        // operators/shapes.cpp
void add_reduction_operators(OperatorTable& table);    // operators/reductions.cpp
void add_product_operators(OperatorTable& table);      // operators/products.cpp
//! Dense, LayerNorm and ScaledSoftmax: only the fusion pass creates them.
void add_fused_operators(OperatorTable& table);        // fusion.cpp

// ---- checks and shapes ------------------------------------------------------

//! "<op> node '<name>' <message>": every operator error names its node.
std::unexpected<std::string> error(const Node& node, const std::string& message);
util::Status need_inputs(const Node& node, const Ins& in, std::size_t min, std::size_t max);
util::Status need_float(const Node& node, const Meta& m);
//! An axis in [-rank, rank) made non-negative.
util::Result<std::int64_t> normalise_axis(const Node& node, std::int64_t axis, std::int64_t rank);
//! A constant input read as int64s (shapes, axes, bounds).
util::Result<std::vector<std::int64_t>> constant_ints(const Node& node, const Meta* m, const char* what);
//! Row-major strides.
std::vector<std::int64_t> strides_of(const Shape& shape);
util::Result<Shape> broadcast_shapes(const Node& node, const std::vector<Shape>& shapes);
//! Strides of `shape` seen through the broadcast `out` shape (0 where it repeats).
std::vector<std::int64_t> broadcast_strides(const Shape& shape, const Shape& out);
//! One float input, one float output of the same shape.
util::Status infer_same_float(const Node& node, const Ins& in, Outs& out, std::int64_t opset);

// Visits the output in rows of its last dimension: fn(offsets of each input
// at the row start, output offset, row length, inner strides). Large
// outputs are split into row ranges over `threads` threads.
template <std::size_t N, typename Fn>
void for_each_row(const Shape& out, const std::array<std::vector<std::int64_t>, N>& strides, Fn fn, int threads = 1) {
  std::int64_t total = element_count(out);
  if (total == 0) return;
  std::size_t rank = out.size();
  std::int64_t inner = rank ? out[rank - 1] : 1;
  std::int64_t rows = total / inner;
  std::array<std::int64_t, N> inner_stride{};
  for (std::size_t k = 0; k < N; ++k) inner_stride[k] = rank ? strides[k][rank - 1] : 0;
  auto run = [&](std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> index(rank ? rank - 1 : 0, 0);
    std::array<std::int64_t, N> offset{};
    std::int64_t r = first;
    for (std::size_t d = index.size(); d-- > 0;) {
      index[d] = r % out[d];
      r /= out[d];
      for (std::size_t k = 0; k < N; ++k) offset[k] += index[d] * strides[k][d];
    }
    for (std::int64_t row = first; row < last; ++row) {
      fn(offset, row * inner, inner, inner_stride);
      for (std::size_t d = index.size(); d-- > 0;) {
        ++index[d];
        for (std::size_t k = 0; k < N; ++k) offset[k] += strides[k][d];
        if (index[d] < out[d]) break;
        for (std::size_t k = 0; k < N; ++k) offset[k] -= strides[k][d] * out[d];
        index[d] = 0;
      }
    }
  };
  if (threads <= 1 || total < 32768 || rows < 2) {
    run(0, rows);
    return;
  }
  std::int64_t tasks = std::min<std::int64_t>(rows, 4 * threads);
  parallel_for(tasks, threads, [&](std::int64_t t) { run(rows * t / tasks, rows * (t + 1) / tasks); });
}

// ---- borrowed across families -------------------------------------------------

//! o = a + b for float tensors broadcast to o's shape.
void add_floats(const TensorView& a, const TensorView& b, const TensorSpan& o, int threads);

util::Status infer_softmax(const Node& node, const Ins& in, Outs& out, std::int64_t opset);
util::Status compute_softmax(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx);

//! Splits rows x panels of a product into tasks for `threads` threads.
void run_gemm_tasks(std::int64_t rows, std::int64_t panels, int threads,
                    const std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)>& fn);

}  // namespace engine::ops
