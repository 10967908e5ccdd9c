#pragma once

// The chunk vectors and chunk texts of a project in memory, keyed by chunk
// id. Vectors of the store's width sit in one matrix of 8-row blocks with
// the components interleaved (block b, component c, row 8b + l at
// (b·dim + c)·8 + l), so a query scores eight chunks per pass over the
// components; vectors of any other length are kept aside as they came.
// Texts are slices of the buffer they were loaded from, or owned strings
// for those added later. Replacing or erasing a text only drops its view;
// once the texts no longer viewed outweigh the live ones, the live texts
// are copied into one new buffer and the old ones let go.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace semantic {

class EmbeddingStore {
 public:
  static constexpr std::size_t k_block_rows = 8;

  explicit EmbeddingStore(std::size_t dim = 384) : m_dim(dim) {}

  //! The width of the matrix rows.
  std::size_t dim() const { return m_dim; }
  //! Chunk ids held, of any vector length.
  std::size_t size() const { return m_rows.size() + m_other.size(); }
  bool empty() const { return size() == 0; }
  bool contains(std::string_view id) const;

  //! A copy of the chunk's vector.
  std::optional<std::vector<float>> get(std::string_view id) const;
  //! Room for `rows` vectors of the store's width.
  void reserve(std::size_t rows);
  //! Puts the vector under `id`, replacing what was there.
  void insert(const std::string& id, std::span<const float> vector);
  bool erase(std::string_view id);

  //! Calls `each(id, vector)` for every chunk, matrix rows first.
  template <typename Each>
  void for_each(Each&& each) const {
    std::vector<float> row(m_dim);
    for (std::size_t r = 0; r < m_row_ids.size(); ++r) {
      if (m_row_ids[r].empty()) continue;
      copy_row(r, row.data());
      each(m_row_ids[r], std::span<const float>(row));
    }
    for (const auto& [id, vector] : m_other) each(id, std::span<const float>(vector));
  }

  // ---- the matrix, for scoring ----

  //! Rows in the matrix, free ones included (their id is empty).
  std::size_t row_count() const { return m_row_ids.size(); }
  const std::string& row_id(std::size_t row) const { return m_row_ids[row]; }
  //! The 8-row block holding `row`: dim × 8 floats.
  const float* block(std::size_t row) const { return m_matrix.data() + (row / k_block_rows) * m_dim * k_block_rows; }
  //! The row of `id` in the matrix, if its vector has the store's width.
  std::optional<std::size_t> row_of(std::string_view id) const;
  void copy_row(std::size_t row, float* out) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>;

  std::size_t m_dim;
  std::vector<float> m_matrix;
  std::vector<std::string> m_row_ids;
  Map m_rows;
  std::vector<std::size_t> m_free_rows;
  std::unordered_map<std::string, std::vector<float>, Hash, std::equal_to<>> m_other;
};

class ChunkTextStore {
 public:
  ChunkTextStore() = default;
  //! A store whose texts will be slices of `buffer` (see add_slice).
  explicit ChunkTextStore(std::shared_ptr<const std::string> buffer)
      : m_buffer(std::move(buffer)), m_held_bytes(m_buffer ? m_buffer->size() : 0) {}

  std::size_t size() const { return m_texts.size(); }
  bool empty() const { return m_texts.empty(); }
  std::optional<std::string_view> get(std::string_view id) const;
  bool contains(std::string_view id) const { return m_texts.find(id) != m_texts.end(); }
  //! Puts a copy of `text` under `id`, replacing what was there.
  void insert(const std::string& id, std::string text);
  //! Puts a slice of the buffer under `id`, replacing what was there.
  void add_slice(const std::string& id, std::string_view slice_of_buffer);
  bool erase(std::string_view id);

  template <typename Each>
  void for_each(Each&& each) const {
    for (const auto& [id, text] : m_texts) each(id, text);
  }

  //! Bytes of text the store keeps alive, those no longer viewed included.
  std::size_t held_bytes() const { return m_held_bytes; }

 private:
  //! Below this many unviewed bytes the store never compacts.
  static constexpr std::size_t k_min_dead_bytes = 1 << 20;
  void drop_view(std::string_view text) { m_live_bytes -= text.size(); }
  void compact_if_mostly_dead();

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::shared_ptr<const std::string> m_buffer;
  std::unordered_map<std::string, std::string_view, Hash, std::equal_to<>> m_texts;
  //! Texts added after loading, shared by copies of the store.
  std::vector<std::shared_ptr<const std::string>> m_owned;
  //! The viewed bytes, and those of the buffer and the owned texts.
  std::size_t m_live_bytes = 0;
  std::size_t m_held_bytes = 0;
};

}  // namespace semantic
