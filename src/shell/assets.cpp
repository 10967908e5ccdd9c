/*
 * Looks up, decompresses and types the embedded files, and decides which file answers a request
 * path. serve_asset decodes the path and tries several keys in turn through EmbeddedAssets::get,
 * which finds the entry by binary search and unpacks its brotli stream afresh on each call. For an
 * HTML result it also merges the hashes from csp_hashes into the base policy. The table is only
 * read, and its order by key is what the search relies on.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "util/percent.h"

namespace shell {

namespace {

constexpr std::string_view kPageKey = "/index.html";

// Decided through the content type, so the choice to attach a policy cannot disagree with the type
// that is sent.
bool is_html(std::string_view key) { return content_type_for(key) == "text/html"; }

}  // namespace

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  // lower_bound gives the first key not less than the wanted one, which may be a different key or
  // the end, hence the check for equality after it.
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == m_entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  std::vector<std::uint8_t> out(entry->size);
  // Goes in as the room available and comes back as the bytes written. A stream longer than the
  // recorded size fails for lack of room, and a shorter one is caught by comparing the two sizes.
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
  // A page without an entry in m_pages still gets the hashes shared by all pages.
  std::vector<std::string_view> out(m_script_hashes.begin(), m_script_hashes.end());
  for (const PageHashes& entry : m_pages) {
    if (entry.page == page) out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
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
  // Cutting at the last slash first keeps dots in folder names out of it: "/v1.2/readme" has no
  // extension. Without a slash, rfind's npos plus one wraps to 0 and the whole key is the name.
  // The last dot counts, so "index.js.map" is typed as "map", and the match is case-sensitive.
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
  // Using <= lets an empty policy, or the empty piece after a final ';', pass through once and
  // come out unchanged; the break below ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    out.append(directive);
    std::string_view trimmed = directive.substr(std::min(directive.find_first_not_of(' '), directive.size()));
    // The space in the prefix keeps "script-src-elem" from matching. With one hash H, "img-src *;
    // script-src 'self'" becomes "img-src *; script-src 'self' H"; a policy without this directive
    // gains nothing.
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
  std::string relative = util::percent_decode_lossy(request_path);
  if (relative.empty()) relative = "index.html";
  else if (relative.front() == '/') relative.erase(0, 1);
  const std::string key = "/" + relative;

  // The front end routes inside one page: any path that is not a file of
  // the table is answered with the page.
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", std::string(kPageKey)};
  for (const std::string& candidate : candidates) {
    auto body = assets.get(candidate);
    // A file whose stream fails to decode is skipped just like a missing key, so the search moves
    // on to the next candidate.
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
