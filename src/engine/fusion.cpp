/*
 * Rewrites a graph in place so that chains of small operators become single Dense, LayerNorm and
 * ScaledSoftmax nodes, and supplies the functions that infer shapes and compute for those nodes.
 * Fuser indexes who writes and reads each value, packs the constant weights, then matches the
 * patterns in a fixed order. A match turns one existing node into the fused one and blanks the op
 * of the others, which are erased at the end. What the match learned travels on the node itself,
 * as packed, activation, epsilon or divisor, and the compute functions read it there.
 */
#include "engine/fusion.h"

#include "engine/kernels.h"
#include "engine/operators/common.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>

namespace engine {
namespace {

// Keeps a reference to the graph, which must outlive it. Node pointers and positions are used
// throughout, so nothing may be added to or removed from the node list until run() reaches its
// last line. The index tables are built once and describe the graph as it was before fusion;
// lookups cope with fused nodes by looking at their current op.
class Fuser {
 public:
  explicit Fuser(Graph& graph) : m_graph(graph) { index(); }

  void run() {
    // Must come before the Dense pass, which takes its packed matrices from m_packed and renames
    // the MatMul nodes this step searches for.
    pack_weights();
    for (std::size_t i = 0; i < m_graph.nodes.size(); ++i) {
      if (m_graph.nodes[i].op == "MatMul") fuse_dense(i);
    }
    for (std::size_t i = 0; i < m_graph.nodes.size(); ++i) {
      if (m_graph.nodes[i].op == "ReduceMean") fuse_layer_norm(i);
    }
    // Has to follow the pass above, which creates the LayerNorm nodes and retires the Sub that
    // also read the sum.
    for (std::size_t i = 0; i < m_graph.nodes.size(); ++i) {
      if (m_graph.nodes[i].op == "LayerNorm") fuse_residual(m_graph.nodes[i]);
    }
    for (std::size_t i = 0; i < m_graph.nodes.size(); ++i) {
      if (m_graph.nodes[i].op == "Softmax") fuse_scaled_softmax(i);
    }
    // Erasing shifts positions, which makes the index tables and all held Node pointers invalid,
    // so it is left until no pattern needs them.
    std::erase_if(m_graph.nodes, [](const Node& n) { return n.op.empty(); });
  }

 private:
  // Fills the lookup tables, where a negative id stands for no value and is skipped. A node that
  // reads a value twice is listed twice, so only_user finds a second reader and returns null for
  // something like Mul(x, x).
  void index() {
    m_users.assign(m_graph.values.size(), {});
    for (std::size_t i = 0; i < m_graph.nodes.size(); ++i) {
      for (int v : m_graph.nodes[i].inputs) {
        if (v >= 0) m_users[static_cast<std::size_t>(v)].push_back(i);
      }
    }
    // Entries stay -1 for values that no node writes, such as graph inputs and constants.
    m_producer.assign(m_graph.values.size(), -1);
    for (std::size_t i = 0; i < m_graph.nodes.size(); ++i) {
      for (int v : m_graph.nodes[i].outputs) {
        if (v >= 0) m_producer[static_cast<std::size_t>(v)] = static_cast<int>(i);
      }
    }
    // A graph output must still exist after fusion, so the matchers refuse to swallow a marked
    // value. The output ids are used as indices without a test and must not be negative.
    m_is_output.assign(m_graph.values.size(), false);
    for (int v : m_graph.outputs) m_is_output[static_cast<std::size_t>(v)] = true;
  }

  // The pointer leads into the graph's value list, so it stays good while that list is left alone.
  // Negative ids give null, which lets callers pass the result of other_input without testing it.
  const Tensor* constant(int v) const {
    if (v < 0) return nullptr;
    const auto& c = m_graph.values[static_cast<std::size_t>(v)].constant;
    return c ? &*c : nullptr;
  }
  // Any shape with a single element counts, [1] as well as a true scalar. With the default
  // tolerance of 0 the value must match exactly.
  bool is_scalar(int v, float expected, float tolerance = 0) const {
    auto* c = constant(v);
    return c && c->type() == DataType::Float && c->size() == 1 && std::fabs(c->data<float>()[0] - expected) <= tolerance;
  }
  // The one live node reading v, when v is not also a graph output.
  Node* only_user(int v, std::string_view op) {
    if (v < 0 || m_is_output[static_cast<std::size_t>(v)]) return nullptr;
    Node* found = nullptr;
    for (auto i : m_users[static_cast<std::size_t>(v)]) {
      Node& n = m_graph.nodes[i];
      // Retired nodes are still listed in m_users and must not count as readers.
      if (n.op.empty()) continue;
      if (found) return nullptr;
      found = &n;
    }
    return found && found->op == op ? found : nullptr;
  }
  // For a two-input node with `v` as one input: the other input.
  static int other_input(const Node& n, int v) {
    // The -2 means no match; being negative, it makes constant() and producer() return null.
    if (n.inputs.size() != 2) return -2;
    if (n.inputs[0] == v) return n.inputs[1];
    if (n.inputs[1] == v) return n.inputs[0];
    return -2;
  }
  // Requires the axis to be written as -1, because the rank that would identify a positive last
  // axis is not looked up here. keepdims must hold so the mean can be subtracted from x by
  // broadcasting. A node that has its axes as a second input is declined.
  static bool last_axis_only(const Node& n) {
    auto axes = n.ints_attr("axes");
    return axes && axes->size() == 1 && (*axes)[0] == -1 && n.int_attr("keepdims", 1) == 1 && n.inputs.size() == 1;
  }
  // Leaves the node in place with its inputs and outputs readable; the empty op is the mark that
  // lookups and the final erase go by.
  void retire(Node* n) { n->op.clear(); }

  // A weight qualifies when the right-hand operand is a constant float matrix of rank 2; other
  // products stay MatMul.
  const Tensor* weight_of(const Node& mm) const {
    const Tensor* w = constant(mm.inputs[1]);
    return w && w->type() == DataType::Float && w->shape().size() == 2 ? w : nullptr;
  }

  void pack_weights() {
    std::vector<int> ids;
    std::vector<kernels::MatrixRef> refs;
    for (const auto& n : m_graph.nodes) {
      const Tensor* w = n.op == "MatMul" ? weight_of(n) : nullptr;
      // Weights are told apart by value id, so two products that share one matrix pack it once and
      // later share the result.
      if (!w || std::find(ids.begin(), ids.end(), n.inputs[1]) != ids.end()) continue;
      ids.push_back(n.inputs[1]);
      refs.push_back({w->data<float>(), w->shape()[0], w->shape()[1], w->shape()[1]});
    }
    if (refs.empty()) return;
    auto packed = kernels::pack_together(refs);
    // ids and refs grew together, so packed[i] belongs to ids[i].
    for (std::size_t i = 0; i < ids.size(); ++i) m_packed[ids[i]] = std::make_shared<const kernels::PackedMatrix>(std::move(packed[i]));
  }

  // Turns a product with a constant weight into Dense, then tries to absorb a bias and after that
  // a GELU. The node becomes Dense even if neither follows. Here y is the value the node currently
  // produces, and it moves forward as the bias is taken in.
  void fuse_dense(std::size_t i) {
    Node& mm = m_graph.nodes[i];
    const Tensor* w = weight_of(mm);
    if (!w) return;
    mm.op = "Dense";
    // The entry exists because pack_weights applied the same weight_of test to all the MatMul
    // nodes.
    mm.packed = m_packed[mm.inputs[1]];
    // Drops the weight id, which frees slot 1 for the bias. The pointer w stays usable since it
    // refers to the value, not to the input list.
    mm.inputs.resize(1);
    std::int64_t n = w->shape()[1];
    int y = mm.outputs[0];
    if (Node* add = only_user(y, "Add")) {
      const Tensor* bias = constant(other_input(*add, y));
      // The bias needs one value per output column. A single-element bias that would broadcast is
      // declined unless n is 1, and that Add stays a separate node.
      if (bias && bias->type() == DataType::Float && bias->size() == n && bias->shape().size() == 1) {
        mm.inputs.push_back(other_input(*add, y));
        mm.outputs = add->outputs;
        retire(add);
        y = mm.outputs[0];
      }
    }
    fuse_gelu(mm, y);
  }

  // y·½·(1 + erf(y/√2)) as the exporter writes it: Div, Erf, Add 1, Mul y, Mul ½.
  void fuse_gelu(Node& dense, int y) {
    // After fusion y is never stored, so it must not be a graph output. As a check of the formula,
    // y = 1 gives erf(0.7071) = 0.6827, plus 1 is 1.6827, and times y and a half is 0.8413.
    if (m_is_output[static_cast<std::size_t>(y)]) return;
    Node *div = nullptr, *mul = nullptr;
    for (auto u : m_users[static_cast<std::size_t>(y)]) {
      Node& n = m_graph.nodes[u];
      if (n.op == "Div" && n.inputs[0] == y && is_scalar(n.inputs[1], 1.41421356f, 1e-6f)) {
        div = &n;
      } else if (n.op == "Mul") {
        mul = &n;
      } else if (!n.op.empty()) {
        // Another live reader would still need y itself, so the fusion is given up.
        return;
      }
    }
    if (!div || !mul) return;
    Node* erf = only_user(div->outputs[0], "Erf");
    if (!erf) return;
    Node* add = only_user(erf->outputs[0], "Add");
    if (!add || !is_scalar(other_input(*add, erf->outputs[0]), 1.0f)) return;
    Node* mul_y = only_user(add->outputs[0], "Mul");
    // The Mul found by following the Erf branch must be the same node that reads y directly,
    // otherwise the two branches belong to different expressions.
    if (mul_y != mul || other_input(*mul, add->outputs[0]) != y) return;
    Node* half = only_user(mul->outputs[0], "Mul");
    if (!half || !is_scalar(other_input(*half, mul->outputs[0]), 0.5f)) return;
    // The graph is changed only from here on, once all the checks have passed, so a failed match
    // leaves the Dense node as it was.
    dense.activation = kernels::Activation::Gelu;
    dense.outputs = half->outputs;
    for (Node* n : {div, erf, add, mul, half}) retire(n);
  }

  // (x - mean) / sqrt(mean((x - mean)²) + eps) · gamma + beta over the last axis.
  void fuse_layer_norm(std::size_t i) {
    // The first ReduceMean becomes the fused node. That early place works because it needs nothing
    // computed later: x is already its input, and gamma and beta must be constants.
    Node& mean = m_graph.nodes[i];
    if (!last_axis_only(mean)) return;
    int x = mean.inputs[0];
    Node* sub = only_user(mean.outputs[0], "Sub");
    // The order of the operands matters: mean - x would have the same square but flip the sign of
    // the result.
    if (!sub || sub->inputs[0] != x || sub->inputs[1] != mean.outputs[0]) return;
    int d = sub->outputs[0];
    if (m_is_output[static_cast<std::size_t>(d)]) return;
    Node *pow = nullptr, *div = nullptr;
    for (auto u : m_users[static_cast<std::size_t>(d)]) {
      Node& n = m_graph.nodes[u];
      if (n.op == "Pow" && n.inputs[0] == d && is_scalar(n.inputs[1], 2.0f)) {
        pow = &n;
      } else if (n.op == "Div" && n.inputs[0] == d) {
        div = &n;
      } else if (!n.op.empty()) {
        return;
      }
    }
    if (!pow || !div) return;
    Node* var = only_user(pow->outputs[0], "ReduceMean");
    if (!var || !last_axis_only(*var)) return;
    Node* add_eps = only_user(var->outputs[0], "Add");
    if (!add_eps) return;
    const Tensor* eps = constant(other_input(*add_eps, var->outputs[0]));
    if (!eps || eps->type() != DataType::Float || eps->size() != 1) return;
    Node* sqrt = only_user(add_eps->outputs[0], "Sqrt");
    // The root must be the divisor of the very Div that reads the difference, and nothing else may
    // read it, since it disappears.
    if (!sqrt || div->inputs[1] != sqrt->outputs[0] || only_user(sqrt->outputs[0], "Div") != div) return;
    Node* scale = only_user(div->outputs[0], "Mul");
    if (!scale) return;
    int gamma = other_input(*scale, div->outputs[0]);
    Node* shift = only_user(scale->outputs[0], "Add");
    if (!shift) return;
    int beta = other_input(*shift, scale->outputs[0]);
    // Either id may be -2 if its node did not match, which ends here as a null constant. Their
    // lengths are compared with the last axis later, in infer_layer_norm, where shapes are known.
    for (int v : {gamma, beta}) {
      const Tensor* t = constant(v);
      if (!t || t->type() != DataType::Float || t->shape().size() != 1) return;
    }
    mean.op = "LayerNorm";
    mean.inputs = {x, gamma, beta};
    mean.outputs = shift->outputs;
    mean.epsilon = eps->data<float>()[0];
    // The axes and keepdims attributes described the ReduceMean and mean nothing for the fused
    // node.
    mean.attributes.clear();
    for (Node* n : {sub, pow, var, add_eps, sqrt, div, scale, shift}) retire(n);
  }

  // The residual sum that only feeds a layer norm is done inside it.
  void fuse_residual(Node& norm) {
    // The sum was read by both ReduceMean and Sub. Sub is retired by now and the ReduceMean has
    // become this norm, so only_user finds a single live reader.
    Node* add = producer(norm.inputs[0], "Add");
    if (!add || only_user(add->outputs[0], "LayerNorm") != &norm) return;
    // The residual goes last, as input 3, where infer_layer_norm and compute_layer_norm look for
    // it.
    norm.inputs = {add->inputs[0], norm.inputs[1], norm.inputs[2], add->inputs[1]};
    retire(add);
  }

  // softmax(scores / c + bias) as the attention writes it: Div, Add, Softmax.
  // The fused node takes the Softmax's place, after everything it reads.
  void fuse_scaled_softmax(std::size_t i) {
    Node& softmax = m_graph.nodes[i];
    Node* add = producer(softmax.inputs[0], "Add");
    if (!add || only_user(add->outputs[0], "Softmax") != &softmax) return;
    // Add can have its operands either way round, so both sides are tried. If the Div is input 0,
    // the bias is input 1, and the reverse.
    for (int side = 0; side < 2; ++side) {
      Node* div = producer(add->inputs[static_cast<std::size_t>(side)], "Div");
      if (!div || only_user(div->outputs[0], "Add") != add) continue;
      const Tensor* c = constant(div->inputs[1]);
      if (!c || c->type() != DataType::Float || c->size() != 1) continue;
      // The attributes are kept, unlike in fuse_layer_norm, because compute_scaled_softmax still
      // reads the axis from them.
      softmax.op = "ScaledSoftmax";
      softmax.divisor = c->data<float>()[0];
      softmax.inputs = {div->inputs[0], add->inputs[static_cast<std::size_t>(1 - side)]};
      retire(div);
      retire(add);
      return;
    }
  }
  // A value whose writer was fused away still points at the retired node. Its empty op does not
  // equal the requested name, so the answer is null and not the node that took over the output.
  Node* producer(int v, std::string_view op) {
    if (v < 0) return nullptr;
    int p = m_producer[static_cast<std::size_t>(v)];
    if (p < 0) return nullptr;
    Node& n = m_graph.nodes[static_cast<std::size_t>(p)];
    return n.op == op ? &n : nullptr;
  }

  Graph& m_graph;
  // Indexed by value id: the position of the node that writes it, or -1.
  std::vector<int> m_producer;
  // Indexed by value id: the positions of the nodes that read it, retired ones included.
  std::vector<std::vector<std::size_t>> m_users;
  std::vector<bool> m_is_output;
  // Keyed by the weight's value id. Shared ownership lets several Dense nodes use one packed
  // matrix and keeps it alive after the Fuser is gone.
  std::map<int, std::shared_ptr<const kernels::PackedMatrix>> m_packed;
};

}  // namespace

void fuse(Graph& graph) { Fuser(graph).run(); }

namespace ops {
namespace {

// Dense: a product with a weight matrix packed at load time, plus an
// optional bias and activation. Input 0 is [..., K]; input 1 the bias.
util::Status infer_dense(const Node& node, const Ins& in, Outs& out, std::int64_t) {
  // Relies on node.packed having been set by fuse_dense. An input of [2, 7, 4] with a 4 x 3 matrix
  // gives [2, 7, 3].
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
  // Folds the leading axes into one row count: [2, 7, 4] holds 56 values, which at k = 4 makes 14
  // rows. The max avoids dividing by zero when k is 0.
  std::int64_t rows = in[0].size() / std::max<std::int64_t>(packed.k, 1);
  const float* bias = in.size() > 1 && in[1].data ? in[1].as<float>() : nullptr;
  // Work is split by rows and by panels of the packed matrix. The bias and activation are handed
  // to gemm with each tile, so no second pass over the output is needed.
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
    // The residual may enlarge the result: x of [1, 4] with a residual of [3, 4] gives [3, 4]. The
    // scale and bias are then measured against the last axis of this shape.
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
    // The kernel steps through x and the residual with the same row offsets, which is valid only
    // if both have the output's shape.
    if (in[3].shape == o.shape && in[0].shape == o.shape) {
      residual = in[3].as<float>();
    } else {
      // A broadcast residual: add it out of place first.
      add_floats(in[0], in[3], o, ctx.threads);
      // The sum now lies in the output buffer and is normalised in place. The residual pointer
      // stays null so it is not added twice.
      x = o.as<float>();
    }
  }
  std::int64_t cols = o.shape.back();
  std::int64_t rows = o.size() / std::max<std::int64_t>(cols, 1);
  // Aims at about 32768 values a task, but at least one row. With 384 columns that is 85 rows, so
  // 200 rows make three tasks of 85, 85 and 30.
  std::int64_t chunk = std::max<std::int64_t>(1, 32768 / std::max<std::int64_t>(cols, 1));
  parallel_for((rows + chunk - 1) / chunk, ctx.threads, [&](std::int64_t t) {
    std::int64_t r0 = t * chunk;
    kernels::layer_norm_rows(x + r0 * cols, residual ? residual + r0 * cols : nullptr, in[1].as<float>(), in[2].as<float>(),
                             node.epsilon, o.as<float>() + r0 * cols, std::min(chunk, rows - r0), cols);
  });
  return {};
}

// ScaledSoftmax: softmax(scores / divisor + bias), the attention weights,
// in two parallel passes instead of three single-threaded ones.
util::Status infer_scaled_softmax(const Node& node, const Ins& in, Outs& out, std::int64_t opset) {
  TRY_STATUS(need_inputs(node, in, 2, 2));
  TRY_STATUS(need_float(node, *in[1]));
  // Leaves the checks on the scores and the output's type and shape to the plain softmax.
  TRY_STATUS(infer_softmax(node, {in[0]}, out, opset));
  auto shape = TRY(broadcast_shapes(node, {in[0]->shape, in[1]->shape}));
  // The bias may be broadcast to the scores, but may not widen them, because the output was
  // inferred from the scores alone.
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
  // Without an axis attribute the default is the last axis from opset 13 on and axis 1 before it.
  // For rank 4, -1 becomes 3 and takes the row path below.
  auto axis = node.int_attr("axis", ctx.opset >= 13 ? -1 : 1);
  if (axis < 0) axis += rank;
  if (axis == rank - 1) {
    // Rows along the last axis: one pass per row with the vector kernel.
    for_each_row<2>(o.shape, s, [&](const std::array<std::int64_t, 2>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 2>& st) {
      kernels::scaled_softmax_row(x + off[0], bias + off[1], st[1], divisor, y + oo, len);
    }, ctx.threads);
    return {};
  }
  // For any other axis the scaled sum is first written to the output. The scores have the output's
  // shape, so they are read with step 1; just the bias needs its own step.
  for_each_row<2>(o.shape, s, [&](const std::array<std::int64_t, 2>& off, std::int64_t oo, std::int64_t len, const std::array<std::int64_t, 2>& st) {
    const float* rx = x + off[0];
    const float* rb = bias + off[1];
    float* ry = y + oo;
    if (st[1] == 1) {
      for (std::int64_t i = 0; i < len; ++i) ry[i] = rx[i] / divisor + rb[i];
    } else {
      // With a step of 0 the same bias value is added along the whole row.
      for (std::int64_t i = 0; i < len; ++i) ry[i] = rx[i] / divisor + rb[i * st[1]];
    }
  }, ctx.threads);
  // The output serves as both source and destination here, so the softmax replaces the scaled
  // scores in place.
  return compute_softmax(node, {TensorView{o.type, o.shape, o.data}}, out, ctx);
}

}  // namespace

// The names must match the strings Fuser writes into op, since that is what ties a fused node to
// its functions.
void add_fused_operators(OperatorTable& table) {
  table.insert({
      {"Dense", {infer_dense, compute_dense}},
      {"LayerNorm", {infer_layer_norm, compute_layer_norm}},
      {"ScaledSoftmax", {infer_scaled_softmax, compute_scaled_softmax}},
  });
}

}  // namespace ops
}  // namespace engine
