#include "semantic/query.h"

#include <immintrin.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/thread_pool.h"
#include "graph/patterns.h"
#include "semantic/embedder.h"

namespace semantic {

namespace {

constexpr std::size_t k_search_snippet = 200;
constexpr std::size_t k_related_snippet = 150;
constexpr std::size_t k_lanes = EmbeddingStore::k_block_rows;

struct Snapshots {
  state::Embeddings vectors;
  state::ChunkTexts texts;
  state::SemanticIndexSnapshot index;
};

// One consistent state: the three snapshots taken under the map locks.
Snapshots take_snapshots(state::AppState& state) {
  Snapshots out;
  auto vectors = state.embeddings->lock();
  auto texts = state.chunk_texts->lock();
  auto index = state.semantic_index->lock();
  out.vectors = *vectors;
  out.texts = *texts;
  out.index = *index;
  return out;
}

// Scores of one 8-row block: lane l adds query[c] × row l's component c
// for c in order, a multiply and an add each (never fused), so every lane
// gives exactly the scalar sum.
__attribute__((target("avx"))) void score_blocks_avx(const float* blocks, std::size_t count, std::size_t dim,
                                                     std::size_t n, const float* query, float* out) {
  for (std::size_t b = 0; b < count; ++b) {
    const float* block = blocks + b * dim * k_lanes;
    __m256 sum = _mm256_setzero_ps();
    for (std::size_t c = 0; c < n; ++c)
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(query[c]), _mm256_loadu_ps(block + c * k_lanes)));
    _mm256_storeu_ps(out + b * k_lanes, sum);
  }
}

void score_blocks_sse(const float* blocks, std::size_t count, std::size_t dim, std::size_t n, const float* query,
                      float* out) {
  for (std::size_t b = 0; b < count; ++b) {
    const float* block = blocks + b * dim * k_lanes;
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    for (std::size_t c = 0; c < n; ++c) {
      __m128 q = _mm_set1_ps(query[c]);
      low = _mm_add_ps(low, _mm_mul_ps(q, _mm_loadu_ps(block + c * k_lanes)));
      high = _mm_add_ps(high, _mm_mul_ps(q, _mm_loadu_ps(block + c * k_lanes + 4)));
    }
    _mm_storeu_ps(out + b * k_lanes, low);
    _mm_storeu_ps(out + b * k_lanes + 4, high);
  }
}

// The query's score against every row of the matrix (free rows score 0),
// split over threads by runs of blocks.
std::vector<float> score_rows(const EmbeddingStore& store, std::span<const float> query) {
  const std::size_t rows = store.row_count();
  const std::size_t blocks = (rows + k_lanes - 1) / k_lanes;
  std::vector<float> scores(blocks * k_lanes, 0.0f);
  if (blocks == 0) return scores;
  const std::size_t dim = store.dim();
  const std::size_t n = std::min(dim, query.size());
  const float* matrix = store.block(0);
  static const bool avx = __builtin_cpu_supports("avx");
  constexpr std::size_t k_blocks_per_task = 256;
  const std::size_t tasks = (blocks + k_blocks_per_task - 1) / k_blocks_per_task;
  engine::parallel_for(static_cast<std::int64_t>(tasks), engine::hardware_threads(), [&](std::int64_t t) {
    std::size_t first = static_cast<std::size_t>(t) * k_blocks_per_task;
    std::size_t count = std::min(k_blocks_per_task, blocks - first);
    const float* at = matrix + first * dim * k_lanes;
    float* out = scores.data() + first * k_lanes;
    if (avx) {
      score_blocks_avx(at, count, dim, n, query.data(), out);
    } else {
      score_blocks_sse(at, count, dim, n, query.data(), out);
    }
  });
  return scores;
}

bool kept(float score) { return score >= k_score_threshold; }

using FileRef = const std::pair<const std::string, types::FileSemanticEntry>*;

// The index's files in its order, so that the work on them can be split.
std::vector<FileRef> files_in_order(const types::SemanticIndex& index) {
  std::vector<FileRef> files;
  files.reserve(index.files.size());
  for (const auto& file : index.files) files.push_back(&file);
  return files;
}

// Calls `each(task, first, end)` for runs of `per_task` files side by
// side; each file's own arithmetic stays sequential, so the results do not
// depend on the split.
template <typename Each>
std::size_t split_files(std::size_t count, std::size_t per_task, Each&& each) {
  const std::size_t tasks = (count + per_task - 1) / per_task;
  engine::parallel_for(static_cast<std::int64_t>(tasks), engine::hardware_threads(), [&](std::int64_t t) {
    const std::size_t first = static_cast<std::size_t>(t) * per_task;
    each(static_cast<std::size_t>(t), first, std::min(count, first + per_task));
  });
  return tasks;
}

// Where the vector of each chunk of the index is, in the order a query
// scans them: its row in the matrix, k_other_length (a vector of another
// length, looked up by id) or k_no_vector. Both snapshots never change, so
// the plan made for a pair serves every query until the next publication,
// and a query then looks nothing up by id.
constexpr std::int64_t k_other_length = -1;
constexpr std::int64_t k_no_vector = -2;
struct ChunkRows {
  std::weak_ptr<const types::SemanticIndex> index;
  std::weak_ptr<const EmbeddingStore> vectors;
  std::vector<FileRef> files;
  //! Where each file's chunks start in `rows`, and the end of the last.
  std::vector<std::size_t> starts;
  std::vector<std::int64_t> rows;
};

std::shared_ptr<const ChunkRows> chunk_rows(const Snapshots& snap) {
  static std::mutex mutex;
  static std::shared_ptr<const ChunkRows> last;
  {
    std::lock_guard lock(mutex);
    if (last && last->index.lock() == snap.index && last->vectors.lock() == snap.vectors) return last;
  }
  auto plan = std::make_shared<ChunkRows>();
  plan->index = snap.index;
  plan->vectors = snap.vectors;
  plan->files = files_in_order(*snap.index);
  plan->starts.reserve(plan->files.size() + 1);
  std::size_t chunks = 0;
  for (FileRef file : plan->files) {
    plan->starts.push_back(chunks);
    chunks += file->second.chunks.size();
  }
  plan->starts.push_back(chunks);
  plan->rows.resize(chunks);
  split_files(plan->files.size(), 256, [&](std::size_t, std::size_t first, std::size_t end) {
    for (std::size_t f = first; f < end; ++f) {
      std::int64_t* out = plan->rows.data() + plan->starts[f];
      for (const auto& chunk : plan->files[f]->second.chunks) {
        auto row = snap.vectors->row_of(chunk.id);
        *out++ = row ? static_cast<std::int64_t>(*row)
                     : (snap.vectors->contains(chunk.id) ? k_other_length : k_no_vector);
      }
    }
  });
  std::lock_guard lock(mutex);
  last = plan;
  return plan;
}

std::string text_snippet(const ChunkTextStore* texts, std::string_view id, std::size_t limit) {
  if (!texts) return "";
  auto text = texts->get(id);
  return text ? snippet_of(*text, limit) : "";
}

}  // namespace

float dot_product(std::span<const float> a, std::span<const float> b) {
  float sum = 0.0f;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

std::string snippet_of(std::string_view text, std::size_t limit) {
  text = graph::patterns::trim_white_space(text);
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit - 3;
  // Back off to the start of the character that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

util::Result<std::vector<float>> average_file_embedding(std::span<const types::ChunkMetadata> chunks,
                                                        const EmbeddingStore* vectors) {
  if (chunks.empty()) return util::fail("No chunks");
  std::vector<float> sum(k_file_vector_length, 0.0f);
  std::size_t count = 0;
  if (vectors) {
    const std::size_t width = std::min(vectors->dim(), k_file_vector_length);
    for (const auto& chunk : chunks) {
      if (auto row = vectors->row_of(chunk.id)) {
        const float* at = vectors->block(*row) + *row % k_lanes;
        for (std::size_t j = 0; j < width; ++j) sum[j] += at[j * k_lanes];
        ++count;
      } else if (auto other = vectors->get(chunk.id)) {
        const std::size_t n = std::min(other->size(), k_file_vector_length);
        for (std::size_t j = 0; j < n; ++j) sum[j] += (*other)[j];
        ++count;
      }
    }
  }
  if (count == 0) return util::fail("No embeddings found for file chunks");
  const auto divisor = static_cast<float>(count);
  for (auto& v : sum) v /= divisor;
  return sum;
}

util::Result<std::vector<types::SemanticSearchResult>> search(std::string_view query, std::uint64_t top_k,
                                                              const std::filesystem::path& model_dir,
                                                              state::AppState& state) {
  auto provider = TRY(embedder::get_or_init_embedder(model_dir));
  auto embedded = TRY(provider->embed(std::span<const std::string_view>(&query, 1)));
  if (embedded.empty()) return util::fail("Failed to embed query");
  const std::vector<float>& q = embedded[0];

  Snapshots snap = take_snapshots(state);
  if (!snap.index) return util::fail("Semantic index not loaded");

  struct Candidate {
    const std::string* path;
    const types::FileSemanticEntry* entry;
    const std::string* chunk_id;
    float score;
  };
  std::vector<Candidate> candidates;
  if (snap.vectors && !snap.vectors->empty()) {
    const std::vector<float> scores = score_rows(*snap.vectors, q);
    const auto plan = chunk_rows(snap);
    // Runs of files side by side, each keeping its best top_k candidates in
    // scan order; the runs are joined in order, so the overall best are
    // among them with their ties in scan order.
    std::vector<std::vector<Candidate>> runs((plan->files.size() + 255) / 256);
    split_files(plan->files.size(), 256, [&](std::size_t task, std::size_t first, std::size_t end) {
      for (std::size_t f = first; f < end; ++f) {
        const auto& [path, entry] = *plan->files[f];
        const std::int64_t* rows = plan->rows.data() + plan->starts[f];
        for (const auto& chunk : entry.chunks) {
          const std::int64_t row = *rows++;
          float score;
          if (row >= 0) {
            score = scores[static_cast<std::size_t>(row)];
          } else if (auto other = row == k_other_length ? snap.vectors->get(chunk.id) : std::nullopt) {
            score = dot_product(q, *other);
          } else {
            continue;
          }
          if (kept(score)) runs[task].push_back({&path, &entry, &chunk.id, score});
        }
      }
      rank_by_score(runs[task], top_k);
    });
    for (auto& run : runs) candidates.insert(candidates.end(), run.begin(), run.end());
  }
  rank_by_score(candidates, top_k);

  std::vector<types::SemanticSearchResult> results;
  results.reserve(candidates.size());
  for (const auto& c : candidates) {
    types::SemanticSearchResult result;
    result.file_path = *c.path;
    result.score = c.score;
    result.chunk_id = *c.chunk_id;
    auto first = std::find_if(c.entry->chunks.begin(), c.entry->chunks.end(),
                              [&](const types::ChunkMetadata& m) { return m.id == *c.chunk_id; });
    if (first != c.entry->chunks.end()) {
      result.heading = first->heading;
      result.start_line = first->start_line;
      result.end_line = first->end_line;
    }
    result.snippet = text_snippet(snap.texts.get(), *c.chunk_id, k_search_snippet);
    results.push_back(std::move(result));
  }
  return results;
}

util::Result<std::vector<types::RelatedFile>> get_related(std::string_view file_path, std::uint64_t limit,
                                                          state::AppState& state) {
  Snapshots snap = take_snapshots(state);
  if (!snap.index) return util::fail("Semantic index not loaded");
  const auto& files = snap.index->files;
  auto own = files.find(std::string(file_path));
  if (own == files.end()) return util::fail("File not in semantic index: " + std::string(file_path));
  auto mine = TRY(average_file_embedding(own->second.chunks, snap.vectors.get()));

  struct Candidate {
    const std::string* path;
    const types::FileSemanticEntry* entry;
    float score;
  };
  // Every other file's mean vector and score, side by side; a file without
  // one is passed over.
  const auto in_order = files_in_order(*snap.index);
  std::vector<std::optional<float>> scores(in_order.size());
  split_files(in_order.size(), 64, [&](std::size_t, std::size_t first, std::size_t end) {
    for (std::size_t f = first; f < end; ++f) {
      if (in_order[f] == &*own) continue;
      if (auto theirs = average_file_embedding(in_order[f]->second.chunks, snap.vectors.get()))
        scores[f] = dot_product(mine, *theirs);
    }
  });
  std::vector<Candidate> candidates;
  for (std::size_t f = 0; f < in_order.size(); ++f) {
    if (scores[f] && kept(*scores[f])) candidates.push_back({&in_order[f]->first, &in_order[f]->second, *scores[f]});
  }
  rank_by_score(candidates, limit);

  std::vector<types::RelatedFile> results;
  results.reserve(candidates.size());
  for (const auto& c : candidates) {
    std::string snippet =
        c.entry->chunks.empty() ? "" : text_snippet(snap.texts.get(), c.entry->chunks.front().id, k_related_snippet);
    results.push_back({*c.path, c.score, std::move(snippet)});
  }
  return results;
}

}  // namespace semantic
