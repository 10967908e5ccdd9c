#pragma once

// Semantic queries over what the jobs last published: the chunks closest
// in meaning to a query text, and the indexed files closest to a given
// file. Both score everything in memory by brute force; neither touches
// the disk. Each reads one consistent set of snapshots, taken under the
// three map locks in their order and released before any scoring.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/store.h"
#include "semantic/types.h"
#include "state/app_state.h"
#include "util/result.h"

namespace semantic {

//! A candidate is kept when its score is at least this (NaN never is).
inline constexpr float k_score_threshold = 0.25f;
//! Components of a file's mean vector.
inline constexpr std::size_t k_file_vector_length = 384;

//! Keeps the best `limit` of `candidates` (each with a float `score`, none
//! NaN), highest score first and equal scores in their order in the list:
//! the order a stable sort gives, without sorting all of them. A broad
//! query keeps every chunk of the index while the front end asks for 20.
template <typename Candidate>
void rank_by_score(std::vector<Candidate>& candidates, std::uint64_t limit) {
  if (limit >= candidates.size()) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    return;
  }
  std::vector<std::uint32_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto kept = order.begin() + static_cast<std::ptrdiff_t>(limit);
  std::partial_sort(order.begin(), kept, order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return candidates[a].score > candidates[b].score || (candidates[a].score == candidates[b].score && a < b);
  });
  std::vector<Candidate> best;
  best.reserve(static_cast<std::size_t>(limit));
  for (auto at = order.begin(); at != kept; ++at) best.push_back(std::move(candidates[*at]));
  candidates = std::move(best);
}

//! The chunks closest to `query`, best first, at most `top_k`. Errors: the
//! embedder's, "Failed to embed query", "Semantic index not loaded".
[[nodiscard]] util::Result<std::vector<types::SemanticSearchResult>> search(std::string_view query, std::uint64_t top_k,
                                                                            const std::filesystem::path& model_dir,
                                                                            state::AppState& state);

//! The indexed files closest to `file_path`, best first, at most `limit`.
//! Errors: "Semantic index not loaded", "File not in semantic index: {}",
//! those of average_file_embedding.
[[nodiscard]] util::Result<std::vector<types::RelatedFile>> get_related(std::string_view file_path, std::uint64_t limit,
                                                                        state::AppState& state);

//! The mean of the chunks' vectors over their first 384 components, not
//! normalised again. Errors: "No chunks", "No embeddings found for file
//! chunks".
[[nodiscard]] util::Result<std::vector<float>> average_file_embedding(std::span<const types::ChunkMetadata> chunks,
                                                                      const EmbeddingStore* vectors);

//! The score of two vectors: the products of their common first part,
//! added in index order in single precision from zero.
float dot_product(std::span<const float> a, std::span<const float> b);

//! `text` trimmed of white space at both ends; kept whole up to `limit`
//! bytes, else cut to the longest prefix of at most `limit` − 3 bytes that
//! ends on a character boundary, followed by "...".
std::string snippet_of(std::string_view text, std::size_t limit);

}  // namespace semantic
