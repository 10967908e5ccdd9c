#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace shell {

namespace {

constexpr std::string_view kPageKey = "/index.html";

bool is_html(std::string_view key) { return content_type_for(key) == "text/html"; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `at`, or the negated length of the
// longest prefix that could still have become one (at least 1), which is
// what one replacement character stands for.
int utf8_sequence(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;     // overlong
    if (lead == 0xED) high = 0x9F;    // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;     // overlong
    if (lead == 0xF4) high = 0x8F;    // beyond U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return -i;
    const unsigned char next = byte(at + i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return -i;
  }
  return length;
}

}  // namespace

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == m_entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  std::vector<std::uint8_t> out(entry->size);
  std::size_t decoded = out.size();
  // An empty file still has a (tiny) stream; the decoder wants a non-null
  // output pointer even for zero bytes.
  std::uint8_t none = 0;
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      entry->stored_size, m_blob + entry->offset, &decoded, out.empty() ? &none : out.data());
  // The table was made by the build from these very files: a stream that
  // does not decode to its recorded size means the program is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) return std::nullopt;
  return out;
}

std::vector<std::string_view> EmbeddedAssets::keys() const {
  std::vector<std::string_view> out;
  out.reserve(m_entries.size());
  for (const AssetEntry& entry : m_entries) out.push_back(entry.key);
  return out;
}

std::vector<std::string_view> EmbeddedAssets::csp_hashes(std::string_view page) const {
  std::vector<std::string_view> out(m_script_hashes.begin(), m_script_hashes.end());
  for (const PageHashes& entry : m_pages) {
    if (entry.page == page) out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int length = utf8_sequence(bytes, i);
    if (length > 0) {
      out.append(bytes, i, static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
  }};
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    out.append(directive);
    std::string_view trimmed = directive.substr(std::min(directive.find_first_not_of(' '), directive.size()));
    if (trimmed == "script-src" || trimmed.starts_with("script-src ")) {
      for (std::string_view hash : hashes) {
        out += ' ';
        out.append(hash);
      }
    }
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       std::string_view policy) {
  std::string relative = percent_decode_lossy(request_path);
  if (relative.empty()) relative = "index.html";
  else if (relative.front() == '/') relative.erase(0, 1);
  const std::string key = "/" + relative;

  // The front end routes inside one page: any path that is not a file of
  // the table is answered with the page.
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", std::string(kPageKey)};
  for (const std::string& candidate : candidates) {
    auto body = assets.get(candidate);
    if (!body) continue;
    ServedAsset served{candidate, std::move(*body), content_type_for(candidate), std::nullopt};
    if (is_html(candidate) && !policy.empty()) {
      served.content_security_policy = policy_with_script_hashes(policy, assets.csp_hashes(candidate));
    }
    return served;
  }
  return std::nullopt;
}

}  // namespace shell
