/*
 * Turns a parsed ONNX model into a graph, the graph into an execution plan for fixed input shapes,
 * and runs that plan. build_graph gives each value name an integer id and sorts the nodes;
 * optimize prunes and fuses them, then make_plan records in one Slot per value id where its bytes
 * will be found. run_plan only walks the planned steps and resolves slots to addresses, so shape
 * inference and memory layout cost nothing per run. The expected order is set_input for each
 * input, optimize, into_runnable, then run. Plans hold raw pointers into the graph, so the graph
 * must outlive them and stay unchanged, which is why Runnable keeps both.
 */
#include "engine/model.h"

#include "engine/fusion.h"
#include "engine/graph.h"
#include "engine/onnx_reader.h"
#include "engine/operators.h"
#include "engine/thread_pool.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

namespace engine {

// ---- plans ------------------------------------------------------------------

struct Slot {
  // Missing is the state of a value no node has made yet; planning fails if a node reads one. Only
  // Arena values take space in the arena, while Constant and Input values are read where they
  // already lie.
  enum class Kind { Missing, Constant, Input, Arena };
  Kind kind = Kind::Missing;
  DataType type = DataType::Float;
  Shape shape;
  // Not owned: points either into graph.values or into the folded tensors of the same plan.
  const Tensor* constant = nullptr;
  int input = -1;            // Input: index among the model's inputs
  // Stays -1 for a value that owns its buffer. An alias names the owner directly, never another
  // alias, so one lookup is enough.
  int root = -1;             // Arena: the value whose buffer this one shares
  std::int64_t offset = 0;   // Arena: byte offset of the root's buffer
};

// Both pointers are borrowed. The node lies in graph.nodes, so reordering or erasing nodes
// invalidates every plan made from that graph.
struct Step {
  const Node* node = nullptr;
  const OperatorDef* def = nullptr;
};

// Everything a run needs apart from the input data and the arena itself. It is built once and then
// shared as const. Copying one would leave the copy's slots pointing at the folded tensors of the
// original.
struct Plan {
  std::vector<Slot> slots;  // by value id
  std::vector<Step> steps;
  std::deque<Tensor> folded;  // constants made while planning (stable addresses)
  std::size_t arena_bytes = 0;
  std::vector<Shape> input_shapes;
};

// Plans keyed by the full list of input shapes. Copies of a Runnable share one cache through its
// shared_ptr. The mutex guards only the map; a plan found in it is const and is used after the
// lock is released. Entries are not evicted, so memory grows with the number of distinct shape
// sets.
class PlanCache {
 public:
  std::mutex mutex;
  std::map<std::vector<Shape>, std::shared_ptr<const Plan>> plans;
};

namespace {

// Buffer sizes are rounded up to this and the arena itself is allocated with it, so every offset,
// being a sum of rounded sizes, keeps its buffer aligned too.
constexpr std::int64_t kAlignment = 64;

// Needs graph.nodes in topological order and one shape per graph input. One pass over the nodes
// gives every output a slot by folding, aliasing or adding a step; then the lifetimes of the arena
// buffers are measured and the buffers are packed by size.
util::Result<std::shared_ptr<const Plan>> make_plan(const Graph& graph, const std::vector<Shape>& input_shapes) {
  auto plan = std::make_shared<Plan>();
  plan->input_shapes = input_shapes;
  auto& slots = plan->slots;
  slots.resize(graph.values.size());
  for (std::size_t v = 0; v < graph.values.size(); ++v) {
    if (const auto& c = graph.values[v].constant) {
      slots[v] = Slot{Slot::Kind::Constant, c->type(), c->shape(), &*c};
    }
  }
  for (std::size_t i = 0; i < graph.inputs.size(); ++i) {
    auto& s = slots[static_cast<std::size_t>(graph.inputs[i])];
    s.kind = Slot::Kind::Input;
    s.type = static_cast<DataType>(graph.input_types[i]);
    s.shape = input_shapes[i];
    s.input = static_cast<int>(i);
  }

  // The first field is the thread count: folding runs on a single thread.
  ExecContext fold_ctx{1, graph.opset};
  for (const auto& node : graph.nodes) {
    const auto* def = find_operator(node.op);
    std::vector<Meta> metas(node.inputs.size());
    std::vector<const Meta*> in(node.inputs.size(), nullptr);
    // Omitted optional inputs do not clear this flag, and a node without inputs leaves it true, so
    // such a node is folded as well.
    bool all_constant = true;
    for (std::size_t i = 0; i < node.inputs.size(); ++i) {
      int v = node.inputs[i];
      if (v < 0) continue;
      const auto& s = slots[static_cast<std::size_t>(v)];
      if (s.kind == Slot::Kind::Missing) return util::fail("node " + node.name + " reads " + graph.values[static_cast<std::size_t>(v)].name + " before it is made");
      // The constant pointer is null for values known only at run time, so infer can use the
      // contents of an input when they are already fixed, and otherwise just its type and shape.
      metas[i] = Meta{s.type, s.shape, s.constant};
      in[i] = &metas[i];
      all_constant = all_constant && s.kind == Slot::Kind::Constant;
    }
    std::vector<Meta> out;
    TRY_STATUS(def->infer(node, in, out, graph.opset));
    // The loops below index out by output number, so infer must have described at least as many
    // outputs as the node lists.
    if (out.size() < node.outputs.size()) return util::fail(node.op + " node " + node.name + " has too many outputs");

    // Shape needs only its input's shape, which is fixed by now.
    if (all_constant || node.op == "Shape") {
      std::vector<TensorView> views;
      for (std::size_t i = 0; i < node.inputs.size(); ++i) {
        // For a Shape node the input may not be constant; its view then has a null data pointer
        // and only the type and shape are usable.
        views.push_back(in[i] ? TensorView{metas[i].type, metas[i].shape, metas[i].constant ? metas[i].constant->raw() : nullptr} : TensorView{});
      }
      std::vector<TensorSpan> spans;
      std::vector<Tensor*> made;
      for (std::size_t o = 0; o < node.outputs.size(); ++o) {
        // A deque does not move its elements when it grows at the end, so the pointers kept in
        // made and in the slots stay valid as later nodes are folded.
        plan->folded.emplace_back(out[o].type, out[o].shape);
        made.push_back(&plan->folded.back());
        spans.push_back(made.back()->span());
      }
      TRY_STATUS(def->compute(node, views, spans, fold_ctx));
      for (std::size_t o = 0; o < node.outputs.size(); ++o) {
        slots[static_cast<std::size_t>(node.outputs[o])] = Slot{Slot::Kind::Constant, out[o].type, out[o].shape, made[o]};
      }
      continue;
    }
    // An aliasing operator produces no step: its output takes over the slot of its first input
    // with a new type and shape. If value 5 is made by a step, 6 aliases 5 and 7 aliases 6, then 6
    // gets root 5 and 7 inherits that same root. An alias of a model input keeps the input index
    // and reads the caller's tensor directly.
    if (def->alias) {
      const auto& src = slots[static_cast<std::size_t>(node.inputs[0])];
      Slot s = src;
      s.type = out[0].type;
      s.shape = out[0].shape;
      if (s.kind == Slot::Kind::Arena && s.root < 0) s.root = node.inputs[0];
      slots[static_cast<std::size_t>(node.outputs[0])] = s;
      continue;
    }
    for (std::size_t o = 0; o < node.outputs.size(); ++o) {
      // The offset stays 0 until placement, which can start only when all lifetimes are known.
      slots[static_cast<std::size_t>(node.outputs[o])] = Slot{Slot::Kind::Arena, out[o].type, out[o].shape};
    }
    plan->steps.push_back(Step{&node, def});
  }

  // Lifetimes of arena buffers, by root value: first and last step touching them.
  auto root_of = [&](int v) { return slots[static_cast<std::size_t>(v)].root >= 0 ? slots[static_cast<std::size_t>(v)].root : v; };
  // Step numbers are inclusive at both ends. Outputs start as {i, i}, so a result nobody reads
  // still has memory for its operator to write to.
  std::map<int, std::pair<std::size_t, std::size_t>> life;
  for (std::size_t i = 0; i < plan->steps.size(); ++i) {
    const Node& node = *plan->steps[i].node;
    for (int v : node.outputs) {
      if (slots[static_cast<std::size_t>(v)].kind == Slot::Kind::Arena) life[v] = {i, i};
    }
  }
  // Reading an alias extends the life of the root's buffer, since the alias has no buffer of its
  // own.
  auto touch = [&](int v, std::size_t step) {
    if (v < 0 || slots[static_cast<std::size_t>(v)].kind != Slot::Kind::Arena) return;
    auto& l = life[root_of(v)];
    l.second = std::max(l.second, step);
  };
  for (std::size_t i = 0; i < plan->steps.size(); ++i) {
    for (int v : plan->steps[i].node->inputs) touch(v, i);
  }
  // steps.size() is one past the last step, so the buffers of graph outputs are not reused before
  // run_plan has copied them out.
  for (int v : graph.outputs) touch(v, plan->steps.size());

  // Greedy placement, largest first, at the lowest offset free for its lifetime.
  struct Placed {
    std::int64_t offset, size;
    std::size_t first, last;
  };
  std::vector<std::pair<std::int64_t, int>> order;
  for (auto& [v, l] : life) {
    auto& s = slots[static_cast<std::size_t>(v)];
    std::int64_t bytes = element_count(s.shape) * static_cast<std::int64_t>(element_size(s.type));
    // Rounds up to a multiple of kAlignment: 100 bytes become (100 + 63) / 64 * 64 = 128.
    order.emplace_back((bytes + kAlignment - 1) / kAlignment * kAlignment, v);
  }
  // Ties are broken by value id, so equal sizes give the same layout every time.
  std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<Placed> placed;
  std::int64_t arena = 0;
  // Take A of 256 bytes live in steps 0-1, B of 128 in 1-2 and C of 64 in 2-3. A goes to 0. B
  // overlaps A and moves to 256. C overlaps only B, fits below it and reuses offset 0. The arena
  // is 384 bytes instead of 448.
  for (auto& [size, v] : order) {
    auto [first, last] = life[v];
    std::vector<std::pair<std::int64_t, std::int64_t>> busy;
    for (auto& p : placed) {
      // Both comparisons include equality: a buffer last read in the step that first writes
      // another counts as overlapping, so a step's output never shares memory with its arena
      // inputs.
      if (p.first <= last && first <= p.last) busy.emplace_back(p.offset, p.offset + p.size);
    }
    // Scanning by ascending start lets the first gap that is large enough win.
    std::sort(busy.begin(), busy.end());
    std::int64_t offset = 0;
    for (auto& [b0, b1] : busy) {
      if (offset + size <= b0) break;
      // The maximum matters because busy ranges can overlap or nest: buffers that conflict with
      // this one need not conflict with each other, so a later range may end below the current
      // offset.
      offset = std::max(offset, b1);
    }
    placed.push_back({offset, size, first, last});
    slots[static_cast<std::size_t>(v)].offset = offset;
    arena = std::max(arena, offset + size);
  }
  // Aliases copied their slot before placement, so they take the root's final offset here.
  for (auto& s : slots) {
    if (s.kind == Slot::Kind::Arena && s.root >= 0) s.offset = slots[static_cast<std::size_t>(s.root)].offset;
  }
  plan->arena_bytes = static_cast<std::size_t>(arena);
  return std::shared_ptr<const Plan>(std::move(plan));
}

// ---- building the graph -------------------------------------------------------

util::Result<Tensor> constant_node_value(const NodeProto& node) {
  // The first attribute with a recognised name decides the result. The single-number forms become
  // tensors with an empty shape, the list forms become one-dimensional.
  for (const auto& a : node.attributes) {
    if (a.name == "value" && a.t) return *a.t;
    if (a.name == "value_float") return Tensor::from<float>(DataType::Float, {}, std::span<const float>(&a.f, 1));
    if (a.name == "value_int") return Tensor::from<std::int64_t>(DataType::Int64, {}, std::span<const std::int64_t>(&a.i, 1));
    if (a.name == "value_floats")
      return Tensor::from<float>(DataType::Float, {static_cast<std::int64_t>(a.floats.size())}, a.floats);
    if (a.name == "value_ints")
      return Tensor::from<std::int64_t>(DataType::Int64, {static_cast<std::int64_t>(a.ints.size())}, a.ints);
  }
  return util::fail("Constant node " + node.name + " has no value the engine supports");
}

// Names are resolved to ids first, then the nodes are sorted. Errors cover unsupported operators,
// values read but never made, cycles and graph outputs without a source.
util::Result<std::shared_ptr<Graph>> build_graph(ModelProto proto) {
  auto graph = std::make_shared<Graph>();
  graph->opset = proto.opset;
  std::unordered_map<std::string, int> ids;
  // Returns the existing id or appends a new value. Appending may reallocate graph->values, so no
  // reference into it may be held across a call.
  auto id_of = [&](const std::string& name) {
    auto [it, fresh] = ids.emplace(name, static_cast<int>(graph->values.size()));
    if (fresh) graph->values.push_back(Value{name, std::nullopt});
    return it->second;
  };
  // Initializers must be registered before the inputs, because the next loop recognises them by
  // their constant.
  for (auto& [name, tensor] : proto.graph.initializers) graph->values[static_cast<std::size_t>(id_of(name))].constant = std::move(tensor);
  for (auto& in : proto.graph.inputs) {
    int id = id_of(in.name);
    // Such a value stays a constant: it is not counted as an input and the caller cannot supply
    // it.
    if (graph->values[static_cast<std::size_t>(id)].constant) continue;  // an initializer listed as input
    graph->inputs.push_back(id);
    graph->input_types.push_back(in.elem_type);
  }

  std::vector<Node> nodes;
  for (auto& n : proto.graph.nodes) {
    if (!n.domain.empty() && n.domain != "ai.onnx") return util::fail("unsupported operator " + n.domain + "." + n.op_type);
    if (n.op_type == "Constant") {
      if (n.outputs.size() != 1) return util::fail("Constant node " + n.name + " must have one output");
      // Constant nodes vanish here: their output becomes a constant value just like an
      // initializer, so later passes need not know the operator.
      graph->values[static_cast<std::size_t>(id_of(n.outputs[0]))].constant = TRY(constant_node_value(n));
      continue;
    }
    // Dense, LayerNorm and ScaledSoftmax are refused when a file uses them, even though the
    // operator lookup may know them.
    if (!find_operator(n.op_type) || n.op_type == "Dense" || n.op_type == "LayerNorm" || n.op_type == "ScaledSoftmax")
      return util::fail("unsupported operator " + n.op_type + (n.name.empty() ? "" : " (node " + n.name + ")"));
    Node node;
    node.op = n.op_type;
    node.name = n.name;
    // ONNX marks an omitted optional input by an empty name; it becomes -1 so that the positions
    // of the other inputs do not shift.
    for (auto& i : n.inputs) node.inputs.push_back(i.empty() ? -1 : id_of(i));
    for (auto& o : n.outputs) node.outputs.push_back(o.empty() ? -1 : id_of(o));
    node.attributes = std::move(n.attributes);
    nodes.push_back(std::move(node));
  }
  for (auto& out : proto.graph.outputs) graph->outputs.push_back(id_of(out.name));

  // Topological order (Kahn); files are usually ordered already.
  std::vector<int> producer(graph->values.size(), -1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (int o : nodes[i].outputs) {
      if (o >= 0) producer[static_cast<std::size_t>(o)] = static_cast<int>(i);
    }
  }
  // Counts input slots rather than distinct producers: a node reading the same value twice is
  // pending twice and is listed twice among the producer's users, so the count still reaches zero.
  std::vector<int> pending(nodes.size(), 0);
  std::vector<std::vector<int>> users(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (int v : nodes[i].inputs) {
      if (v < 0) continue;
      int p = producer[static_cast<std::size_t>(v)];
      if (p >= 0) {
        ++pending[i];
        users[static_cast<std::size_t>(p)].push_back(static_cast<int>(i));
      } else if (!graph->values[static_cast<std::size_t>(v)].constant &&
                 std::find(graph->inputs.begin(), graph->inputs.end(), v) == graph->inputs.end()) {
        return util::fail("node " + nodes[i].name + " reads " + graph->values[static_cast<std::size_t>(v)].name + ", which nothing makes");
      }
    }
  }
  // First in, first out, so nodes that are ready from the start keep their file order.
  std::deque<int> ready;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!pending[i]) ready.push_back(static_cast<int>(i));
  }
  while (!ready.empty()) {
    int i = ready.front();
    ready.pop_front();
    graph->nodes.push_back(std::move(nodes[static_cast<std::size_t>(i)]));
    for (int u : users[static_cast<std::size_t>(i)]) {
      if (--pending[static_cast<std::size_t>(u)] == 0) ready.push_back(u);
    }
  }
  // Nodes on a cycle, or behind one, never reach a pending count of zero and are missing from the
  // result. A node that reads its own output is caught the same way.
  if (graph->nodes.size() != nodes.size()) return util::fail("the graph has a cycle");
  for (int v : graph->outputs) {
    if (producer[static_cast<std::size_t>(v)] < 0 && !graph->values[static_cast<std::size_t>(v)].constant &&
        std::find(graph->inputs.begin(), graph->inputs.end(), v) == graph->inputs.end())
      return util::fail("graph output " + graph->values[static_cast<std::size_t>(v)].name + " is never made");
  }
  return graph;
}

// Drops nodes no output depends on, and constants nothing reads any more
// (the unpacked copies of packed weights).
void prune(Graph& graph) {
  std::vector<bool> needed(graph.values.size(), false);
  for (int v : graph.outputs) needed[static_cast<std::size_t>(v)] = true;
  std::vector<bool> keep(graph.nodes.size(), false);
  // Walks backwards through the topological order, so all readers of a node's outputs have been
  // judged before the node itself.
  for (std::size_t i = graph.nodes.size(); i-- > 0;) {
    const Node& n = graph.nodes[i];
    bool used = std::any_of(n.outputs.begin(), n.outputs.end(), [&](int v) { return v >= 0 && needed[static_cast<std::size_t>(v)]; });
    if (!used) continue;
    keep[i] = true;
    for (int v : n.inputs) {
      if (v >= 0) needed[static_cast<std::size_t>(v)] = true;
    }
  }
  std::vector<Node> kept;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(graph.nodes[i]));
  }
  graph.nodes = std::move(kept);
  for (std::size_t v = 0; v < graph.values.size(); ++v) {
    // Only the tensor is released. The value entry stays, because nodes, inputs and outputs refer
    // to values by index.
    if (!needed[v]) graph.values[v].constant.reset();
  }
}

// Gives every constant still in use a buffer of its own, so that the bytes
// the model was read from (most of them weights now packed) can go.
void own_constants(Graph& graph) {
  for (auto& v : graph.values) {
    if (v.constant && v.constant->borrows()) v.constant = v.constant->owned_copy();
  }
  // Tensors held in node attributes can borrow the model bytes too, and a single borrower left
  // over would keep them in memory.
  for (auto& n : graph.nodes) {
    for (auto& a : n.attributes) {
      if (a.t && a.t->borrows()) a.t = a.t->owned_copy();
    }
  }
}

std::string input_label(const Graph& graph, std::size_t i) {
  return "input " + std::to_string(i) + " ('" + graph.values[static_cast<std::size_t>(graph.inputs[i])].name + "')";
}

// Per-thread arena, reused across runs of any plan on that thread.
std::byte* arena_for(std::size_t bytes) {
  // One arena per thread lets concurrent runs work without locking. It grows but does not shrink,
  // and is freed when the thread ends. A returned pointer is valid until the same thread asks for
  // a larger arena; old contents are not carried over.
  struct Arena {
    std::byte* data = nullptr;
    std::size_t size = 0;
    ~Arena() { ::operator delete(data, std::align_val_t{kAlignment}); }
  };
  thread_local Arena arena;
  if (arena.size < bytes) {
    ::operator delete(arena.data, std::align_val_t{kAlignment});
    arena.data = static_cast<std::byte*>(::operator new(bytes, std::align_val_t{kAlignment}));
    arena.size = bytes;
  }
  return arena.data;
}

}  // namespace

// ---- Model --------------------------------------------------------------------

Model::Model() = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

// Every input starts without a fixed shape, and optimize refuses to continue until set_input has
// given each one.
util::Result<Model> Model::from_proto(ModelProto proto, ModelOptions options) {
  Model m;
  m.m_graph = TRY(build_graph(std::move(proto)));
  m.m_fixed.resize(m.m_graph->inputs.size());
  m.m_options = options;
  return m;
}

util::Result<Model> Model::load(const std::filesystem::path& path, ModelOptions options) {
  return from_proto(TRY(read_model_file(path.string())), options);
}

// The bytes move into a shared string that is handed to the parser along with its owner, so
// tensors may borrow from it instead of copying. optimize later replaces the borrowed tensors by
// copies of their own.
util::Result<Model> Model::from_bytes(std::string bytes, ModelOptions options) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  return from_proto(TRY(parse_model(*owned, owned)), options);
}

std::size_t Model::input_count() const { return m_graph->inputs.size(); }

// All checks come before the first write, so a rejected call changes nothing. Zero dimensions are
// accepted, negative ones are not.
util::Status Model::set_input(std::size_t index, DataType type, Shape shape) {
  if (index >= m_graph->inputs.size())
    return util::fail("the model has no input " + std::to_string(index) + " (it has " + std::to_string(m_graph->inputs.size()) + ")");
  auto declared = m_graph->input_types[index];
  // A declared type of 0 means the model states none, so the caller's choice is taken.
  if (declared != 0 && declared != static_cast<std::int32_t>(type))
    return util::fail(input_label(*m_graph, index) + " holds " +
                      (is_supported(declared) ? std::string(type_name(static_cast<DataType>(declared))) : "type " + std::to_string(declared)) +
                      ", not " + type_name(type));
  for (auto d : shape) {
    if (d < 0) return util::fail("a dimension of " + input_label(*m_graph, index) + " is negative");
  }
  m_graph->input_types[index] = static_cast<std::int32_t>(type);
  m_fixed[index] = std::move(shape);
  // A plan holds for one set of shapes only, so optimize must run again before into_runnable.
  m_plan.reset();
  return {};
}

// Checks all inputs before touching the graph. Planning comes last because the plan points to
// nodes and constants that the earlier passes move or release.
util::Status Model::optimize() {
  std::vector<Shape> shapes;
  for (std::size_t i = 0; i < m_fixed.size(); ++i) {
    if (!m_fixed[i]) return util::fail("the shape of " + input_label(*m_graph, i) + " is not fixed");
    if (!is_supported(m_graph->input_types[i])) return util::fail(input_label(*m_graph, i) + " has an unsupported element type");
    shapes.push_back(*m_fixed[i]);
  }
  prune(*m_graph);
  if (m_options.fuse) fuse(*m_graph);
  // Fusion can leave nodes and unpacked weights without a reader. Dropping them before
  // own_constants avoids copying tensors that are about to be thrown away.
  prune(*m_graph);
  own_constants(*m_graph);
  m_plan = TRY(make_plan(*m_graph, shapes));
  return {};
}

// Moves the graph and plan out of the model, so the model is not to be used afterwards.
util::Result<Runnable> Model::into_runnable() && {
  if (!m_plan) return util::fail("the model has not been optimised for fixed input shapes");
  Runnable r;
  r.m_graph = std::move(m_graph);
  r.m_plan = std::move(m_plan);
  r.m_cache = std::make_shared<PlanCache>();
  // Seeds the cache, so run_any_shape with the fixed shapes finds this plan instead of making a
  // second one.
  r.m_cache->plans[r.m_plan->input_shapes] = r.m_plan;
  return r;
}

// ---- Runnable -----------------------------------------------------------------

std::size_t Runnable::input_count() const { return m_graph->inputs.size(); }
std::size_t Runnable::arena_bytes() const { return m_plan->arena_bytes; }

// Folded and aliasing nodes produce no step and so do not appear in the list.
std::vector<std::string> Runnable::planned_operators() const {
  std::vector<std::string> ops;
  for (const auto& s : m_plan->steps) ops.push_back(s.node->op);
  return ops;
}

util::Result<std::vector<Tensor>> Runnable::run(std::span<const Tensor> inputs, const RunOptions& options) const {
  return run_plan(*m_plan, inputs, options);
}

// Looks the plan up by shapes and makes it on a miss. Types are not part of the key; run_plan
// checks them.
util::Result<std::vector<Tensor>> Runnable::run_any_shape(std::span<const Tensor> inputs, const RunOptions& options) const {
  std::vector<Shape> shapes;
  for (const auto& t : inputs) shapes.push_back(t.shape());
  if (shapes.size() != m_graph->inputs.size()) return run_plan(*m_plan, inputs, options);  // reports the count
  std::shared_ptr<const Plan> plan;
  {
    std::lock_guard lock(m_cache->mutex);
    auto it = m_cache->plans.find(shapes);
    if (it != m_cache->plans.end()) plan = it->second;
  }
  if (!plan) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      // Sizes may differ from the fixed shapes, but the number of dimensions may not.
      if (shapes[i].size() != m_plan->input_shapes[i].size())
        return util::fail(input_label(*m_graph, i) + " must have " + std::to_string(m_plan->input_shapes[i].size()) + " dimensions");
    }
    // Planning happens outside the lock so that it does not hold up other runs. Two threads may
    // therefore plan the same shapes at once; emplace keeps the first plan stored, and the slower
    // thread drops its own and uses that one.
    plan = TRY(make_plan(*m_graph, shapes));
    std::lock_guard lock(m_cache->mutex);
    plan = m_cache->plans.emplace(shapes, plan).first->second;
  }
  return run_plan(*plan, inputs, options);
}

// Checks count, types and shapes first, because the steps rely on the planned sizes and do not
// compare them with the actual inputs here.
util::Result<std::vector<Tensor>> Runnable::run_plan(const Plan& plan, std::span<const Tensor> inputs, const RunOptions& options) const {
  const Graph& graph = *m_graph;
  if (inputs.size() != graph.inputs.size())
    return util::fail("the model takes " + std::to_string(graph.inputs.size()) + " inputs, not " + std::to_string(inputs.size()));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto want = static_cast<DataType>(graph.input_types[i]);
    if (inputs[i].type() != want)
      return util::fail(input_label(graph, i) + " must be " + type_name(want) + ", not " + type_name(inputs[i].type()));
    if (inputs[i].shape() != plan.input_shapes[i])
      return util::fail(input_label(graph, i) + " must have the shape " + shape_text(plan.input_shapes[i]) + ", not " + shape_text(inputs[i].shape()));
  }
  // The minimum of 64 bytes gives a plan with an empty arena a real allocation rather than a null
  // base pointer.
  std::byte* arena = arena_for(std::max<std::size_t>(plan.arena_bytes, 64));
  auto address = [&](int v) -> void* {
    const Slot& s = plan.slots[static_cast<std::size_t>(v)];
    switch (s.kind) {
      case Slot::Kind::Constant:
        // The const_cast only lets one lambda serve both reads and writes: constants and inputs
        // are passed on as step inputs, while step outputs were given Arena slots.
        return const_cast<void*>(s.constant->raw());
      case Slot::Kind::Input:
        return const_cast<void*>(inputs[static_cast<std::size_t>(s.input)].raw());
      case Slot::Kind::Arena:
        return arena + s.offset;
      case Slot::Kind::Missing:
        break;
    }
    return nullptr;
  };
  ExecContext ctx{options.threads > 0 ? options.threads : hardware_threads(), graph.opset};
  std::vector<TensorView> views;
  std::vector<TensorSpan> spans;
  for (const auto& step : plan.steps) {
    views.clear();
    spans.clear();
    for (int v : step.node->inputs) {
      if (v < 0) {
        views.push_back(TensorView{});
        continue;
      }
      const Slot& s = plan.slots[static_cast<std::size_t>(v)];
      views.push_back(TensorView{s.type, s.shape, address(v)});
    }
    for (int v : step.node->outputs) {
      const Slot& s = plan.slots[static_cast<std::size_t>(v)];
      spans.push_back(TensorSpan{s.type, s.shape, address(v)});
    }
    // The first failing operator ends the run, and no partial outputs are returned.
    TRY_STATUS(step.def->compute(*step.node, views, spans, ctx));
  }
  std::vector<Tensor> outputs;
  for (int v : graph.outputs) {
    const Slot& s = plan.slots[static_cast<std::size_t>(v)];
    // Outputs are copied because the next run on this thread overwrites the arena. An output that
    // is really an input or a constant is copied the same way, so the caller owns each result.
    Tensor t(s.type, s.shape);
    std::memcpy(t.raw(), address(v), t.byte_size());
    outputs.push_back(std::move(t));
  }
  return outputs;
}

}  // namespace engine
