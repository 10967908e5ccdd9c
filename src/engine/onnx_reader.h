#pragma once

// Reads an ONNX model file: a small decoder of the protobuf wire format that
// keeps only what the engine runs (the main graph's nodes, initializers,
// inputs and outputs, and the default operator-set version). Tensors of
// weights point into the bytes read instead of being copied.

#include "engine/tensor.h"
#include "util/result.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct Attribute {
  enum class Kind { Undefined = 0, Float = 1, Int = 2, String = 3, Tensor = 4, Graph = 5, Floats = 6, Ints = 7, Strings = 8 };
  std::string name;
  Kind kind = Kind::Undefined;
  float f = 0;
  std::int64_t i = 0;
  std::string s;
  std::optional<engine::Tensor> t;
  std::vector<float> floats;
  std::vector<std::int64_t> ints;
};

struct NodeProto {
  std::string name;
  std::string op_type;
  std::string domain;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<Attribute> attributes;

  const Attribute* attribute(std::string_view name) const;
};

struct ValueInfo {
  std::string name;
  std::int32_t elem_type = 0;
  //! Dimensions; -1 for a named or unknown one. Empty with !has_shape.
  Shape dims;
  bool has_shape = false;
};

struct GraphProto {
  std::vector<NodeProto> nodes;
  std::vector<std::pair<std::string, Tensor>> initializers;
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
};

struct ModelProto {
  std::int64_t ir_version = 0;
  //! Version of the default ("" or "ai.onnx") operator set.
  std::int64_t opset = 0;
  GraphProto graph;
};

//! Decodes a model from `bytes`; tensors that point into them keep `owner`
//! alive.
util::Result<ModelProto> parse_model(std::string_view bytes, std::shared_ptr<const void> owner);

//! Reads a model file into memory and decodes it. Nothing refers to the
//! file afterwards, so it may be replaced while the model is in use.
util::Result<ModelProto> read_model_file(const std::string& path);

}  // namespace engine
