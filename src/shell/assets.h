#pragma once

// The front end compiled into the program: one brotli stream per file of the
// front end's build, in a table sorted by key, with the content-security-
// policy hashes of its scripts. Nothing is decompressed until a file is
// asked for, and nothing decompressed is kept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

//! One file: its key ("/index.html", "/assets/index-1a2B_c-d.js"), where its
//! brotli stream lies in the blob, and its decompressed size.
struct AssetEntry {
  std::string_view key;
  std::size_t offset;
  std::size_t stored_size;
  std::size_t size;
};

//! The hashes of one page's own inline scripts and styles.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class EmbeddedAssets {
 public:
  //! `entries` sorted by key (byte order); `script_hashes` are complete
  //! policy sources ("'sha256-…'").
  constexpr EmbeddedAssets(std::span<const AssetEntry> entries, const unsigned char* blob,
                           std::span<const std::string_view> script_hashes,
                           std::span<const PageHashes> pages)
      : m_entries(entries), m_blob(blob), m_script_hashes(script_hashes), m_pages(pages) {}

  //! The decompressed file, or nothing when the key is not in the table.
  //! Keys are compared exactly, case included.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  //! Every key, in table order.
  std::vector<std::string_view> keys() const;

  //! The hashes a page's policy lists: every script's, then the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view page) const;

 private:
  const AssetEntry* find(std::string_view key) const;

  std::span<const AssetEntry> m_entries;
  const unsigned char* m_blob;
  std::span<const std::string_view> m_script_hashes;
  std::span<const PageHashes> m_pages;
};

//! The table built from the front end; defined by the generated source.
const EmbeddedAssets& embedded_assets();

//! What the app scheme answers for one request.
struct ServedAsset {
  std::string key;
  std::vector<std::uint8_t> body;
  std::string_view content_type;
  //! Set only for HTML pages: the policy with the page's hashes added.
  std::optional<std::string> content_security_policy;
};

//! Answers a request path of the app scheme (still percent-encoded, without
//! the query). A path not in the table yields the page, so the front end's
//! own routes load it. `policy` is the base content security policy.
//! Nothing only when the table has no page at all.
std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       std::string_view policy);

//! The policy with `hashes` appended to its "script-src" directive.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

//! The content type the app scheme sends for a key, by its extension.
std::string_view content_type_for(std::string_view key);

}  // namespace shell
