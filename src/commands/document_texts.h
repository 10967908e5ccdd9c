#pragma once

// The cached text of the project's PDF and DOCX documents, for work that
// reads many of them in one go (the project search): the text cache's
// index is read once, on the first lookup, not once per document.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "text_cache.h"

namespace commands {

class DocumentTexts {
 public:
  explicit DocumentTexts(std::filesystem::path root) : m_root(std::move(root)) {}

  //! The document's last extracted text, as the text cache holds it (no
  //! freshness check), or none when the cache has none. Safe to call from
  //! several threads.
  std::optional<std::string> text(std::string_view relative_path) const;

 private:
  std::filesystem::path m_root;
  mutable std::once_flag m_loaded;
  mutable text_cache::TextCacheIndex m_index;
};

}  // namespace commands
