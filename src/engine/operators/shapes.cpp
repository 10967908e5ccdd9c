// Shape and indexing operators: the relabelling ones that share their
// input's bytes (Identity, Reshape, Unsqueeze, Squeeze) and the ones that
// move data (Shape, ConstantOfShape, Expand, Concat, Gather, Slice,
// Transpose).

#include "engine/operators/common.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace engine::ops {
namespace {

// Serves the operators that change only the shape. When input and output are the same buffer there
// is nothing to move; otherwise the bytes are copied as they stand, which works because inference
// keeps type and element count unchanged.
util::Status compute_copy(const Node&, const Views& in, const Spans& out, const ExecContext&) {
  if (out[0].data != in[0].data) std::memcpy(out[0].data, in[0].data, static_cast<std::size_t>(in[0].size()) * element_size(in[0].type));
  return {};
}

util::Status infer_identity(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  out = {Meta{in[0]->type, in[0]->shape}};
  return {};
}

// Resolves the target shape against the input: 0 copies the input's dimension at the same position
// unless allowzero is set, and a single -1 takes whatever is left. [2,3,4] with target [0,-1]
// gives known = 2 and then 24 / 2, so [2,12].
util::Status infer_reshape(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  auto target = TRY(constant_ints(node, in[1], "shape"));
  bool allow_zero = node.int_attr("allowzero", 0) != 0;
  const Shape& src = in[0]->shape;
  Shape shape(target.size());
  int infer = -1;
  std::int64_t known = 1;
  for (std::size_t i = 0; i < target.size(); ++i) {
    auto d = target[i];
    if (d == 0 && !allow_zero) {
      // A 0 can only be copied from a position the input has, so the target may not have one past
      // the input's rank.
      if (i >= src.size()) return error(node, "copies a dimension the input lacks");
      d = src[i];
    }
    if (d == -1) {
      if (infer >= 0) return error(node, "has two dimensions to infer");
      infer = static_cast<int>(i);
      // The inferred dimension stays out of known, which must hold the product of the others only.
      continue;
    }
    if (d < 0) return error(node, "has a negative dimension");
    shape[i] = d;
    known *= d;
  }
  auto total = element_count(src);
  if (infer >= 0) {
    // The test for 0 comes first because it guards the remainder; with a 0 among the other
    // dimensions the missing one could not be determined anyway.
    if (known == 0 || total % known) return error(node, "cannot reshape " + shape_text(src));
    shape[static_cast<std::size_t>(infer)] = total / known;
  } else if (known != total) {
    return error(node, "cannot reshape " + shape_text(src) + " to " + shape_text(shape));
  }
  out = {Meta{in[0]->type, shape}};
  return {};
}

// Unsqueeze and Squeeze take their axes from an attribute before operator
// set 13 and from an input since.
util::Result<std::vector<std::int64_t>> axes_of(const Node& node, const Ins& in, std::int64_t opset, bool required) {
  // A null input means the optional axes were left out, and the attribute is tried next. With
  // neither, Unsqueeze fails because it passes required, while Squeeze gets an empty list.
  if (opset >= 13 && in.size() > 1 && in[1]) return constant_ints(node, in[1], "axes");
  if (auto a = node.ints_attr("axes")) return *a;
  if (required) return error(node, "lacks axes");
  return std::vector<std::int64_t>{};
}

// The axes refer to positions in the output, so they are normalised against the output's rank.
// [3,4] with axes [0,-1] has output rank 4, marks 0 and 3, and becomes [1,3,4,1].
util::Status infer_unsqueeze(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(need_inputs(node, in, 1, 2));
  auto axes = TRY(axes_of(node, in, opset, true));
  auto rank = static_cast<std::int64_t>(in[0]->shape.size() + axes.size());
  std::vector<bool> inserted(static_cast<std::size_t>(rank), false);
  for (auto a : axes) {
    auto axis = TRY(normalise_axis(node, a, rank));
    // A repeated axis would mark fewer positions than rank allows for, and next would then run
    // past the input's last dimension.
    if (inserted[static_cast<std::size_t>(axis)]) return error(node, "repeats an axis");
    inserted[static_cast<std::size_t>(axis)] = true;
  }
  Shape shape;
  std::size_t next = 0;
  for (std::int64_t i = 0; i < rank; ++i) shape.push_back(inserted[static_cast<std::size_t>(i)] ? 1 : in[0]->shape[next++]);
  out = {Meta{in[0]->type, shape}};
  return {};
}

// Without axes, every dimension of size 1 goes: [1,3,1] becomes [3]. With axes [0] only the first
// goes, leaving [3,1]. Repeating an axis does no harm, since it sets the same flag.
util::Status infer_squeeze(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(need_inputs(node, in, 1, 2));
  auto axes = TRY(axes_of(node, in, opset, false));
  const Shape& src = in[0]->shape;
  auto rank = static_cast<std::int64_t>(src.size());
  std::vector<bool> drop(src.size(), false);
  if (axes.empty()) {
    for (std::size_t i = 0; i < src.size(); ++i) drop[i] = src[i] == 1;
  }
  for (auto a : axes) {
    auto axis = TRY(normalise_axis(node, a, rank));
    if (src[static_cast<std::size_t>(axis)] != 1) return error(node, "squeezes a dimension that is not 1");
    drop[static_cast<std::size_t>(axis)] = true;
  }
  Shape shape;
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (!drop[i]) shape.push_back(src[i]);
  }
  out = {Meta{in[0]->type, shape}};
  return {};
}

// Shape can report just a range of dimensions. Negative bounds count from the end and both are
// clamped to 0..rank: for rank 4, start 1 and end -1 become 1 and 3, so the output has 2 entries.
// A start at or past the end gives an empty output.
util::Status infer_shape(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  auto rank = static_cast<std::int64_t>(in[0]->shape.size());
  auto clamp = [&](std::int64_t v) { return std::clamp(v < 0 ? v + rank : v, std::int64_t{0}, rank); };
  auto start = clamp(node.int_attr("start", 0));
  auto end = clamp(node.int_attr("end", rank));
  out = {Meta{DataType::Int64, {std::max<std::int64_t>(0, end - start)}}};
  return {};
}

// Start must be resolved exactly as in infer_shape. The end is not needed again, because the
// output's size already holds the number of dimensions to write.
util::Status compute_shape(const Node& node, const Views& in, const Spans& out, const ExecContext&) {
  auto rank = static_cast<std::int64_t>(in[0].shape.size());
  auto start = node.int_attr("start", 0);
  if (start < 0) start += rank;
  start = std::clamp<std::int64_t>(start, 0, rank);
  for (std::int64_t i = 0; i < out[0].size(); ++i) out[0].as<std::int64_t>()[i] = in[0].shape[static_cast<std::size_t>(start + i)];
  return {};
}

// The input's values are the output's dimensions, so they must be known when shapes are inferred.
// The element type is that of the value tensor, or float without one.
util::Status infer_constant_of_shape(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  auto dims = TRY(constant_ints(node, in[0], "shape"));
  DataType type = DataType::Float;
  if (auto* a = node.attribute("value"); a && a->t) type = a->t->type();
  out = {Meta{type, Shape(dims.begin(), dims.end())}};
  return {};
}

util::Status compute_constant_of_shape(const Node& node, const Views&, const Spans& out, const ExecContext&) {
  auto* a = node.attribute("value");
  std::size_t size = element_size(out[0].type);
  auto* o = static_cast<std::byte*>(out[0].data);
  if (!a || !a->t) {
    // All-zero bytes are the float 0, the default fill.
    std::memset(o, 0, static_cast<std::size_t>(out[0].size()) * size);
    return {};
  }
  // Only the first element of the value tensor is read, and it is repeated byte for byte, whatever
  // the type.
  for (std::int64_t i = 0; i < out[0].size(); ++i) std::memcpy(o + i * size, a->t->raw(), size);
  return {};
}

// Broadcasting works both ways, so the requested shape is not always the result: [3,1] expanded to
// [1,4] gives [3,4], and a requested 1 never shrinks an input dimension.
util::Status infer_expand(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  auto dims = TRY(constant_ints(node, in[1], "shape"));
  out = {Meta{in[0]->type, TRY(broadcast_shapes(node, {in[0]->shape, Shape(dims.begin(), dims.end())}))}};
  return {};
}

util::Status compute_expand(const Node&, const Views& in, const Spans& out, const ExecContext&) {
  std::array<std::vector<std::int64_t>, 1> s{broadcast_strides(in[0].shape, out[0].shape)};
  std::size_t size = element_size(out[0].type);
  auto* src = static_cast<const std::byte*>(in[0].data);
  auto* dst = static_cast<std::byte*>(out[0].data);
  // A broadcast dimension has stride 0, so the same source element is read again: for [3,1] to
  // [3,4] the strides are 1 and 0. Offsets count elements and are scaled to bytes only at the
  // copy.
  for_each_row<1>(out[0].shape, s, [&](const std::array<std::int64_t, 1>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 1>& st) {
    for (std::int64_t i = 0; i < len; ++i) std::memcpy(dst + (oo + i) * size, src + (off[0] + i * st[0]) * size, size);
  });
  return {};
}

// All ranks are compared before any dimension is, as the second loop indexes every input with the
// first one's rank.
util::Status infer_concat(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  if (in.empty()) return error(node, "has no inputs");
  for (auto* m : in) {
    if (!m) return error(node, "lacks an input");
    if (m->type != in[0]->type || m->shape.size() != in[0]->shape.size()) return error(node, "has inputs that do not match");
  }
  auto rank = static_cast<std::int64_t>(in[0]->shape.size());
  auto axis = TRY(normalise_axis(node, node.int_attr("axis", 0), rank));
  Shape shape = in[0]->shape;
  // The joined dimension starts at 0 and sums over the inputs, the first included: [2,3] and [2,5]
  // on axis 1 give [2,8].
  shape[static_cast<std::size_t>(axis)] = 0;
  for (auto* m : in) {
    for (std::int64_t d = 0; d < rank; ++d) {
      if (d != axis && m->shape[static_cast<std::size_t>(d)] != shape[static_cast<std::size_t>(d)])
        return error(node, "has inputs that do not match");
    }
    shape[static_cast<std::size_t>(axis)] += m->shape[static_cast<std::size_t>(axis)];
  }
  out = {Meta{in[0]->type, shape}};
  return {};
}

// Treats every tensor as outer rows, where a row spans the joined axis and all dimensions after
// it, and places each input's rows at offset at within the output rows. For [2,3] and [2,5] on
// axis 1, out_row is 8 and the second input starts at 3, so its second row goes to element 1 * 8 +
// 3 = 11.
util::Status compute_concat(const Node& node, const Views& in, const Spans& out, const ExecContext&) {
  auto rank = static_cast<std::int64_t>(out[0].shape.size());
  auto axis = node.int_attr("axis", 0);
  if (axis < 0) axis += rank;
  std::int64_t outer = 1;
  for (std::int64_t d = 0; d < axis; ++d) outer *= out[0].shape[static_cast<std::size_t>(d)];
  std::size_t size = element_size(out[0].type);
  auto* dst = static_cast<std::byte*>(out[0].data);
  // If a dimension before the axis is 0, outer is 0; the bound avoids the division by zero and the
  // copy loop then does nothing.
  std::int64_t out_row = out[0].size() / std::max<std::int64_t>(outer, 1);
  std::int64_t at = 0;
  for (const auto& v : in) {
    std::int64_t row = v.size() / std::max<std::int64_t>(outer, 1);
    for (std::int64_t o = 0; o < outer; ++o)
      std::memcpy(dst + (o * out_row + at) * static_cast<std::int64_t>(size), static_cast<const std::byte*>(v.data) + o * row * static_cast<std::int64_t>(size),
                  static_cast<std::size_t>(row) * size);
    at += row;
  }
  return {};
}

// The shape of the indices replaces the gathered axis: data [5,6,7] with indices [2,3] on axis 1
// gives [5,2,3,7]. A scalar index has no dimensions, so the axis simply disappears.
util::Status infer_gather(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  if (in[1]->type != DataType::Int64 && in[1]->type != DataType::Int32) return error(node, "needs integer indices");
  auto rank = static_cast<std::int64_t>(in[0]->shape.size());
  if (rank == 0) return error(node, "cannot gather from a scalar");
  auto axis = TRY(normalise_axis(node, node.int_attr("axis", 0), rank));
  Shape shape(in[0]->shape.begin(), in[0]->shape.begin() + axis);
  shape.insert(shape.end(), in[1]->shape.begin(), in[1]->shape.end());
  shape.insert(shape.end(), in[0]->shape.begin() + axis + 1, in[0]->shape.end());
  out = {Meta{in[0]->type, shape}};
  return {};
}

// Copies one block of inner elements for each pair of outer position and index. The values of the
// indices are not looked at during inference, so they are checked here.
util::Status compute_gather(const Node& node, const Views& in, const Spans& out, const ExecContext&) {
  const auto& data = in[0];
  auto rank = static_cast<std::int64_t>(data.shape.size());
  auto axis = node.int_attr("axis", 0);
  if (axis < 0) axis += rank;
  std::int64_t outer = 1, inner = 1;
  for (std::int64_t d = 0; d < axis; ++d) outer *= data.shape[static_cast<std::size_t>(d)];
  for (std::int64_t d = axis + 1; d < rank; ++d) inner *= data.shape[static_cast<std::size_t>(d)];
  std::int64_t dim = data.shape[static_cast<std::size_t>(axis)];
  auto indices = read_i64(in[1]);
  std::size_t size = element_size(data.type);
  auto* src = static_cast<const std::byte*>(data.data);
  auto* dst = static_cast<std::byte*>(out[0].data);
  auto count = static_cast<std::int64_t>(indices.size());
  // All indices are checked before the first copy, so a bad one fails without touching the output.
  // Negative ones count from the end: with dim 6, -1 becomes 5, and -7 is an error.
  for (auto& idx : indices) {
    if (idx < -dim || idx >= dim)
      return error(node, "has index " + std::to_string(idx) + " outside the " + std::to_string(dim) + " entries of axis " + std::to_string(axis));
    if (idx < 0) idx += dim;
  }
  for (std::int64_t o = 0; o < outer; ++o) {
    for (std::int64_t i = 0; i < count; ++i) {
      // With data [5,6,7], axis 1 and six indices, outer position 1 and i = 2 write at (1 * 6 + 2)
      // * 7 = 56; if that index is 4, they read from (1 * 6 + 4) * 7 = 70.
      std::memcpy(dst + ((o * count + i) * inner) * static_cast<std::int64_t>(size),
                  src + ((o * dim + indices[static_cast<std::size_t>(i)]) * inner) * static_cast<std::int64_t>(size),
                  static_cast<std::size_t>(inner) * size);
    }
  }
  return {};
}

// Slice's bounds come from attributes before operator set 10, inputs since.
struct SliceSpec {
  // Start is a position in the input, and step may be negative. Dimensions that are not sliced
  // keep start 0 and step 1.
  std::vector<std::int64_t> start, step;  // per output dimension
};

// Turns the bounds into a start and step per dimension and sets out_shape to the resulting
// lengths. Both infer_slice and compute_slice go through here, so the planned output size and the
// copy agree.
util::Result<SliceSpec> slice_spec(const Node& node, const Ins& in, std::int64_t opset, Shape& out_shape) {
  std::vector<std::int64_t> starts, ends, axes, steps;
  if (opset < 10) {
    starts = node.ints_attr("starts").value_or(std::vector<std::int64_t>{});
    ends = node.ints_attr("ends").value_or(std::vector<std::int64_t>{});
    axes = node.ints_attr("axes").value_or(std::vector<std::int64_t>{});
  } else {
    starts = TRY(constant_ints(node, in.size() > 1 ? in[1] : nullptr, "starts"));
    ends = TRY(constant_ints(node, in.size() > 2 ? in[2] : nullptr, "ends"));
    if (in.size() > 3 && in[3]) axes = TRY(constant_ints(node, in[3], "axes"));
    if (in.size() > 4 && in[4]) steps = TRY(constant_ints(node, in[4], "steps"));
  }
  const Shape& src = in[0]->shape;
  auto rank = static_cast<std::int64_t>(src.size());
  // Without axes, the bounds apply to the leading dimensions in order.
  if (axes.empty()) {
    axes.resize(starts.size());
    std::iota(axes.begin(), axes.end(), 0);
  }
  if (steps.empty()) steps.assign(starts.size(), 1);
  if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
    return error(node, "has bounds of different lengths");
  SliceSpec spec{std::vector<std::int64_t>(src.size(), 0), std::vector<std::int64_t>(src.size(), 1)};
  out_shape = src;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    auto axis = TRY(normalise_axis(node, axes[i], rank));
    auto dim = src[static_cast<std::size_t>(axis)];
    auto step = steps[i];
    if (step == 0) return error(node, "has a step of 0");
    // A negative bound counts from the end; then the result is clamped, so oversized bounds such
    // as the largest integer simply mean the edge.
    auto fix = [&](std::int64_t v, std::int64_t lo, std::int64_t hi) {
      if (v < 0) v += dim;
      return std::clamp(v, lo, hi);
    };
    std::int64_t s, e;
    if (step > 0) {
      // Going forward, both bounds may equal dim. With dim 10, start 2, a huge end and step 3, s
      // is 2 and e is 10, and the length is (8 + 2) / 3 = 3: elements 2, 5 and 8.
      s = fix(starts[i], 0, dim);
      e = fix(ends[i], 0, dim);
    } else {
      // Going backward, the start must be a real element, while the end may be -1, just before
      // element 0, as it is exclusive. With dim 5, start -1, end -6 and step -2, s is 4 and e is
      // -1, and the length is (5 + 1) / 2 = 3: elements 4, 2 and 0.
      s = fix(starts[i], 0, dim - 1);
      e = fix(ends[i], -1, dim - 1);
      if (ends[i] < -dim) e = -1;
    }
    std::int64_t len = step > 0 ? std::max<std::int64_t>(0, (e - s + step - 1) / step) : std::max<std::int64_t>(0, (s - e + (-step) - 1) / (-step));
    spec.start[static_cast<std::size_t>(axis)] = s;
    spec.step[static_cast<std::size_t>(axis)] = step;
    out_shape[static_cast<std::size_t>(axis)] = len;
  }
  return spec;
}

util::Status infer_slice(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(need_inputs(node, in, 1, 5));
  Shape shape;
  // Only the shape is wanted here; the returned spec is dropped.
  TRY(slice_spec(node, in, opset, shape));
  out = {Meta{in[0]->type, shape}};
  return {};
}

util::Status compute_slice(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  // The bounds were constant when planning; rebuild the metas to reread them.
  std::vector<Meta> metas(in.size());
  std::vector<Tensor> held;
  // The metas keep pointers to elements of held, so it must never reallocate while it is filled.
  held.reserve(in.size());
  Ins ptrs;
  for (std::size_t i = 0; i < in.size(); ++i) {
    metas[i].type = in[i].type;
    metas[i].shape = in[i].shape;
    // Only the bounds are copied. Of input 0, slice_spec needs just the shape.
    if (i > 0 && in[i].data) {
      Tensor t(in[i].type, in[i].shape);
      std::memcpy(t.raw(), in[i].data, t.byte_size());
      held.push_back(std::move(t));
      metas[i].constant = &held.back();
    }
    // An optional input that was left out must stay null, since slice_spec tests for that before
    // it reads axes or steps.
    ptrs.push_back(in[i].data || i == 0 ? &metas[i] : nullptr);
  }
  Shape shape;
  auto spec = TRY(slice_spec(node, ptrs, ctx.opset, shape));
  auto src_strides = strides_of(in[0].shape);
  std::array<std::vector<std::int64_t>, 1> s{std::vector<std::int64_t>(shape.size())};
  // Base is the element at which the slice starts; from there each output step moves by step times
  // the input's stride. For an input of [4,10] with starts [3,2] and steps [-1,3], the strides 10
  // and 1 become -10 and 3, and base is 3 * 10 + 2 = 32.
  std::int64_t base = 0;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    s[0][d] = src_strides[d] * spec.step[d];
    base += spec.start[d] * src_strides[d];
  }
  std::size_t size = element_size(in[0].type);
  auto* src = static_cast<const std::byte*>(in[0].data);
  auto* dst = static_cast<std::byte*>(out[0].data);
  for_each_row<1>(shape, s, [&](const std::array<std::int64_t, 1>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 1>& st) {
    for (std::int64_t i = 0; i < len; ++i) std::memcpy(dst + (oo + i) * size, src + (base + off[0] + i * st[0]) * size, size);
  });
  return {};
}

// Output dimension i is input dimension perm[i]: [2,3,4] with perm [2,0,1] gives [4,2,3]. Each
// input dimension must occur exactly once, which seen checks.
util::Status infer_transpose(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  auto rank = in[0]->shape.size();
  std::vector<std::int64_t> perm(rank);
  // Filling from the back gives rank - 1 down to 0, so without a perm the dimensions are reversed.
  std::iota(perm.rbegin(), perm.rend(), 0);
  if (auto p = node.ints_attr("perm")) perm = *p;
  if (perm.size() != rank) return error(node, "has a permutation of the wrong length");
  Shape shape(rank);
  std::vector<bool> seen(rank, false);
  for (std::size_t i = 0; i < rank; ++i) {
    auto p = perm[i];
    if (p < 0 || p >= static_cast<std::int64_t>(rank) || seen[static_cast<std::size_t>(p)]) return error(node, "has an invalid permutation");
    seen[static_cast<std::size_t>(p)] = true;
    shape[i] = in[0]->shape[static_cast<std::size_t>(p)];
  }
  out = {Meta{in[0]->type, shape}};
  return {};
}

// Walks the output in order and reads the input with its strides permuted. The permutation is not
// checked again; infer_transpose has already rejected invalid ones.
util::Status compute_transpose(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  auto rank = in[0].shape.size();
  std::vector<std::int64_t> perm(rank);
  std::iota(perm.rbegin(), perm.rend(), 0);
  if (auto p = node.ints_attr("perm")) perm = *p;
  auto src_strides = strides_of(in[0].shape);
  std::array<std::vector<std::int64_t>, 1> s{std::vector<std::int64_t>(rank)};
  // For [2,3,4] the input strides are 12, 4 and 1; perm [2,0,1] reorders them to 1, 12 and 4, so
  // neighbours in an output row lie 4 elements apart in the input.
  for (std::size_t i = 0; i < rank; ++i) s[0][i] = src_strides[static_cast<std::size_t>(perm[i])];
  std::size_t size = element_size(in[0].type);
  auto* src = static_cast<const std::byte*>(in[0].data);
  auto* dst = static_cast<std::byte*>(out[0].data);
  for_each_row<1>(out[0].shape, s, [&](const std::array<std::int64_t, 1>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 1>& st) {
    // The row is contiguous in the input too, as when the last axis stays last, so one copy moves
    // all of it.
    if (st[0] == 1) {
      std::memcpy(dst + oo * size, src + off[0] * size, static_cast<std::size_t>(len) * size);
    } else if (size == 4) {
      // Four-byte elements, float and int32 alike, are moved as whole words; only the bits matter
      // here.
      auto* d = reinterpret_cast<std::uint32_t*>(dst) + oo;
      auto* sp = reinterpret_cast<const std::uint32_t*>(src) + off[0];
      for (std::int64_t i = 0; i < len; ++i) d[i] = sp[i * st[0]];
    } else {
      // Elements of 1 or 8 bytes end up here.
      for (std::int64_t i = 0; i < len; ++i) std::memcpy(dst + (oo + i) * size, src + (off[0] + i * st[0]) * size, size);
    }
  }, ctx.threads);
  return {};
}

}  // namespace

void add_shape_operators(OperatorTable& table) {
  // The third field is set for just the four operators that relabel their input; all of them use
  // compute_copy, which accepts input and output being the same buffer. An operator that moves or
  // changes elements must not set it.
  table.insert({
      {"Identity", {infer_identity, compute_copy, true}},
      {"Reshape", {infer_reshape, compute_copy, true}},
      {"Unsqueeze", {infer_unsqueeze, compute_copy, true}},
      {"Squeeze", {infer_squeeze, compute_copy, true}},
      {"Shape", {infer_shape, compute_shape}},
      {"ConstantOfShape", {infer_constant_of_shape, compute_constant_of_shape}},
      {"Expand", {infer_expand, compute_expand}},
      {"Concat", {infer_concat, compute_concat}},
      {"Gather", {infer_gather, compute_gather}},
      {"Slice", {infer_slice, compute_slice}},
      {"Transpose", {infer_transpose, compute_transpose}},
  });
}

}  // namespace engine::ops
