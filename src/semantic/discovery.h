#pragma once

// Which files of a project the semantic index covers and what text each
// gives it: Markdown (strict UTF-8), text files that are not binary
// (decoded whatever their encoding), and PDF and DOCX documents whose text
// the text cache holds and is not blank. Also the change scan, which
// compares the loaded index with the disk by modification times alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/chunker.h"
#include "semantic/types.h"
#include "text_cache.h"
#include "util/time.h"

namespace semantic {

enum class SourceKind { Markdown, Text, Pdf, Docx };

//! A file's whole text and its kind.
struct FileSource {
  SourceKind kind = SourceKind::Markdown;
  std::string text;
  //! False for a Markdown file that is not valid UTF-8: `text` holds its
  //! bytes, which are hashed but never chunked, so the file gets an entry
  //! without chunks instead of being found new by every change scan.
  bool chunkable = true;
};

//! What a file was when its text was taken: its modification time and
//! size (for a document, the document's), read just before the text.
struct FileStamp {
  util::WideTime modified;
  std::uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

//! The stamp of the file at `path` now (links followed), or none.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

//! The `indexed_at` of an entry made from a file read at `stamp`: its
//! modification time, which the change scan compares with, so that a file
//! left as it was is not found changed again (even one dated in the
//! future). Now, when there is no stamp.
std::string check_time(const std::optional<FileStamp>& stamp);

struct IndexableFile {
  std::string path;
  FileSource source;
  std::optional<FileStamp> stamp;
};

//! "markdown", "text", "pdf" or "docx".
std::string_view file_type_name(SourceKind kind);

//! The chunks of a source by its kind (none for one that is not chunkable).
std::vector<chunker::Chunk> chunk_source(const FileSource& source, std::string_view path);

//! Whether anything is at `path` (its status can be read, links followed).
bool path_exists(const std::filesystem::path& path);

//! Whether the indexes may hold `relative` at all: the project walk
//! reaches it (no hidden or build folder or name on the way) and every
//! command accepts it as a path. Discovery, the change scan and the
//! updates apply the same test.
bool is_indexable_location(std::string_view relative);

//! The content of the project file at `relative` by its viewer type, or
//! none (an image or other kind, an unreadable or binary text file, a
//! document without non-blank cached text). `cache` is the text cache's
//! index, loaded once by a caller that reads many documents.
std::optional<FileSource> read_indexable(const std::filesystem::path& root, const std::string& relative,
                                         const text_cache::TextCacheIndex& cache);

//! The file at `relative` with its stamp (taken first) and its content, or
//! none as read_indexable.
std::optional<IndexableFile> read_indexable_file(const std::filesystem::path& root, const std::string& relative,
                                                 const text_cache::TextCacheIndex& cache);

//! Every indexable file: the Markdown and text files in the order of the
//! project walk, then the documents with cached text.
std::vector<IndexableFile> discover_indexable_files(const std::filesystem::path& root);

//! Appends the PDF and DOCX files below the root whose cached text is not
//! blank, in the walk's order, with their text.
void collect_cached_document_files(const std::filesystem::path& root, std::vector<IndexableFile>& out);
//! The same walk and tests, appending only the paths.
void collect_cached_document_paths(const std::filesystem::path& root, std::vector<std::string>& out);

//! The project-relative paths that need indexing again compared with
//! `index`: indexable files without an entry, modified after their
//! `indexed_at` (or whose `indexed_at` does not parse), then the indexed
//! paths that are no longer indexable files. Empty without an index.
std::vector<std::string> scan_for_changes(const std::filesystem::path& root, const types::SemanticIndex* index);

}  // namespace semantic
