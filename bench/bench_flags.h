#pragma once

// A benchmark's own "--name=value" arguments, taken out of argv before
// Google Benchmark reads the rest.

#include <cstring>
#include <string>

namespace bench_support {

//! The value of --name=, removed from argv, or `fallback`.
inline std::string flag(int& argc, char** argv, const char* name, std::string fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      std::string value = argv[i] + prefix.size();
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return value;
    }
  }
  return fallback;
}

}  // namespace bench_support
