#include "text_cache/hooks.h"

namespace text_cache {

// There is no text cache yet, so nothing to drop or move.
void invalidate_cache_entry(const std::filesystem::path&, std::string_view) {}

void invalidate_cache_entries_under_prefix(const std::filesystem::path&, std::string_view) {}

void migrate_cache_entry(const std::filesystem::path&, std::string_view, std::string_view) {}

void migrate_cache_entries_under_prefix(const std::filesystem::path&, std::string_view, std::string_view) {}

}  // namespace text_cache
