#include "run/table.h"

namespace run {

std::vector<CommandRow> assistant_rows() {
  return {};
}

}  // namespace run
