/*
 * Works out how many CPUs this process may use: the smaller of its scheduler affinity and its
 * cgroup v2 quota, and at least 1. available_cpus() counts once and keeps the answer.
 */
#include "util/cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>
#include <thread>

#include "util/file_io.h"

namespace util {
namespace {

namespace fs = std::filesystem;

int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // hardware_concurrency() may return 0 when it does not know, hence the floor of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The tightest quota of the process's cgroup and those above it (a limit
// set on a parent holds for its children too). cgroup v2 only: under v1 or
// without a cgroup file system there is simply no quota to find.
std::optional<int> quota_cpus() {
  auto membership = read_file_bytes("/proc/self/cgroup");
  if (!membership) return std::nullopt;
  std::string_view text = *membership;
  std::string_view path;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    // The v2 line has an empty controller list: "0::/a/b" gives the path "/a/b".
    if (line.starts_with("0::")) path = line.substr(3);
    start = end + 1;
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  const fs::path base = "/sys/fs/cgroup";
  // Joining an absolute path would discard `base`, so the leading "/" is dropped.
  const fs::path below = fs::path(path).relative_path();
  std::optional<int> tightest;
  // For "/a/b" this reads cpu.max in base/a/b, base/a and base. A folder without the file is
  // passed over.
  for (fs::path at = below.empty() ? base : base / below;; at = at.parent_path()) {
    if (auto limit = read_file_bytes(at / "cpu.max", FileKinds::RegularOnly, 64)) {
      if (auto cpus = cpus_of_quota(*limit)) tightest = std::min(tightest.value_or(*cpus), *cpus);
    }
    if (at == base || !at.has_relative_path()) break;
  }
  return tightest;
}

std::optional<long long> number(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so the "max" of an unlimited group gives none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> cpus_of_quota(std::string_view cpu_max) {
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto quota = number(cpu_max.substr(0, space));
  auto period = number(cpu_max.substr(space + 1));
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  // Rounds up: "150000 100000" gives 249999 / 100000 = 2, and "50000 100000" gives 1.
  return static_cast<int>(std::max<long long>(1, (*quota + *period - 1) / *period));
}

int count_available_cpus() {
  int count = affinity_cpus();
  if (auto quota = quota_cpus()) count = std::min(count, *quota);
  return std::max(1, count);
}

int available_cpus() {
  // Later changes to the affinity or quota are not seen.
  static const int cpus = count_available_cpus();
  return cpus;
}

}  // namespace util
