/*
 * Keeps chunk vectors and chunk texts by id. A vector lives either in a matrix row or in the side
 * map, so lookups try the row map first and then the other. Erased rows go on a free list that
 * later inserts draw from before the matrix grows. Texts are views into shared memory, and two
 * byte counters, live and held, decide when the live texts are copied together.
 */
#include "semantic/store.h"

#include <algorithm>

namespace semantic {

bool EmbeddingStore::contains(std::string_view id) const { return m_rows.contains(id) || m_other.contains(id); }

std::optional<std::size_t> EmbeddingStore::row_of(std::string_view id) const {
  auto found = m_rows.find(id);
  if (found == m_rows.end()) return std::nullopt;
  return found->second;
}

void EmbeddingStore::copy_row(std::size_t row, float* out) const {
  // Row 10 is lane 2 of block 1, so its components lie 8 floats apart from that block's third
  // float.
  const float* at = block(row) + row % k_block_rows;
  for (std::size_t c = 0; c < m_dim; ++c) out[c] = at[c * k_block_rows];
}

std::optional<std::vector<float>> EmbeddingStore::get(std::string_view id) const {
  if (auto row = row_of(id)) {
    std::vector<float> out(m_dim);
    copy_row(*row, out.data());
    return out;
  }
  auto other = m_other.find(id);
  if (other == m_other.end()) return std::nullopt;
  return other->second;
}

void EmbeddingStore::reserve(std::size_t rows) {
  std::size_t blocks = (rows + k_block_rows - 1) / k_block_rows;
  m_matrix.reserve(blocks * m_dim * k_block_rows);
  m_row_ids.reserve(rows);
  m_rows.reserve(rows);
}

void EmbeddingStore::insert(const std::string& id, std::span<const float> vector) {
  // Erasing first matters when the new vector has another length: the id must not stay in both
  // maps.
  if (m_rows.contains(id) || m_other.contains(id)) erase(id);
  if (vector.size() != m_dim || m_dim == 0) {
    m_other.emplace(id, std::vector<float>(vector.begin(), vector.end()));
    return;
  }
  std::size_t row;
  if (!m_free_rows.empty()) {
    row = m_free_rows.back();
    m_free_rows.pop_back();
  } else {
    row = m_row_ids.size();
    m_row_ids.emplace_back();
    // Only the first row of a block adds storage: row 8 appends a zeroed block that rows 9 to 15
    // then fill.
    if (row % k_block_rows == 0) m_matrix.resize(m_matrix.size() + m_dim * k_block_rows, 0.0f);
  }
  m_row_ids[row] = id;
  m_rows.emplace(id, row);
  float* at = m_matrix.data() + (row / k_block_rows) * m_dim * k_block_rows + row % k_block_rows;
  for (std::size_t c = 0; c < m_dim; ++c) at[c * k_block_rows] = vector[c];
}

bool EmbeddingStore::erase(std::string_view id) {
  if (auto found = m_rows.find(id); found != m_rows.end()) {
    std::size_t row = found->second;
    m_rows.erase(found);
    // The empty id is what makes for_each skip this row.
    m_row_ids[row].clear();
    // A free row scores zero until it is reused.
    float* at = m_matrix.data() + (row / k_block_rows) * m_dim * k_block_rows + row % k_block_rows;
    for (std::size_t c = 0; c < m_dim; ++c) at[c * k_block_rows] = 0.0f;
    m_free_rows.push_back(row);
    return true;
  }
  if (auto other = m_other.find(id); other != m_other.end()) {
    m_other.erase(other);
    return true;
  }
  return false;
}

std::optional<std::string_view> ChunkTextStore::get(std::string_view id) const {
  auto found = m_texts.find(id);
  if (found == m_texts.end()) return std::nullopt;
  return found->second;
}

void ChunkTextStore::insert(const std::string& id, std::string text) {
  m_held_bytes += text.size();
  m_live_bytes += text.size();
  // The string sits behind a pointer, so views into it stay valid when this vector reallocates.
  m_owned.push_back(std::make_shared<const std::string>(std::move(text)));
  auto [at, added] = m_texts.try_emplace(id, *m_owned.back());
  if (!added) {
    drop_view(at->second);
    at->second = *m_owned.back();
    compact_if_mostly_dead();
  }
}

// Held bytes stay as they are, since the constructor already counted the whole buffer.
void ChunkTextStore::add_slice(const std::string& id, std::string_view slice_of_buffer) {
  m_live_bytes += slice_of_buffer.size();
  auto [at, added] = m_texts.try_emplace(id, slice_of_buffer);
  if (!added) {
    drop_view(at->second);
    at->second = slice_of_buffer;
  }
}

bool ChunkTextStore::erase(std::string_view id) {
  auto found = m_texts.find(id);
  if (found == m_texts.end()) return false;
  drop_view(found->second);
  m_texts.erase(found);
  compact_if_mostly_dead();
  return true;
}

void ChunkTextStore::compact_if_mostly_dead() {
  const std::size_t dead = m_held_bytes - m_live_bytes;
  // With 3 MiB held and 1 MiB live, 2 MiB are dead and the copy runs; with 2 MiB live it does not.
  if (dead < k_min_dead_bytes || dead <= m_live_bytes) return;
  auto buffer = std::make_shared<std::string>();
  buffer->reserve(m_live_bytes);
  for (const auto& [id, text] : m_texts) buffer->append(text);
  std::size_t at = 0;
  // The map is unchanged since the first pass, so it iterates in the same order and the running
  // offset matches each text.
  for (auto& [id, text] : m_texts) {
    const std::size_t size = text.size();
    text = std::string_view(*buffer).substr(at, size);
    at += size;
  }
  // The old memory is released only now, after every view has moved to the new buffer.
  m_buffer = std::move(buffer);
  m_owned.clear();
  m_held_bytes = m_live_bytes;
}

}  // namespace semantic
