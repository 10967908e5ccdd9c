#include "commands/document_texts.h"

namespace commands {

// The text cache store is not part of the core yet: until it is, no
// document has cached text, and documents are found by name only.
std::optional<std::string> DocumentTexts::text(std::string_view) const {
  std::call_once(m_loaded, [] {});
  return std::nullopt;
}

}  // namespace commands
