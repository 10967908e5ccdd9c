#pragma once

// Where the engine's tests find their fixtures and the installed model.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace engine_test {

inline const std::filesystem::path kSourceDir(TUVEK_SOURCE_DIR);
inline const std::filesystem::path kFixtures = kSourceDir / "tests" / "fixtures" / "engine";
//! Installed by scripts/install-model (always in CI); tests that need it skip without it.
inline const std::filesystem::path kModelDir = kSourceDir / "resources" / "models" / "all-MiniLM-L6-v2";

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

//! Whether the installed model is the one the fixtures were made with: a
//! tokenizer.json with the 256-word-piece window that scripts/install-model
//! writes (an older install cuts at 128; the tests that compare with the
//! fixtures skip until it is run again).
inline bool model_current() {
  return std::filesystem::exists(kModelDir / "model.onnx") &&
         read_file(kModelDir / "tokenizer.json").find(R"("truncation":{"max_length":256,)") != std::string::npos;
}

}  // namespace engine_test
