/*
 * Builds a whole graph index from the files on disk. The viewable files are listed first, their
 * entries are made on several threads, and the results then go into one map before the derived
 * data are refreshed. The kind a file's name gives decides the work: pdf, image and docx files get
 * an entry without being opened, while markdown and text files are read, hashed and parsed. A file
 * that yields no entry is left out of the index.
 */
#include "graph/building.h"

#include <utility>
#include <vector>

#include "encoding.h"
#include "engine/thread_pool.h"
#include "graph/index.h"
#include "graph/link_paths.h"
#include "graph/parser.h"
#include "state/project_walk.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/time.h"
#include "versions/content_hash.h"

namespace graph::index {

namespace fs = std::filesystem;
using file_types::ViewerType;
using types::FileGraphEntry;
using types::GraphIndex;

namespace detail {

std::string now_text() { return util::format_rfc3339(util::now(), util::UtcSuffix::Offset); }

FileGraphEntry non_text_entry(ViewerType kind) {
  return FileGraphEntry{std::string(file_types::viewer_type_name(kind)), {}, std::string(types::TAGS_NONE), {}, {}, ""};
}

std::optional<std::string> read_text(const fs::path& file, ViewerType kind) {
  if (kind == ViewerType::markdown) {
    auto text = util::read_utf8_file(file);
    if (!text) return std::nullopt;
    return std::move(*text);
  }
  auto binary = encoding::is_binary_file(file);
  // An empty result from the check counts like a binary file: either way there is no text.
  if (!binary || *binary) return std::nullopt;
  auto text = encoding::read_text_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

FileGraphEntry text_entry(std::string_view path, ViewerType kind, std::string_view text, std::string hash) {
  auto parsed = parser::parse_markdown(text);
  // Reaching a limit only prints a diagnostic; the entry is still built from what the parser
  // returned.
  if (parsed.context_budget_reached) util::print_diagnostic("Link context budget reached in " + std::string(path));
  if (parsed.link_limit_reached) util::print_diagnostic("Link limit reached in " + std::string(path));
  return FileGraphEntry{std::string(file_types::viewer_type_name(kind)), std::move(parsed.tags),
                        std::string(types::TAGS_INLINE), std::move(parsed.links), std::move(parsed.headings),
                        std::move(hash)};
}

}  // namespace detail

namespace {

using namespace detail;

// The entry a full build gives the file, or none when it is left out.
std::optional<FileGraphEntry> entry_for(const fs::path& root, const std::string& path) {
  ViewerType kind = file_types::get_viewer_type(path);
  switch (kind) {
    case ViewerType::pdf:
    case ViewerType::image:
    case ViewerType::docx: return non_text_entry(kind);
    case ViewerType::other: return std::nullopt;
    case ViewerType::markdown:
    case ViewerType::text: break;
  }
  auto text = read_text(joined(root, path), kind);
  if (!text) return std::nullopt;
  // Hash and parse use the same string, so they agree even if the file changes on disk meanwhile.
  return text_entry(path, kind, *text, versions::storage::compute_content_hash(*text));
}

}  // namespace

GraphIndex build_full_index(const fs::path& root) {
  GraphIndex index;
  // Taken before the files are listed and read, so the stamp marks the start of the build.
  index.updated_at = now_text();
  std::vector<std::string> paths = state::collect_viewable_files(root, root);
  std::vector<std::optional<FileGraphEntry>> entries(paths.size());
  // Each call writes only the slot of its own index in a vector sized beforehand, so the slots
  // need no lock.
  engine::parallel_for(static_cast<std::int64_t>(paths.size()), engine::hardware_threads(),
                       [&](std::int64_t i) { entries[i] = entry_for(root, paths[i]); });
  index.files.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (entries[i]) index.files.insert_or_assign(std::move(paths[i]), std::move(*entries[i]));
  }
  refresh_derived_data(index, root);
  return index;
}

}  // namespace graph::index
