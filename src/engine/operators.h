#pragma once

// The operators the engine runs. Each has a shape rule, used once when a
// plan is made (it may read inputs that are constant by then), and a
// kernel that fills outputs whose shapes the rule fixed. Reshaping
// operators only relabel their input's bytes, so the planner lets their
// output share the input's buffer.

#include "engine/graph.h"
#include "engine/tensor.h"
#include "util/result.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace engine {

struct Meta {
  DataType type = DataType::Float;
  Shape shape;
  //! The value when it is known at planning time.
  const Tensor* constant = nullptr;

  std::int64_t size() const { return element_count(shape); }
};

struct ExecContext {
  int threads = 1;
  std::int64_t opset = 0;
};

struct OperatorDef {
  //! Fills the type and shape of each output; inputs omitted are null.
  util::Status (*infer)(const Node& node, const std::vector<const Meta*>& in, std::vector<Meta>& out, std::int64_t opset);
  util::Status (*compute)(const Node& node, const std::vector<TensorView>& in, const std::vector<TensorSpan>& out,
                          const ExecContext& ctx);
  //! Output 0 is input 0's bytes under another shape.
  bool alias = false;
};

//! The operator of that name, or null when the engine has none.
const OperatorDef* find_operator(std::string_view op);

}  // namespace engine
