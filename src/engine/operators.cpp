#include "engine/operators.h"

#include "engine/operators/common.h"

// The registry: each family of operators lives in a file of its own under
// engine/operators/ (the fused ones beside the fusion pass) and adds its
// rows here once, on first use.

namespace engine {

const OperatorDef* find_operator(std::string_view op) {
  static const ops::OperatorTable table = [] {
    ops::OperatorTable all;
    ops::add_elementwise_operators(all);
    ops::add_shape_operators(all);
    ops::add_reduction_operators(all);
    ops::add_product_operators(all);
    ops::add_fused_operators(all);
    return all;
  }();
  auto it = table.find(op);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace engine
