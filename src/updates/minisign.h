#pragma once

// Checking a minisign signature of an update as it downloads. Only the
// prehashed form ("ED": Ed25519 over the BLAKE2b-512 of the content) is
// accepted: a verifier that also took the legacy form ("Ed", over the
// content itself) could be shown a prehashed signature as the content of a
// 64-byte file.
//
// The public key comes as the build stores it: the base64 of the whole
// two-line public-key file (its comment line and its key line).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "util/result.h"

namespace updates {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

//! The key from the base64 of a public-key file. Error: why it is not one.
util::Result<PublicKey> parse_public_key_setting(std::string_view base64_file);

//! A signature file's content.
struct Signature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

//! Reads the four lines of a signature file. Error: why it is not one.
util::Result<Signature> parse_signature(std::string_view text);

//! Hashes the content as it arrives; finish() gives the verdict.
class Verifier {
 public:
  //! Error when the signature cannot be one of this key's: another key's,
  //! or the legacy form.
  static util::Result<Verifier> start(const PublicKey& key, const Signature& signature);

  void update(std::string_view piece);
  //! Success when the signature holds for everything given to update() and
  //! the trusted comment is the one the key signed.
  util::Status finish();

 private:
  Verifier(const PublicKey& key, const Signature& signature);

  PublicKey m_key;
  Signature m_signature;
  crypto_generichash_state m_hash;
};

}  // namespace updates
