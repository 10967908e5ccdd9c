/*
 * Checks operator arguments and does the shape and stride arithmetic behind broadcasting. A shape
 * rule validates its inputs first, then derives the output shape; kernels later turn each input
 * shape into strides against that output. Failures are returned as errors that name the node, and
 * no state is kept between calls.
 */
#include "engine/operators/common.h"

#include <algorithm>

namespace engine::ops {

std::unexpected<std::string> error(const Node& node, const std::string& message) {
  return util::fail(node.op + " node " + (node.name.empty() ? "" : "'" + node.name + "' ") + message);
}

// Only the first min inputs must be non-null; a null after them stands for an omitted optional
// input and passes.
util::Status need_inputs(const Node& node, const Ins& in, std::size_t min, std::size_t max) {
  if (in.size() < min || in.size() > max) return error(node, "has " + std::to_string(in.size()) + " inputs");
  for (std::size_t i = 0; i < min; ++i) {
    if (!in[i]) return error(node, "lacks input " + std::to_string(i));
  }
  return {};
}

util::Status need_float(const Node& node, const Meta& m) {
  if (m.type != DataType::Float) return error(node, std::string("does not take ") + type_name(m.type) + " input");
  return {};
}

util::Result<std::int64_t> normalise_axis(const Node& node, std::int64_t axis, std::int64_t rank) {
  if (axis < -rank || axis >= rank) return error(node, "has axis " + std::to_string(axis) + " outside rank " + std::to_string(rank));
  return axis < 0 ? axis + rank : axis;
}

util::Result<std::vector<std::int64_t>> constant_ints(const Node& node, const Meta* m, const char* what) {
  if (!m || !m->constant) return error(node, std::string("needs its ") + what + " input to be known when the model is planned");
  return m->constant->to_i64();
}

std::vector<std::int64_t> strides_of(const Shape& shape) {
  std::vector<std::int64_t> s(shape.size(), 1);
  // Shape {2, 3, 4} gives {12, 4, 1}. An empty shape skips the loop.
  for (std::size_t i = shape.size(); i-- > 1;) s[i - 1] = s[i] * shape[i];
  return s;
}

util::Result<Shape> broadcast_shapes(const Node& node, const std::vector<Shape>& shapes) {
  std::size_t rank = 0;
  for (auto& s : shapes) rank = std::max(rank, s.size());
  Shape out(rank, 1);
  for (auto& s : shapes) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Shapes line up at their last dimension: {2, 1, 4} with {3, 1} gives {2, 3, 4}. A 1 yields
      // to any other size, even 0.
      auto& o = out[rank - s.size() + i];
      auto d = s[i];
      if (d == o || d == 1) continue;
      if (o == 1) {
        o = d;
        continue;
      }
      std::string text;
      for (auto& t : shapes) text += " " + shape_text(t);
      return error(node, "cannot broadcast shapes" + text);
    }
  }
  return out;
}

std::vector<std::int64_t> broadcast_strides(const Shape& shape, const Shape& out) {
  std::vector<std::int64_t> s(out.size(), 0);
  auto own = strides_of(shape);
  std::size_t off = out.size() - shape.size();
  // Stride 0 rereads the same element: {2, 1} seen through {2, 3} gives {1, 0}.
  for (std::size_t i = 0; i < shape.size(); ++i) s[off + i] = shape[i] == 1 ? 0 : own[i];
  return s;
}

util::Status infer_same_float(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  TRY_STATUS(need_float(node, *in[0]));
  out = {Meta{DataType::Float, in[0]->shape}};
  return {};
}

}  // namespace engine::ops
