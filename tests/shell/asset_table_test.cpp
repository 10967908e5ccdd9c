/*
 * Compares the front-end files embedded in the program with the build output folder on disk, and
 * checks how requests for them are served. The first test establishes that the table's keys and
 * contents match the built files, the second recomputes the script hashes from those contents, and
 * the third resolves request paths against the same table. The helpers stay independent of the
 * shell code: hashes come straight from OpenSSL and file bytes from a plain binary read. Both
 * sides must therefore come from the same front-end build.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "shell/assets.h"
#include "shell/config.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBuilt = TUVEK_FRONTEND_OUT;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the quoted source expression as it stands in a policy. A SHA-256 digest of 32 bytes
// becomes 44 Base64 characters, and EVP_EncodeBlock adds a terminating zero, so 45 of the 64 bytes
// in the text buffer are used.
std::string csp_hash_of(const std::vector<std::uint8_t>& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char text[64];
  const int length = EVP_EncodeBlock(text, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length)) + "'";
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// The main bundle: the page's module script.
std::string main_script_key() {
  for (std::string_view key : shell::embedded_assets().keys()) {
    if (key.starts_with("/assets/index-") && key.ends_with(".js")) return std::string(key);
  }
  // An empty result means no key matched; the caller asserts on it before using the name.
  return {};
}

// The "script-src" directive of a policy.
std::string script_src(std::string_view policy) {
  const std::size_t start = policy.find("script-src ");
  if (start == std::string_view::npos) return {};
  // For a directive that ends the policy without a semicolon, find gives npos and substr cuts the
  // oversized length at the end of the text.
  return std::string(policy.substr(start, policy.find(';', start) - start));
}

TEST(EmbeddedAssets, HoldsEveryBuiltFileAndDecompressesItExactly) {
  const shell::EmbeddedAssets& assets = shell::embedded_assets();
  std::vector<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(kBuilt)) {
    if (entry.is_regular_file()) built.push_back("/" + fs::relative(entry.path(), kBuilt).generic_string());
  }
  // Directory iteration has no fixed order. The keys are compared as they come, so the table must
  // list them in ascending byte order.
  std::sort(built.begin(), built.end());
  std::vector<std::string> keys;
  for (std::string_view key : assets.keys()) keys.emplace_back(key);
  ASSERT_EQ(keys, built);

  for (const std::string& key : keys) {
    auto content = assets.get(key);
    ASSERT_TRUE(content.has_value()) << key;
    // The leading slash has to go, because joining an absolute path to kBuilt would replace the
    // folder instead of extending it.
    EXPECT_EQ(*content, read_bytes(kBuilt / key.substr(1))) << key;
  }
}

TEST(EmbeddedAssets, PagePolicyListsTheHashOfEveryScript) {
  const shell::EmbeddedAssets& assets = shell::embedded_assets();
  std::vector<std::string> expected;
  for (std::string_view key : assets.keys()) {
    if (is_script(key)) expected.push_back(csp_hash_of(*assets.get(key)));
  }
  ASSERT_FALSE(expected.empty());

  auto page = shell::serve_asset(assets, "/index.html", shell::config::kContentSecurityPolicy);
  ASSERT_TRUE(page && page->content_security_policy);
  const std::string policy = *page->content_security_policy;

  std::vector<std::string> listed;
  std::string directive = script_src(policy);
  for (std::size_t at = directive.find("'sha256-"); at != std::string::npos; at = directive.find("'sha256-", at + 1)) {
    listed.push_back(directive.substr(at, directive.find(' ', at) - at));
  }
  // Compared as sequences: the hashes must appear in the order of the table's keys, with none
  // missing or added.
  EXPECT_EQ(listed, expected);
  // 8 characters for the opening quote and "sha256-", 44 of Base64 and the closing quote make 53.
  for (const std::string& hash : listed) EXPECT_EQ(hash.size(), 53u) << hash;

  // Only script-src gains anything: without the hashes the policy is the
  // configured one.
  std::string stripped = policy;
  for (const std::string& hash : listed) stripped.erase(stripped.find(" " + hash), hash.size() + 1);
  EXPECT_EQ(stripped, shell::config::kContentSecurityPolicy);
}

TEST(EmbeddedAssets, RequestPathsResolveToTheirFileOrToThePage) {
  const shell::EmbeddedAssets& assets = shell::embedded_assets();
  const std::string script = main_script_key();
  ASSERT_FALSE(script.empty());
  std::string upper_case = script;
  std::transform(upper_case.begin(), upper_case.end(), upper_case.begin(), ::toupper);
  std::string escaped = script;
  // "%2D" is the escaped hyphen, so this request must be decoded before lookup to reach the
  // script. The upper-case one differs from its key and falls back to the page.
  escaped.replace(escaped.find("index-"), 6, "index%2D");

  struct Case {
    std::string request;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/some/route", "/index.html"},
      {"/settings", "/index.html"},
      {upper_case, "/index.html"},
      {"/%FF%FE", "/index.html"},
      {script, script},
      {escaped, script},
      {"/tuvek.svg", "/tuvek.svg"},
  };
  for (const Case& c : cases) {
    auto served = shell::serve_asset(assets, c.request, shell::config::kContentSecurityPolicy);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->body, *assets.get(c.key)) << c.request;
    EXPECT_EQ(served->content_security_policy.has_value(), c.key == "/index.html") << c.request;
  }

  EXPECT_EQ(shell::serve_asset(assets, script, "")->content_type, "text/javascript");
  EXPECT_EQ(shell::serve_asset(assets, "/", "")->content_type, "text/html");
}

}  // namespace

