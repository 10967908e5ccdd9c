// Serving a large project file to the page: the tuvek-file answer for a
// 200 MB document (resolving the path, opening it beneath the root, building
// the response) and its body read from the answer's descriptor in pieces, as
// the window streams it, beside the same file read whole with read(2) into
// a buffer of its size.
//
// The file is made once under $TMPDIR and removed at exit; both figures are
// warm (the file sits in the page cache after the first iteration).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "run/file_scheme.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_size = 200u * 1024 * 1024;

class LargeDocument {
 public:
  LargeDocument() {
    m_root = fs::temp_directory_path() / ("tuvek-file-scheme-bench-" + std::to_string(::getpid()));
    fs::create_directories(m_root / "docs");
    std::ofstream out(file(), std::ios::binary);
    std::string block(1 << 20, 'x');
    for (std::size_t written = 0; written < k_size; written += block.size()) out << block;
  }
  ~LargeDocument() { fs::remove_all(m_root); }

  const fs::path& root() const { return m_root; }
  fs::path file() const { return m_root / "docs" / "Large Paper.pdf"; }

 private:
  fs::path m_root;
};

LargeDocument& document() {
  static LargeDocument made;
  return made;
}

void BM_ReadWhole(benchmark::State& run) {
  const fs::path file = document().file();
  for (auto _ : run) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info{};
    ::fstat(fd, &info);
    std::string bytes;
    bytes.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [&](char* data, std::size_t size) {
      std::size_t done = 0;
      while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      return done;
    });
    ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * k_size));
}

void BM_FileSchemeHandler(benchmark::State& run) {
  state::AppState state;
  state.config.lock()->root_path = document().root().string();
  std::string piece(1 << 20, '\0');
  for (auto _ : run) {
    run::SchemeResponse response = run::file_scheme_handler(state, "tuvek-file://localhost/docs/Large%20Paper.pdf");
    std::size_t served = 0;
    if (response.file) {
      for (ssize_t n; (n = ::read(response.file.get(), piece.data(), piece.size())) > 0;) {
        served += static_cast<std::size_t>(n);
      }
    }
    if (response.status != 200 || served != k_size) {
      run.SkipWithError("the file was not served");
      break;
    }
    benchmark::DoNotOptimize(piece.data());
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * k_size));
}

BENCHMARK(BM_ReadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileSchemeHandler)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
