#include "graph/persistence.h"

namespace graph::persistence {

types::GraphIndex load_graph_index(const std::filesystem::path&) {
  // The graph index file is not read yet: a project opens with the empty
  // index, and the first rebuild fills it. Reading the file replaces this.
  return {};
}

}  // namespace graph::persistence
