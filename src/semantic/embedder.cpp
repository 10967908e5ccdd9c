/*
 * Turns texts into unit-length vectors with an ONNX model and keeps one embedder for the whole
 * process. embed passes each text to embed_one, which tokenises it, cuts or pads it to 512
 * positions, runs the model, averages the token rows and normalises the mean. get_or_init_embedder
 * answers with the replacement when one is set, otherwise with the cached embedder, which it
 * builds through create when the cell is empty. The cell's mutex guards its fields but is not held
 * while a model is built or a factory runs.
 */
#include "semantic/embedder.h"

#include "json/value.h"
#include "util/file_io.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace semantic::embedder {
namespace {

// Lower bound of both divisors in embed_one: with an all-zero mask or a zero vector the zeros are
// divided by 1e-9 and stay zeros instead of becoming NaN.
constexpr float kFloor = 1e-9f;

// The once-only cell: empty until the first successful build, then kept for
// the life of the process.
struct Cell {
  std::mutex mutex;
  std::shared_ptr<const EmbeddingProvider> embedder;
  // Takes precedence over `embedder` while set; what it returns is never stored in the cell.
  EmbedderFactory replacement;
};
Cell CACHED_EMBEDDER;

// The length of the leading run of mask 1s when every later entry is 0,
// which is what a right-padded encoding looks like; otherwise nothing.
std::optional<std::size_t> leading_real_tokens(const std::vector<std::int64_t>& mask) {
  std::size_t n = 0;
  while (n < mask.size() && mask[n] == 1) ++n;
  // {1, 1, 1, 0, 0} gives 3, while {1, 0, 1} gives nothing, because cutting at the first 0 would
  // lose a real token.
  for (std::size_t i = n; i < mask.size(); ++i) {
    if (mask[i] != 0) return std::nullopt;
  }
  // Without a real token there is nothing to run on, so the caller takes the padded path.
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

OnnxEmbedder::OnnxEmbedder(engine::Tokenizer tokenizer, engine::Runnable model, std::size_t dim, EmbedderOptions options)
    : m_tokenizer(std::move(tokenizer)), m_model(std::move(model)), m_dim(dim), m_options(options) {}

std::optional<std::size_t> OnnxEmbedder::read_embedding_dim(const std::filesystem::path& model_dir) {
  auto text = util::read_file_bytes(model_dir / "config.json");
  if (!text) return std::nullopt;
  auto config = json::parse(*text);
  if (!config || !config->is_object()) return std::nullopt;
  const json::Value* size = config->find("hidden_size");
  // A value of another kind, such as a string or a fraction, counts as missing, and create then
  // uses its default.
  if (!size || size->kind() != json::Value::Kind::PosInt) return std::nullopt;
  return static_cast<std::size_t>(size->as_u64());
}

util::Result<OnnxEmbedder> OnnxEmbedder::create(const std::filesystem::path& model_dir, EmbedderOptions options) {
  auto model_path = model_dir / "model.onnx";
  auto tokenizer_path = model_dir / "tokenizer.json";
  // With the error_code overload a failed status check gives false instead of throwing, so it ends
  // in the same message as a missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model_path, ec)) return util::fail("Model file not found: " + model_path.string());
  if (!std::filesystem::is_regular_file(tokenizer_path, ec)) return util::fail("Tokenizer file not found: " + tokenizer_path.string());
  auto tokenizer = engine::Tokenizer::load(tokenizer_path);
  if (!tokenizer) return util::fail("Failed to load tokenizer: " + tokenizer.error());
  auto model = engine::Model::load(model_path);
  if (!model) return util::fail("Failed to load ONNX model: " + model.error());
  // Inputs are set by position, so this order must match the tensors embed_one builds: ids, mask,
  // types. The names serve only the error text.
  const char* names[] = {"input_ids", "attention_mask", "token_type_ids"};
  for (std::size_t i = 0; i < 3; ++i) {
    // The 512 has to equal m_seq_len, the length embed_one pads to before a full run.
    auto fixed = model->set_input(i, engine::DataType::Int64, {1, 512});
    if (!fixed) return util::fail(std::string("Failed to set ") + names[i] + " shape: " + fixed.error());
  }
  if (auto optimized = model->optimize(); !optimized) return util::fail("Failed to optimize model: " + optimized.error());
  auto runnable = std::move(*model).into_runnable();
  if (!runnable) return util::fail("Failed to make model runnable: " + runnable.error());
  // This value is also the row stride when embed_one reads the output, so it must be the model's
  // real vector length.
  std::size_t dim = read_embedding_dim(model_dir).value_or(384);
  return OnnxEmbedder(std::move(*tokenizer), std::move(*runnable), dim, options);
}

util::Result<std::vector<std::vector<float>>> OnnxEmbedder::embed(std::span<const std::string_view> texts,
                                                                  int threads) const {
  std::vector<std::vector<float>> vectors;
  vectors.reserve(texts.size());
  // TRY returns at the first failure, which discards the vectors already made. A `threads` of 0 or
  // less falls back to the embedder's own option.
  for (auto text : texts) vectors.push_back(TRY(embed_one(text, threads > 0 ? threads : m_options.threads)));
  return vectors;
}

util::Result<std::vector<float>> OnnxEmbedder::embed_one(std::string_view text, int threads) const {
  auto encoding = m_tokenizer.encode(text, true);
  if (!encoding) return util::fail("Tokenization failed: " + encoding.error());
  const std::size_t seq = m_seq_len;
  auto widen = [&](const std::vector<std::uint32_t>& v) {
    // Keeps at most the first 512 entries: 600 tokens lose their last 88, 20 tokens are all kept.
    std::vector<std::int64_t> out(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), seq)));
    return out;
  };
  auto ids = widen(encoding->ids);
  auto mask = widen(encoding->attention_mask);
  auto types = widen(encoding->type_ids);
  // Cut to the sequence length above; pad with id 0, mask 0 and type 0.
  ids.resize(seq, 0);
  // These zeros mark where the text ends for leading_real_tokens, and pooling skips their rows.
  mask.resize(seq, 0);
  types.resize(seq, 0);

  engine::RunOptions run_options{threads};
  const std::size_t dim = m_dim;
  // Padded positions take no part in attention (their keys get a -inf
  // bias) nor in pooling, so running only the real tokens gives the same
  // hidden states for them.
  std::optional<std::size_t> real = m_options.real_tokens_only ? leading_real_tokens(mask) : std::nullopt;
  std::size_t rows = seq;
  util::Result<std::vector<engine::Tensor>> outputs;
  if (real) {
    auto n = static_cast<std::int64_t>(*real);
    std::vector<engine::Tensor> inputs;
    for (const auto* v : {&ids, &mask, &types})
      inputs.push_back(engine::Tensor::from<std::int64_t>(engine::DataType::Int64, {1, n}, std::span(v->data(), *real)));
    outputs = m_model.run_any_shape(inputs, run_options);
    // Only a [1, n, dim] output can be read by rows; anything else runs padded.
    if (outputs && !outputs->empty() && (*outputs)[0].shape() == engine::Shape{1, n, static_cast<std::int64_t>(dim)}) {
      rows = *real;
    } else {
      // Clearing `real` leads into the padded run below, which replaces the failed or differently
      // shaped output; `rows` is still the full length then.
      real.reset();
    }
  }
  if (!real) {
    std::vector<engine::Tensor> inputs;
    for (const auto* v : {&ids, &mask, &types}) inputs.push_back(engine::Tensor::from<std::int64_t>(engine::DataType::Int64, {1, 512}, *v));
    outputs = m_model.run(inputs, run_options);
  }
  if (!outputs) return util::fail("Inference failed: " + outputs.error());
  if (outputs->empty()) return util::fail("Failed to read model output: the model has no output");
  const engine::Tensor& out = (*outputs)[0];
  if (out.type() != engine::DataType::Float)
    return util::fail(std::string("Failed to read model output: the output holds ") + engine::type_name(out.type()) + ", not float32");
  // The loop below reads through a raw pointer, so the size is checked first: 20 rows of 384 need
  // at least 7680 values.
  if (static_cast<std::size_t>(out.size()) < rows * dim)
    return util::fail("Failed to read model output: it holds " + std::to_string(out.size()) + " values, fewer than " +
                      std::to_string(rows) + " tokens of " + std::to_string(dim));

  const float* hidden = out.data<float>();
  std::vector<float> pooled(dim, 0.0f);
  float weight = 0.0f;
  for (std::size_t i = 0; i < rows; ++i) {
    if (mask[i] <= 0) continue;
    auto m = static_cast<float>(mask[i]);
    // With a mask of 0s and 1s this ends as the number of real tokens, which makes the division
    // below a plain mean.
    weight += m;
    const float* row = hidden + i * dim;
    for (std::size_t j = 0; j < dim; ++j) pooled[j] += row[j] * m;
  }
  float divisor = weight > kFloor ? weight : kFloor;
  for (auto& v : pooled) v /= divisor;
  // Scales to length 1: {3, 4} has norm 5 and becomes {0.6, 0.8}.
  float squares = 0.0f;
  for (float v : pooled) squares += v * v;
  float norm = std::sqrt(squares);
  float scale = norm > kFloor ? norm : kFloor;
  for (auto& v : pooled) v /= scale;
  return pooled;
}

util::Result<std::shared_ptr<const EmbeddingProvider>> get_or_init_embedder(const std::filesystem::path& model_dir) {
  {
    std::unique_lock lock(CACHED_EMBEDDER.mutex);
    if (CACHED_EMBEDDER.replacement) {
      // Copied so that it can run after the unlock: a slow factory then blocks nobody, and one
      // that calls back into this cell does not deadlock.
      auto factory = CACHED_EMBEDDER.replacement;
      lock.unlock();
      return factory(model_dir);
    }
    if (CACHED_EMBEDDER.embedder) return CACHED_EMBEDDER.embedder;
  }
  // Built outside the lock: two first callers may both build; the first
  // to store wins and the other copy is dropped.
  auto built = TRY(OnnxEmbedder::create(model_dir));
  std::lock_guard lock(CACHED_EMBEDDER.mutex);
  if (!CACHED_EMBEDDER.embedder) CACHED_EMBEDDER.embedder = std::make_shared<const OnnxEmbedder>(std::move(built));
  return CACHED_EMBEDDER.embedder;
}

ScopedEmbedder::ScopedEmbedder(EmbedderFactory factory) {
  std::lock_guard lock(CACHED_EMBEDDER.mutex);
  // Keeping the earlier factory lets scopes nest: the inner one puts the outer one back when it
  // ends.
  m_previous = std::exchange(CACHED_EMBEDDER.replacement, std::move(factory));
}

ScopedEmbedder::ScopedEmbedder(std::shared_ptr<const EmbeddingProvider> provider)
    : ScopedEmbedder(EmbedderFactory([provider](const std::filesystem::path&) {
        // The lambda owns a share of the provider, which therefore lives at least as long as the
        // factory.
        return util::Result<std::shared_ptr<const EmbeddingProvider>>(provider);
      })) {}

ScopedEmbedder::~ScopedEmbedder() {
  std::lock_guard lock(CACHED_EMBEDDER.mutex);
  // An empty m_previous brings the cached embedder back into use. Nested scopes must end in
  // reverse order, or an ended scope's factory would be restored.
  CACHED_EMBEDDER.replacement = std::move(m_previous);
}

}  // namespace semantic::embedder
