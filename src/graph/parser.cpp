#include "graph/parser.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "graph/patterns.h"

namespace graph::parser {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A context longer than this is cut and marked with "...".
constexpr std::size_t CONTEXT_LIMIT = 120;
constexpr std::size_t CONTEXT_CUT = CONTEXT_LIMIT - 3;

using patterns::trim_white_space;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string context_of(std::string_view line) {
  if (line.size() <= CONTEXT_LIMIT) return std::string(trim_white_space(line));
  std::size_t cut = CONTEXT_CUT;
  for (int back = 0; back < 3 && cut > 0 && is_continuation(line[cut]); ++back) --cut;
  std::string context(trim_white_space(line.substr(0, cut)));
  context += "...";
  return context;
}

enum class Scheme { web, web_or_data };

// Targets that leave the project produce no link at all.
bool is_external(std::string_view target, Scheme scheme) {
  // Leading white space is skipped: the text from where the trimmed one starts.
  std::string_view trimmed = trim_white_space(target);
  std::string_view t = target.substr(static_cast<std::size_t>(trimmed.data() - target.data()));
  for (std::string_view prefix : {"http://", "https://", "ftp://", "mailto:"}) {
    if (t.starts_with(prefix)) return true;
  }
  return scheme == Scheme::web_or_data && t.starts_with("data:");
}

// Whether `written` is exactly `target`, then "#" and `anchor` when there
// is one.
bool spells(std::string_view written, std::string_view target, const std::optional<std::string>& anchor) {
  if (!written.starts_with(target)) return false;
  written.remove_prefix(target.size());
  if (!anchor) return written.empty();
  return written.size() == anchor->size() + 1 && written[0] == '#' && written.substr(1) == *anchor;
}

std::optional<std::string> anchor_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Blanks inline code spans byte for byte, so positions do not move.
void mask_code_spans(std::string& line) {
  for (const auto& span : patterns::code_spans(line)) {
    std::fill(line.begin() + static_cast<std::ptrdiff_t>(span.begin), line.begin() + static_cast<std::ptrdiff_t>(span.end),
              ' ');
  }
}

// A destination written in angle brackets: what the brackets hold, its
// backslash escapes read, split for links at its first unescaped number
// sign.
struct AngleDestination {
  std::string target;
  std::optional<std::string> anchor;
};

AngleDestination read_angle_destination(std::string_view written, bool split_anchor) {
  std::string_view inner = written.substr(1, written.size() - 2);
  std::size_t hash = split_anchor ? patterns::find_unescaped(inner, '#') : npos;
  AngleDestination out{patterns::read_backslash_escapes(inner.substr(0, hash)), std::nullopt};
  if (hash != npos) out.anchor = anchor_of(patterns::read_backslash_escapes(inner.substr(hash + 1)));
  return out;
}

class LineParser {
 public:
  LineParser(ParseResult& result, std::size_t& budget, std::string_view line, std::string_view searched,
             std::uint64_t number)
      : m_result(result), m_budget(budget), m_line(line), m_searched(searched), m_number(number) {}

  void run(bool has_bracket) {
    if (has_bracket) {
      wiki_links();
      links(patterns::LinkSearcher::Kind::image);
      links(patterns::LinkSearcher::Kind::markdown);
    }
    if (!m_line.empty() && m_line[0] == '#') heading();
  }

 private:
  const std::string& context() {
    if (!m_context) m_context = context_of(m_line);
    return *m_context;
  }

  // `written`: the target and anchor as the line holds them, kept on the
  // link when its target and anchor do not spell them, as a rewrite must
  // find that text on the line.
  bool add(std::string target, std::string display_text, std::optional<std::string> anchor, types::LinkType type,
           std::optional<std::string_view> written = std::nullopt) {
    if (m_result.links.size() >= LINK_LIMIT) {
      m_result.link_limit_reached = true;
      return false;
    }
    std::optional<std::string> written_target;
    if (written && !spells(*written, target, anchor)) written_target = std::string(*written);
    m_result.links.push_back(types::OutgoingLink{std::move(target), std::move(display_text), std::move(anchor),
                                                 m_number, budgeted_context(), type, std::nullopt,
                                                 std::move(written_target)});
    return true;
  }

  // The line's context while the file's budget lasts; once one does not
  // fit, every later link of the file goes without.
  std::string budgeted_context() {
    const std::string& text = context();
    if (text.size() > m_budget) {
      m_budget = 0;
      m_result.context_budget_reached = true;
      return {};
    }
    m_budget -= text.size();
    return text;
  }

  void wiki_links() {
    patterns::WikiLinkSearcher searcher(m_searched);
    while (auto match = searcher.next()) {
      std::string_view inner = match->group1.of(m_searched);
      std::string_view target_part = inner;
      std::string_view display = inner;
      if (std::size_t bar = inner.find('|'); bar != npos) {
        target_part = inner.substr(0, bar);
        display = trim_white_space(inner.substr(bar + 1));
      }
      std::string_view target = target_part;
      std::optional<std::string> anchor;
      if (std::size_t hash = target_part.find('#'); hash != npos) {
        target = target_part.substr(0, hash);
        anchor = anchor_of(trim_white_space(target_part.substr(hash + 1)));
      }
      target = trim_white_space(target);
      if (is_external(target, Scheme::web)) continue;
      add(std::string(target), std::string(display), std::move(anchor), types::LinkType::wiki_link, target_part);
    }
  }

  void links(patterns::LinkSearcher::Kind kind) {
    const bool image = kind == patterns::LinkSearcher::Kind::image;
    patterns::LinkSearcher searcher(m_searched, kind);
    while (auto match = searcher.next()) {
      // The bracket of an image: step 5 took it.
      if (!image && match->whole.begin > 0 && m_searched[match->whole.begin - 1] == '!') continue;
      std::string_view text = match->group1.of(m_searched);
      std::string_view written = match->group2.of(m_searched);
      if (written.starts_with('<')) {
        angle_link(text, written, image);
        continue;
      }
      std::string_view target = written;
      if (is_external(target, Scheme::web_or_data)) continue;
      if (image) {
        add(std::string(target), std::string(text.empty() ? target : text), std::nullopt, types::LinkType::image_ref);
        continue;
      }
      std::optional<std::string> anchor;
      if (std::size_t hash = target.find('#'); hash != npos) {
        anchor = anchor_of(target.substr(hash + 1));
        target = target.substr(0, hash);
      }
      add(std::string(target), std::string(text), std::move(anchor), types::LinkType::markdown_link, written);
    }
  }

  // A destination in angle brackets holds what a plain one cannot (white
  // space above all); the link keeps it as written for the rewrites, which
  // must find it on the line. An empty one names nothing to follow.
  void angle_link(std::string_view text, std::string_view written, bool image) {
    AngleDestination destination = read_angle_destination(written, !image);
    if (destination.target.empty() && !destination.anchor) return;
    if (is_external(destination.target, Scheme::web_or_data)) return;
    std::string display(image && text.empty() ? std::string_view(destination.target) : text);
    const auto type = image ? types::LinkType::image_ref : types::LinkType::markdown_link;
    if (add(std::move(destination.target), std::move(display), std::move(destination.anchor), type)) {
      m_result.links.back().angle_destination = std::string(written);
    }
  }

  void heading() {
    auto match = patterns::match_heading(m_line);
    if (!match) return;
    m_result.headings.push_back(types::GraphHeading{std::string(trim_white_space(match->group2.of(m_line))),
                                                    match->group1.end - match->group1.begin, m_number});
  }

  ParseResult& m_result;
  std::size_t& m_budget;
  std::string_view m_line;
  std::string_view m_searched;
  std::uint64_t m_number;
  std::optional<std::string> m_context;
};

}  // namespace

ParseResult parse_markdown(std::string_view content) {
  ParseResult result;

  // Tags come from the whole text, fences and front matter regardless.
  patterns::TagsSearcher tag_lists(content);
  while (auto match = tag_lists.next()) {
    std::string_view list = match->group1.of(content);
    for (std::size_t start = 0;;) {
      std::size_t comma = list.find(',', start);
      std::string_view piece = trim_white_space(list.substr(start, comma == npos ? npos : comma - start));
      if (!piece.empty()) {
        if (result.tags.size() >= TAG_LIMIT) {
          result.link_limit_reached = true;
          break;
        }
        result.tags.emplace_back(piece);
      }
      if (comma == npos) break;
      start = comma + 1;
    }
  }

  char open_fence = 0;
  std::size_t context_budget = CONTEXT_BUDGET;
  std::string masked;
  std::size_t next_bracket = content.find('[');
  std::uint64_t number = 0;
  for (std::size_t start = 0;; ++number) {
    std::size_t newline = content.find('\n', start);
    std::string_view line = content.substr(start, newline == npos ? npos : newline - start);
    auto fence = patterns::match_fence(line);
    if (open_fence != 0) {
      // Only the fence's own character closes it.
      if (fence && line[fence->group2.begin] == open_fence) open_fence = 0;
    } else if (fence) {
      open_fence = line[fence->group2.begin];
    } else {
      // Code spans matter only to the link searches, which need a "[". One
      // search over the whole text serves every line without one.
      if (next_bracket != npos && next_bracket < start) next_bracket = content.find('[', start);
      std::string_view searched = line;
      bool has_bracket = next_bracket != npos && next_bracket < start + line.size();
      if (has_bracket && line.find('`') != npos) {
        masked.assign(line);
        mask_code_spans(masked);
        searched = masked;
      }
      LineParser(result, context_budget, line, searched, number).run(has_bracket);
    }
    if (newline == npos) break;
    start = newline + 1;
  }
  return result;
}

std::string extract_context(std::string_view content, std::uint64_t line) {
  std::size_t start = 0;
  for (std::uint64_t i = 0; i < line; ++i) {
    std::size_t newline = content.find('\n', start);
    if (newline == npos) return {};
    start = newline + 1;
  }
  std::size_t newline = content.find('\n', start);
  return context_of(content.substr(start, newline == npos ? npos : newline - start));
}

}  // namespace graph::parser
