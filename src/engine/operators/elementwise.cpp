// Element-wise operators: arithmetic with broadcasting (Add, Sub, Mul, Div,
// Pow), Equal, Where, and the unary Sqrt, Erf and Cast.

#include "engine/kernels.h"
#include "engine/operators/common.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace engine::ops {
namespace {

// Used as a template argument, so the operation is chosen at compile time and not once per
// element.
enum class Arith { Add, Sub, Mul, Div, Pow };

template <Arith op, typename T>
inline T arith(T a, T b) {
  if constexpr (op == Arith::Add) return a + b;
  if constexpr (op == Arith::Sub) return a - b;
  if constexpr (op == Arith::Mul) return a * b;
  if constexpr (op == Arith::Div) {
    // An integer divided by zero yields 0, because the plain division would be undefined
    // behaviour. Floats go on to the next line and give an infinity or NaN under IEEE rules.
    if constexpr (std::is_integral_v<T>) return b == 0 ? 0 : a / b;
    return a / b;
  }
  if constexpr (op == Arith::Pow) {
    if constexpr (std::is_floating_point_v<T>) {
      // Squaring is a common exponent, and a multiplication is much cheaper than std::pow.
      if (b == 2) return a * a;
      return std::pow(a, b);
    }
    // Integer powers are computed in double and cut back to T, so 2 to the power -1 is 0.5 and
    // becomes 0.
    return static_cast<T>(std::pow(static_cast<double>(a), static_cast<double>(b)));
  }
}

// The output takes the type of input 0, which for Pow is the base. Pow alone may mix types, since
// its exponent can have a type of its own.
util::Status infer_binary(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  if (in[0]->type != in[1]->type && node.op != "Pow") return error(node, "has inputs of different types");
  if (in[0]->type == DataType::Bool) return error(node, "does not take bool input");
  out = {Meta{in[0]->type, TRY(broadcast_shapes(node, {in[0]->shape, in[1]->shape}))}};
  return {};
}

// T is the type of the first input and of the output, B that of the second input, whose elements
// are converted to T before the operation. The shape of o must already be the broadcast of both
// input shapes, as infer_binary sets it.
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
    // The inner strides are 1 or 0 here, and the two frequent pairs get simple loops that a
    // compiler can vectorise. Shapes {2, 3} and {3} take this branch; {2, 3} and {2, 1} take the
    // next, where one value serves the whole row.
    if (st[0] == 1 && st[1] == 1) {
      for (std::int64_t i = 0; i < len; ++i) ro[i] = arith<op, T>(ra[i], static_cast<T>(rb[i]));
    } else if (st[0] == 1 && st[1] == 0) {
      // Reading rb[0] before the loop is fine because for_each_row returns early for an empty
      // output, so a row has at least one element.
      T bv = static_cast<T>(rb[0]);
      for (std::int64_t i = 0; i < len; ++i) ro[i] = arith<op, T>(ra[i], bv);
    } else {
      // Covers the rest, such as {2, 1} with {2, 3}, where the first input has stride 0 and
      // repeats along the row.
      for (std::int64_t i = 0; i < len; ++i) ro[i] = arith<op, T>(ra[i * st[0]], static_cast<T>(rb[i * st[1]]));
    }
  }, threads);
}

// Picks the element type at run time from input 0 and calls the matching instantiation of
// binary_typed.
template <Arith op>
util::Status compute_binary(const Node& node, const Views& in, const Spans& out, const ExecContext& ctx) {
  switch (in[0].type) {
    case DataType::Float:
      if constexpr (op == Arith::Pow) {
        // A float base may have int64 exponents, which are read as int64 and converted one by one.
        // Reading them as floats would reinterpret their bits.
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
    // infer_binary already turns bool away; the case is listed so that the switch names each
    // DataType.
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

// Writes one byte per element, 1 for equal and 0 otherwise, whatever T is. Floats compare by ==,
// so NaN never equals itself and 0.0 equals -0.0.
template <typename T>
void equal_typed(const TensorView& a, const TensorView& b, const TensorSpan& o) {
  std::array<std::vector<std::int64_t>, 2> s{broadcast_strides(a.shape, o.shape), broadcast_strides(b.shape, o.shape)};
  auto* po = o.as<std::uint8_t>();
  for_each_row<2>(o.shape, s, [&](const std::array<std::int64_t, 2>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 2>& st) {
    for (std::int64_t i = 0; i < len; ++i) po[oo + i] = a.as<T>()[off[0] + i * st[0]] == b.as<T>()[off[1] + i * st[1]];
  });
}

// Looking at the type of input 0 is enough, since infer_equal requires both inputs to have the
// same one.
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

// The condition takes part in broadcasting too, so a condition of shape {2, 1} with branches of
// shape {3} gives {2, 3}.
util::Status infer_where(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  TRY_STATUS(need_inputs(node, in, 3, 3));
  if (in[0]->type != DataType::Bool) return error(node, "needs a bool condition");
  if (in[1]->type != in[2]->type) return error(node, "has branches of different types");
  out = {Meta{in[1]->type, TRY(broadcast_shapes(node, {in[0]->shape, in[1]->shape, in[2]->shape}))}};
  return {};
}

// Copies elements as raw bytes, so one loop serves every element type; infer_where has made sure
// that both branches and the output share it.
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
      // Offsets and strides count elements, hence the multiplication by size: element 3 of a
      // 4-byte type starts at byte 12.
      const std::byte* src = pick ? x + (off[1] + i * st[1]) * size : y + (off[2] + i * st[2]) * size;
      std::memcpy(po + (oo + i) * size, src, size);
    }
  });
  return {};
}

// Needs no type check or broadcasting, because infer_same_float admits one float input and gives
// the output the same shape. A negative input gives NaN.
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
  // The check comes before the cast to DataType, so cast_from only ever sees a target it has a
  // case for.
  if (!is_supported(static_cast<std::int32_t>(to))) return error(node, "casts to the unsupported type " + std::to_string(to));
  out = {Meta{static_cast<DataType>(to), in[0]->shape}};
  return {};
}

// Source and target hold the same number of elements, so a flat index serves both. Float to
// integer drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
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
        // Comparing with zero makes 0.5 true, where a plain cast to an integer would turn it into
        // 0.
        o.as<std::uint8_t>()[i] = src[i] != From{};
        break;
    }
  }
}

// Fixes the source type once; cast_from then handles the target type. Bools are read as bytes.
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

}  // namespace

// Gives other operator families the broadcasting sum without a node. It checks neither types nor
// shapes, so the caller must pass floats and an output of the broadcast shape.
void add_floats(const TensorView& a, const TensorView& b, const TensorSpan& o, int threads) {
  binary_typed<Arith::Add, float>(a, b, o, threads);
}

// Pairs each shape rule with the kernel that relies on its checks, so changing one means looking
// at the other. The alias flag is left at false, as these kernels write their output. Inserting
// does not replace a name already in the table.
void add_elementwise_operators(OperatorTable& table) {
  table.insert({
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
  });
}

}  // namespace engine::ops
