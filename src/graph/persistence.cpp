#include "graph/persistence.h"

#include "file_locking.h"
#include "json/codec.h"
#include "project/data_folder.h"
#include "state/data_dir.h"

namespace graph::persistence {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "graph_index.json";

}  // namespace

fs::path graph_index_path(const fs::path& root) { return root / project::TUVEK_DIR_NAME / kFileName; }

types::GraphIndex load_graph_index(const fs::path& root) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return {};
  auto index = state::parse_json_with_recovery<types::GraphIndex>(*data, kFileName, "graph index");
  return index ? std::move(*index) : types::GraphIndex{};
}

util::Status save_graph_index(const fs::path& root, const types::GraphIndex& index) {
  auto data = TRY(project::DataFolder::open(root, project::Create::yes));
  auto file = TRY(data.file(kFileName, project::Create::no));
  // Streamed: the text of a large project's graph runs to a hundred MB or
  // more, and need not stand whole in memory beside the index.
  return file_locking::write_with_recovery(
      file.at,
      [&](file_locking::StreamSink& sink) {
        util::Status status;
        json::write_pretty(index, [&](std::string_view piece) {
          if (status) status = sink.write(piece);
        });
        return status;
      },
      false);
}

}  // namespace graph::persistence
