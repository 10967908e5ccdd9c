/*
 * Looks up cached document texts against one index, which the first lookup loads and later ones
 * share.
 */
#include "commands/document_texts.h"

namespace commands {

std::optional<std::string> DocumentTexts::text(std::string_view relative_path) const {
  std::call_once(m_loaded, [this] { m_index = text_cache::load_index(m_root); });
  return text_cache::get_cached_text(m_root, m_index, relative_path);
}

}  // namespace commands
