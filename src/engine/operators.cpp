#include "engine/operators.h"

#include "engine/kernels.h"
#include "engine/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <string>

namespace engine {
namespace {

using Ins = std::vector<const Meta*>;
using Outs = std::vector<Meta>;
using Views = std::vector<TensorView>;
using Spans = std::vector<TensorSpan>;

std::unexpected<std::string> error(const Node& node, const std::string& message) {
  return util::fail(node.op + " node " + (node.name.empty() ? "" : "'" + node.name + "' ") + message);
}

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

// An axis in [-rank, rank) made non-negative.
util::Result<std::int64_t> normalise_axis(const Node& node, std::int64_t axis, std::int64_t rank) {
  if (axis < -rank || axis >= rank) return error(node, "has axis " + std::to_string(axis) + " outside rank " + std::to_string(rank));
  return axis < 0 ? axis + rank : axis;
}

// A constant input read as int64s (shapes, axes, bounds).
util::Result<std::vector<std::int64_t>> constant_ints(const Node& node, const Meta* m, const char* what) {
  if (!m || !m->constant) return error(node, std::string("needs its ") + what + " input to be known when the model is planned");
  return m->constant->to_i64();
}

// Row-major strides.
std::vector<std::int64_t> strides_of(const Shape& shape) {
  std::vector<std::int64_t> s(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) s[i - 1] = s[i] * shape[i];
  return s;
}

util::Result<Shape> broadcast_shapes(const Node& node, const std::vector<Shape>& shapes) {
  std::size_t rank = 0;
  for (auto& s : shapes) rank = std::max(rank, s.size());
  Shape out(rank, 1);
  for (auto& s : shapes) {
    for (std::size_t i = 0; i < s.size(); ++i) {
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

// Strides of `shape` seen through the broadcast `out` shape (0 where it repeats).
std::vector<std::int64_t> broadcast_strides(const Shape& shape, const Shape& out) {
  std::vector<std::int64_t> s(out.size(), 0);
  auto own = strides_of(shape);
  std::size_t off = out.size() - shape.size();
  for (std::size_t i = 0; i < shape.size(); ++i) s[off + i] = shape[i] == 1 ? 0 : own[i];
  return s;
}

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

// ---- element-wise arithmetic ------------------------------------------------

enum class Arith { Add, Sub, Mul, Div, Pow };

template <Arith op, typename T>
inline T arith(T a, T b) {
  if constexpr (op == Arith::Add) return a + b;
  if constexpr (op == Arith::Sub) return a - b;
  if constexpr (op == Arith::Mul) return a * b;
  if constexpr (op == Arith::Div) {
    if constexpr (std::is_integral_v<T>) return b == 0 ? 0 : a / b;
    return a / b;
  }
  if constexpr (op == Arith::Pow) {
    if constexpr (std::is_floating_point_v<T>) {
      if (b == 2) return a * a;
      return std::pow(a, b);
    }
    return static_cast<T>(std::pow(static_cast<double>(a), static_cast<double>(b)));
  }
}

util::Status infer_binary(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  if (in[0]->type != in[1]->type && node.op != "Pow") return error(node, "has inputs of different types");
  if (in[0]->type == DataType::Bool) return error(node, "does not take bool input");
  out = {Meta{in[0]->type, TRY(broadcast_shapes(node, {in[0]->shape, in[1]->shape}))}};
  return {};
}

template <Arith op, typename T, typename B = T>
void binary_typed(const TensorView& a, const TensorView& b, const TensorSpan& o, int threads) {
  const T* pa = a.as<T>();
  const B* pb = b.as<B>();
  T* po = o.as<T>();
  std::array<std::vector<std::int64_t>, 2> s{broadcast_strides(a.shape, o.shape), broadcast_strides(b.shape, o.shape)};
  for_each_row<2>(o.shape, s, [&](const std::array<std::int64_t, 2>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 2>& st) {
    const T* ra = pa + off[0];
    const B* rb = pb + off[1];
    T* ro = po + oo;
    if (st[0] == 1 && st[1] == 1) {
      for (std::int64_t i = 0; i < len; ++i) ro[i] = arith<op, T>(ra[i], static_cast<T>(rb[i]));
    } else if (st[0] == 1 && st[1] == 0) {
      T bv = static_cast<T>(rb[0]);
      for (std::int64_t i = 0; i < len; ++i) ro[i] = arith<op, T>(ra[i], bv);
    } else {
      for (std::int64_t i = 0; i < len; ++i) ro[i] = arith<op, T>(ra[i * st[0]], static_cast<T>(rb[i * st[1]]));
    }
  }, threads);
}

template <Arith op>
util::Status compute_binary(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  switch (in[0].type) {
    case DataType::Float:
      if constexpr (op == Arith::Pow) {
        if (in[1].type == DataType::Int64) {
          binary_typed<op, float, std::int64_t>(in[0], in[1], out[0], ctx.threads);
          return {};
        }
        if (in[1].type != DataType::Float) return error(node, "has an unsupported exponent type");
      }
      binary_typed<op, float>(in[0], in[1], out[0], ctx.threads);
      return {};
    case DataType::Int32:
      binary_typed<op, std::int32_t>(in[0], in[1], out[0], ctx.threads);
      return {};
    case DataType::Int64:
      binary_typed<op, std::int64_t>(in[0], in[1], out[0], ctx.threads);
      return {};
    case DataType::Bool:
      break;
  }
  return error(node, "has an unsupported input type");
}

util::Status infer_equal(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  if (in[0]->type != in[1]->type) return error(node, "has inputs of different types");
  out = {Meta{DataType::Bool, TRY(broadcast_shapes(node, {in[0]->shape, in[1]->shape}))}};
  return {};
}

template <typename T>
void equal_typed(const TensorView& a, const TensorView& b, const TensorSpan& o) {
  std::array<std::vector<std::int64_t>, 2> s{broadcast_strides(a.shape, o.shape), broadcast_strides(b.shape, o.shape)};
  auto* po = o.as<std::uint8_t>();
  for_each_row<2>(o.shape, s, [&](const std::array<std::int64_t, 2>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 2>& st) {
    for (std::int64_t i = 0; i < len; ++i) po[oo + i] = a.as<T>()[off[0] + i * st[0]] == b.as<T>()[off[1] + i * st[1]];
  });
}

util::Status compute_equal(const Node&, const Views& in, const Spans& out, const ExecContext&) {
  switch (in[0].type) {
    case DataType::Float:
      equal_typed<float>(in[0], in[1], out[0]);
      break;
    case DataType::Int32:
      equal_typed<std::int32_t>(in[0], in[1], out[0]);
      break;
    case DataType::Int64:
      equal_typed<std::int64_t>(in[0], in[1], out[0]);
      break;
    case DataType::Bool:
      equal_typed<std::uint8_t>(in[0], in[1], out[0]);
      break;
  }
  return {};
}

util::Status infer_where(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 3, 3));
  if (in[0]->type != DataType::Bool) return error(node, "needs a bool condition");
  if (in[1]->type != in[2]->type) return error(node, "has branches of different types");
  out = {Meta{in[1]->type, TRY(broadcast_shapes(node, {in[0]->shape, in[1]->shape, in[2]->shape}))}};
  return {};
}

util::Status compute_where(const Node&, const Views& in, const Spans& out, const ExecContext&) {
  const auto& o = out[0];
  std::array<std::vector<std::int64_t>, 3> s{broadcast_strides(in[0].shape, o.shape), broadcast_strides(in[1].shape, o.shape),
                                             broadcast_strides(in[2].shape, o.shape)};
  std::size_t size = element_size(o.type);
  auto* po = static_cast<std::byte*>(o.data);
  auto* c = in[0].as<std::uint8_t>();
  auto* x = static_cast<const std::byte*>(in[1].data);
  auto* y = static_cast<const std::byte*>(in[2].data);
  for_each_row<3>(o.shape, s, [&](const std::array<std::int64_t, 3>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 3>& st) {
    for (std::int64_t i = 0; i < len; ++i) {
      bool pick = c[off[0] + i * st[0]];
      const std::byte* src = pick ? x + (off[1] + i * st[1]) * size : y + (off[2] + i * st[2]) * size;
      std::memcpy(po + (oo + i) * size, src, size);
    }
  });
  return {};
}

// ---- unary ------------------------------------------------------------------

util::Status infer_same_float(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  TRY_STATUS(need_float(node, *in[0]));
  out = {Meta{DataType::Float, in[0]->shape}};
  return {};
}

util::Status compute_sqrt(const Node&, const Views& in, const Spans& out, const ExecContext&) {
  for (std::int64_t i = 0, n = in[0].size(); i < n; ++i) out[0].as<float>()[i] = std::sqrt(in[0].as<float>()[i]);
  return {};
}

util::Status compute_erf(const Node&, const Views& in, const Spans& out, const ExecContext&) {
  kernels::erf(in[0].as<float>(), out[0].as<float>(), in[0].size());
  return {};
}

util::Status infer_cast(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  auto to = node.int_attr("to", 0);
  if (!is_supported(static_cast<std::int32_t>(to))) return error(node, "casts to the unsupported type " + std::to_string(to));
  out = {Meta{static_cast<DataType>(to), in[0]->shape}};
  return {};
}

template <typename From>
void cast_from(const From* src, const TensorSpan& o) {
  for (std::int64_t i = 0, n = o.size(); i < n; ++i) {
    switch (o.type) {
      case DataType::Float:
        o.as<float>()[i] = static_cast<float>(src[i]);
        break;
      case DataType::Int32:
        o.as<std::int32_t>()[i] = static_cast<std::int32_t>(src[i]);
        break;
      case DataType::Int64:
        o.as<std::int64_t>()[i] = static_cast<std::int64_t>(src[i]);
        break;
      case DataType::Bool:
        o.as<std::uint8_t>()[i] = src[i] != From{};
        break;
    }
  }
}

util::Status compute_cast(const Node&, const Views& in, const Spans& out, const ExecContext&) {
  switch (in[0].type) {
    case DataType::Float:
      cast_from(in[0].as<float>(), out[0]);
      break;
    case DataType::Int32:
      cast_from(in[0].as<std::int32_t>(), out[0]);
      break;
    case DataType::Int64:
      cast_from(in[0].as<std::int64_t>(), out[0]);
      break;
    case DataType::Bool:
      cast_from(in[0].as<std::uint8_t>(), out[0]);
      break;
  }
  return {};
}

// ---- shapes -----------------------------------------------------------------

util::Status compute_copy(const Node&, const Views& in, const Spans& out, const ExecContext&) {
  if (out[0].data != in[0].data) std::memcpy(out[0].data, in[0].data, static_cast<std::size_t>(in[0].size()) * element_size(in[0].type));
  return {};
}

util::Status infer_identity(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  out = {Meta{in[0]->type, in[0]->shape}};
  return {};
}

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
      if (i >= src.size()) return error(node, "copies a dimension the input lacks");
      d = src[i];
    }
    if (d == -1) {
      if (infer >= 0) return error(node, "has two dimensions to infer");
      infer = static_cast<int>(i);
      continue;
    }
    if (d < 0) return error(node, "has a negative dimension");
    shape[i] = d;
    known *= d;
  }
  auto total = element_count(src);
  if (infer >= 0) {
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
  if (opset >= 13 && in.size() > 1 && in[1]) return constant_ints(node, in[1], "axes");
  if (auto a = node.ints_attr("axes")) return *a;
  if (required) return error(node, "lacks axes");
  return std::vector<std::int64_t>{};
}

util::Status infer_unsqueeze(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(need_inputs(node, in, 1, 2));
  auto axes = TRY(axes_of(node, in, opset, true));
  auto rank = static_cast<std::int64_t>(in[0]->shape.size() + axes.size());
  std::vector<bool> inserted(static_cast<std::size_t>(rank), false);
  for (auto a : axes) {
    auto axis = TRY(normalise_axis(node, a, rank));
    if (inserted[static_cast<std::size_t>(axis)]) return error(node, "repeats an axis");
    inserted[static_cast<std::size_t>(axis)] = true;
  }
  Shape shape;
  std::size_t next = 0;
  for (std::int64_t i = 0; i < rank; ++i) shape.push_back(inserted[static_cast<std::size_t>(i)] ? 1 : in[0]->shape[next++]);
  out = {Meta{in[0]->type, shape}};
  return {};
}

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

util::Status infer_shape(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  auto rank = static_cast<std::int64_t>(in[0]->shape.size());
  auto clamp = [&](std::int64_t v) { return std::clamp(v < 0 ? v + rank : v, std::int64_t{0}, rank); };
  auto start = clamp(node.int_attr("start", 0));
  auto end = clamp(node.int_attr("end", rank));
  out = {Meta{DataType::Int64, {std::max<std::int64_t>(0, end - start)}}};
  return {};
}

util::Status compute_shape(const Node& node, const Views& in, const Spans& out, const ExecContext&) {
  auto rank = static_cast<std::int64_t>(in[0].shape.size());
  auto start = node.int_attr("start", 0);
  if (start < 0) start += rank;
  start = std::clamp<std::int64_t>(start, 0, rank);
  for (std::int64_t i = 0; i < out[0].size(); ++i) out[0].as<std::int64_t>()[i] = in[0].shape[static_cast<std::size_t>(start + i)];
  return {};
}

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
    std::memset(o, 0, static_cast<std::size_t>(out[0].size()) * size);
    return {};
  }
  for (std::int64_t i = 0; i < out[0].size(); ++i) std::memcpy(o + i * size, a->t->raw(), size);
  return {};
}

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
  for_each_row<1>(out[0].shape, s, [&](const std::array<std::int64_t, 1>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 1>& st) {
    for (std::int64_t i = 0; i < len; ++i) std::memcpy(dst + (oo + i) * size, src + (off[0] + i * st[0]) * size, size);
  });
  return {};
}

util::Status infer_concat(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  if (in.empty()) return error(node, "has no inputs");
  for (auto* m : in) {
    if (!m) return error(node, "lacks an input");
    if (m->type != in[0]->type || m->shape.size() != in[0]->shape.size()) return error(node, "has inputs that do not match");
  }
  auto rank = static_cast<std::int64_t>(in[0]->shape.size());
  auto axis = TRY(normalise_axis(node, node.int_attr("axis", 0), rank));
  Shape shape = in[0]->shape;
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

util::Status compute_concat(const Node& node, const Views& in, const Spans& out, const ExecContext&) {
  auto rank = static_cast<std::int64_t>(out[0].shape.size());
  auto axis = node.int_attr("axis", 0);
  if (axis < 0) axis += rank;
  std::int64_t outer = 1;
  for (std::int64_t d = 0; d < axis; ++d) outer *= out[0].shape[static_cast<std::size_t>(d)];
  std::size_t size = element_size(out[0].type);
  auto* dst = static_cast<std::byte*>(out[0].data);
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
  for (auto& idx : indices) {
    if (idx < -dim || idx >= dim)
      return error(node, "has index " + std::to_string(idx) + " outside the " + std::to_string(dim) + " entries of axis " + std::to_string(axis));
    if (idx < 0) idx += dim;
  }
  for (std::int64_t o = 0; o < outer; ++o) {
    for (std::int64_t i = 0; i < count; ++i) {
      std::memcpy(dst + ((o * count + i) * inner) * static_cast<std::int64_t>(size),
                  src + ((o * dim + indices[static_cast<std::size_t>(i)]) * inner) * static_cast<std::int64_t>(size),
                  static_cast<std::size_t>(inner) * size);
    }
  }
  return {};
}

// Slice's bounds come from attributes before operator set 10, inputs since.
struct SliceSpec {
  std::vector<std::int64_t> start, step;  // per output dimension
};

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
    auto fix = [&](std::int64_t v, std::int64_t lo, std::int64_t hi) {
      if (v < 0) v += dim;
      return std::clamp(v, lo, hi);
    };
    std::int64_t s, e;
    if (step > 0) {
      s = fix(starts[i], 0, dim);
      e = fix(ends[i], 0, dim);
    } else {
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
  TRY(slice_spec(node, in, opset, shape));
  out = {Meta{in[0]->type, shape}};
  return {};
}

util::Status compute_slice(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  // The bounds were constant when planning; rebuild the metas to reread them.
  std::vector<Meta> metas(in.size());
  std::vector<Tensor> held;
  held.reserve(in.size());
  Ins ptrs;
  for (std::size_t i = 0; i < in.size(); ++i) {
    metas[i].type = in[i].type;
    metas[i].shape = in[i].shape;
    if (i > 0 && in[i].data) {
      Tensor t(in[i].type, in[i].shape);
      std::memcpy(t.raw(), in[i].data, t.byte_size());
      held.push_back(std::move(t));
      metas[i].constant = &held.back();
    }
    ptrs.push_back(in[i].data || i == 0 ? &metas[i] : nullptr);
  }
  Shape shape;
  auto spec = TRY(slice_spec(node, ptrs, ctx.opset, shape));
  auto src_strides = strides_of(in[0].shape);
  std::array<std::vector<std::int64_t>, 1> s{std::vector<std::int64_t>(shape.size())};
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

util::Status infer_transpose(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 1));
  auto rank = in[0]->shape.size();
  std::vector<std::int64_t> perm(rank);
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

util::Status compute_transpose(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  auto rank = in[0].shape.size();
  std::vector<std::int64_t> perm(rank);
  std::iota(perm.rbegin(), perm.rend(), 0);
  if (auto p = node.ints_attr("perm")) perm = *p;
  auto src_strides = strides_of(in[0].shape);
  std::array<std::vector<std::int64_t>, 1> s{std::vector<std::int64_t>(rank)};
  for (std::size_t i = 0; i < rank; ++i) s[0][i] = src_strides[static_cast<std::size_t>(perm[i])];
  std::size_t size = element_size(in[0].type);
  auto* src = static_cast<const std::byte*>(in[0].data);
  auto* dst = static_cast<std::byte*>(out[0].data);
  for_each_row<1>(out[0].shape, s, [&](const std::array<std::int64_t, 1>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 1>& st) {
    if (st[0] == 1) {
      std::memcpy(dst + oo * size, src + off[0] * size, static_cast<std::size_t>(len) * size);
    } else if (size == 4) {
      auto* d = reinterpret_cast<std::uint32_t*>(dst) + oo;
      auto* sp = reinterpret_cast<const std::uint32_t*>(src) + off[0];
      for (std::int64_t i = 0; i < len; ++i) d[i] = sp[i * st[0]];
    } else {
      for (std::int64_t i = 0; i < len; ++i) std::memcpy(dst + (oo + i) * size, src + (off[0] + i * st[0]) * size, size);
    }
  }, ctx.threads);
  return {};
}

// ---- reductions and normalisation -------------------------------------------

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

util::Status compute_reduce_mean(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  Meta m{in[0].type, in[0].shape};
  Ins ins{&m};
  std::vector<Meta> axes_meta;
  Tensor axes_t;
  if (in.size() > 1 && in[1].data) {
    axes_t = Tensor(in[1].type, in[1].shape);
    std::memcpy(axes_t.raw(), in[1].data, axes_t.byte_size());
    axes_meta.push_back(Meta{in[1].type, in[1].shape, &axes_t});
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
  std::int64_t count = element_count(kept);
  std::vector<double> sums(static_cast<std::size_t>(count), 0.0);
  auto out_strides = broadcast_strides(kept, in[0].shape);
  std::array<std::vector<std::int64_t>, 1> s{out_strides};
  const float* x = in[0].as<float>();
  for_each_row<1>(in[0].shape, s, [&](const std::array<std::int64_t, 1>& off, std::int64_t io, std::int64_t len, const std::array<std::int64_t, 1>& st) {
    for (std::int64_t i = 0; i < len; ++i) sums[static_cast<std::size_t>(off[0] + i * st[0])] += x[io + i];
  });
  for (std::int64_t i = 0; i < count; ++i) o[i] = static_cast<float>(sums[static_cast<std::size_t>(i)] / static_cast<double>(group));
  return {};
}

util::Status infer_softmax(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(infer_same_float(node, in, out, opset));
  auto rank = static_cast<std::int64_t>(in[0]->shape.size());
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
  if (x != y) std::memcpy(y, x, static_cast<std::size_t>(total) * 4);
  if (ctx.opset < 13 || axis == rank - 1) {
    // Before operator set 13 the input is a matrix: everything from the axis on is one row.
    std::int64_t cols = 1;
    for (auto d = axis; d < rank; ++d) cols *= in[0].shape[static_cast<std::size_t>(d)];
    if (cols == 0) return {};
    std::int64_t rows = total / cols;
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
  std::int64_t inner = 1;
  for (auto d = axis + 1; d < rank; ++d) inner *= in[0].shape[static_cast<std::size_t>(d)];
  std::vector<float> line(static_cast<std::size_t>(dim));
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

// ScaledSoftmax: softmax(scores / divisor + bias), the attention weights,
// in two parallel passes instead of three single-threaded ones.
util::Status infer_scaled_softmax(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  TRY_STATUS(need_float(node, *in[1]));
  TRY_STATUS(infer_softmax(node, {in[0]}, out, opset));
  auto shape = TRY(broadcast_shapes(node, {in[0]->shape, in[1]->shape}));
  if (shape != in[0]->shape) return error(node, "has a bias larger than its input");
  return {};
}

util::Status compute_scaled_softmax(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  const auto& o = out[0];
  std::array<std::vector<std::int64_t>, 2> s{broadcast_strides(in[0].shape, o.shape), broadcast_strides(in[1].shape, o.shape)};
  const float* x = in[0].as<float>();
  const float* bias = in[1].as<float>();
  float* y = o.as<float>();
  float divisor = node.divisor;
  auto rank = static_cast<std::int64_t>(o.shape.size());
  auto axis = node.int_attr("axis", ctx.opset >= 13 ? -1 : 1);
  if (axis < 0) axis += rank;
  if (axis == rank - 1) {
    // Rows along the last axis: one pass per row with the vector kernel.
    for_each_row<2>(o.shape, s, [&](const std::array<std::int64_t, 2>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 2>& st) {
      kernels::scaled_softmax_row(x + off[0], bias + off[1], st[1], divisor, y + oo, len);
    }, ctx.threads);
    return {};
  }
  for_each_row<2>(o.shape, s, [&](const std::array<std::int64_t, 2>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 2>& st) {
    const float* rx = x + off[0];
    const float* rb = bias + off[1];
    float* ry = y + oo;
    if (st[1] == 1) {
      for (std::int64_t i = 0; i < len; ++i) ry[i] = rx[i] / divisor + rb[i];
    } else {
      for (std::int64_t i = 0; i < len; ++i) ry[i] = rx[i] / divisor + rb[i * st[1]];
    }
  }, ctx.threads);
  return compute_softmax(node, {TensorView{o.type, o.shape, o.data}}, out, ctx);
}

// ---- matrix products --------------------------------------------------------

// Splits rows x panels of a product into tasks for `threads` threads.
void run_gemm_tasks(std::int64_t rows, std::int64_t panels, int threads,
                    const std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)>& fn) {
  if (threads <= 1 || rows * panels <= 1) {
    fn(0, rows, 0, panels);
    return;
  }
  std::int64_t mr = kernels::row_block();
  std::int64_t row_blocks = (rows + mr - 1) / mr;
  std::int64_t target = 4 * threads;
  std::int64_t panel_groups = std::min(panels, target);
  std::int64_t row_groups = std::min(row_blocks, (target + panel_groups - 1) / panel_groups);
  std::int64_t blocks_per_group = (row_blocks + row_groups - 1) / row_groups;
  row_groups = (row_blocks + blocks_per_group - 1) / blocks_per_group;
  parallel_for(panel_groups * row_groups, threads, [&](std::int64_t t) {
    std::int64_t pg = t % panel_groups, rg = t / panel_groups;
    std::int64_t p0 = panels * pg / panel_groups, p1 = panels * (pg + 1) / panel_groups;
    std::int64_t r0 = rg * blocks_per_group * mr, r1 = std::min(rows, (rg + 1) * blocks_per_group * mr);
    if (p0 < p1 && r0 < r1) fn(r0, r1, p0, p1);
  });
}

util::Status infer_matmul(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  TRY_STATUS(need_float(node, *in[0]));
  TRY_STATUS(need_float(node, *in[1]));
  Shape a = in[0]->shape, b = in[1]->shape;
  if (a.empty() || b.empty()) return error(node, "cannot multiply scalars");
  bool a_vec = a.size() == 1, b_vec = b.size() == 1;
  if (a_vec) a.insert(a.begin(), 1);
  if (b_vec) b.push_back(1);
  if (a.back() != b[b.size() - 2]) return error(node, "cannot multiply " + shape_text(in[0]->shape) + " by " + shape_text(in[1]->shape));
  Shape batch = TRY(broadcast_shapes(node, {Shape(a.begin(), a.end() - 2), Shape(b.begin(), b.end() - 2)}));
  if (!a_vec) batch.push_back(a[a.size() - 2]);
  if (!b_vec) batch.push_back(b.back());
  out = {Meta{DataType::Float, batch}};
  return {};
}

util::Status compute_matmul(const Node&, const Views& in, const Spans& out, const ExecContext& ctx) {
  Shape a = in[0].shape, b = in[1].shape;
  if (a.size() == 1) a.insert(a.begin(), 1);
  if (b.size() == 1) b.push_back(1);
  std::int64_t m = a[a.size() - 2], k = a.back(), n = b.back();
  Shape a_batch(a.begin(), a.end() - 2), b_batch(b.begin(), b.end() - 2);
  Shape batch(out[0].shape.begin(), out[0].shape.end() - static_cast<std::ptrdiff_t>((in[0].shape.size() > 1) + (in[1].shape.size() > 1)));
  // Batch offsets (in matrices) of A and B for each output matrix.
  std::int64_t batches = element_count(batch);
  auto sa = broadcast_strides(a_batch, batch), sb = broadcast_strides(b_batch, batch);
  std::vector<std::int64_t> ia(static_cast<std::size_t>(batches)), ib(static_cast<std::size_t>(batches));
  {
    std::vector<std::int64_t> idx(batch.size(), 0);
    for (std::int64_t t = 0; t < batches; ++t) {
      std::int64_t oa = 0, ob = 0;
      for (std::size_t d = 0; d < batch.size(); ++d) {
        oa += idx[d] * sa[d];
        ob += idx[d] * sb[d];
      }
      ia[static_cast<std::size_t>(t)] = oa;
      ib[static_cast<std::size_t>(t)] = ob;
      for (std::size_t d = batch.size(); d-- > 0;) {
        if (++idx[d] < batch[d]) break;
        idx[d] = 0;
      }
    }
  }
  const float* pa = in[0].as<float>();
  const float* pb = in[1].as<float>();
  float* pc = out[0].as<float>();
  std::int64_t packed = kernels::packed_size(k, n);
  std::int64_t panels = (n + kernels::panel_width() - 1) / kernels::panel_width();
  auto one = [&](std::int64_t t) {
    thread_local std::vector<float> scratch;
    if (static_cast<std::int64_t>(scratch.size()) < packed) scratch.resize(static_cast<std::size_t>(packed));
    kernels::pack_into(pb + ib[static_cast<std::size_t>(t)] * k * n, k, n, n, scratch.data());
    kernels::gemm(pa + ia[static_cast<std::size_t>(t)] * m * k, k, scratch.data(), k, n, nullptr, kernels::Activation::None,
                  pc + t * m * n, n, 0, m, 0, panels);
  };
  if (batches == 1) {
    thread_local std::vector<float> scratch;
    if (static_cast<std::int64_t>(scratch.size()) < packed) scratch.resize(static_cast<std::size_t>(packed));
    kernels::pack_into(pb + ib[0] * k * n, k, n, n, scratch.data());
    const float* bp = scratch.data();
    run_gemm_tasks(m, panels, ctx.threads, [&](std::int64_t r0, std::int64_t r1, std::int64_t p0, std::int64_t p1) {
      kernels::gemm(pa + ia[0] * m * k, k, bp, k, n, nullptr, kernels::Activation::None, pc, n, r0, r1, p0, p1);
    });
  } else {
    parallel_for(batches, ctx.threads, one);
  }
  return {};
}

// Dense: a product with a weight matrix packed at load time, plus an
// optional bias and activation. Input 0 is [..., K]; input 1 the bias.
util::Status infer_dense(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 1, 2));
  TRY_STATUS(need_float(node, *in[0]));
  const auto& packed = *node.packed;
  if (in[0]->shape.empty() || in[0]->shape.back() != packed.k)
    return error(node, "cannot multiply " + shape_text(in[0]->shape) + " by a " + std::to_string(packed.k) + " x " + std::to_string(packed.n) + " matrix");
  if (in.size() > 1 && in[1] && in[1]->size() != packed.n) return error(node, "has a bias of the wrong size");
  Shape shape = in[0]->shape;
  shape.back() = packed.n;
  out = {Meta{DataType::Float, shape}};
  return {};
}

util::Status compute_dense(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  const auto& packed = *node.packed;
  std::int64_t rows = in[0].size() / std::max<std::int64_t>(packed.k, 1);
  const float* bias = in.size() > 1 && in[1].data ? in[1].as<float>() : nullptr;
  run_gemm_tasks(rows, packed.panels(), ctx.threads, [&](std::int64_t r0, std::int64_t r1, std::int64_t p0, std::int64_t p1) {
    kernels::gemm(in[0].as<float>(), packed.k, packed.data.get(), packed.k, packed.n, bias, node.activation, out[0].as<float>(),
                  packed.n, r0, r1, p0, p1);
  });
  return {};
}

// LayerNorm over the last axis: inputs x, gamma, beta and optionally a
// residual added to x first.
util::Status infer_layer_norm(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 3, 4));
  TRY_STATUS(need_float(node, *in[0]));
  Shape shape = in[0]->shape;
  if (in.size() > 3 && in[3]) {
    TRY_STATUS(need_float(node, *in[3]));
    shape = TRY(broadcast_shapes(node, {in[0]->shape, in[3]->shape}));
  }
  if (shape.empty()) return error(node, "cannot normalise a scalar");
  auto cols = shape.back();
  if (in[1]->size() != cols || in[2]->size() != cols) return error(node, "has a scale or bias of the wrong size");
  out = {Meta{DataType::Float, shape}};
  return {};
}

util::Status compute_layer_norm(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  const auto& o = out[0];
  const float* x = in[0].as<float>();
  const float* residual = nullptr;
  if (in.size() > 3 && in[3].data) {
    if (in[3].shape == o.shape && in[0].shape == o.shape) {
      residual = in[3].as<float>();
    } else {
      // A broadcast residual: add it out of place first.
      binary_typed<Arith::Add, float>(in[0], in[3], o, ctx.threads);
      x = o.as<float>();
    }
  }
  std::int64_t cols = o.shape.back();
  std::int64_t rows = o.size() / std::max<std::int64_t>(cols, 1);
  std::int64_t chunk = std::max<std::int64_t>(1, 32768 / std::max<std::int64_t>(cols, 1));
  parallel_for((rows + chunk - 1) / chunk, ctx.threads, [&](std::int64_t t) {
    std::int64_t r0 = t * chunk;
    kernels::layer_norm_rows(x + r0 * cols, residual ? residual + r0 * cols : nullptr, in[1].as<float>(), in[2].as<float>(),
                             node.epsilon, o.as<float>() + r0 * cols, std::min(chunk, rows - r0), cols);
  });
  return {};
}

const std::map<std::string, OperatorDef, std::less<>>& registry() {
  static const std::map<std::string, OperatorDef, std::less<>> ops = {
      {"Add", {infer_binary, compute_binary<Arith::Add>}},
      {"Sub", {infer_binary, compute_binary<Arith::Sub>}},
      {"Mul", {infer_binary, compute_binary<Arith::Mul>}},
      {"Div", {infer_binary, compute_binary<Arith::Div>}},
      {"Pow", {infer_binary, compute_binary<Arith::Pow>}},
      {"Equal", {infer_equal, compute_equal}},
      {"Where", {infer_where, compute_where}},
      {"Sqrt", {infer_same_float, compute_sqrt}},
      {"Erf", {infer_same_float, compute_erf}},
      {"Cast", {infer_cast, compute_cast}},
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
      {"ReduceMean", {infer_reduce_mean, compute_reduce_mean}},
      {"Softmax", {infer_softmax, compute_softmax}},
      {"MatMul", {infer_matmul, compute_matmul}},
      {"Dense", {infer_dense, compute_dense}},
      {"LayerNorm", {infer_layer_norm, compute_layer_norm}},
      {"ScaledSoftmax", {infer_scaled_softmax, compute_scaled_softmax}},
  };
  return ops;
}

}  // namespace

const OperatorDef* find_operator(std::string_view op) {
  auto& ops = registry();
  auto it = ops.find(op);
  return it == ops.end() ? nullptr : &it->second;
}

}  // namespace engine
