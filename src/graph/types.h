#pragma once

// Records of the link graph. The same records go to the front end as command
// results and into the project's graph index file, so their JSON forms (key
// names, order, defaults) are part of both.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/fields.h"

namespace graph::index {
class LinkTracker;
class ChangeJournal;
}

namespace graph::types {

//! The kind of a link found in a file.
enum class LinkType {
  //! [[target#anchor|display]]
  wiki_link,
  //! ![alternative text](target "title")
  image_ref,
  //! [text](target "title")
  markdown_link,
};

//! One ATX heading of a file.
struct GraphHeading {
  //! The heading text, trimmed.
  std::string text;
  //! 1 to 6: the number of number signs.
  std::uint64_t level = 0;
  //! 0-based line, counted at line feeds only.
  std::uint64_t line = 0;

  friend bool operator==(const GraphHeading&, const GraphHeading&) = default;

  static constexpr std::string_view json_name = "GraphHeading";
  static constexpr auto json_fields() {
    return std::tuple{json::field("text", &GraphHeading::text), json::field("level", &GraphHeading::level),
                      json::field("line", &GraphHeading::line)};
  }
};

//! One link that leaves a file.
struct OutgoingLink {
  //! The target without its anchor; empty for a link to a heading of the
  //! same file.
  std::string target;
  std::string display_text;
  //! The heading anchor after the number sign, if any.
  std::optional<std::string> anchor;
  std::uint64_t line = 0;
  //! The link's line, trimmed and cut to at most 120 bytes.
  std::string context;
  LinkType link_type = LinkType::wiki_link;
  //! For a Markdown link or image whose destination is written in angle
  //! brackets (`[t](<a b.md#part>)`): the destination as written, brackets
  //! and anchor included, which a rewrite replaces on the line. `target`
  //! and `anchor` then hold what the brackets name.
  std::optional<std::string> angle_destination;
  //! The target and its anchor as the line holds them, when that is not
  //! `target`, "#" and `anchor`: a wiki link's name or anchor with white
  //! space around it, or a number sign with no anchor after it
  //! (`[[ Note ]]`, `[[Note #Part|shown]]`, `[t](doc.md#)`). A rewrite
  //! must find this text on the line.
  std::optional<std::string> written_target;

  friend bool operator==(const OutgoingLink&, const OutgoingLink&) = default;

  static constexpr std::string_view json_name = "OutgoingLink";
  static constexpr auto json_fields() {
    return std::tuple{json::field("target", &OutgoingLink::target),
                      json::field("display_text", &OutgoingLink::display_text),
                      json::field("anchor", &OutgoingLink::anchor),
                      json::field("line", &OutgoingLink::line),
                      json::field("context", &OutgoingLink::context, json::DefaultValue<std::string>{}),
                      json::field("link_type", &OutgoingLink::link_type, [] { return LinkType::wiki_link; }),
                      json::omitted_when_empty("angle_destination", &OutgoingLink::angle_destination),
                      json::omitted_when_empty("written_target", &OutgoingLink::written_target)};
  }
};

//! One link that arrives at a file, stored under the file it points to.
struct BacklinkEntry {
  //! The file that holds the link.
  std::string source;
  std::string display_text;
  std::string context;
  std::uint64_t line = 0;

  friend bool operator==(const BacklinkEntry&, const BacklinkEntry&) = default;

  static constexpr std::string_view json_name = "BacklinkEntry";
  static constexpr auto json_fields() {
    return std::tuple{json::field("source", &BacklinkEntry::source),
                      json::field("display_text", &BacklinkEntry::display_text),
                      json::field("context", &BacklinkEntry::context), json::field("line", &BacklinkEntry::line)};
  }
};

//! One link that leads nowhere.
struct BrokenLink {
  std::string source;
  //! The link's target; "#" and the anchor for a missing heading of the
  //! same file.
  std::string target;
  std::uint64_t line = 0;
  LinkType link_type = LinkType::wiki_link;

  friend bool operator==(const BrokenLink&, const BrokenLink&) = default;

  static constexpr std::string_view json_name = "BrokenLink";
  static constexpr auto json_fields() {
    return std::tuple{json::field("source", &BrokenLink::source), json::field("target", &BrokenLink::target),
                      json::field("line", &BrokenLink::line),
                      json::field("link_type", &BrokenLink::link_type, [] { return LinkType::wiki_link; })};
  }
};

//! Where an entry's tags come from. Any other text read from a file is kept.
inline constexpr std::string_view TAGS_INLINE = "inline";
inline constexpr std::string_view TAGS_NONE = "none";
inline constexpr std::string_view TAGS_EXTERNAL = "external";

//! One indexed file.
struct FileGraphEntry {
  //! The viewer type name: "markdown", "text", "pdf", "image", "docx"
  //! ("other" only for an entry made by the external-tags command).
  std::string file_type;
  std::vector<std::string> tags;
  std::string tags_source;
  std::vector<OutgoingLink> outgoing_links;
  std::vector<GraphHeading> headings;
  //! Content hash of the parsed text; empty for a file that is not parsed.
  std::string content_hash;

  friend bool operator==(const FileGraphEntry&, const FileGraphEntry&) = default;

  static constexpr std::string_view json_name = "FileGraphEntry";
  static constexpr auto json_fields() {
    return std::tuple{json::field("file_type", &FileGraphEntry::file_type),
                      json::field("tags", &FileGraphEntry::tags),
                      json::field("tags_source", &FileGraphEntry::tags_source),
                      json::field("outgoing_links", &FileGraphEntry::outgoing_links),
                      json::field("headings", &FileGraphEntry::headings),
                      json::field("content_hash", &FileGraphEntry::content_hash)};
  }
};

//! What the index module keeps beside an index's records: the tracker that
//! lets a change re-resolve only the links it can affect, and the journal of
//! changes that lets a reader holding an earlier state learn just what
//! changed. Not part of the record: never written or compared, and not
//! copied (a copy starts without them: its first change rebuilds the derived
//! members whole, its first reader reads it whole).
struct KeptBeside {
  std::shared_ptr<index::LinkTracker> tracker;
  std::shared_ptr<index::ChangeJournal> journal;

  KeptBeside() = default;
  KeptBeside(const KeptBeside&) noexcept {}
  KeptBeside(KeptBeside&&) noexcept = default;
  KeptBeside& operator=(const KeptBeside& other) noexcept {
    if (this != &other) {
      tracker.reset();
      journal.reset();
    }
    return *this;
  }
  KeptBeside& operator=(KeptBeside&&) noexcept = default;
  ~KeptBeside() = default;
  friend bool operator==(const KeptBeside&, const KeptBeside&) { return true; }
};

//! The link graph of one project. Default-built it is the empty index: the
//! index before anything was indexed, of a missing or corrupt file, and
//! before any project is open. `files` is the primary data; the other three
//! maps are derived from it.
struct GraphIndex {
  std::uint32_t version = 1;
  //! RFC 3339 time of the last change ("+00:00" form); empty in the empty
  //! index. Only ever compared for equality.
  std::string updated_at;
  //! Root-relative path → entry.
  std::unordered_map<std::string, FileGraphEntry> files;
  //! Path a link resolves to → the links that arrive there.
  std::unordered_map<std::string, std::vector<BacklinkEntry>> backlinks;
  //! Tag → paths of the files that carry it (a path twice when its file
  //! lists the tag twice).
  std::unordered_map<std::string, std::vector<std::string>> tags_index;
  std::vector<BrokenLink> broken_links;
  //! Kept by graph::index; changes made to `files` other than through its
  //! functions must be followed by `refresh_derived_data`.
  KeptBeside kept;

  friend bool operator==(const GraphIndex&, const GraphIndex&) = default;

  static constexpr std::string_view json_name = "GraphIndex";
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &GraphIndex::version), json::field("updated_at", &GraphIndex::updated_at),
                      json::field("files", &GraphIndex::files), json::field("backlinks", &GraphIndex::backlinks),
                      json::field("tags_index", &GraphIndex::tags_index),
                      json::field("broken_links", &GraphIndex::broken_links)};
  }
};

//! One planned rewrite of one link when a file moves.
struct LinkReplacement {
  //! The file that holds the link, project-relative.
  std::string file_path;
  std::uint64_t line = 0;
  //! The link text to replace: target, plus "#" and the anchor if any.
  std::string old_link_text;
  std::string new_link_text;
  //! Decides how the text is found on the line.
  LinkType link_type = LinkType::wiki_link;

  friend bool operator==(const LinkReplacement&, const LinkReplacement&) = default;

  static constexpr std::string_view json_name = "LinkReplacement";
  static constexpr auto json_fields() {
    return std::tuple{json::field("file_path", &LinkReplacement::file_path),
                      json::field("line", &LinkReplacement::line),
                      json::field("old_link_text", &LinkReplacement::old_link_text),
                      json::field("new_link_text", &LinkReplacement::new_link_text),
                      json::field("link_type", &LinkReplacement::link_type, [] { return LinkType::wiki_link; })};
  }
};

//! What changed in the graph since a generation that a reader holds (a
//! command result only): the current value of every key that changed since,
//! or, when the journal cannot tell (no generation, another index's, or one
//! older than it keeps), only `full_read_needed` and the reader reads the
//! whole index.
struct GraphChanges {
  //! The generation the reader holds once it has applied this.
  std::string generation;
  bool full_read_needed = false;
  std::string updated_at;
  //! Entries added or replaced, and the keys of those dropped.
  std::unordered_map<std::string, FileGraphEntry> files;
  std::vector<std::string> removed_files;
  std::unordered_map<std::string, std::vector<BacklinkEntry>> backlinks;
  std::vector<std::string> removed_backlinks;
  std::unordered_map<std::string, std::vector<std::string>> tags_index;
  std::vector<std::string> removed_tags;
  //! Sources whose broken links changed, in byte order, and their broken
  //! links now, in the index's order.
  std::vector<std::string> broken_link_sources;
  std::vector<BrokenLink> broken_links;

  friend bool operator==(const GraphChanges&, const GraphChanges&) = default;

  static constexpr std::string_view json_name = "GraphChanges";
  static constexpr auto json_fields() {
    return std::tuple{json::field("generation", &GraphChanges::generation),
                      json::field("full_read_needed", &GraphChanges::full_read_needed),
                      json::field("updated_at", &GraphChanges::updated_at),
                      json::field("files", &GraphChanges::files),
                      json::field("removed_files", &GraphChanges::removed_files),
                      json::field("backlinks", &GraphChanges::backlinks),
                      json::field("removed_backlinks", &GraphChanges::removed_backlinks),
                      json::field("tags_index", &GraphChanges::tags_index),
                      json::field("removed_tags", &GraphChanges::removed_tags),
                      json::field("broken_link_sources", &GraphChanges::broken_link_sources),
                      json::field("broken_links", &GraphChanges::broken_links)};
  }
};

//! The graph as seen from one file (a command result only).
struct FileGraphContext {
  std::vector<std::string> tags;
  std::vector<OutgoingLink> links;
  std::vector<BacklinkEntry> backlinks;
  std::vector<GraphHeading> headings;
  std::vector<BrokenLink> broken_links;

  friend bool operator==(const FileGraphContext&, const FileGraphContext&) = default;

  static constexpr std::string_view json_name = "FileGraphContext";
  static constexpr auto json_fields() {
    return std::tuple{json::field("tags", &FileGraphContext::tags), json::field("links", &FileGraphContext::links),
                      json::field("backlinks", &FileGraphContext::backlinks),
                      json::field("headings", &FileGraphContext::headings),
                      json::field("broken_links", &FileGraphContext::broken_links)};
  }
};

}  // namespace graph::types

template <>
struct json::EnumNames<graph::types::LinkType> {
  static constexpr std::string_view name = "LinkType";
  static constexpr std::array<std::pair<graph::types::LinkType, std::string_view>, 3> values = {{
      {graph::types::LinkType::wiki_link, "wiki_link"},
      {graph::types::LinkType::image_ref, "image_ref"},
      {graph::types::LinkType::markdown_link, "markdown_link"},
  }};
};
