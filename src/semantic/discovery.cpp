/*
 * Finds the project files whose text can be indexed, loads that text with a modification stamp,
 * and compares the project with an existing index. Markdown and plain text are read from disk,
 * while PDF and DOCX text comes from the text cache, so a document without cached text is passed
 * over. Full discovery and the change scan walk the same sources and apply the same location test;
 * their filters have to stay in step, or the scan would report files that discovery does not load.
 */
#include "semantic/discovery.h"

#include <sys/stat.h>

#include <unordered_set>

#include "encoding.h"
#include "file_types.h"
#include "graph/patterns.h"
#include "project/path_safety.h"
#include "state/project_walk.h"
#include "util/file_io.h"
#include "util/time.h"
#include "util/utf8.h"

namespace semantic {

namespace fs = std::filesystem;
using file_types::ViewerType;

namespace {

fs::path joined(const fs::path& root, std::string_view relative) { return root / fs::path(std::string(relative)); }

bool is_blank(std::string_view text) { return graph::patterns::trim_white_space(text).empty(); }

std::optional<std::string> cached_text(const fs::path& root, const text_cache::TextCacheIndex& cache,
                                       std::string_view relative) {
  auto text = text_cache::get_cached_text(root, cache, relative);
  // Blank cached text counts as none, so such a document is left out rather than indexed with no
  // chunks.
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

// A file that is not valid UTF-8 is still returned, marked as not chunkable: it counts as a
// source, but chunk_source gives no chunks for it.
std::optional<FileSource> read_markdown(const fs::path& file) {
  auto bytes = util::read_file_bytes(file, util::FileKinds::RegularOnly);
  if (!bytes) return std::nullopt;
  bool valid = !util::validate_utf8(*bytes);
  return FileSource{SourceKind::Markdown, std::move(*bytes), valid};
}

std::optional<FileSource> read_plain_text(const fs::path& file) {
  auto binary = encoding::is_binary_file(file);
  // A failed check refuses the file just as a binary result does.
  if (!binary || *binary) return std::nullopt;
  auto text = encoding::read_text_file(file);
  if (!text) return std::nullopt;
  return FileSource{SourceKind::Text, std::move(*text), true};
}

bool is_text_not_binary(const fs::path& file) {
  auto binary = encoding::is_binary_file(file);
  return binary && !*binary;
}

}  // namespace

std::string_view file_type_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::Markdown: return "markdown";
    case SourceKind::Text: return "text";
    case SourceKind::Pdf: return "pdf";
    case SourceKind::Docx: return "docx";
  }
  return "text";
}

std::vector<chunker::Chunk> chunk_source(const FileSource& source, std::string_view path) {
  if (!source.chunkable) return {};
  switch (source.kind) {
    case SourceKind::Markdown: return chunker::chunk_markdown(source.text, path);
    case SourceKind::Pdf: return chunker::chunk_pdf_text(source.text, path);
    case SourceKind::Text:
    case SourceKind::Docx: return chunker::chunk_plain_text(source.text, path);
  }
  return {};
}

// stat follows symbolic links, so the stamp describes the target. The result is empty when the
// path is refused or stat fails.
std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat info{};
  if (!util::passable(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{{info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec)},
                   static_cast<std::uint64_t>(info.st_size)};
}

// Formats the file's modification time, or the current time when there is no stamp or its time
// does not fit an instant.
std::string check_time(const std::optional<FileStamp>& stamp) {
  util::Instant at = util::now();
  // An instant holds years 1677 to 2262; a time beyond them is left out.
  constexpr std::int64_t k_instant_seconds = 9'000'000'000;
  // Tested before the conversion to nanoseconds, which could overflow: 9,000,000,000 seconds is
  // 9.0e18 nanoseconds, just under the signed 64-bit limit of about 9.22e18.
  if (stamp && stamp->modified.seconds > -k_instant_seconds && stamp->modified.seconds < k_instant_seconds) {
    at = util::Instant(std::chrono::seconds(stamp->modified.seconds) +
                       std::chrono::nanoseconds(stamp->modified.nanoseconds));
  }
  return util::format_rfc3339(at, util::UtcSuffix::Offset);
}

// Tests each component of the path, the file name included. For "a/b.md" the loop checks "a",
// drops "a/", then checks "b.md" and stops because no slash is left.
bool is_indexable_location(std::string_view relative) {
  if (!project::screen_relative_path(relative)) return false;
  for (std::string_view rest = relative; !rest.empty();) {
    auto slash = rest.find('/');
    if (state::should_skip_dir(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool path_exists(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0;
}

// The viewer type, taken from the relative path, picks the source. Empty covers both types that
// are not indexed and text that could not be obtained.
std::optional<FileSource> read_indexable(const fs::path& root, const std::string& relative,
                                         const text_cache::TextCacheIndex& cache) {
  switch (file_types::get_viewer_type(relative)) {
    case ViewerType::pdf:
      if (auto text = cached_text(root, cache, relative)) return FileSource{SourceKind::Pdf, std::move(*text), true};
      return std::nullopt;
    case ViewerType::docx:
      if (auto text = cached_text(root, cache, relative)) return FileSource{SourceKind::Docx, std::move(*text), true};
      return std::nullopt;
    case ViewerType::markdown: return read_markdown(joined(root, relative));
    case ViewerType::text: return read_plain_text(joined(root, relative));
    case ViewerType::image:
    case ViewerType::other: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<IndexableFile> read_indexable_file(const fs::path& root, const std::string& relative,
                                                 const text_cache::TextCacheIndex& cache) {
  // Stamped before reading: a write in between then leaves an older time beside newer text, which
  // a later comparison still notices. The other order could pair old text with the new time and
  // hide the change.
  auto stamp = stamp_of(joined(root, relative));
  auto source = read_indexable(root, relative, cache);
  if (!source) return std::nullopt;
  return IndexableFile{relative, std::move(*source), stamp};
}

void collect_cached_document_files(const fs::path& root, std::vector<IndexableFile>& out) {
  auto cache = text_cache::load_index(root);
  for (auto& path : text_cache::collect_cacheable_document_paths(root, root)) {
    if (!is_indexable_location(path)) continue;
    // Whatever is not a PDF is taken as DOCX, which relies on the collector returning just those
    // two kinds.
    auto kind = file_types::get_viewer_type(path) == ViewerType::pdf ? SourceKind::Pdf : SourceKind::Docx;
    // The stamp is that of the document itself, not of its cached text.
    auto stamp = stamp_of(joined(root, path));
    if (auto text = cached_text(root, cache, path))
      out.push_back({std::move(path), {kind, std::move(*text), true}, stamp});
  }
}

// Selects as collect_cached_document_files does but keeps just the paths. The cached text is still
// loaded for each, since blank text disqualifies a document.
void collect_cached_document_paths(const fs::path& root, std::vector<std::string>& out) {
  auto cache = text_cache::load_index(root);
  for (auto& path : text_cache::collect_cacheable_document_paths(root, root)) {
    if (is_indexable_location(path) && cached_text(root, cache, path)) out.push_back(std::move(path));
  }
}

std::vector<IndexableFile> discover_indexable_files(const fs::path& root) {
  std::vector<IndexableFile> files;
  for (auto& path : state::collect_viewable_files(root, root)) {
    if (!is_indexable_location(path)) continue;
    auto kind = file_types::get_viewer_type(path);
    // PDF and DOCX files met in this walk are skipped; the call after the loop adds those with
    // cached text, so they are not listed twice.
    if (kind != ViewerType::markdown && kind != ViewerType::text) continue;
    auto stamp = stamp_of(joined(root, path));
    auto source = kind == ViewerType::markdown ? read_markdown(joined(root, path)) : read_plain_text(joined(root, path));
    if (source) files.push_back({std::move(path), std::move(*source), stamp});
  }
  collect_cached_document_files(root, files);
  return files;
}

// Returns new and modified paths first, then indexed paths that are no longer candidates, without
// marking which is which. Without an index there is nothing to compare and the result is empty,
// not the whole project.
std::vector<std::string> scan_for_changes(const fs::path& root, const types::SemanticIndex* index) {
  if (!index) return {};
  std::vector<std::string> candidates;
  for (auto& path : state::collect_viewable_files(root, root)) {
    if (!is_indexable_location(path)) continue;
    auto kind = file_types::get_viewer_type(path);
    if (kind == ViewerType::markdown || (kind == ViewerType::text && is_text_not_binary(joined(root, path))))
      candidates.push_back(std::move(path));
  }
  collect_cached_document_paths(root, candidates);

  std::vector<std::string> changed;
  // Holds views into the strings of candidates, which must not change from here on.
  std::unordered_set<std::string_view> seen;
  for (const auto& path : candidates) {
    seen.insert(path);
    auto stamp = stamp_of(joined(root, path));
    // The path is already in seen, so a file that cannot be stamped is reported neither as changed
    // nor as gone.
    if (!stamp) continue;
    auto entry = index->files.find(path);
    if (entry == index->files.end()) {
      changed.push_back(path);
      continue;
    }
    auto indexed = util::parse_rfc3339_wide(entry->second.indexed_at);
    // An index time that does not parse forces the file to be reported. Equal times count as
    // unchanged.
    if (!indexed || stamp->modified > *indexed) changed.push_back(path);
  }
  // Catches deleted files, and also files still on disk that stopped qualifying, such as a text
  // file that became binary or a document whose cached text is gone.
  for (const auto& [path, entry] : index->files) {
    if (!seen.contains(path)) changed.push_back(path);
  }
  return changed;
}

}  // namespace semantic
