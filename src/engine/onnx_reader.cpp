/*
 * Decodes a model held in memory by walking its protobuf messages from the outside in: model,
 * graph, then nodes, initializers and value descriptions. Each parser runs a Reader over a view of
 * its own message, picks the fields it knows, skips the rest and hands nested views to the next
 * parser. A decoding error ends the parse and travels up as a util::Result. The shared owner
 * pointer goes down the same path, because a tensor may refer to the input bytes and must then
 * keep them alive.
 */
#include "engine/onnx_reader.h"

#include "util/file_io.h"

#include <cstring>

namespace engine {
namespace {

// Field numbers of onnx.proto.
namespace field {
constexpr int model_ir_version = 1, model_graph = 7, model_opset_import = 8;
constexpr int opset_domain = 1, opset_version = 2;
constexpr int graph_node = 1, graph_initializer = 5, graph_input = 11, graph_output = 12;
constexpr int node_input = 1, node_output = 2, node_name = 3, node_op_type = 4, node_attribute = 5, node_domain = 7;
constexpr int attr_name = 1, attr_f = 2, attr_i = 3, attr_s = 4, attr_t = 5, attr_g = 6, attr_floats = 7, attr_ints = 8,
              attr_type = 20;
constexpr int tensor_dims = 1, tensor_data_type = 2, tensor_float_data = 4, tensor_int32_data = 5,
              tensor_int64_data = 7, tensor_name = 8, tensor_raw_data = 9, tensor_data_location = 14;
constexpr int value_name = 1, value_type = 2;
constexpr int type_tensor = 1, type_tensor_elem = 1, type_tensor_shape = 2;
constexpr int shape_dim = 1, dim_value = 1;
}  // namespace field

// These are the values of a key's low three bits, so the numbers are fixed by the wire format.
enum WireType { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

// One decoded field. The wire type tells which of value and bytes next() filled; it leaves the
// other as it was. bytes is a view into the message being read, so it is valid only as long as
// that buffer.
struct Field {
  int number = 0;
  WireType wire = Varint;
  std::uint64_t value = 0;       // Varint, Fixed64, Fixed32
  std::string_view bytes;        // Bytes
};

// Walks the fields of one message. Errors stop the walk and are kept.
class Reader {
 public:
  explicit Reader(std::string_view data) : m_data(data) {}

  // Returns false both at the end of the message and on an error, so a caller has to ask failed()
  // after its loop to tell the two apart. Once an error is set, later calls return false as well.
  bool next(Field& f) {
    if (m_pos >= m_data.size() || m_error) return false;
    std::uint64_t key = 0;
    if (!varint(key)) return false;
    // The key holds the field number above three bits of wire type: key 10 is field 1 with wire
    // type 2, Bytes.
    f.number = static_cast<int>(key >> 3);
    f.wire = static_cast<WireType>(key & 7);
    switch (f.wire) {
      case Varint:
        return varint(f.value);
      case Fixed64:
        return fixed(f.value, 8);
      case Fixed32:
        return fixed(f.value, 4);
      case Bytes: {
        std::uint64_t len = 0;
        if (!varint(len)) return false;
        // Comparing with what remains, rather than adding len to m_pos, keeps a huge length from
        // wrapping around and passing the test.
        if (len > m_data.size() - m_pos) return fail();
        f.bytes = m_data.substr(m_pos, len);
        m_pos += len;
        return true;
      }
    }
    // Wire types 3, 4, 6 and 7 have no case above and end the walk here, since their length is not
    // known.
    return fail();
  }
  bool failed() const { return m_error; }

 private:
  // Reads seven bits per byte, lowest group first, until a byte has its top bit clear. Bytes 0xAC
  // 0x02 give 44 + (2 << 7) = 300. Running out of data, or a tenth byte that still asks for more,
  // is an error.
  bool varint(std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (m_pos >= m_data.size()) return fail();
      auto byte = static_cast<std::uint8_t>(m_data[m_pos++]);
      out |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return true;
    }
    return fail();
  }
  bool fixed(std::uint64_t& out, std::size_t n) {
    if (n > m_data.size() - m_pos) return fail();
    // Clearing first matters for Fixed32, where the copy sets only four of the eight bytes. On a
    // little-endian host those are the low ones, so casting the result to 32 bits recovers the
    // stored pattern.
    out = 0;
    std::memcpy(&out, m_data.data() + m_pos, n);
    m_pos += n;
    return true;
  }
  // Returns false so that the reading methods can record the error and leave in one statement.
  bool fail() {
    m_error = true;
    return false;
  }

  std::string_view m_data;
  std::size_t m_pos = 0;
  bool m_error = false;
};

std::unexpected<std::string> truncated(std::string_view what) { return util::fail("the file is not a valid ONNX model (bad " + std::string(what) + ")"); }

// Repeated scalars come packed (one Bytes field) or one per field.
template <typename T>
bool append_repeated(const Field& f, std::vector<T>& out) {
  // Either form appends to what out already holds, because a repeated field may arrive in several
  // pieces, packed or not.
  if (f.wire == Bytes) {
    if constexpr (std::is_same_v<T, float>) {
      // Packed floats are plain 4-byte values, so a length such as 10 cannot be a whole number of
      // them.
      if (f.bytes.size() % 4) return false;
      std::size_t n = f.bytes.size() / 4;
      std::size_t old = out.size();
      out.resize(old + n);
      std::memcpy(out.data() + old, f.bytes.data(), f.bytes.size());
      return true;
    } else {
      std::string_view rest = f.bytes;
      std::size_t pos = 0;
      while (pos < rest.size()) {
        std::uint64_t v = 0;
        int shift = 0;
        for (;; shift += 7) {
          // The view ends with the field, so a varint cut off at its end is rejected instead of
          // running into the next field.
          if (pos >= rest.size() || shift >= 64) return false;
          auto b = static_cast<std::uint8_t>(rest[pos++]);
          v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
          if (!(b & 0x80)) break;
        }
        // Protobuf writes a negative int32 or int64 as a 64-bit two's complement varint, so going
        // through int64 restores the sign before narrowing to T.
        out.push_back(static_cast<T>(static_cast<std::int64_t>(v)));
      }
      return true;
    }
  }
  if constexpr (std::is_same_v<T, float>) {
    if (f.wire != Fixed32) return false;
    auto bits = static_cast<std::uint32_t>(f.value);
    float v;
    std::memcpy(&v, &bits, 4);
    out.push_back(v);
  } else {
    if (f.wire != Varint) return false;
    out.push_back(static_cast<T>(static_cast<std::int64_t>(f.value)));
  }
  return true;
}

// Collects the fields first and judges them after the loop, since they may come in any order and
// the data can precede its type or dimensions. The values come from raw_data when that is present,
// otherwise from the typed lists. name_out may be null when the caller does not need the name.
util::Result<Tensor> parse_tensor(std::string_view data, const std::shared_ptr<const void>& owner, std::string* name_out) {
  Reader r(data);
  Field f;
  Shape dims;
  std::int32_t type = 0;
  std::string name;
  std::string_view raw;
  bool has_raw = false;
  std::vector<float> floats;
  std::vector<std::int64_t> ints;
  bool external = false;
  while (r.next(f)) {
    switch (f.number) {
      case field::tensor_dims:
        if (!append_repeated(f, dims)) return truncated("tensor dims");
        break;
      case field::tensor_data_type:
        type = static_cast<std::int32_t>(f.value);
        break;
      case field::tensor_float_data:
        if (!append_repeated(f, floats)) return truncated("tensor data");
        break;
      case field::tensor_int32_data:
      case field::tensor_int64_data:
        // ONNX stores Int32 and Bool values in int32_data and Int64 values in int64_data; both are
        // gathered as int64 and narrowed once the type is known.
        if (!append_repeated(f, ints)) return truncated("tensor data");
        break;
      case field::tensor_name:
        name = std::string(f.bytes);
        break;
      case field::tensor_raw_data:
        raw = f.bytes;
        // Presence is tracked apart from the view, because a tensor without elements may have raw
        // data of zero bytes.
        has_raw = true;
        break;
      case field::tensor_data_location:
        external = f.value == 1;
        break;
      default:
        break;
    }
  }
  if (r.failed()) return truncated("tensor");
  if (name_out) *name_out = name;
  if (external) return util::fail("tensor " + name + " keeps its data in an external file, which is not supported");
  // This has to come before the cast to DataType below, so that the later switch meets only the
  // four types it handles.
  if (!is_supported(type)) return util::fail("tensor " + name + " has the unsupported element type " + std::to_string(type));
  for (auto d : dims) {
    if (d < 0) return util::fail("tensor " + name + " has a negative dimension");
  }
  auto dtype = static_cast<DataType>(type);
  std::size_t count = static_cast<std::size_t>(element_count(dims));
  std::size_t bytes = count * element_size(dtype);
  if (has_raw) {
    // The size must match exactly, as the bytes are then read by count alone: a float tensor of
    // shape {2, 3} needs 6 * 4 = 24.
    if (raw.size() != bytes) return util::fail("tensor " + name + " holds " + std::to_string(raw.size()) + " bytes instead of " + std::to_string(bytes));
    // Protobuf places the bytes anywhere; only aligned ones can be read in place.
    if (reinterpret_cast<std::uintptr_t>(raw.data()) % element_size(dtype) == 0)
      return Tensor::borrowing(dtype, dims, owner, reinterpret_cast<const std::byte*>(raw.data()));
    // A misaligned view, say floats starting at an address that leaves remainder 2 when divided by
    // 4, is copied into the tensor's own storage.
    Tensor copy(dtype, dims);
    std::memcpy(copy.raw(), raw.data(), bytes);
    return copy;
  }
  Tensor t(dtype, dims);
  std::size_t have = dtype == DataType::Float ? floats.size() : ints.size();
  // Checking the count here is what lets the loop below index floats or ints without a bound test.
  if (have != count) return util::fail("tensor " + name + " holds " + std::to_string(have) + " values instead of " + std::to_string(count));
  for (std::size_t i = 0; i < count; ++i) {
    switch (dtype) {
      case DataType::Float:
        t.data<float>()[i] = floats[i];
        break;
      case DataType::Int32:
        t.data<std::int32_t>()[i] = static_cast<std::int32_t>(ints[i]);
        break;
      case DataType::Int64:
        t.data<std::int64_t>()[i] = ints[i];
        break;
      case DataType::Bool:
        // Any nonzero value becomes 1, so stored bools are 0 or 1.
        t.data<std::uint8_t>()[i] = ints[i] != 0;
        break;
    }
  }
  return t;
}

// Fills whichever value members the message carries, and kind separately from the type field. A
// single value given twice keeps the last one, while floats and ints accumulate.
util::Result<Attribute> parse_attribute(std::string_view data, const std::shared_ptr<const void>& owner) {
  Reader r(data);
  Field f;
  Attribute a;
  while (r.next(f)) {
    switch (f.number) {
      case field::attr_name:
        a.name = std::string(f.bytes);
        break;
      case field::attr_type:
        a.kind = static_cast<Attribute::Kind>(f.value);
        break;
      case field::attr_f: {
        // The reader delivers the float as an integer holding its bit pattern, so the bits are
        // copied and not converted.
        auto bits = static_cast<std::uint32_t>(f.value);
        std::memcpy(&a.f, &bits, 4);
        break;
      }
      case field::attr_i:
        a.i = static_cast<std::int64_t>(f.value);
        break;
      case field::attr_s:
        a.s = std::string(f.bytes);
        break;
      case field::attr_t:
        a.t = TRY(parse_tensor(f.bytes, owner, nullptr));
        break;
      case field::attr_g:
        // Only the fact that a subgraph is present is recorded; its contents are not decoded.
        a.kind = Attribute::Kind::Graph;
        break;
      case field::attr_floats:
        if (!append_repeated(f, a.floats)) return truncated("attribute");
        break;
      case field::attr_ints:
        if (!append_repeated(f, a.ints)) return truncated("attribute");
        break;
      default:
        break;
    }
  }
  if (r.failed()) return truncated("attribute");
  return a;
}

util::Result<NodeProto> parse_node(std::string_view data, const std::shared_ptr<const void>& owner) {
  Reader r(data);
  Field f;
  NodeProto n;
  while (r.next(f)) {
    switch (f.number) {
      case field::node_input:
        // Inputs keep their position even when the name is empty, which is how ONNX marks an
        // omitted optional input. Dropping such names would shift the ones after them.
        n.inputs.emplace_back(f.bytes);
        break;
      case field::node_output:
        n.outputs.emplace_back(f.bytes);
        break;
      case field::node_name:
        n.name = std::string(f.bytes);
        break;
      case field::node_op_type:
        n.op_type = std::string(f.bytes);
        break;
      case field::node_domain:
        n.domain = std::string(f.bytes);
        break;
      case field::node_attribute:
        n.attributes.push_back(TRY(parse_attribute(f.bytes, owner)));
        break;
      default:
        break;
    }
  }
  if (r.failed()) return truncated("node");
  return n;
}

// Descends through type, tensor type, shape and dimension messages, one Reader for each level.
// Types other than tensors are passed over and leave elem_type at 0 and has_shape false.
util::Result<ValueInfo> parse_value_info(std::string_view data) {
  Reader r(data);
  Field f;
  ValueInfo v;
  while (r.next(f)) {
    if (f.number == field::value_name) {
      v.name = std::string(f.bytes);
    } else if (f.number == field::value_type && f.wire == Bytes) {
      Reader tr(f.bytes);
      Field tf;
      while (tr.next(tf)) {
        if (tf.number != field::type_tensor || tf.wire != Bytes) continue;
        Reader rr(tf.bytes);
        Field rf;
        while (rr.next(rf)) {
          if (rf.number == field::type_tensor_elem) {
            v.elem_type = static_cast<std::int32_t>(rf.value);
          } else if (rf.number == field::type_tensor_shape && rf.wire == Bytes) {
            // Set as soon as a shape message is seen, so a scalar, with a shape but no dimensions,
            // differs from a value of unknown shape.
            v.has_shape = true;
            Reader sr(rf.bytes);
            Field sf;
            while (sr.next(sf)) {
              if (sf.number != field::shape_dim || sf.wire != Bytes) continue;
              // A dimension with no number keeps -1 and still takes its place: a named batch size
              // followed by 128 gives {-1, 128}.
              std::int64_t dim = -1;
              Reader dr(sf.bytes);
              Field df;
              while (dr.next(df)) {
                if (df.number == field::dim_value && df.wire == Varint) dim = static_cast<std::int64_t>(df.value);
              }
              v.dims.push_back(dim);
            }
          }
        }
      }
    }
  }
  if (r.failed()) return truncated("value info");
  return v;
}

util::Result<GraphProto> parse_graph(std::string_view data, const std::shared_ptr<const void>& owner) {
  Reader r(data);
  Field f;
  GraphProto g;
  while (r.next(f)) {
    // The graph fields used here are all strings or nested messages, so other wire types can be
    // skipped.
    if (f.wire != Bytes) continue;
    switch (f.number) {
      case field::graph_node:
        g.nodes.push_back(TRY(parse_node(f.bytes, owner)));
        break;
      case field::graph_initializer: {
        std::string name;
        auto t = TRY(parse_tensor(f.bytes, owner, &name));
        g.initializers.emplace_back(std::move(name), std::move(t));
        break;
      }
      case field::graph_input:
        g.inputs.push_back(TRY(parse_value_info(f.bytes)));
        break;
      case field::graph_output:
        g.outputs.push_back(TRY(parse_value_info(f.bytes)));
        break;
      default:
        break;
    }
  }
  if (r.failed()) return truncated("graph");
  return g;
}

}  // namespace

// Linear search that returns the first match, or null when the node has no such attribute. The
// pointer refers into attributes and is invalidated when that vector changes or the node goes
// away.
const Attribute* NodeProto::attribute(std::string_view wanted) const {
  for (const auto& a : attributes) {
    if (a.name == wanted) return &a;
  }
  return nullptr;
}

util::Result<ModelProto> parse_model(std::string_view bytes, std::shared_ptr<const void> owner) {
  Reader r(bytes);
  Field f;
  ModelProto m;
  bool has_graph = false;
  while (r.next(f)) {
    switch (f.number) {
      case field::model_ir_version:
        m.ir_version = static_cast<std::int64_t>(f.value);
        break;
      case field::model_opset_import: {
        if (f.wire != Bytes) return truncated("operator set");
        Reader o(f.bytes);
        Field of;
        std::string domain;
        std::int64_t version = 0;
        while (o.next(of)) {
          if (of.number == field::opset_domain) domain = std::string(of.bytes);
          if (of.number == field::opset_version) version = static_cast<std::int64_t>(of.value);
        }
        // Versions of other operator domains are read but not kept, so an extra domain cannot
        // overwrite the default one.
        if (domain.empty() || domain == "ai.onnx") m.opset = version;
        break;
      }
      case field::model_graph:
        if (f.wire != Bytes) return truncated("graph");
        m.graph = TRY(parse_graph(f.bytes, owner));
        has_graph = true;
        break;
      default:
        break;
    }
  }
  if (r.failed() || !has_graph) return util::fail("the file is not a valid ONNX model");
  // A model that names no default operator set is treated as using version 1.
  if (m.opset == 0) m.opset = 1;
  return m;
}

util::Result<ModelProto> read_model_file(const std::string& path) {
  auto bytes = util::read_file_bytes(path, util::FileKinds::RegularOnly);
  if (!bytes) return util::fail(bytes.error().text + ": " + path);
  if (bytes->empty()) return util::fail("the file is not a valid ONNX model (it is empty)");
  // The bytes move into their shared holder before any view is taken, so the views made by
  // parse_model point at the final location. The same pointer is passed as owner, and the buffer
  // lives until the last tensor borrowing from it is gone.
  auto owned = std::make_shared<const std::string>(std::move(*bytes));
  return parse_model(*owned, owned);
}

}  // namespace engine
