#pragma once

// Sentence vectors from the local all-MiniLM-L6-v2 model: tokenise, run the
// model, average the token vectors over the attention mask and scale the
// result to unit length, so that a dot product of two vectors is their
// cosine similarity.

#include "engine/model.h"
#include "engine/tokenizer.h"
#include "util/result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace semantic::embedder {

class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;
  //! One vector per text, in order; the first failure ends the call.
  //! `threads` bounds the threads one model run may use (0: the
  //! provider's own setting), so that several callers can each embed on
  //! one thread side by side.
  virtual util::Result<std::vector<std::vector<float>>> embed(std::span<const std::string_view> texts,
                                                              int threads = 0) const = 0;
  //! The length of every vector.
  virtual std::size_t dim() const = 0;
  virtual const std::string& model_id() const = 0;
};

struct EmbedderOptions {
  //! Threads one model run may use; 0 means every hardware thread.
  int threads = 0;
  //! Run the model over the real tokens only instead of all 512 positions.
  //! The padded positions are masked out of attention and pooling, so the
  //! vectors are the same within float rounding, for far less work.
  bool real_tokens_only = true;
};

class OnnxEmbedder final : public EmbeddingProvider {
 public:
  //! Builds an embedder from a model folder (`model.onnx`, `tokenizer.json`
  //! and optionally `config.json`).
  static util::Result<OnnxEmbedder> create(const std::filesystem::path& model_dir, EmbedderOptions options = {});
  //! "hidden_size" of the folder's config.json when it is a non-negative integer.
  static std::optional<std::size_t> read_embedding_dim(const std::filesystem::path& model_dir);

  util::Result<std::vector<std::vector<float>>> embed(std::span<const std::string_view> texts,
                                                      int threads = 0) const override;

  const std::string& model_id() const override { return m_model_id; }
  std::size_t dim() const override { return m_dim; }
  std::size_t seq_len() const { return m_seq_len; }

 private:
  OnnxEmbedder(engine::Tokenizer tokenizer, engine::Runnable model, std::size_t dim, EmbedderOptions options);
  util::Result<std::vector<float>> embed_one(std::string_view text, int threads) const;

  engine::Tokenizer m_tokenizer;
  engine::Runnable m_model;
  std::string m_model_id = "all-MiniLM-L6-v2";
  std::size_t m_dim = 384;
  std::size_t m_seq_len = 512;
  EmbedderOptions m_options;
};

//! The process-wide embedder, built from `model_dir` on the first call that
//! succeeds; a failed build is not remembered, so a later call (after the
//! model was installed, say) tries again. Once built, `model_dir` is ignored.
util::Result<std::shared_ptr<const EmbeddingProvider>> get_or_init_embedder(const std::filesystem::path& model_dir);

//! What get_or_init_embedder answers while a ScopedEmbedder is in force.
using EmbedderFactory =
    std::function<util::Result<std::shared_ptr<const EmbeddingProvider>>(const std::filesystem::path& model_dir)>;

//! Puts `factory` in the place of the process-wide embedder for its own
//! lifetime (tests only: a deterministic provider, or a fresh build that
//! the cell does not keep). Not nested across threads.
class ScopedEmbedder {
 public:
  explicit ScopedEmbedder(EmbedderFactory factory);
  //! Always `provider`.
  explicit ScopedEmbedder(std::shared_ptr<const EmbeddingProvider> provider);
  ~ScopedEmbedder();
  ScopedEmbedder(const ScopedEmbedder&) = delete;
  ScopedEmbedder& operator=(const ScopedEmbedder&) = delete;

 private:
  EmbedderFactory m_previous;
};

}  // namespace semantic::embedder
