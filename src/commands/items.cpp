#include "commands/items.h"

#include "commands/path_safety.h"

namespace fs = std::filesystem;

namespace commands {

util::Result<fs::path> item_by_canonical_parent(const fs::path& joined, std::string_view error_prefix) {
  fs::path name = joined.filename();
  if (name.empty() || name == "." || name == "..") return canonical_path(joined, error_prefix);
  return TRY(canonical_path(joined.parent_path(), error_prefix)) / name;
}

}  // namespace commands
