#include "run/table.h"

namespace run {

std::vector<CommandRow> version_rows() {
  return {};
}

}  // namespace run
