#pragma once

// Small fixtures for the version tests: a fixed clock, chosen ids, and
// hand-written history files.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/codec.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/ids.h"
#include "util/time.h"
#include "versions/file_versions.h"
#include "versions/storage.h"

namespace testing_support {

//! The JSON of a command's "ok:" reply; null (and a failed expectation)
//! for an error.
inline json::Value ok_reply(const std::string& reply) {
  EXPECT_TRUE(reply.starts_with("ok:")) << reply;
  return json::parse(reply.starts_with("ok:") ? reply.substr(3) : "null").value_or(json::Value());
}

inline util::Instant instant(std::string_view rfc3339) { return util::parse_rfc3339(rfc3339).value(); }

//! The core's clock stands at `rfc3339` while alive.
class FixedTime {
 public:
  explicit FixedTime(std::string_view rfc3339)
      : m_clock(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(instant(rfc3339).time_since_epoch()))),
        m_scoped(m_clock) {}
  util::FakeClock& clock() { return m_clock; }

 private:
  util::FakeClock m_clock;
  util::ScopedClock m_scoped;
};

//! New version, tag and event ids come from `ids` in order while alive;
//! random ones once they run out.
class ChosenIds {
 public:
  explicit ChosenIds(std::vector<std::string> ids)
      : m_ids(std::move(ids)), m_scoped([this] {
          if (m_next < m_ids.size()) return m_ids[m_next++];
          return util::short_uuid(7);
        }) {}

 private:
  std::vector<std::string> m_ids;
  std::size_t m_next = 0;
  versions::file_versions::ScopedVersionIdSource m_scoped;
};

//! Writes a file's history index by hand.
inline std::filesystem::path write_index(const std::filesystem::path& root, std::string_view relative_path,
                                         std::string_view text) {
  auto dir = versions::storage::file_version_dir(root, relative_path);
  std::filesystem::create_directories(dir);
  auto file = dir / "index.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  return file;
}

//! Writes a file's history from version records (compact JSON), newest
//! first.
inline std::filesystem::path write_history(const std::filesystem::path& root, std::string_view relative_path,
                                           const std::vector<std::string>& records) {
  std::string text = "{\"versions\":[";
  for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
  return write_index(root, relative_path, text + "]}");
}

//! One hand-written version record in the file's compact form.
inline std::string version_json(std::string_view id, std::string_view path, std::string_view hash,
                                std::string_view timestamp, std::string_view extra = "") {
  return "{\"version_id\":\"" + std::string(id) + "\",\"file_path\":\"" + std::string(path) +
         "\",\"source\":{\"type\":\"human\",\"id\":\"local-user\",\"name\":\"User\"},\"trigger\":\"direct_edit\","
         "\"content_hash\":\"" +
         std::string(hash) + "\",\"timestamp\":\"" + std::string(timestamp) + "\"" + std::string(extra) + "}";
}

//! The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
