/*
 * Makes identifiers from two random sources: libuuid for the UUID forms, OpenSSL for base-36 text.
 */
#include "util/ids.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <stdexcept>

#include "util/crypto.h"

namespace util {

std::string uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

std::string short_uuid(std::size_t length) {
  std::string hex;
  hex.reserve(32);
  for (char c : uuid_v4()) {
    if (c != '-') hex += c;
  }
  // Removing four hyphens from 36 characters leaves 32 digits, so a greater length yields just 32.
  hex.resize(std::min<std::size_t>(length, hex.size()));
  return hex;
}

std::string random_base36(std::size_t length) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  out.reserve(length);
  unsigned char buf[64];
  // Must precede RAND_bytes, which may be the process's first use of OpenSSL.
  init_crypto();
  while (out.size() < length) {
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("no random bytes available");
    for (unsigned char b : buf) {
      // 252 = 7 × 36: bytes above it would favour the first letters.
      if (b < 252 && out.size() < length) out += kAlphabet[b % 36];
    }
  }
  return out;
}

}  // namespace util
