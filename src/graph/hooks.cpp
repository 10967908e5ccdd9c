#include "graph/hooks.h"

namespace graph {

// The link graph is not built yet; until it is there is no entry to keep.
void update_file_entry(state::AppState&, const std::filesystem::path&, std::string_view) {}

void remove_file_entries(state::AppState&, const std::filesystem::path&, std::string_view, bool) {}

void migrate_file_entries(state::AppState&, const std::filesystem::path&, std::string_view, std::string_view, bool) {}

}  // namespace graph
