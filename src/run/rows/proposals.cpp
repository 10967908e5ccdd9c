#include "run/table.h"

namespace run {

std::vector<CommandRow> proposal_rows() {
  return {};
}

}  // namespace run
