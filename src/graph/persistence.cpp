#include "graph/persistence.h"

#include <sys/stat.h>

#include "file_locking.h"
#include "json/codec.h"
#include "state/data_dir.h"
#include "util/file_io.h"

namespace graph::persistence {

namespace fs = std::filesystem;

fs::path graph_index_path(const fs::path& root) { return root / state::TUVEK_DIR_NAME / "graph_index.json"; }

types::GraphIndex load_graph_index(const fs::path& root) {
  fs::path path = graph_index_path(root);
  struct stat info{};
  if (!util::passable(path) || ::stat(path.c_str(), &info) != 0) return {};
  auto index = state::parse_json_with_recovery<types::GraphIndex>(path, "graph index");
  return index ? std::move(*index) : types::GraphIndex{};
}

util::Status save_graph_index(const fs::path& root, const types::GraphIndex& index) {
  TRY(state::ensure_tuvek_dir(root));
  return file_locking::write_with_recovery(graph_index_path(root), json::to_pretty(index), false);
}

}  // namespace graph::persistence
