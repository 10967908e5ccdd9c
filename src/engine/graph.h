#pragma once

// The engine's own form of a model graph, shared by the planner and the
// operators: values are numbered, constants are tensors, and fused
// operators carry what they prepared at load time (packed weights).

#include "engine/kernels.h"
#include "engine/onnx_reader.h"
#include "engine/tensor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct Node {
  std::string op;  // ONNX operator name, or a fused one ("Dense", "LayerNorm", "ScaledSoftmax")
  std::string name;
  std::vector<int> inputs;   // value ids; -1 for an omitted optional input
  std::vector<int> outputs;  // value ids
  std::vector<Attribute> attributes;
  // Fused operators.
  std::shared_ptr<const kernels::PackedMatrix> packed;
  kernels::Activation activation = kernels::Activation::None;
  float epsilon = 0;  // LayerNorm
  float divisor = 1;  // ScaledSoftmax: softmax(input / divisor + bias)

  const Attribute* attribute(std::string_view key) const {
    for (const auto& a : attributes) {
      if (a.name == key) return &a;
    }
    return nullptr;
  }
  std::int64_t int_attr(std::string_view key, std::int64_t fallback) const {
    auto* a = attribute(key);
    return a ? a->i : fallback;
  }
  float float_attr(std::string_view key, float fallback) const {
    auto* a = attribute(key);
    return a ? a->f : fallback;
  }
  //! The ints of an attribute, or nothing when absent.
  std::optional<std::vector<std::int64_t>> ints_attr(std::string_view key) const {
    auto* a = attribute(key);
    if (!a) return std::nullopt;
    return a->ints;
  }
};

struct Value {
  std::string name;
  std::optional<Tensor> constant;
};

struct Graph {
  std::int64_t opset = 0;
  std::vector<Value> values;
  std::vector<Node> nodes;  // in an order where producers come first
  std::vector<int> inputs;  // the model's runtime inputs, in order
  std::vector<std::int32_t> input_types;
  std::vector<int> outputs;
};

}  // namespace engine
