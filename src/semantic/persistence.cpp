/*
 * Keeps a project's semantic index, chunk texts and vectors on disk and reads them back. A store
 * save streams a head and then its entries under one lock, going over the store twice: once to
 * count what fits, once to write it. A load reads the file whole and walks it with a Cursor, so a
 * damaged store ends in an error and not in a half-filled result. The header checks read just the
 * first bytes and compare the counts. Vectors fall back to the older layout of one file per chunk,
 * and load_reusable_store combines index, vectors and texts into the files that need no new
 * embedding.
 */
#include "semantic/persistence.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>

#include "file_locking.h"
#include "json/codec.h"
#include "project/data_folder.h"
#include "state/data_dir.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace semantic::persistence {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_chunks_magic = "TVKC";
constexpr std::string_view k_embeddings_magic = "TVKE";
// Shared by both stores: raising it makes the loaders and the header checks refuse chunks.bin and
// embeddings.bin files written before.
constexpr std::uint32_t k_store_version = 1;

// Two saves of one store must not interleave; one mutex serves both stores.
std::mutex& store_saves() {
  // Built on the first call, which C++ makes thread-safe, so the first two saves may race to get
  // here.
  static std::mutex mutex;
  return mutex;
}

constexpr std::string_view k_folder = "semantic";
constexpr std::string_view k_index_name = "index.json";
constexpr std::string_view k_chunks_name = "chunks.bin";
constexpr std::string_view k_embeddings_name = "embeddings.bin";
constexpr std::string_view k_legacy_chunks = "chunks";
constexpr std::string_view k_legacy_embeddings = "embeddings";

// The semantic folder, reached beneath the project root like every folder
// of the data; with Create::no one that is missing stands for nothing.
util::Result<project::DataFolder> semantic_folder(const fs::path& root, project::Create create) {
  // A failure to open the data folder is passed on unchanged; the step below adds its own prefix,
  // even when nothing was to be created.
  auto data = TRY(project::DataFolder::open(root, create));
  auto folder = data.folder(k_folder, create);
  if (!folder) return util::fail("Failed to create semantic dir: " + folder.error());
  return std::move(*folder);
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  // Lowest byte first, whatever the machine's order: 300 (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Little-endian reads over a whole file, each checked against its end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : m_bytes(bytes) {}
  std::size_t at() const { return m_at; }
  // Compares with the bytes left and does not add to m_at, so a huge length cannot wrap round.
  // m_at never passes the end: with 10 bytes and m_at 6, has(4) holds and has(5) does not.
  bool has(std::uint64_t n) const { return n <= m_bytes.size() - m_at; }
  std::optional<std::uint32_t> u32() {
    if (!has(4)) return std::nullopt;
    std::uint32_t v = 0;
    // Through unsigned char first: a byte from 0x80 up would otherwise be sign-extended where char
    // is signed, and set the higher bits of the result.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_bytes[m_at + i])) << (8 * i);
    m_at += 4;
    return v;
  }
  std::optional<std::uint16_t> u16() {
    if (!has(2)) return std::nullopt;
    auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(m_bytes[m_at]) |
                                        (static_cast<unsigned char>(m_bytes[m_at + 1]) << 8));
    m_at += 2;
    return v;
  }
  // Returns a view into the underlying bytes, not a copy, so it lives no longer than they do. A
  // refused read leaves the position where it was.
  std::optional<std::string_view> bytes(std::uint64_t n) {
    if (!has(n)) return std::nullopt;
    auto out = m_bytes.substr(m_at, static_cast<std::size_t>(n));
    m_at += static_cast<std::size_t>(n);
    return out;
  }

 private:
  std::string_view m_bytes;
  std::size_t m_at = 0;
};

// The magic and version of a store file; the error text when they are not
// right.
util::Status check_head(Cursor& cursor, std::string_view magic, std::string_view name) {
  const std::string truncated = "Consolidated " + std::string(name) + " file truncated";
  // This test makes the dereference of bytes(4) below valid. On success the cursor stands at byte
  // 8, where the store's own fields begin.
  if (!cursor.has(4)) return util::fail(truncated);
  if (*cursor.bytes(4) != magic) return util::fail("Invalid magic bytes in consolidated " + std::string(name));
  auto version = cursor.u32();
  if (!version) return util::fail(truncated);
  if (*version != k_store_version) {
    return util::fail("Unsupported consolidated " + std::string(name) + " version: " + std::to_string(*version) +
                      " (expected " + std::to_string(k_store_version) + ")");
  }
  return {};
}

util::Result<std::optional<std::string>> read_store(const fs::path& root, std::string_view file, std::string_view name) {
  auto folder = semantic_folder(root, project::Create::no);
  // A folder that cannot be opened is turned into the same kind of result as a failed read, so one
  // test below gives both the same prefix. A missing file is no error and passes through as an
  // empty optional.
  auto bytes = folder ? folder->read(file) : util::Result<std::optional<std::string>>(util::fail(folder.error()));
  if (!bytes) return util::fail("Failed to read consolidated " + std::string(name) + ": " + bytes.error());
  return std::move(*bytes);
}

// The first `size` bytes of a store file; none when it cannot be had whole.
std::optional<std::string> read_head(const fs::path& root, std::string_view file, std::size_t size) {
  auto folder = semantic_folder(root, project::Create::no);
  if (!folder) return std::nullopt;
  auto bytes = folder->read(file, size);
  // Three cases give none: a failed read, a missing file, and a file shorter than asked. Callers
  // can therefore read their fixed fields without a length test.
  if (!bytes || !*bytes || (*bytes)->size() < size) return std::nullopt;
  return std::move(**bytes);
}

// A failed replacement of the file `what` names ("consolidated chunks"…):
// the safe write's texts say which step failed; the store's own texts say
// so too, with the system's reason.
util::Status failed_save(std::string_view what, const std::string& error) {
  constexpr std::string_view rename_prefix = "Failed to rename temp file: ";
  constexpr std::string_view write_prefix = "Failed to write temp file: ";
  // With "consolidated chunks" as `what`, "Failed to rename temp file: X" becomes "Failed to
  // rename consolidated chunks: X". An error with neither prefix is kept whole and reported as a
  // failed write.
  if (error.starts_with(rename_prefix)) {
    return util::fail("Failed to rename " + std::string(what) + ": " + error.substr(rename_prefix.size()));
  }
  std::string reason = error.starts_with(write_prefix) ? error.substr(write_prefix.size()) : error;
  return util::fail("Failed to write " + std::string(what) + ": " + reason);
}

// Checks, folder and the streamed replacement shared by both stores.
util::Status save_store(const fs::path& root, std::string_view file, std::string_view name,
                        const std::function<util::Status(file_locking::StreamSink&)>& produce) {
  auto folder = TRY(semantic_folder(root, project::Create::yes));
  // Held while `produce` runs, and the mutex is not recursive, so a producer must not start
  // another save. The folder is opened before the lock is taken.
  std::lock_guard lock(store_saves());
  auto written = folder.write_streamed(file, produce);
  if (written) return {};
  return failed_save("consolidated " + std::string(name), written.error());
}

// An entry's id: its u16 length, then UTF-8 bytes.
util::Result<std::string_view> read_id(Cursor& cursor, const std::string& truncated) {
  // A length of 0 is accepted and gives an empty id. The returned view points into the cursor's
  // bytes, so callers copy it into a string before storing it.
  auto length = cursor.u16();
  if (!length) return util::fail(truncated);
  auto id = cursor.bytes(*length);
  if (!id) return util::fail(truncated);
  if (auto error = util::validate_utf8(*id)) return util::fail("Invalid UTF-8 in chunk ID: " + error->describe());
  return *id;
}

// Little-endian IEEE 754 floats, as this machine holds them.
static_assert(std::endian::native == std::endian::little, "the stores' floats are copied as they are");
void decode_floats(std::string_view bytes, float* out) {
  // `out` must have room for bytes.size() / 4 floats. With a width of 0 both pointers may be null,
  // which memcpy does not allow even for no bytes, hence the test.
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
}

// The longest id is 65,535 bytes, the most a u16 length can express. Both save passes use this
// test, so that the count and the entries agree.
bool fits_entry(std::string_view id) { return id.size() <= std::numeric_limits<std::uint16_t>::max(); }

}  // namespace

// These helpers just join names and touch no disk. The saves and loads in this namespace go
// through semantic_folder and its descriptors instead.
fs::path semantic_dir(const fs::path& root) { return root / project::TUVEK_DIR_NAME / k_folder; }
fs::path index_path(const fs::path& root) { return semantic_dir(root) / k_index_name; }
fs::path consolidated_chunks_path(const fs::path& root) { return semantic_dir(root) / k_chunks_name; }
fs::path consolidated_embeddings_path(const fs::path& root) { return semantic_dir(root) / k_embeddings_name; }
fs::path embeddings_dir(const fs::path& root) { return semantic_dir(root) / k_legacy_embeddings; }

types::SemanticIndex load_semantic_index(const fs::path& root) {
  auto folder = semantic_folder(root, project::Create::no);
  if (!folder) return {};
  auto index = state::parse_json_with_recovery<types::SemanticIndex>(*folder, k_index_name, "semantic index");
  if (!index) return {};
  // Another version or model: rebuilt from scratch; the file stays until
  // the next save replaces it.
  if (index->version != 1 || index->model_id != "all-MiniLM-L6-v2") return {};
  return std::move(*index);
}

util::Status save_semantic_index(const fs::path& root, const types::SemanticIndex& index) {
  auto folder = TRY(semantic_folder(root, project::Create::yes));
  auto file = TRY(folder.file(k_index_name, project::Create::no));
  // A write that fails is told, so the index's status can say so.
  auto written = file_locking::write_with_recovery_or_fail(file.at, json::to_pretty(index));
  if (!written) return failed_save("semantic index", written.error());
  return {};
}

util::Status save_consolidated_chunks(const fs::path& root, const ChunkTextStore& texts) {
  return save_store(root, k_chunks_name, "chunks", [&](file_locking::StreamSink& sink) -> util::Status {
    // An id or text too long for its length field cannot be stored; the
    // chunker never makes one.
    std::uint32_t count = 0;
    // The count stands before the entries in the stream, so it needs a pass of its own. Its
    // condition must stay the exact opposite of the skip test in the writing pass: a count too
    // high makes the loader report a truncated file, one too low hides the last entries.
    texts.for_each([&](const std::string& id, std::string_view text) {
      count += fits_entry(id) && text.size() <= std::numeric_limits<std::uint32_t>::max();
    });
    std::string head(k_chunks_magic);
    put_u32(head, k_store_version);
    put_u32(head, count);
    TRY_STATUS(sink.write(head));
    util::Status status;
    std::string entry;
    texts.for_each([&](const std::string& id, std::string_view text) {
      // The callback has no way to stop the walk, so after a failed write the remaining calls
      // return at once and the first error is the one reported.
      if (!status || !fits_entry(id) || text.size() > std::numeric_limits<std::uint32_t>::max()) return;
      entry.clear();
      put_u16(entry, static_cast<std::uint16_t>(id.size()));
      entry += id;
      put_u32(entry, static_cast<std::uint32_t>(text.size()));
      // The id and both lengths go out in one piece, the text straight from the store without
      // being copied into `entry`. Id "a1" with text "hello" takes 2 + 2 + 4 + 5 = 13 bytes.
      status = sink.write(entry);
      if (status) status = sink.write(text);
    });
    return status;
  });
}

util::Result<std::optional<ChunkTextStore>> load_consolidated_chunks(const fs::path& root) {
  auto read = TRY(read_store(root, k_chunks_name, "chunks"));
  if (!read) return std::optional<ChunkTextStore>();
  // The slices added below point into this string, so it is moved to its final, constant place
  // before the cursor takes a view of it. The store receives the same shared pointer.
  auto buffer = std::make_shared<const std::string>(std::move(*read));
  Cursor cursor(*buffer);
  TRY_STATUS(check_head(cursor, k_chunks_magic, "chunks"));
  const std::string truncated = "Consolidated chunks file truncated";
  auto count = cursor.u32();
  if (!count) return util::fail(truncated);
  ChunkTextStore store(buffer);
  // The count reserves nothing here: one that is too high ends in the truncated error at the first
  // entry that is not there. Bytes after the last counted entry are ignored.
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto id = TRY(read_id(cursor, truncated));
    auto text_length = cursor.u32();
    if (!text_length) return util::fail(truncated);
    auto text = cursor.bytes(*text_length);
    if (!text) return util::fail(truncated);
    if (auto error = util::validate_utf8(*text)) {
      return util::fail("Invalid UTF-8 in chunk text for " + std::string(id) + ": " + error->describe());
    }
    store.add_slice(std::string(id), *text);
  }
  return std::optional<ChunkTextStore>(std::move(store));
}

bool validate_chunks_header(const fs::path& root, std::uint64_t expected_count) {
  // 12 bytes are the magic, the version and the count, 4 each.
  auto head = read_head(root, k_chunks_name, 12);
  if (!head || !head->starts_with(k_chunks_magic)) return false;
  Cursor cursor(*head);
  cursor.bytes(4);
  // The order of the operands is the order of the fields, since each call moves the cursor on. A
  // read past the end would compare unequal, and so does an expected count too large for a u32.
  return cursor.u32() == k_store_version && cursor.u32() == expected_count;
}

util::Status save_consolidated_embeddings(const fs::path& root, const EmbeddingStore& embeddings, std::uint64_t dim) {
  return save_store(root, k_embeddings_name, "embeddings",
                    [&](file_locking::StreamSink& sink) -> util::Status {
                      // Vectors of another length are left out of the file.
                      std::uint32_t count = 0;
                      embeddings.for_each([&](const std::string& id, std::span<const float> vector) {
                        // The same pairing as for the chunks: this condition and the skip test in
                        // the second pass must change together.
                        count += fits_entry(id) && vector.size() == dim;
                      });
                      std::string head(k_embeddings_magic);
                      put_u32(head, k_store_version);
                      put_u32(head, static_cast<std::uint32_t>(dim));
                      put_u32(head, count);
                      TRY_STATUS(sink.write(head));
                      util::Status status;
                      std::string entry;
                      embeddings.for_each([&](const std::string& id, std::span<const float> vector) {
                        if (!status || !fits_entry(id) || vector.size() != dim) return;
                        entry.clear();
                        put_u16(entry, static_cast<std::uint16_t>(id.size()));
                        entry += id;
                        // The floats are appended as raw bytes with no length of their own,
                        // because the head's width gives it. With dim 3 and id "a1" an entry takes
                        // 2 + 2 + 12 = 16 bytes.
                        entry.append(reinterpret_cast<const char*>(vector.data()), vector.size() * sizeof(float));
                        status = sink.write(entry);
                      });
                      return status;
                    });
}

util::Result<std::optional<EmbeddingStore>> load_consolidated_embeddings(const fs::path& root) {
  auto read = TRY(read_store(root, k_embeddings_name, "embeddings"));
  if (!read) return std::optional<EmbeddingStore>();
  Cursor cursor(*read);
  TRY_STATUS(check_head(cursor, k_embeddings_magic, "embeddings"));
  const std::string truncated = "Consolidated embeddings file truncated";
  auto dim = cursor.u32();
  // When the width is missing the count is not read and stays empty, so the one test below covers
  // both fields.
  auto count = dim ? cursor.u32() : std::nullopt;
  if (!count) return util::fail(truncated);
  EmbeddingStore store(*dim);
  std::vector<float> vector(*dim);
  // Room for the entries that the bytes can hold, never more: a count far
  // beyond them costs nothing.
  std::uint64_t entry_bytes = 2 + std::uint64_t{4} * *dim;
  store.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, (read->size() - cursor.at()) / entry_bytes)));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto id = TRY(read_id(cursor, truncated));
    auto floats = cursor.bytes(std::uint64_t{4} * *dim);
    if (!floats) return util::fail(truncated);
    // One buffer serves the whole loop. The bytes are exactly 4 × dim, so every element is
    // overwritten and nothing of the entry before remains.
    decode_floats(*floats, vector.data());
    store.insert(std::string(id), vector);
  }
  return std::optional<EmbeddingStore>(std::move(store));
}

bool validate_embeddings_header(const fs::path& root, std::uint64_t expected_dim, std::uint64_t expected_count) {
  // One field more than the chunks: magic, version, width and count make 16 bytes.
  auto head = read_head(root, k_embeddings_name, 16);
  if (!head || !head->starts_with(k_embeddings_magic)) return false;
  Cursor cursor(*head);
  // Steps over the magic, which was compared above, so that the next read is the version.
  cursor.bytes(4);
  return cursor.u32() == k_store_version && cursor.u32() == expected_dim && cursor.u32() == expected_count;
}

namespace {

// A vector of the earlier layout, from its folder opened once.
std::optional<std::vector<float>> read_embedding_in(const project::DataFolder& folder, std::string_view chunk_id) {
  // The id comes from index.json: it names a file only when it is a plain name.
  if (chunk_id.empty() || chunk_id.find('/') != std::string_view::npos) return std::nullopt;
  auto bytes = folder.read(std::string(chunk_id) + ".bin");
  // An empty file passes, as 0 is a multiple of 4, and gives an empty vector and not none.
  if (!bytes || !*bytes || (*bytes)->size() % 4 != 0) return std::nullopt;
  std::vector<float> vector((*bytes)->size() / 4);
  decode_floats(**bytes, vector.data());
  return vector;
}

util::Result<project::DataFolder> legacy_embeddings_folder(const fs::path& root) {
  // Success does not mean that the folder exists: under Create::no a missing one is still
  // returned, and load_all_embeddings asks present() before it walks the index.
  auto folder = TRY(semantic_folder(root, project::Create::no));
  return folder.folder(k_legacy_embeddings, project::Create::no);
}

// Removes a folder of the earlier layout through descriptors: a link in its
// place, or anywhere inside it, is removed as the entry it is.
void remove_legacy_folder(const fs::path& root, std::string_view name) {
  auto folder = semantic_folder(root, project::Create::no);
  // The outcome is dropped because the cleanups return nothing; a folder that could not be removed
  // is simply left for a later call.
  if (folder) (void)folder->remove_tree(name);
}

}  // namespace

std::optional<std::vector<float>> read_embedding(const fs::path& root, std::string_view chunk_id) {
  auto folder = legacy_embeddings_folder(root);
  if (!folder) return std::nullopt;
  return read_embedding_in(*folder, chunk_id);
}

EmbeddingStore load_all_embeddings(const fs::path& root, const types::SemanticIndex& index) {
  auto consolidated = load_consolidated_embeddings(root);
  if (consolidated && *consolidated) {
    EmbeddingStore& store = **consolidated;
    // An empty store may carry another width in its head, so a new one with the index's width is
    // returned. It also ends the search: the earlier layout is not consulted.
    if (store.empty()) return EmbeddingStore(index.embedding_dim);
    // `store` is a reference into `consolidated`, so without the move the whole store would be
    // copied. A filled store of another width falls through to the earlier layout, as does a file
    // that is missing or fails to load.
    if (store.dim() == index.embedding_dim) return std::move(store);
  }
  // No usable consolidated file: the earlier layout's files, chunk by chunk.
  EmbeddingStore store(index.embedding_dim);
  auto folder = legacy_embeddings_folder(root);
  if (!folder || !folder->present()) return store;
  for (const auto& [path, entry] : index.files) {
    for (const auto& chunk : entry.chunks) {
      // A chunk without a readable file is skipped, so the result may hold fewer vectors than the
      // index has chunks.
      if (auto vector = read_embedding_in(*folder, chunk.id)) store.insert(chunk.id, *vector);
    }
  }
  return store;
}

ReusableStore load_reusable_store(const fs::path& root, types::SemanticIndex index) {
  ReusableStore out{{}, EmbeddingStore(index.embedding_dim), std::nullopt};
  if (!index.files.empty()) out.vectors = load_all_embeddings(root, index);
  // A failed load and a missing file both leave `texts` empty, and then no file that has chunks
  // counts as whole below.
  if (auto texts = load_consolidated_chunks(root); texts && *texts) out.texts = std::move(**texts);
  auto whole = [&](const types::FileSemanticEntry& entry) {
    // all_of is true for an empty list, so a file without chunks is kept even when both stores are
    // missing.
    return std::all_of(entry.chunks.begin(), entry.chunks.end(), [&](const types::ChunkMetadata& chunk) {
      return out.vectors.contains(chunk.id) && out.texts && out.texts->contains(chunk.id);
    });
  };
  // Both stores must be loaded by now, as `whole` looks into them. A file goes or stays as a unit:
  // if one of its 3 chunks lacks a text, all 3 leave the index, and a total of 5 becomes 2. The
  // index was taken by value, so the caller's copy keeps its entries.
  std::erase_if(index.files, [&](const auto& file) { return !whole(file.second); });
  index.total_chunks = 0;
  for (const auto& [path, entry] : index.files) index.total_chunks += entry.chunks.size();
  out.index = std::move(index);
  return out;
}

void cleanup_legacy_chunk_files(const fs::path& root) { remove_legacy_folder(root, k_legacy_chunks); }

void cleanup_legacy_embedding_files(const fs::path& root) { remove_legacy_folder(root, k_legacy_embeddings); }

}  // namespace semantic::persistence
