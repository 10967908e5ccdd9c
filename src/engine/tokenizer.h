#pragma once

// A WordPiece tokenizer driven by a `tokenizer.json` definition: the BERT
// normaliser (clean-up, CJK spacing, accent stripping, lower-casing), the
// BERT pre-tokeniser, the WordPiece model, the template post-processor that
// adds the special tokens, and the truncation and padding the file sets.
// Special tokens written in the text itself ("[SEP]") are recognised as such.

#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {

struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::uint32_t> attention_mask;
};

class Tokenizer {
 public:
  static util::Result<Tokenizer> load(const std::filesystem::path& path);
  static util::Result<Tokenizer> from_json(std::string_view text);

  //! Encodes one text; with `add_special_tokens` the post-processor's
  //! tokens are added. Bytes that are not UTF-8 count as U+FFFD.
  util::Result<Encoding> encode(std::string_view text, bool add_special_tokens = true) const;

  std::size_t vocab_size() const { return m_vocab.size(); }

  struct AddedToken {
    std::u32string content;
    std::uint32_t id = 0;
    bool normalized = false;
    bool lstrip = false;
    bool rstrip = false;
    bool single_word = false;
  };
  struct TemplatePiece {
    bool is_sequence = false;        // the text's tokens; else special tokens
    std::vector<std::uint32_t> ids;  // of the special token
    std::uint32_t type_id = 0;
  };
  struct Normalizer {
    bool present = false;
    bool clean_text = true;
    bool handle_chinese_chars = true;
    bool strip_accents = true;
    bool lowercase = true;
  };
  struct Truncation {
    bool present = false;
    std::size_t max_length = 0;
    bool left = false;
  };
  struct Padding {
    bool present = false;
    std::size_t fixed = 0;  // 0: pad to the encoding's own length
    std::size_t multiple = 0;
    bool left = false;
    std::uint32_t pad_id = 0;
    std::uint32_t pad_type_id = 0;
  };

 private:
  std::u32string normalize(std::u32string_view text) const;
  util::Status word_piece(const std::u32string& word, std::vector<std::uint32_t>& ids) const;
  util::Status encode_piece(std::u32string_view piece, bool normalized, std::vector<std::uint32_t>& ids) const;

  std::unordered_map<std::string, std::uint32_t> m_vocab;
  std::string m_unk_token = "[UNK]";
  std::string m_prefix = "##";
  std::size_t m_max_chars = 100;
  std::vector<AddedToken> m_added;
  Normalizer m_normalizer;
  bool m_bert_pre_tokenizer = false;
  std::vector<TemplatePiece> m_template;
  Truncation m_truncation;
  Padding m_padding;
};

}  // namespace engine
