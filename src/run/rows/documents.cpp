#include "run/table.h"

namespace run {

std::vector<CommandRow> document_rows() {
  return {};
}

}  // namespace run
