#include "run/table.h"

namespace run {

std::vector<CommandRow> search_rows() {
  return {};
}

}  // namespace run
