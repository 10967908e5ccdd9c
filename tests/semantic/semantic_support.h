#pragma once

// Helpers of the semantic job and query tests: a deterministic embedding
// provider, an installed-looking model folder and waiting for the jobs.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/embedder.h"
#include "semantic/worker.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace semantic_test {

//! Vectors made from the words of a text (each word's hash picks a
//! component), unit length, the same for the same text on every call; or a
//! fixed vector for a text given in `fixed`. Counts its calls and can be
//! held before each call until released.
class FakeProvider final : public semantic::embedder::EmbeddingProvider {
 public:
  explicit FakeProvider(std::size_t dim = 384) : m_dim(dim) {}

  util::Result<std::vector<std::vector<float>>> embed(std::span<const std::string_view> texts,
                                                      int /*threads*/ = 0) const override {
    if (before_embed) {
      for (auto text : texts) before_embed(text);
    }
    {
      std::unique_lock lock(m_mutex);
      ++m_waiting;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return !m_held; });
      --m_waiting;
    }
    std::vector<std::vector<float>> out;
    for (auto text : texts) {
      m_calls.fetch_add(1);
      if (auto found = fixed.find(std::string(text)); found != fixed.end()) {
        out.push_back(found->second);
        continue;
      }
      if (fail_on && text.find(*fail_on) != std::string_view::npos) return util::fail("Inference failed: refused");
      std::vector<float> v(m_dim, 0.0f);
      std::size_t start = 0;
      while (start < text.size()) {
        auto end = text.find_first_of(" \n\t.,", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) v[std::hash<std::string_view>{}(text.substr(start, end - start)) % m_dim] += 1.0f;
        start = end + 1;
      }
      v[0] += 0.5f;
      float norm = 0;
      for (float x : v) norm += x * x;
      norm = std::sqrt(norm);
      for (float& x : v) x /= norm;
      out.push_back(std::move(v));
    }
    return out;
  }
  std::size_t dim() const override { return m_dim; }
  const std::string& model_id() const override { return m_model_id; }

  int calls() const { return m_calls.load(); }
  //! Calls made from now on wait until release().
  void hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
  }
  //! Waits until a call is waiting while held.
  void wait_until_waiting() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_waiting > 0; });
  }

  std::map<std::string, std::vector<float>> fixed;
  std::optional<std::string> fail_on;
  //! Called with every text before its call waits or embeds (on the
  //! embedding thread); a hold() made here holds that same call.
  std::function<void(std::string_view)> before_embed;

 private:
  std::size_t m_dim;
  std::string m_model_id = "all-MiniLM-L6-v2";
  mutable std::atomic<int> m_calls{0};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  mutable int m_waiting = 0;
  bool m_held = false;
};

//! Makes `home`'s model folder count as installed, with a placeholder
//! model of `model_bytes` bytes that no engine can load.
inline std::filesystem::path install_model_files(const std::filesystem::path& home,
                                                 std::size_t model_bytes = 1'000'001) {
  auto dir = home / ".tuvek" / "models" / "all-MiniLM-L6-v2";
  testing_support::TempDir::write_file(dir / "model.onnx", std::string(model_bytes, 'm'));
  for (const char* name : {"tokenizer.json", "config.json", "tokenizer_config.json", "special_tokens_map.json"})
    testing_support::TempDir::write_file(dir / name, "{}");
  testing_support::TempDir::write_file(dir / "version.txt", "all-MiniLM-L6-v2-q-v4");
  return dir;
}

//! Waits until the semantic worker has nothing to do.
inline void wait_idle(state::AppState& state) { state.semantic_worker->wait_idle(); }

//! A unit vector along component `i`, or a mix of two.
inline std::vector<float> axis(std::size_t i, float weight = 1.0f, std::size_t j = 1, float other = 0.0f) {
  std::vector<float> v(384, 0.0f);
  v[i] = weight;
  v[j] += other;
  return v;
}

}  // namespace semantic_test
