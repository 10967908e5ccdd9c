// Peak memory of the self-updater's download: a 300 MB release served over
// loopback HTTPS is downloaded, hashed and verified as it arrives; the
// process's peak resident size may grow by less than 64 MB meanwhile.
//
//   build/release/bench/update_download_bench [megabytes]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

#include "support/update_server.h"
#include "updates/updater.h"

namespace fs = std::filesystem;

namespace {

// Writes a payload to disk, signs it, serves it from a local test server and downloads it through
// the updater, comparing the process's peak resident size before and after. The peak is a
// high-water mark that never falls, in KiB on Linux, so memory used during the setup raises the
// baseline that the growth is measured from. The exit code carries the verdict.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Incompressible bytes without a slow source: a xorshift stream.
void write_payload(const fs::path& file, std::uint64_t megabytes) {
  std::ofstream out(file, std::ios::binary);
  // 131,072 words of 8 bytes make blocks of 1 MiB, so 300 megabytes take 300 writes and the
  // payload is never held in memory whole.
  std::vector<std::uint64_t> block(1 << 17);
  // The state must not be zero, since xorshift maps zero to itself. It carries on from block to
  // block, so the blocks differ.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t written = 0; written < (megabytes << 20); written += block.size() * 8) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
  testing_support::UpdateServer server;
  const auto& dir = server.dir();
  const auto keys = testing_support::make_key(dir, "bench");
  const fs::path payload = dir / "release.tar.gz";
  write_payload(payload, megabytes);
  // The signature covers the file's bytes, so the payload must be complete by now and stay
  // unchanged afterwards.
  const std::string signature = testing_support::sign(payload, keys.secret);
  server.serve(json::Object{{"/release.tar.gz", json::Value(json::Object{{"file", json::Value(payload.string())}})}});
  fs::create_directories(dir / "staging");

  // Taken after the setup, so that generating and signing the payload don't count as growth.
  const long before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  // Sum of the lengths passed to the progress callback, each taken as an increment and not as a
  // running total.
  std::uint64_t received = 0;
  const updates::OfferedUpdate offer{"1.0.6", std::nullopt,
                                     {server.origin() + "/release.tar.gz", fs::file_size(payload), signature}};
  auto file = updates::download_release(offer, "1.0.5", keys.key, dir / "staging",
                                        {.progress = [&](std::size_t length) { received += length; }});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long growth = peak_rss_kib() - before;
  if (!file) {
    std::cerr << "download failed: " << file.error() << "\n";
    return 1;
  }
  std::printf("downloaded and verified %llu MB in %.2f s (%.0f MB/s); peak RSS grew by %.1f MB (limit 64 MB)\n",
              static_cast<unsigned long long>(received >> 20), seconds, (received >> 20) / seconds, growth / 1024.0);
  // The limit is 65,536 KiB; growth of exactly that much already fails.
  return growth < 64 * 1024 ? 0 : 1;
}
