/*
 * Decodes the key setting and the signature text into fixed-size structs, then checks streamed
 * content against them. Both parsers pick lines by index, decode them and copy fields out by
 * offset once the decoded length is checked. A Verifier starts in start(), which settles the
 * algorithm and key id before anything is hashed. update() then feeds one running hash, so pieces
 * must come in content order, and finish() closes that hash, so it is called once, after the last
 * piece.
 */
#include "updates/minisign.h"

#include <cstring>
#include <vector>

namespace updates {
namespace {

// Counts from 0. Too few lines give an empty view, which the callers' prefix and length checks
// refuse. The view points into `text` and must not outlive it.
std::string_view line_at(std::string_view text, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  std::string_view line = text.substr(0, text.find('\n'));
  // With CRLF line ends the '\r' would otherwise break the base64 or count as part of the trusted
  // comment.
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

util::Result<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Base64 never decodes to more bytes than it has characters (56 characters become 42 bytes), so
  // this is room enough.
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character instead of failing;
  // comparing it with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return util::fail("it is not base64");
  }
  bytes.resize(length);
  return bytes;
}

// Does no bounds check: callers must have checked the size of `bytes` first.
template <std::size_t N>
void take(std::array<unsigned char, N>& out, const std::vector<unsigned char>& bytes, std::size_t offset) {
  std::memcpy(out.data(), bytes.data() + offset, N);
}

void init_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

}  // namespace

util::Result<PublicKey> parse_public_key_setting(std::string_view base64_file) {
  init_sodium();
  auto file = from_base64(base64_file);
  if (!file) return util::fail("The update key is not valid: " + file.error());
  const std::string text(file->begin(), file->end());
  if (!line_at(text, 0).starts_with("untrusted comment:")) {
    return util::fail("The update key is not valid: it is not a public-key file");
  }
  auto bytes = from_base64(line_at(text, 1));
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size is tested before the first
  // two bytes are read.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return util::fail("The update key is not valid: its key line is not an Ed25519 key");
  }
  PublicKey key;
  take(key.key_id, *bytes, 2);
  take(key.key, *bytes, 10);
  return key;
}

util::Result<Signature> parse_signature(std::string_view text) {
  init_sodium();
  constexpr std::string_view kTrusted = "trusted comment: ";
  const std::string_view comment = line_at(text, 2);
  auto signature = from_base64(line_at(text, 1));
  auto global = from_base64(line_at(text, 3));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature, which gives the offsets 0, 2 and
  // 10 below.
  if (!line_at(text, 0).starts_with("untrusted comment:") || !comment.starts_with(kTrusted) || !signature ||
      signature->size() != 74 || !global || global->size() != 64) {
    return util::fail("The update's signature is not a minisign signature");
  }
  Signature out;
  take(out.algorithm, *signature, 0);
  take(out.key_id, *signature, 2);
  take(out.signature, *signature, 10);
  out.trusted_comment = std::string(comment.substr(kTrusted.size()));
  take(out.global_signature, *global, 0);
  return out;
}

util::Result<Verifier> Verifier::start(const PublicKey& key, const Signature& signature) {
  if (signature.algorithm == std::array<unsigned char, 2>{'E', 'd'}) {
    return util::fail("The update's signature is of the legacy kind, which is not accepted");
  }
  if (signature.algorithm != std::array<unsigned char, 2>{'E', 'D'}) {
    return util::fail("The update's signature is of an unknown kind");
  }
  if (signature.key_id != key.key_id) return util::fail("The update is signed with another key");
  return Verifier(key, signature);
}

Verifier::Verifier(const PublicKey& key, const Signature& signature) : m_key(key), m_signature(signature) {
  // The digest length given here must equal the one finish() asks for.
  crypto_generichash_init(&m_hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Verifier::update(std::string_view piece) {
  crypto_generichash_update(&m_hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

util::Status Verifier::finish() {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&m_hash, digest.data(), digest.size());
  if (crypto_sign_verify_detached(m_signature.signature.data(), digest.data(), digest.size(), m_key.key.data()) != 0) {
    return util::fail("The update's signature does not match its content");
  }
  // The trusted comment is signed together with the signature itself.
  std::vector<unsigned char> signed_comment(m_signature.signature.begin(), m_signature.signature.end());
  // The signed message is the 64 signature bytes followed by the comment without its "trusted
  // comment: " prefix, in that order.
  signed_comment.insert(signed_comment.end(), m_signature.trusted_comment.begin(), m_signature.trusted_comment.end());
  if (crypto_sign_verify_detached(m_signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  m_key.key.data()) != 0) {
    return util::fail("The update's trusted comment does not match its signature");
  }
  return {};
}

}  // namespace updates
