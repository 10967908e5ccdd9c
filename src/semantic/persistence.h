#pragma once

// The semantic store folder of a project, .tuvek.nosync/semantic/:
// index.json (the SemanticIndex, pretty JSON), chunks.bin (chunk id → text)
// and embeddings.bin (chunk id → vector), and the folders of an earlier
// layout. All integers of the binary files are little-endian, without
// padding:
//
//   chunks.bin      "TVKC", u32 version 1, u32 count, then per entry:
//                   u16 id length, id, u32 text length, text
//   embeddings.bin  "TVKE", u32 version 1, u32 dim, u32 count, then per
//                   entry: u16 id length, id, dim × f32
//
// Files are read whole and every length is checked against the bytes
// present before it is used. Stores are replaced like every other file:
// written beside the target, forced to disk and renamed, one save of a
// store at a time in the process. Every step goes through the data folder's
// descriptors (project/data_folder.h): a link in place of the folder or of
// one of its files is never followed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "semantic/store.h"
#include "semantic/types.h"
#include "util/result.h"

namespace semantic::persistence {

std::filesystem::path semantic_dir(const std::filesystem::path& root);
std::filesystem::path index_path(const std::filesystem::path& root);
std::filesystem::path consolidated_chunks_path(const std::filesystem::path& root);
std::filesystem::path consolidated_embeddings_path(const std::filesystem::path& root);
//! The earlier layout's folder of one vector file per chunk.
std::filesystem::path embeddings_dir(const std::filesystem::path& root);

//! The index, or a new one when the file is missing, unreadable, corrupt
//! (moved aside, reported on standard error as "semantic index"), or of
//! another version or model (then left on disk). Never fails.
types::SemanticIndex load_semantic_index(const std::filesystem::path& root);

//! Writes the index as pretty JSON, giving way to another writer's lock.
//! Errors: those of project::DataFolder::open, "Failed to create semantic
//! dir: {}", "Failed to write semantic index: {}" and "Failed to rename
//! semantic index: {}" with the system's reason.
[[nodiscard]] util::Status save_semantic_index(const std::filesystem::path& root, const types::SemanticIndex& index);

//! Errors: "Root path does not exist: {}", "Failed to create semantic dir:
//! {}", "Failed to write consolidated chunks: {}", "Failed to rename
//! consolidated chunks: {}".
[[nodiscard]] util::Status save_consolidated_chunks(const std::filesystem::path& root, const ChunkTextStore& texts);

//! None when the file does not exist. Errors: "Failed to read consolidated
//! chunks: {}", "Consolidated chunks file truncated", "Invalid magic bytes
//! in consolidated chunks", "Unsupported consolidated chunks version: {}
//! (expected 1)", "Invalid UTF-8 in chunk ID: {}", "Invalid UTF-8 in chunk
//! text for {}: {}".
[[nodiscard]] util::Result<std::optional<ChunkTextStore>> load_consolidated_chunks(const std::filesystem::path& root);

//! Whether chunks.bin's first 12 bytes hold the magic, version 1 and
//! `expected_count`.
bool validate_chunks_header(const std::filesystem::path& root, std::uint64_t expected_count);

//! Writes the vectors of length `dim` (the others are left out). Errors as
//! for the chunks, with "embeddings".
[[nodiscard]] util::Status save_consolidated_embeddings(const std::filesystem::path& root,
                                                        const EmbeddingStore& embeddings, std::uint64_t dim);

//! None when the file does not exist; a store of the file's width. Errors:
//! "Failed to read consolidated embeddings: {}", "Consolidated embeddings
//! file truncated", "Invalid magic bytes in consolidated embeddings",
//! "Unsupported consolidated embeddings version: {} (expected 1)", "Invalid
//! UTF-8 in chunk ID: {}".
[[nodiscard]] util::Result<std::optional<EmbeddingStore>> load_consolidated_embeddings(
    const std::filesystem::path& root);

//! Whether embeddings.bin's first 16 bytes hold the magic, version 1,
//! `expected_dim` and `expected_count`.
bool validate_embeddings_header(const std::filesystem::path& root, std::uint64_t expected_dim,
                                std::uint64_t expected_count);

//! The chunk's vector from the earlier layout, or none (missing file, an
//! id holding a path separator, a size not a multiple of 4).
std::optional<std::vector<float>> read_embedding(const std::filesystem::path& root, std::string_view chunk_id);

//! The vectors of `index`: from embeddings.bin when it loads with the
//! index's width (or holds none at all), else from the earlier layout's
//! files, chunk by chunk. Never fails.
EmbeddingStore load_all_embeddings(const std::filesystem::path& root, const types::SemanticIndex& index);

//! What a full rebuild can take over from the store folder, however the
//! last run ended.
struct ReusableStore {
  //! The entries of the given index whose every chunk has both a vector
  //! and a text in the stores, with total_chunks counted again.
  types::SemanticIndex index;
  //! The stored vectors (load_all_embeddings), read only when the index
  //! lists files.
  EmbeddingStore vectors;
  //! The stored texts; none when chunks.bin is missing or not well formed.
  std::optional<ChunkTextStore> texts;
};

//! Each store is read whole when it is well formed, whatever count its
//! header gives: after an abrupt end index.json, written every second
//! during a rebuild, lists files that the stores, written every 30 seconds,
//! do not hold yet. Only those files need embedding again.
ReusableStore load_reusable_store(const std::filesystem::path& root, types::SemanticIndex index);

//! Remove the earlier layout's folders, if any.
void cleanup_legacy_chunk_files(const std::filesystem::path& root);
void cleanup_legacy_embedding_files(const std::filesystem::path& root);

}  // namespace semantic::persistence
