#include "run/table.h"

namespace run {

std::vector<CommandRow> application_rows() {
  return {};
}

}  // namespace run
