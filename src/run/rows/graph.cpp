#include "run/table.h"

namespace run {

std::vector<CommandRow> graph_rows() {
  return {};
}

}  // namespace run
