#include "semantic/hooks.h"

namespace semantic {

// The semantic index keeps no records yet, so none has to follow a rename.
void migrate_semantic_entry(const std::filesystem::path&, const SemanticIndexHandle&, std::string_view,
                            std::string_view) {}

void migrate_semantic_entries_under_prefix(const std::filesystem::path&, const SemanticIndexHandle&,
                                           std::string_view, std::string_view) {}

}  // namespace semantic
