#include "run/table.h"

namespace run {

std::vector<CommandRow> checkpoint_rows() {
  return {};
}

}  // namespace run
