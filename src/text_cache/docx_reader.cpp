#include "text_cache/docx_reader.h"

#include <pugixml.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "text_cache/helper.h"
#include "util/utf8.h"

namespace text_cache::docx_reader {
namespace {

constexpr std::string_view k_document_member = "word/document.xml";
constexpr std::string_view k_cell_separator = " | ";
constexpr std::string_view k_block_separator = "\n\n";

// Appended after the document before it is parsed. An element left open at
// the end of the document then holds this one, so its ancestors are exactly
// the elements that were never closed. Its name matches nothing the walk
// looks for.
constexpr std::string_view k_end_marker = "<tuvek-end-of-input/>";

// ---- reading the member ----

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string error_text(zip_error_t& error) {
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

util::Result<std::string> read_document_xml(std::string_view docx_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(docx_bytes.data(), docx_bytes.size(), 0, &error);
  if (source == nullptr) return util::fail("Failed to read DOCX as ZIP: " + error_text(error));
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    return util::fail("Failed to read DOCX as ZIP: " + error_text(error));
  }
  zip_error_fini(&error);

  zip_int64_t index = zip_name_locate(archive.get(), k_document_member.data(), 0);
  std::unique_ptr<zip_file_t, MemberCloser> member;
  if (index >= 0) member.reset(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!member) return util::fail(std::string("No word/document.xml in DOCX: ") + zip_strerror(archive.get()));

  // The size an archive declares is only a hint: a crafted one may inflate
  // to far more, so reading stops one chunk past the limit.
  std::string xml;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
      (stat.valid & ZIP_STAT_SIZE)) {
    xml.reserve(std::min<zip_uint64_t>(stat.size, MAX_DOCUMENT_XML) + k_end_marker.size());
  }
  constexpr std::size_t k_chunk = std::size_t{1} << 20;
  for (;;) {
    std::size_t have = xml.size();
    xml.resize(have + k_chunk);
    zip_int64_t n = zip_fread(member.get(), xml.data() + have, k_chunk);
    if (n < 0) return util::fail(std::string("Failed to read document.xml: ") + zip_file_strerror(member.get()));
    xml.resize(have + static_cast<std::size_t>(n));
    if (xml.size() > MAX_DOCUMENT_XML) return util::fail("Failed to read document.xml: larger than 256 MiB");
    if (n == 0) break;
  }
  if (util::validate_utf8(xml)) return util::fail("Failed to read document.xml: stream did not contain valid UTF-8");
  return xml;
}

// ---- text ----

// White space as Unicode defines it (White_Space), not just ASCII.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool ends_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t end = static_cast<std::int32_t>(text.size());
  UChar32 c;
  U8_PREV(bytes, 0, end, c);
  return c >= 0 && u_isUWhiteSpace(c);
}

// A character that a reference may stand for: no NUL, no surrogate, nothing
// beyond Unicode.
bool is_referable(std::uint32_t c) { return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The text of a run with its references resolved: the five predefined
// entities and decimal or hexadecimal character references. Anything else
// after "&" (an entity the document declares itself, a stray ampersand)
// fails the whole text, so no declared entity is ever expanded.
bool resolve_references(std::string_view raw, std::string& out) {
  while (!raw.empty()) {
    auto amp = raw.find('&');
    out.append(raw.substr(0, amp));
    if (amp == std::string_view::npos) return true;
    raw.remove_prefix(amp + 1);
    auto semicolon = raw.find(';');
    if (semicolon == std::string_view::npos) return false;
    std::string_view name = raw.substr(0, semicolon);
    raw.remove_prefix(semicolon + 1);
    if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name.starts_with('#')) {
      name.remove_prefix(1);
      int base = 10;
      if (name.starts_with('x')) {
        name.remove_prefix(1);
        base = 16;
      }
      std::uint32_t code = 0;
      auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), code, base);
      if (name.empty() || error != std::errc() || end != name.data() + name.size() || !is_referable(code)) {
        return false;
      }
      util::append_utf8(out, static_cast<char32_t>(code));
    } else {
      return false;
    }
  }
  return true;
}

template <typename Parts>
std::string join(const Parts& parts, std::string_view separator) {
  std::string joined;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) joined.append(separator);
    joined.append(part);
    first = false;
  }
  return joined;
}

// The element's name after its first ':'; the whole name without one.
std::string_view local_name(const char* name) {
  std::string_view text(name);
  auto colon = text.find(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// Turns the walk over the elements into blocks of text. Paragraphs and table
// rows become blocks; a paragraph that starts inside a cell adds to the
// cell's text. A text box gets a level of its own, so its paragraphs do not
// clear the paragraph that holds it; its blocks follow that paragraph's.
// Every block made ends up in the text, so their sizes tell as the walk
// goes when the text has passed its limit.
class TextWalk {
 public:
  TextWalk() { m_levels.emplace_back(); }

  void start(std::string_view name) {
    Level& level = m_levels.back();
    if (name == "tab" || name == "ptab") {
      level.buffer.push_back('\t');
    } else if (name == "br" || name == "cr") {
      level.buffer.push_back('\n');
    } else if (name == "noBreakHyphen") {
      // A plain hyphen, so that the text is found by what the user types
      // ("e-mail"); the line-breaking rule it carries has no use in text.
      level.buffer.push_back('-');
    } else if (name == "tc") {
      level.in_cell = true;
    } else if (name == "t") {
      level.in_text = true;
    } else if (name == "p") {
      if (!level.in_cell) {
        level.buffer.clear();
      } else if (!level.buffer.empty() && !ends_with_white_space(level.buffer)) {
        // Two paragraphs of one cell: keep their words apart.
        level.buffer.push_back(' ');
      }
      level.in_paragraph = true;
    } else if (name == "txbxContent") {
      m_levels.emplace_back();
    }
  }

  void end(std::string_view name) {
    Level& level = m_levels.back();
    if (name == "tc") {
      level.cells.emplace_back(trim_white_space(level.buffer));
      level.buffer.clear();
      level.in_cell = false;
    } else if (name == "tr") {
      if (std::ranges::any_of(level.cells, [](const std::string& cell) { return !cell.empty(); })) {
        level.add_block(join(level.cells, k_cell_separator), m_size);
      }
      level.cells.clear();
      level.flush_deferred();
    } else if (name == "t") {
      level.in_text = false;
    } else if (name == "p") {
      if (!level.in_cell) {
        level.add_buffer_block(m_size);
        level.buffer.clear();
        level.flush_deferred();
      }
      level.in_text = false;
      level.in_paragraph = false;
    } else if (name == "txbxContent" && m_levels.size() > 1) {
      close_box();
    }
  }

  void text(std::string_view raw) {
    Level& level = m_levels.back();
    if (!level.in_text || !level.in_paragraph) return;
    m_scratch.clear();
    if (resolve_references(raw, m_scratch)) level.buffer.append(m_scratch);
  }

  //! Whether the text has passed helper::MAX_TEXT already.
  bool too_large() const { return m_size > helper::MAX_TEXT + k_block_separator.size(); }

  //! The end of the input: a paragraph never closed keeps its text.
  util::Result<std::string> finish() {
    while (m_levels.size() > 1) close_box();
    Level& level = m_levels.back();
    level.add_buffer_block(m_size);
    level.flush_deferred();
    if (too_large()) return util::fail(std::string(helper::TEXT_TOO_LARGE));
    return join(level.blocks, k_block_separator);
  }

 private:
  struct Level {
    std::string buffer;
    std::vector<std::string> cells;
    std::vector<std::string> blocks;
    // Blocks of text boxes inside the current paragraph or row, placed
    // after it once it ends.
    std::vector<std::string> deferred;
    bool in_text = false;
    bool in_paragraph = false;
    bool in_cell = false;

    // `size` counts each block made with the separator before it.
    void add_block(std::string block, std::size_t& size) {
      size += block.size() + k_block_separator.size();
      blocks.push_back(std::move(block));
    }
    void add_buffer_block(std::size_t& size) {
      auto trimmed = trim_white_space(buffer);
      if (!trimmed.empty()) add_block(std::string(trimmed), size);
    }
    void flush_deferred() {
      std::ranges::move(deferred, std::back_inserter(blocks));
      deferred.clear();
    }
  };

  void close_box() {
    Level box = std::move(m_levels.back());
    m_levels.pop_back();
    box.add_buffer_block(m_size);
    box.flush_deferred();
    std::ranges::move(box.blocks, std::back_inserter(m_levels.back().deferred));
  }

  std::vector<Level> m_levels;
  std::string m_scratch;
  std::size_t m_size = 0;
};

// Whether an element and everything in it stay out of the text because the
// document shows it elsewhere or not at all. Of the alternatives a writer
// offers for one piece of content (a text box is saved once as a drawing
// and once more as a fallback for older readers) only the first is read.
// Text moved elsewhere with tracked changes is kept at its new place too,
// as ordinary run text, so its old place is left out; so is everything of
// a deletion, whose breaks and hyphens the document no longer shows either.
bool is_left_out(pugi::xml_node element) {
  std::string_view name = local_name(element.name());
  if (name == "moveFrom" || name == "del") return true;
  if (local_name(element.parent().name()) != "AlternateContent") return false;
  for (pugi::xml_node before = element.previous_sibling(); before; before = before.previous_sibling()) {
    if (before.type() == pugi::node_element) return true;
  }
  return false;
}

// Walks the tree in document order without recursion (a hostile document
// may nest deeper than the stack allows): each element a start and then,
// unless it was left open, an end. Stops once the text is too large.
void walk(const pugi::xml_document& document, const std::unordered_set<const void*>& left_open, TextWalk& out) {
  pugi::xml_node node = document.first_child();
  while (node && !out.too_large()) {
    bool skipped = false;
    if (node.type() == pugi::node_element) {
      skipped = is_left_out(node);
      if (!skipped) out.start(local_name(node.name()));
    } else if (node.type() == pugi::node_pcdata) {
      out.text(node.value());
    }
    if (pugi::xml_node child = node.first_child(); child && !skipped) {
      node = child;
      continue;
    }
    for (;;) {
      if (node.type() == pugi::node_element && !skipped && !left_open.contains(node.internal_object())) {
        out.end(local_name(node.name()));
      }
      skipped = false;
      if (pugi::xml_node next = node.next_sibling()) {
        node = next;
        break;
      }
      node = node.parent();
      if (node == document) {
        node = pugi::xml_node();
        break;
      }
    }
  }
}

}  // namespace

util::Result<std::string> text_of_document_xml(std::string document_xml) {
  std::size_t document_size = document_xml.size();
  document_xml.append(k_end_marker);
  pugi::xml_document document;
  // Only white-space text is kept beyond the defaults that are switched
  // off here: no escapes (resolved above, so no entity is expanded), no
  // CDATA, comments, declarations or document type, no line-end changes.
  pugi::xml_parse_result parsed = document.load_buffer_inplace(document_xml.data(), document_xml.size(),
                                                                pugi::parse_ws_pcdata, pugi::encoding_utf8);
  std::unordered_set<const void*> left_open;
  if (parsed.status == pugi::status_end_element_mismatch &&
      static_cast<std::size_t>(parsed.offset) >= document_size) {
    // Open elements at the end of the input: the marker's ancestors.
    pugi::xml_node last = document;
    while (last.last_child()) last = last.last_child();
    for (pugi::xml_node open = last; open && open != document; open = open.parent()) {
      left_open.insert(open.internal_object());
    }
  } else if (!parsed) {
    return util::fail(std::string("XML parse error: ") + parsed.description());
  }
  TextWalk text;
  walk(document, left_open, text);
  return text.finish();
}

util::Result<std::string> extract_text(std::string_view docx_bytes) {
  return text_of_document_xml(TRY(read_document_xml(docx_bytes)));
}

}  // namespace text_cache::docx_reader
