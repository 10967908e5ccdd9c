#include "run/table.h"

namespace run {

std::vector<CommandRow> project_item_rows() {
  return {};
}

}  // namespace run
