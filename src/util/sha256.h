#pragma once

// SHA-256 as 64 lower-case hexadecimal digits (OpenSSL's digest).

#include <string>
#include <string_view>

namespace util {

std::string sha256_hex(std::string_view bytes);

//! Incremental form, for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  //! The digest of everything given; the object is spent afterwards.
  std::string hex_digest();

 private:
  void* m_ctx;
};

//! True for exactly 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

}  // namespace util
