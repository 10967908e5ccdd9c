// Reductions and normalisation: ReduceMean and Softmax.

#include "engine/kernels.h"
#include "engine/operators/common.h"

#include <algorithm>
#include <cstring>

namespace engine::ops {
namespace {

// Returns one flag per input dimension, true where it is reduced. The attribute is also the
// fallback when the axes input is absent, and an empty list reduces every dimension. Rank 3 with
// axes [-1] gives false, false, true; a repeated axis just sets its flag again.
util::Result<std::vector<bool>> reduce_axes(const Node& node, const Ins& in, std::int64_t opset) {
  auto rank = static_cast<std::int64_t>(in[0]->shape.size());
  std::vector<std::int64_t> axes;
  if (opset >= 18 && in.size() > 1 && in[1]) {
    axes = TRY(constant_ints(node, in[1], "axes"));
  } else if (auto a = node.ints_attr("axes")) {
    axes = *a;
  }
  std::vector<bool> reduce(static_cast<std::size_t>(rank), axes.empty());
  for (auto a : axes) reduce[static_cast<std::size_t>(TRY(normalise_axis(node, a, rank)))] = true;
  return reduce;
}

// [2,3,4] reduced over axis 1 becomes [2,1,4], or [2,4] when keepdims is 0.
util::Status infer_reduce_mean(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(need_inputs(node, in, 1, 2));
  TRY_STATUS(need_float(node, *in[0]));
  auto reduce = TRY(reduce_axes(node, in, opset));
  bool keep = node.int_attr("keepdims", 1) != 0;
  Shape shape;
  for (std::size_t i = 0; i < reduce.size(); ++i) {
    if (!reduce[i]) {
      shape.push_back(in[0]->shape[i]);
    } else if (keep) {
      shape.push_back(1);
    }
  }
  out = {Meta{DataType::Float, shape}};
  return {};
}

// Adds each input element to the sum of its output cell, then divides by the number of elements
// per cell. The axes are read again through reduce_axes, which wants metas, so these are rebuilt
// from the views first.
util::Status compute_reduce_mean(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  Meta m{in[0].type, in[0].shape};
  Ins ins{&m};
  std::vector<Meta> axes_meta;
  Tensor axes_t;
  if (in.size() > 1 && in[1].data) {
    axes_t = Tensor(in[1].type, in[1].shape);
    std::memcpy(axes_t.raw(), in[1].data, axes_t.byte_size());
    axes_meta.push_back(Meta{in[1].type, in[1].shape, &axes_t});
    // ins points into axes_meta, which must not grow after this.
    ins.push_back(&axes_meta.back());
  }
  auto reduce = TRY(reduce_axes(node, ins, ctx.opset));
  // Output shape with reduced dims as 1, so strides line up with the input.
  Shape kept = in[0].shape;
  std::int64_t group = 1;
  for (std::size_t i = 0; i < reduce.size(); ++i) {
    if (reduce[i]) {
      group *= kept[i];
      kept[i] = 1;
    }
  }
  auto* o = out[0].as<float>();
  // Dimensions of 1 do not change the count, so this matches the output with or without keepdims.
  std::int64_t count = element_count(kept);
  std::vector<double> sums(static_cast<std::size_t>(count), 0.0);
  auto out_strides = broadcast_strides(kept, in[0].shape);
  std::array<std::vector<std::int64_t>, 1> s{out_strides};
  const float* x = in[0].as<float>();
  // For [2,3] over axis 1, kept is [2,1] and the strides are 1 and 0, so all three elements of a
  // row land in one sum. When an outer axis is reduced, different rows add to the same sums, so
  // this walk must not be split over threads.
  for_each_row<1>(in[0].shape, s, [&](const std::array<std::int64_t, 1>& off, std::int64_t io, std::int64_t len, const std::array<std::int64_t, 1>& st) {
    for (std::int64_t i = 0; i < len; ++i) sums[static_cast<std::size_t>(off[0] + i * st[0])] += x[io + i];
  });
  for (std::int64_t i = 0; i < count; ++i) o[i] = static_cast<float>(sums[static_cast<std::size_t>(i)] / static_cast<double>(group));
  return {};
}

}  // namespace

util::Status infer_softmax(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(infer_same_float(node, in, out, opset));
  auto rank = static_cast<std::int64_t>(in[0]->shape.size());
  // Called only to reject an axis out of range; compute_softmax relies on that and merely adds the
  // rank to a negative one.
  TRY(normalise_axis(node, node.int_attr("axis", opset >= 13 ? -1 : 1), rank));
  return {};
}

util::Status compute_softmax(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  auto rank = static_cast<std::int64_t>(in[0].shape.size());
  auto axis = node.int_attr("axis", ctx.opset >= 13 ? -1 : 1);
  if (axis < 0) axis += rank;
  const float* x = in[0].as<float>();
  float* y = out[0].as<float>();
  std::int64_t total = in[0].size();
  // From here on the work is done in place in the output, which may already be the input's buffer.
  if (x != y) std::memcpy(y, x, static_cast<std::size_t>(total) * 4);
  if (ctx.opset < 13 || axis == rank - 1) {
    // Before operator set 13 the input is a matrix: everything from the axis on is one row.
    std::int64_t cols = 1;
    for (auto d = axis; d < rank; ++d) cols *= in[0].shape[static_cast<std::size_t>(d)];
    // Must come before the division by cols.
    if (cols == 0) return {};
    std::int64_t rows = total / cols;
    // Each task takes about 32768 elements, but at least one row. With 1000 rows of 100 columns a
    // chunk is 327 rows, giving 4 tasks, the last with 19 rows.
    std::int64_t chunk = std::max<std::int64_t>(1, 32768 / std::max<std::int64_t>(cols, 1));
    std::int64_t tasks = (rows + chunk - 1) / chunk;
    parallel_for(tasks, ctx.threads, [&](std::int64_t t) {
      std::int64_t r0 = t * chunk;
      kernels::softmax_rows(y + r0 * cols, std::min(chunk, rows - r0), cols);
    });
    return {};
  }
  // Along an inner axis: gather each strided line into a row and back.
  std::int64_t dim = in[0].shape[static_cast<std::size_t>(axis)];
  // Neighbours along the axis lie inner elements apart. For [2,3,4] and axis 1, dim is 3, inner is
  // 4 and there are 2 outer blocks of 12 elements.
  std::int64_t inner = 1;
  for (auto d = axis + 1; d < rank; ++d) inner *= in[0].shape[static_cast<std::size_t>(d)];
  std::vector<float> line(static_cast<std::size_t>(dim));
  // The lower bound of 1 avoids dividing by zero when dim or inner is 0; total is then 0 and the
  // loop does not run.
  for (std::int64_t o = 0; o < total / std::max<std::int64_t>(dim * inner, 1); ++o) {
    for (std::int64_t i = 0; i < inner; ++i) {
      float* base = y + o * dim * inner + i;
      for (std::int64_t d = 0; d < dim; ++d) line[static_cast<std::size_t>(d)] = base[d * inner];
      kernels::softmax_rows(line.data(), 1, dim);
      for (std::int64_t d = 0; d < dim; ++d) base[d * inner] = line[static_cast<std::size_t>(d)];
    }
  }
  return {};
}

void add_reduction_operators(OperatorTable& table) {
  table.insert({
      {"ReduceMean", {infer_reduce_mean, compute_reduce_mean}},
      {"Softmax", {infer_softmax, compute_softmax}},
  });
}

}  // namespace engine::ops
