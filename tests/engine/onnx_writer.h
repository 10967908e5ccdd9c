/*
 * Proto appends encoded fields to a byte string, and ModelWriter uses it to grow one graph message
 * as its methods are called. Inner messages are completed first and then embedded with their
 * length, so data flows from TensorValue and Attr through node or initializer into the graph, and
 * bytes() wraps that graph with the version fields. Names, shapes and value counts are not checked
 * against each other, which lets a test write a model the engine must refuse.
 */
#pragma once

// Writes small ONNX models for the engine's tests: the protobuf wire format
// of the few messages a model needs (model, graph, node, attribute, tensor,
// value info), enough to build one-operator graphs in a test.

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace engine_test {

class Proto {
 public:
  Proto& varint(int field, std::uint64_t v) {
    key(field, 0);
    raw_varint(v);
    return *this;
  }
  Proto& fixed32(int field, float f) {
    key(field, 5);
    char b[4];
    // Copies the host's byte order; the wire format wants little-endian.
    std::memcpy(b, &f, 4);
    m_out.append(b, 4);
    return *this;
  }
  Proto& bytes(int field, const std::string& s) {
    key(field, 2);
    raw_varint(s.size());
    m_out += s;
    return *this;
  }
  // p is copied with its present content, so later changes to it do not reach this message.
  Proto& message(int field, const Proto& p) { return bytes(field, p.m_out); }
  const std::string& str() const { return m_out; }

 private:
  // Field number in the upper bits, wire type in the lower three. Field 20 with wire type 0 gives
  // 160, which takes two bytes, 0xA0 0x01.
  void key(int field, int wire) { raw_varint(static_cast<std::uint64_t>(field) << 3 | static_cast<std::uint64_t>(wire)); }
  void raw_varint(std::uint64_t v) {
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
    // 0x02. The cast to char drops the bits above the eighth. A negative integer cast to unsigned
    // takes ten bytes.
    while (v >= 0x80) {
      m_out.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    m_out.push_back(static_cast<char>(v));
  }
  std::string m_out;
};

// ONNX element type codes.
constexpr int kFloat = 1, kInt32 = 6, kInt64 = 7, kBool = 9;

// Elements of any type are held as doubles, which is exact for int64 up to 2 to the power 53. The
// caller keeps the number of values equal to the product of dims; empty dims mean a scalar with
// one value.
struct TensorValue {
  int type = kFloat;
  std::vector<std::int64_t> dims;
  std::vector<double> values;

  Proto proto(const std::string& name) const {
    Proto t;
    for (auto d : dims) t.varint(1, static_cast<std::uint64_t>(d));
    t.varint(2, static_cast<std::uint64_t>(type));
    t.bytes(8, name);
    std::string raw;
    for (double v : values) {
      if (type == kFloat) {
        float f = static_cast<float>(v);
        raw.append(reinterpret_cast<const char*>(&f), 4);
      } else if (type == kInt64) {
        auto i = static_cast<std::int64_t>(v);
        raw.append(reinterpret_cast<const char*>(&i), 8);
      } else if (type == kInt32) {
        auto i = static_cast<std::int32_t>(v);
        raw.append(reinterpret_cast<const char*>(&i), 4);
      } else {
        raw.push_back(v != 0 ? 1 : 0);
      }
    }
    t.bytes(9, raw);
    return t;
  }
};

using AttrValue = std::variant<std::int64_t, float, std::vector<std::int64_t>, TensorValue>;
struct Attr {
  std::string name;
  AttrValue value;
};

class ModelWriter {
 public:
  explicit ModelWriter(int opset = 13) : m_opset(opset) {}

  //! A graph input; a dimension of -1 is symbolic.
  ModelWriter& input(const std::string& name, int type, const std::vector<std::int64_t>& dims) {
    m_graph.message(11, value_info(name, type, dims));
    return *this;
  }
  ModelWriter& output(const std::string& name) {
    Proto v;
    v.bytes(1, name);
    m_graph.message(12, v);
    return *this;
  }
  ModelWriter& initializer(const std::string& name, TensorValue t) {
    m_graph.message(5, t.proto(name));
    return *this;
  }
  ModelWriter& node(const std::string& op, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                    const std::vector<Attr>& attrs = {}) {
    Proto n;
    for (auto& i : inputs) n.bytes(1, i);
    for (auto& o : outputs) n.bytes(2, o);
    // The counter makes node names distinct, such as Add1 and then Add2.
    n.bytes(3, op + std::to_string(++m_nodes));
    n.bytes(4, op);
    for (auto& a : attrs) n.message(5, attribute(a));
    m_graph.message(1, n);
    return *this;
  }
  std::string bytes() const {
    Proto opset;
    opset.bytes(1, "").varint(2, static_cast<std::uint64_t>(m_opset));
    Proto model;
    // Protobuf accepts fields in any order, so the graph (7) may follow the operator set (8).
    model.varint(1, 8).message(8, opset).message(7, m_graph);
    return model.str();
  }

 private:
  static Proto value_info(const std::string& name, int type, const std::vector<std::int64_t>& dims) {
    Proto shape;
    for (auto d : dims) {
      Proto dim;
      // The real size is left open until set_input; all negative dimensions get the same name.
      if (d < 0) {
        dim.bytes(2, "n");
      } else {
        dim.varint(1, static_cast<std::uint64_t>(d));
      }
      shape.message(1, dim);
    }
    Proto tensor;
    tensor.varint(1, static_cast<std::uint64_t>(type)).message(2, shape);
    Proto tp;
    tp.message(1, tensor);
    Proto v;
    v.bytes(1, name).message(2, tp);
    return v;
  }
  static Proto attribute(const Attr& a) {
    Proto p;
    p.bytes(1, a.name);
    if (auto* i = std::get_if<std::int64_t>(&a.value)) {
      p.varint(3, static_cast<std::uint64_t>(*i)).varint(20, 2);
    } else if (auto* f = std::get_if<float>(&a.value)) {
      p.fixed32(2, *f).varint(20, 1);
    } else if (auto* is = std::get_if<std::vector<std::int64_t>>(&a.value)) {
      for (auto v : *is) p.varint(8, static_cast<std::uint64_t>(v));
      p.varint(20, 7);
    } else {
      p.message(5, std::get<TensorValue>(a.value).proto("")).varint(20, 4);
    }
    return p;
  }

  int m_opset;
  int m_nodes = 0;
  Proto m_graph;
};

}  // namespace engine_test
