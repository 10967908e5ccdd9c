/*
 * Turns one file's outgoing links into backlinks for the files they reach and records of the links
 * that lead nowhere, appended in link order to what the caller passes in. A link with a target
 * goes to the resolver; a bare anchor is checked against the file's own headings, by slug for
 * Markdown and by text for wiki links.
 */
#include "graph/source_links.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "graph/index.h"
#include "graph/link_paths.h"

namespace graph::index {

using types::FileGraphEntry;
using types::LinkType;
using types::OutgoingLink;
using detail::lower;

namespace {

// The size test comes first because std::equal reads as many bytes of `b` as `a` has. Bytes
// outside A to Z must match exactly, so "É" and "é" differ.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  // Digits need this second test, as they are not alphabetic; it also keeps signs such as "²".
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Whether a same-file anchor names one of the file's headings: wiki anchors
// compare with the heading text (ASCII case ignored), Markdown anchors with
// its slug.
bool anchor_matches(const FileGraphEntry* entry, const OutgoingLink& link) {
  // The caller must have checked that `link.anchor` is set. A Markdown anchor is lowered but not
  // slugged: "#Set-Up" finds the heading "Set up" through "set-up".
  if (!entry) return false;
  std::string lowered = link.link_type == LinkType::markdown_link ? lower(*link.anchor) : std::string();
  return std::ranges::any_of(entry->headings, [&](const types::GraphHeading& heading) {
    return link.link_type == LinkType::markdown_link ? slug(heading.text) == lowered
                                                     : equals_ignoring_ascii_case(heading.text, *link.anchor);
  });
}

}  // namespace

namespace detail {

void resolve_source(Resolver& resolver, const std::string& source, const FileGraphEntry& entry, bool backlinks,
                    bool broken, Found& out) {
  for (const auto& link : entry.outgoing_links) {
    if (link.target.empty()) {
      // A heading of the same file; images and bare "#" point nowhere.
      if (broken && link.link_type != LinkType::image_ref && link.anchor && !anchor_matches(&entry, link)) {
        out.broken.push_back({source, "#" + *link.anchor, link.line, link.link_type});
      }
      // Without backlinks wanted, resolving an empty target would yield nothing to record.
      if (!backlinks) continue;
    }
    auto resolved = resolver.outgoing(source, link);
    if (resolved && backlinks) {
      // An empty target is excluded below because its missing heading was already reported above.
      out.arriving.push_back({std::move(*resolved), {source, link.display_text, link.context, link.line}});
    } else if (!resolved && broken && !link.target.empty()) {
      out.broken.push_back({source, link.target, link.line, link.link_type});
    }
  }
}

}  // namespace detail

// Other characters and malformed UTF-8 vanish without separating: "C++ & Rust_2" gives "c-rust-2",
// "a.b" gives "ab".
std::string slug(std::string_view heading_text) {
  std::string lowered = lower(heading_text);
  std::string out;
  // Starting as true drops leading separators.
  bool separated = true;
  for (std::size_t pos = 0; pos < lowered.size();) {
    UChar32 c;
    std::size_t start = pos;
    U8_NEXT(lowered.data(), pos, lowered.size(), c);
    if (c >= 0 && is_alphanumeric(c)) {
      out.append(lowered, start, pos - start);
      separated = false;
    } else if (c == ' ' || c == '-' || c == '_') {
      if (!separated) {
        out += '-';
        separated = true;
      }
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace graph::index
