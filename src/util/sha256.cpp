/*
 * Computes SHA-256 through OpenSSL, in one call or piece by piece, and holds the process-wide
 * set-up of that library. Both ways run init_crypto before touching OpenSSL and end in to_hex.
 */
#include "util/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>
#include <stdexcept>

#include "util/crypto.h"

namespace util {

namespace {

std::string to_hex(const unsigned char* digest, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (unsigned i = 0; i < length; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return out;
}

}  // namespace

void init_crypto() {
  // Threads that arrive together wait here until the first has finished. OpenSSL sets itself up on
  // first use, so the flag has an effect only if this comes first.
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

std::string sha256_hex(std::string_view bytes) {
  init_crypto();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return to_hex(digest, length);
}

// The comma operator runs init_crypto before the context is created.
Sha256::Sha256() : m_ctx((init_crypto(), EVP_MD_CTX_new())) {
  if (!m_ctx || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // Finalises the context, which nothing here starts again, so neither update nor a second
  // hex_digest may follow.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), digest, &length);
  return to_hex(digest, length);
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  // Without branches: indexes check thousands of hashes as they load, and
  // digits and letters follow each other at random.
  bool valid = true;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Subtraction wraps below the range to a huge unsigned value, so one comparison tests both
    // ends: '/' minus '0' gives 4294967295.
    valid &= (static_cast<unsigned>(byte - '0') < 10u) | (static_cast<unsigned>(byte - 'a') < 6u);
  }
  return valid;
}

}  // namespace util
