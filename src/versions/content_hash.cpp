#include "versions/content_hash.h"

#include "util/sha256.h"

namespace versions::storage {

std::string compute_content_hash(std::string_view text) {
  // Hash in pieces between the CRs that are dropped, so a large text is not
  // copied just to normalise its line ends.
  util::Sha256 hash;
  std::size_t start = 0;
  for (std::size_t i = text.find("\r\n"); i != std::string_view::npos; i = text.find("\r\n", i + 2)) {
    hash.update(text.substr(start, i - start));
    start = i + 1;  // keep the LF
  }
  hash.update(text.substr(start));
  return hash.hex_digest();
}

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t i = text.find("\r\n"); i != std::string_view::npos; i = text.find("\r\n", i + 2)) {
    out.append(text.substr(start, i - start));
    start = i + 1;
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace versions::storage
