/*
 * Turns a text into token ids, type ids and an attention mask, as a tokenizer.json prescribes.
 * `load` and `from_json` fill a Tokenizer once; `encode` is const and only reads it. `encode`
 * decodes UTF-8 to code points, cuts out the added tokens, and sends the text between them through
 * `normalize` and `encode_piece`, which splits it into words for `word_piece` to look up. All of
 * these append to one id list in text order. Truncation, the template and padding then run in that
 * order, since truncation leaves room for the template's ids and padding counts them.
 */
#include "engine/tokenizer.h"

#include "json/value.h"
#include "util/file_io.h"

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace engine {
namespace {

// The Unicode version of the category tables the model's tokenizer uses.
constexpr std::uint8_t kTablesMajor = 8;

// Ill-formed input makes U8_NEXT return a negative value while still moving i forward, so the loop
// ends on bad bytes too. The reserved size is an upper bound, as a code point takes at least one
// byte.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

// The UNSAFE macro checks neither the code point nor the room in buf. Four bytes hold the longest
// UTF-8 sequence, and the text passed here started out in decode_utf8, which yields only valid
// code points or U+FFFD.
std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    std::uint8_t buf[4];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

// White space as the BERT tokenizer sees it: tab, line feed, carriage
// return and every character with the Unicode White_Space property.
bool is_whitespace(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The general category of a character as the model's tokenizer sees it. Its
// category tables date from Unicode 8.0: characters added later count as
// unassigned (so they are neither removed, split off nor stripped), and the
// few whose category changed since keep their old one.
std::int8_t category(char32_t c) {
  // These exceptions must come before the lookup below: all of them existed by Unicode 8.0, so the
  // age test would let them through and u_charType would give their newer category.
  switch (c) {
    case 0x166D:   // CANADIAN SYLLABICS CHI SIGN, now a symbol
    case 0x111C9:  // SHARADA SANDHI MARK, now a mark
      return U_OTHER_PUNCTUATION;
    case 0x1734:  // HANUNOO SIGN PAMUDPOD, now a spacing mark
      return U_NON_SPACING_MARK;
    case 0xA9BD:  // JAVANESE CONSONANT SIGN KERET, now a non-spacing mark
      return U_COMBINING_SPACING_MARK;
    case 0x1885:  // MONGOLIAN LETTER ALI GALI BALUDA and THREE BALUDA, now marks
    case 0x1886:
      return U_OTHER_LETTER;
    default:
      break;
  }
  // The age is the Unicode version that introduced the character, and only its major number
  // counts: one from 9.0 becomes unassigned, one from 8.0 keeps its category. A code point ICU
  // itself does not know has age 0, passes the test and comes back unassigned from u_charType.
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  if (age[0] > kTablesMajor) return U_UNASSIGNED;
  return u_charType(static_cast<UChar32>(c));
}

// Control characters are removed; tab, line feed and carriage return count
// as white space instead. The categories are Cc, Cf, Co and Cs; unassigned
// code points stay (and so become unknown words).
bool is_control(char32_t c) {
  // These three are in category Cc, so they must be let through before the switch, or `normalize`
  // would delete them and join the words on both sides.
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (category(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

// ASCII punctuation (which includes symbols such as '$' and '+') and every
// character of a Unicode punctuation category.
bool is_punctuation(char32_t c) {
  // ASCII goes by ranges because Unicode files some of these characters under symbols: '$' (36)
  // falls in 33 to 47 and '^' (94) in 91 to 96, though neither has a punctuation category.
  if (c < 128) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  switch (category(c)) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// The CJK Unified Ideographs blocks and their extensions and compatibility
// forms, as the model's tokenizer draws them: its range after extension D
// starts at U+2B920, so the first 256 code points of extension E are not
// spaced out.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Decides whether a `single_word` added token touches a word; the underscore counts as part of
// one, a hyphen does not.
bool is_word_char(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) || c == '_'; }

// Full lower-case mapping of one character, without context (a final sigma
// stays σ), as the reference tokenizer does it character by character.
void append_lower(char32_t c, std::u32string& out) {
  // The ASCII shortcut spares building an ICU string: 'A' (65) becomes 97, 'a'.
  if (c < 128) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  // The root locale keeps the result independent of the user's language, such as the Turkish
  // dotless i. One character may become several: U+0130 gives 'i' and U+0307, hence an output
  // string rather than a returned character.
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toLower(icu::Locale::getRoot());
  // ICU strings hold UTF-16, so a character above U+FFFF takes two units and i must advance by its
  // real length.
  for (std::int32_t i = 0; i < s.length();) {
    UChar32 l = s.char32At(i);
    out.push_back(static_cast<char32_t>(l));
    i += U16_LENGTH(l);
  }
}

// Decomposes first so that an accent becomes a character of its own that can be dropped: U+00E9
// becomes 'e' and U+0301, and only 'e' stays. The text is not composed again, so a Hangul syllable
// remains split into its jamo. Marks newer than Unicode 8.0 stay, because `category` calls them
// unassigned.
std::u32string nfd_without_marks(std::u32string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString src;
  for (char32_t c : text) src.append(static_cast<UChar32>(c));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(src, status) : src;
  // If ICU fails, the text is used undecomposed; only marks that already stand alone in it are
  // then dropped.
  if (U_FAILURE(status)) decomposed = src;
  std::u32string out;
  for (std::int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (category(static_cast<char32_t>(c)) != U_NON_SPACING_MARK) out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// ---- reading the definition ---------------------------------------------------

std::unexpected<std::string> bad(const std::string& what) { return util::fail("tokenizer.json: " + what); }

// Gives null for a value that is not an object, so callers can chain lookups into nested JSON and
// test only the last pointer.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A value that is not a boolean, null included, counts as absent and gives the fallback.
bool flag(const json::Value& v, std::string_view key, bool fallback) {
  const auto* m = member(v, key);
  return m && m->is_bool() ? m->as_bool() : fallback;
}

// A missing value and one of the wrong kind give the same error. The sign is checked before as_u64
// is called, and the bound keeps the cast from cutting bits: 4294967295 passes, 4294967296 is
// refused.
util::Result<std::uint32_t> as_id(const json::Value* v, const std::string& what) {
  if (!v || !v->is_integer() || v->kind() == json::Value::Kind::NegInt || v->as_u64() > 0xFFFFFFFFu) return bad(what + " is not a token id");
  return static_cast<std::uint32_t>(v->as_u64());
}

}  // namespace

util::Result<Tokenizer> Tokenizer::load(const std::filesystem::path& path) {
  auto text = util::read_file_bytes(path);
  if (!text) return util::fail(text.error().text);
  return from_json(*text);
}

// Fills a local Tokenizer section by section and returns it only at the end, so a failure never
// hands out a half-filled one. A model, normalizer, pre-tokenizer or post-processor of an unknown
// type is an error rather than skipped, as the ids would otherwise differ from the model's.
util::Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return bad(parsed.error());
  const json::Value& root = *parsed;
  if (!root.is_object()) return bad("not an object");
  Tokenizer t;

  const auto* model = member(root, "model");
  if (!model) return bad("no model");
  const auto* type = member(*model, "type");
  if (!type || !type->is_string() || type->as_string() != "WordPiece")
    return bad("unsupported model " + (type && type->is_string() ? type->as_string() : std::string("(none)")));
  const auto* vocab = member(*model, "vocab");
  if (!vocab || !vocab->is_object()) return bad("the model has no vocabulary");
  // Keys stay UTF-8, which is why `word_piece` encodes its candidates before looking them up. One
  // bad id fails the whole load.
  for (const auto& [token, id] : vocab->as_object()) t.m_vocab[token] = TRY(as_id(&id, "vocabulary entry " + token));
  // Fields that are absent or of another kind keep the defaults of the class: "[UNK]", "##" and
  // 100 characters.
  if (const auto* unk = member(*model, "unk_token"); unk && unk->is_string()) t.m_unk_token = unk->as_string();
  if (const auto* prefix = member(*model, "continuing_subword_prefix"); prefix && prefix->is_string()) t.m_prefix = prefix->as_string();
  if (const auto* max = member(*model, "max_input_chars_per_word"); max && max->is_integer()) t.m_max_chars = max->as_u64();

  if (const auto* added = member(root, "added_tokens"); added && added->is_array()) {
    for (const auto& a : added->as_array()) {
      const auto* content = member(a, "content");
      // Empty content must be refused: it would match at every position with no length, and the
      // loops in `encode` would never move past it.
      if (!content || !content->is_string() || content->as_string().empty()) return bad("an added token has no content");
      AddedToken token;
      token.content = decode_utf8(content->as_string());
      token.id = TRY(as_id(member(a, "id"), "added token " + content->as_string()));
      // Unless the file says so itself, a special token is matched in the raw text and another one
      // in the normalised text. "[SEP]" thus is found before lower-casing could turn it into
      // "[sep]".
      token.normalized = flag(a, "normalized", !flag(a, "special", false));
      token.lstrip = flag(a, "lstrip", false);
      token.rstrip = flag(a, "rstrip", false);
      token.single_word = flag(a, "single_word", false);
      t.m_added.push_back(std::move(token));
    }
  }

  // Without a normalizer, `present` stays false and `normalize` hands the text back unchanged.
  if (const auto* norm = member(root, "normalizer"); norm && !norm->is_null()) {
    const auto* ntype = member(*norm, "type");
    if (!ntype || !ntype->is_string() || ntype->as_string() != "BertNormalizer")
      return bad("unsupported normalizer " + (ntype && ntype->is_string() ? ntype->as_string() : std::string("(none)")));
    t.m_normalizer.present = true;
    t.m_normalizer.clean_text = flag(*norm, "clean_text", true);
    t.m_normalizer.handle_chinese_chars = flag(*norm, "handle_chinese_chars", true);
    t.m_normalizer.lowercase = flag(*norm, "lowercase", true);
    // Accents follow lower-casing unless the file says otherwise.
    t.m_normalizer.strip_accents = flag(*norm, "strip_accents", t.m_normalizer.lowercase);
  }

  if (const auto* pre = member(root, "pre_tokenizer"); pre && !pre->is_null()) {
    const auto* ptype = member(*pre, "type");
    if (!ptype || !ptype->is_string() || ptype->as_string() != "BertPreTokenizer")
      return bad("unsupported pre-tokenizer " + (ptype && ptype->is_string() ? ptype->as_string() : std::string("(none)")));
    t.m_bert_pre_tokenizer = true;
  }

  if (const auto* post = member(root, "post_processor"); post && !post->is_null()) {
    const auto* ptype = member(*post, "type");
    std::string kind = ptype && ptype->is_string() ? ptype->as_string() : "(none)";
    if (kind == "TemplateProcessing") {
      // Only the form for one text is read, as `encode` takes just one.
      const auto* single = member(*post, "single");
      const auto* specials = member(*post, "special_tokens");
      if (!single || !single->is_array()) return bad("the template has no single-sequence form");
      for (const auto& item : single->as_array()) {
        TemplatePiece piece;
        const json::Value* body = nullptr;
        if ((body = member(item, "Sequence"))) {
          piece.is_sequence = true;
        } else if ((body = member(item, "SpecialToken"))) {
          const auto* id = member(*body, "id");
          // The template names a token, and its ids come from the post-processor's own
          // `special_tokens` table, not from the vocabulary. One name may stand for several ids,
          // which are inserted together.
          const auto* special = id && id->is_string() && specials ? member(*specials, id->as_string()) : nullptr;
          const auto* ids = special ? member(*special, "ids") : nullptr;
          if (!ids || !ids->is_array()) return bad("the template names an unknown special token");
          for (const auto& v : ids->as_array()) piece.ids.push_back(TRY(as_id(&v, "a special token")));
        } else {
          return bad("the template has an unknown piece");
        }
        if (const auto* tid = member(*body, "type_id")) piece.type_id = TRY(as_id(tid, "a type id"));
        t.m_template.push_back(std::move(piece));
      }
    } else if (kind == "BertProcessing") {
      // Each entry is a pair of token text and id; only the id, the second element, is used.
      auto token_id = [&](std::string_view key) -> util::Result<std::uint32_t> {
        const auto* pair = member(*post, key);
        if (!pair || !pair->is_array() || pair->as_array().size() != 2) return bad(std::string("BertProcessing lacks ") + std::string(key));
        return as_id(&pair->as_array()[1], std::string(key));
      };
      // Expressed as a template so that `encode` needs one code path: the cls id, the text, the
      // sep id, all with type id 0.
      t.m_template = {TemplatePiece{false, {TRY(token_id("cls"))}, 0}, TemplatePiece{true, {}, 0},
                      TemplatePiece{false, {TRY(token_id("sep"))}, 0}};
    } else {
      return bad("unsupported post-processor " + kind);
    }
  }

  if (const auto* trunc = member(root, "truncation"); trunc && !trunc->is_null()) {
    const auto* max = member(*trunc, "max_length");
    if (!max || !max->is_integer() || max->kind() == json::Value::Kind::NegInt) return bad("truncation has no max_length");
    t.m_truncation.present = true;
    t.m_truncation.max_length = max->as_u64();
    const auto* dir = member(*trunc, "direction");
    // Anything but exactly "Left", a missing direction included, means the right side; padding
    // below follows the same rule.
    t.m_truncation.left = dir && dir->is_string() && dir->as_string() == "Left";
  }

  if (const auto* pad = member(root, "padding"); pad && !pad->is_null()) {
    t.m_padding.present = true;
    // A fixed length comes as an object such as {"Fixed": 128}. A strategy given as a plain string
    // leaves `fixed` at 0.
    if (const auto* strategy = member(*pad, "strategy"); strategy && strategy->is_object()) {
      if (const auto* fixed = member(*strategy, "Fixed"); fixed && fixed->is_integer()) t.m_padding.fixed = fixed->as_u64();
    }
    if (const auto* multiple = member(*pad, "pad_to_multiple_of"); multiple && multiple->is_integer()) t.m_padding.multiple = multiple->as_u64();
    const auto* dir = member(*pad, "direction");
    t.m_padding.left = dir && dir->is_string() && dir->as_string() == "Left";
    if (const auto* id = member(*pad, "pad_id")) t.m_padding.pad_id = TRY(as_id(id, "pad_id"));
    if (const auto* id = member(*pad, "pad_type_id")) t.m_padding.pad_type_id = TRY(as_id(id, "pad_type_id"));
  }
  return t;
}

// ---- encoding -------------------------------------------------------------------

std::u32string Tokenizer::normalize(std::u32string_view text) const {
  if (!m_normalizer.present) return std::u32string(text);
  std::u32string s;
  s.reserve(text.size());
  for (char32_t c : text) {
    if (m_normalizer.clean_text) {
      // Removal comes before the white-space test, so a character that is both, such as U+0085,
      // disappears instead of becoming a space. U+FFFD goes too, so with clean_text on, ill-formed
      // bytes leave no trace.
      if (c == 0 || c == 0xFFFD || is_control(c)) continue;
      if (is_whitespace(c)) c = ' ';
    }
    // The spaces make each ideograph a word of its own once the pre-tokeniser splits the text. Two
    // in a row leave a double space between them, which is harmless there because empty words are
    // skipped.
    if (m_normalizer.handle_chinese_chars && is_cjk(c)) {
      s.push_back(' ');
      s.push_back(c);
      s.push_back(' ');
    } else {
      s.push_back(c);
    }
  }
  if (m_normalizer.strip_accents) {
    // ASCII text has nothing to decompose and no marks, so the ICU round trip is skipped.
    bool ascii = std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 128; });
    if (!ascii) s = nfd_without_marks(s);
  }
  if (m_normalizer.lowercase) {
    std::u32string lower;
    lower.reserve(s.size());
    for (char32_t c : s) append_lower(c, lower);
    s = std::move(lower);
  }
  return s;
}

// Greedy longest match from the left. With only "un" and "##able" in the vocabulary, "unable" is
// tried whole, then shortened to "un"; the rest is looked up as "##able" and matches at once.
util::Status Tokenizer::word_piece(const std::u32string& word, std::vector<std::uint32_t>& ids) const {
  auto unk = [&]() -> util::Status {
    auto it = m_vocab.find(m_unk_token);
    // A vocabulary without the unknown token still loads; the error shows up only when a text
    // needs that token.
    if (it == m_vocab.end()) return util::fail("WordPiece error: Missing " + m_unk_token + " token from the vocabulary");
    ids.push_back(it->second);
    return {};
  };
  // The limit counts code points after normalisation, not bytes, and a word of exactly m_max_chars
  // is still split.
  if (word.size() > m_max_chars) return unk();
  // Pieces are held back until the whole word is matched, since a word that fails halfway must
  // give a single unknown id and none of its first pieces.
  std::vector<std::uint32_t> pieces;
  std::size_t start = 0;
  std::string candidate;
  while (start < word.size()) {
    std::size_t end = word.size();
    bool found = false;
    while (start < end) {
      candidate = start > 0 ? m_prefix : std::string();
      // Shortening happens on code points and encoding afterwards, so a candidate never ends
      // inside a UTF-8 sequence.
      candidate += encode_utf8(std::u32string_view(word).substr(start, end - start));
      auto it = m_vocab.find(candidate);
      if (it != m_vocab.end()) {
        pieces.push_back(it->second);
        found = true;
        break;
      }
      --end;
    }
    // Not even a single character matched here, so the word as a whole is unknown, whatever was
    // found before it.
    if (!found) return unk();
    start = end;
  }
  ids.insert(ids.end(), pieces.begin(), pieces.end());
  return {};
}

// `normalized` says that the piece has already been through `normalize`; it is then used as it is.
// Ids are appended, so pieces must be passed in text order.
util::Status Tokenizer::encode_piece(std::u32string_view piece, bool normalized, std::vector<std::uint32_t>& ids) const {
  std::u32string text = normalized ? std::u32string(piece) : normalize(piece);
  // Without the pre-tokeniser nothing splits the text: the piece is one word, spaces included.
  if (!m_bert_pre_tokenizer) {
    if (!text.empty()) TRY_STATUS(word_piece(text, ids));
    return {};
  }
  std::u32string word;
  // Ends the current word. Doing nothing for an empty one lets runs of spaces and punctuation next
  // to spaces pass without stray unknown tokens.
  auto flush = [&]() -> util::Status {
    if (!word.empty()) TRY_STATUS(word_piece(word, ids));
    word.clear();
    return {};
  };
  for (char32_t c : text) {
    if (is_whitespace(c)) {
      TRY_STATUS(flush());
    } else if (is_punctuation(c)) {
      // The first flush ends the word before the mark, the second makes the mark a word of its
      // own: "a,b" gives "a", "," and "b".
      TRY_STATUS(flush());
      word.push_back(c);
      TRY_STATUS(flush());
    } else {
      word.push_back(c);
    }
  }
  // The last word has no separator after it and would be lost without this.
  return flush();
}

util::Result<Encoding> Tokenizer::encode(std::string_view raw, bool add_special_tokens) const {
  std::u32string text = decode_utf8(raw);
  std::vector<std::uint32_t> ids;

  // Added tokens are found in the text first, leftmost and then longest;
  // the text between them is normalised and split as usual. Tokens marked
  // "normalized" are compared with the normalised text.
  struct Match {
    std::size_t begin = 0, end = 0;  // the span the token takes, strips included
    const AddedToken* token = nullptr;
  };
  // Finds the next added token at or after `from`, among those whose `normalized` flag fits the
  // text given. With none left, token is null and begin is the end of s, so the caller's substr
  // takes all the remaining text.
  auto find_next = [&](const std::u32string& s, std::size_t from, bool normalized) {
    Match best{s.size(), s.size(), nullptr};
    for (const auto& token : m_added) {
      if (token.normalized != normalized) continue;
      // The search for a token stops once it lies behind the best match so far; an equal position
      // is still let through so that the longer token can win.
      for (std::size_t at = s.find(token.content, from); at != std::u32string::npos && at <= best.begin;
           at = s.find(token.content, at + 1)) {
        std::size_t end = at + token.content.size();
        // Skips just this occurrence and searches on. For "cat" in "cats cat", the match at 0 is
        // followed by 's' and dropped, and the one at 5 is taken. The character before is read
        // from s even if it lies before `from`.
        if (token.single_word && ((at > 0 && is_word_char(s[at - 1])) || (end < s.size() && is_word_char(s[end])))) continue;
        // At the same place and length, the token listed first in the definition stays.
        if (at < best.begin || (at == best.begin && best.token && token.content.size() > best.token->content.size())) {
          best = {at, end, &token};
        }
        break;
      }
    }
    if (best.token) {
      // Stripping waits until the winner is known, so white space does not influence the choice.
      // Stopping at `from` keeps begin from falling below the caller's pos, where m.begin - pos
      // would wrap around.
      if (best.token->lstrip) {
        while (best.begin > from && is_whitespace(s[best.begin - 1])) --best.begin;
      }
      if (best.token->rstrip) {
        while (best.end < s.size() && is_whitespace(s[best.end])) ++best.end;
      }
    }
    return best;
  };
  // Second pass, over text between the raw matches. Without tokens to find in normalised text, it
  // leaves the normalising to `encode_piece`.
  auto split_normalized = [&](std::u32string_view piece) -> util::Status {
    if (std::none_of(m_added.begin(), m_added.end(), [](const AddedToken& t) { return t.normalized; }))
      return encode_piece(piece, false, ids);
    // Normalise once, then look for the normalised added tokens in it.
    std::u32string normalized = normalize(piece);
    std::size_t pos = 0;
    while (pos < normalized.size()) {
      Match m = find_next(normalized, pos, true);
      // Passes true because the text is normalised already and must not go through it twice.
      TRY_STATUS(encode_piece(std::u32string_view(normalized).substr(pos, m.begin - pos), true, ids));
      if (!m.token) break;
      ids.push_back(m.token->id);
      pos = m.end;
    }
    return {};
  };
  // First pass, over the raw text. A match has at least one character, so pos grows each round;
  // its id goes in directly, without normalising or a vocabulary lookup.
  std::size_t pos = 0;
  while (pos < text.size()) {
    Match m = find_next(text, pos, false);
    TRY_STATUS(split_normalized(std::u32string_view(text).substr(pos, m.begin - pos)));
    if (!m.token) break;
    ids.push_back(m.token->id);
    pos = m.end;
  }

  // Counts the ids the template will add, so that truncation can leave room: with max_length 512
  // and one id on each side of the text, 510 text ids stay.
  std::size_t added = 0;
  if (add_special_tokens) {
    for (const auto& p : m_template) added += p.is_sequence ? 0 : p.ids.size();
  }
  if (m_truncation.present) {
    // The comparison keeps the unsigned subtraction from wrapping when the template alone fills
    // max_length; no text ids stay then.
    std::size_t room = m_truncation.max_length > added ? m_truncation.max_length - added : 0;
    if (ids.size() > room) {
      // Truncating on the left drops ids from the start and keeps the last `room` ones.
      if (m_truncation.left) {
        ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(room));
      } else {
        ids.resize(room);
      }
    }
  }

  Encoding e;
  if (add_special_tokens && !m_template.empty()) {
    for (const auto& p : m_template) {
      // The text's ids are copied rather than moved, as a template may contain the sequence more
      // than once.
      const auto& part = p.is_sequence ? ids : p.ids;
      e.ids.insert(e.ids.end(), part.begin(), part.end());
      e.type_ids.insert(e.type_ids.end(), part.size(), p.type_id);
    }
  } else {
    e.ids = std::move(ids);
    e.type_ids.assign(e.ids.size(), 0);
  }
  // Set before padding, so that 1 marks real tokens, special ones included, and the padding below
  // adds zeros.
  e.attention_mask.assign(e.ids.size(), 1);

  if (m_padding.present) {
    // The target only ever lengthens: an encoding longer than `fixed` is not cut here.
    std::size_t target = m_padding.fixed ? m_padding.fixed : e.ids.size();
    // Rounds up to the next multiple: 130 ids with a multiple of 64 leave a remainder of 2, so 62
    // are added to reach 192. A multiple of 0 turns rounding off and must be tested first, before
    // the division.
    if (m_padding.multiple > 0 && target % m_padding.multiple) target += m_padding.multiple - target % m_padding.multiple;
    if (target > e.ids.size()) {
      std::size_t n = target - e.ids.size();
      // The three lists are padded by the same n on the same side, so an index keeps meaning the
      // same token in each of them.
      auto pad = [&](std::vector<std::uint32_t>& v, std::uint32_t value) {
        if (m_padding.left) {
          v.insert(v.begin(), n, value);
        } else {
          v.insert(v.end(), n, value);
        }
      };
      pad(e.ids, m_padding.pad_id);
      pad(e.type_ids, m_padding.pad_type_id);
      pad(e.attention_mask, 0);
    }
  }
  return e;
}

}  // namespace engine
