#include "graph/hooks.h"

namespace graph {

// The link graph is not built yet; until it is there is no entry to keep.
void on_markdown_written(state::AppState&, const std::filesystem::path&, std::string_view) {}

}  // namespace graph
