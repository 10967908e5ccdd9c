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

}  // namespace engine_test
