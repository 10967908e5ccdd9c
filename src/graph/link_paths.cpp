/*
 * Turns the text of a link into the project path it names, and a path back into link text; apart
 * from two helpers that ask the disk, it is pure string work. A link is read by decoding its
 * escapes, joining the result to the source's folder and normalising that. It is written by
 * testing whether the path needs escapes and then producing them. The two directions have to
 * agree: a character that reading would decode or cut off must be escaped in writing.
 */
#include "graph/link_paths.h"

#include <sys/stat.h>

#include <array>
#include <vector>

#include <unicode/utf8.h>

#include "encoding.h"
#include "graph/patterns.h"
#include "util/file_io.h"
#include "util/percent.h"

namespace graph::index::detail {

namespace fs = std::filesystem;

std::string lower(std::string_view text) { return encoding::lower_case_name(text); }

// stat follows symbolic links, so one whose target is gone counts as absent, as does a path that
// stat fails on for another reason. Folders count as present.
bool exists_on_disk(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0;
}

bool is_plain_file(const fs::path& path) {
  struct stat info{};
  return util::passable(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string normalize(std::string_view combined) {
  std::vector<std::string_view> kept;
  while (true) {
    auto slash = combined.find('/');
    auto part = combined.substr(0, slash);
    if (part == "..") {
      // A ".." with nothing left to remove is dropped: "notes/../../img//a.png" keeps "notes",
      // removes it, ignores the second ".." and the empty segment, and gives "img/a.png".
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    combined.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto part : kept) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::optional<std::string> normalize_within(std::string_view combined) {
  std::size_t depth = 0;
  // `depth` follows the number of segments that `normalize` would be holding, so the climb shows
  // before anything is built: "a/../../b" goes 1, 0 and then fails, where `normalize` alone would
  // answer "b".
  for (std::string_view rest = combined;;) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (part == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return normalize(combined);
}

bool has_dot_dot_segment(std::string_view path) {
  while (true) {
    auto slash = path.find('/');
    // Whole segments are compared, so a name such as "a..b" does not count.
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

bool looks_like_path(std::string_view target) {
  // A dot after the first character is enough: "note.md" and "v1.2" look like paths, ".env" and
  // "Note" do not.
  return target.starts_with("./") || target.starts_with("../") || target.find('/') != std::string_view::npos ||
         (target.size() > 1 && target.find('.', 1) != std::string_view::npos);
}

std::string joined_to_folder(std::string_view source, std::string_view target) {
  std::string combined;
  auto slash = source.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    combined.assign(source.substr(0, slash));
    combined += '/';
  }
  // The result may still hold ".." or empty segments. A target with a leading "/" stays below the
  // source's folder: "docs/a.md" with "/b.md" gives "docs//b.md", which `normalize` reads as
  // "docs/b.md".
  combined += target;
  return combined;
}

bool at_or_below(std::string_view key, std::string_view path, bool is_folder) {
  if (key == path) return true;
  // The "/" right after the prefix keeps "docs2/a.md" from counting as below "docs"; the size test
  // keeps that index in range.
  return is_folder && key.size() > path.size() && key.starts_with(path) && key[path.size()] == '/';
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Calls `visit(segment)` for each part of `text` between "/".
template <typename Visit>
void for_each_segment(std::string_view text, Visit&& visit) {
  while (true) {
    auto slash = text.find('/');
    visit(text.substr(0, slash));
    if (slash == std::string_view::npos) return;
    text.remove_prefix(slash + 1);
  }
}

}  // namespace

LinkTarget decode_link_target(std::string_view target) {
  if (target.find('%') == std::string_view::npos) return {};
  for (std::size_t at = target.find('%'); at != std::string_view::npos; at = target.find('%', at + 1)) {
    // One "%" that begins no escape leaves the whole target as written, so "50%/a%20b" is not
    // decoded at all.
    if (at + 2 >= target.size() || !is_hex_digit(target[at + 1]) || !is_hex_digit(target[at + 2])) return {};
  }
  auto decoded = util::percent_decode(target, util::PercentDecoding::Strict);
  if (!decoded) return {};
  if (decoded->find('\0') != std::string::npos) return {LinkTarget::Form::refused, {}};
  // A ".." that only the escapes spell ("%2E%2E", or "..%2F" inside one
  // written segment).
  bool climbs = false;
  // Each written segment is decoded by itself, so a ".." written plainly stays allowed
  // ("a%20b/../c") while "..%2Fc" is refused: its one written segment decodes to "../c", which
  // holds a ".." part.
  for_each_segment(target, [&](std::string_view written) {
    if (written.find('%') == std::string_view::npos) return;
    for_each_segment(util::percent_decode_lossy(written),
                     [&](std::string_view part) { climbs = climbs || part == ".."; });
  });
  if (climbs) return {LinkTarget::Form::refused, {}};
  return {LinkTarget::Form::decoded, std::move(*decoded)};
}

namespace {

// ASCII characters written as escapes: those a target cannot hold as
// written, "%" (decoding would read it), "#" (it starts the anchor) and, in
// a plain target, the others a URL path escapes.
bool escaped_ascii(unsigned char c, TargetForm form) {
  static constexpr std::string_view k_plain = " \"#%()<>?[\\]^`{|}";
  static constexpr std::string_view k_angle = "#%<>\\";
  const std::string_view escaped = form == TargetForm::plain ? k_plain : k_angle;
  return c < 0x20 || c == 0x7F || escaped.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string encode_link_target(std::string_view path, bool keep_non_ascii, TargetForm form) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  auto escape = [&](std::string_view bytes) {
    // The bytes must be unsigned, or the shift of a non-ASCII byte would give a negative index.
    // Every byte gets its own escape: "é" is C3 A9 in UTF-8 and becomes "%C3%A9".
    for (unsigned char byte : bytes) {
      out += '%';
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0xF];
    }
  };
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t start = at;
    UChar32 c;
    // U8_NEXT moves `at` past the sequence it read and makes `c` negative for ill-formed bytes,
    // which are then escaped one by one rather than lost.
    U8_NEXT(path.data(), at, path.size(), c);
    std::string_view bytes = path.substr(start, at - start);
    const bool white_space = c >= 0 && patterns::is_white_space(static_cast<char32_t>(c));
    if (c >= 0 && c < 0x80 ? escaped_ascii(static_cast<unsigned char>(c), form)
                           : c < 0 || !keep_non_ascii || (white_space && form == TargetForm::plain)) {
      escape(bytes);
    } else {
      out += bytes;
    }
  }
  return out;
}

bool needs_encoding(std::string_view path, TargetForm form) {
  for (std::size_t at = 0; at < path.size();) {
    UChar32 c;
    U8_NEXT(path.data(), at, path.size(), c);
    // Ill-formed bytes make `c` negative and so return here too, before the cast below. The set is
    // narrower than what `encode_link_target` escapes: "a[1].md" alone needs no encoding.
    if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '\\' || c == '#' || c == '%') return true;
    if (form == TargetForm::angle) continue;
    if (c == '(' || c == ')' || c == '"' || patterns::is_white_space(static_cast<char32_t>(c))) return true;
  }
  return false;
}

}  // namespace graph::index::detail
