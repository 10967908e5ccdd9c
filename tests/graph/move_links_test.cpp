// Renames and moves of files and folders, each planned, made and followed
// by the planned link rewrites as the rename flow does it, keep every link
// that found a file finding the same file: the Markdown links and pictures
// that point at what moves and the moved files' own, written plainly, with
// escapes, in angle brackets, with anchors and titles, across folders, as
// the disk and any CommonMark reader see them; and every wiki link by name
// or path, with heading and alias, where several notes share a name. Code
// that shows a link never changes; links that found nothing stay as
// written.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <cstdlib>
#include <iterator>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "commands/graph.h"
#include "commands/project_client.h"
#include "graph/index.h"
#include "graph/replies.h"
#include "graph/resolution.h"
#include "graph/upkeep.h"
#include "json/codec.h"

namespace {

namespace fs = std::filesystem;
using graph::types::LinkType;
using testing_support::ProjectClient;

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool at_or_below(const std::string& path, const std::string& item) {
  return path == item || path.starts_with(item + "/");
}

// `to` relative to the folder of `from`, in one of the forms people write.
std::string relative(const std::string& from, const std::string& to, bool dot_slash) {
  auto split = [](const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
      auto slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      parts.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    return parts;
  };
  std::string folder = folder_of(from);
  std::vector<std::string> up = folder.empty() ? std::vector<std::string>{} : split(folder);
  std::vector<std::string> down = split(to);
  std::size_t common = 0;
  while (common < up.size() && common + 1 < down.size() && up[common] == down[common]) ++common;
  std::string out = common == up.size() && dot_slash ? "./" : "";
  for (std::size_t i = common; i < up.size(); ++i) out += "../";
  for (std::size_t i = common; i < down.size(); ++i) out += (i > common ? "/" : "") + down[i];
  return out;
}

// Spaces escaped (a target cannot hold them), and with `all` every
// non-ASCII byte too.
std::string escaped(const std::string& path, bool all) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (c == ' ' || (all && c >= 0x80)) {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A project whose files are followed by id through the moves.
class MovedProject {
 public:
  ~MovedProject() { project.state().graph_upkeep->wait_for_rebuilds(); }

  // Where each Markdown link and picture of each note (by id, in link order)
  // arrives now: the id of the file it finds, or its text when it finds
  // nothing. Resolved from a build of the disk as it is.
  using Arrivals = std::map<int, std::vector<std::string>>;
  Arrivals arrivals() {
    const auto index = graph::index::build_full_index(project.root());
    std::map<std::string, int> id_at;
    for (const auto& [id, path] : path_of) id_at[path] = id;
    Arrivals out;
    graph::index::Resolver resolver(project.root(), index.files);
    for (const auto& [id, path] : path_of) {
      auto entry = index.files.find(path);
      if (entry == index.files.end()) continue;
      for (const auto& link : entry->second.outgoing_links) {
        if (link.link_type == LinkType::wiki_link) continue;
        auto found = resolver.outgoing(path, link);
        out[id].push_back(found && id_at.contains(*found) ? "file " + std::to_string(id_at.at(*found))
                                                          : "nothing: " + link.target);
      }
    }
    return out;
  }

  // Plans, moves and rewrites, as the rename flow does; false when the
  // move cannot be made (a name taken).
  bool move(const std::string& from, const std::string& to) {
    if (fs::exists(project / to)) return false;
    const std::string planned =
        project.call("scan_rename_link_updates", {{"oldPath", json::Value(from)}, {"newPath", json::Value(to)}});
    EXPECT_TRUE(planned.starts_with("ok:")) << planned;
    EXPECT_EQ(project.call("rename_item", {{"oldPath", json::Value(from)}, {"newPath", json::Value(to)}}), "ok:null")
        << from << " -> " << to;
    const std::string applied =
        project.call("apply_rename_link_updates", {{"replacements", json::parse(planned.substr(3)).value()}});
    EXPECT_TRUE(applied.starts_with("ok:")) << applied;
    for (auto& [id, path] : path_of) {
      if (at_or_below(path, from)) path = to + path.substr(from.size());
    }
    return true;
  }

  std::vector<std::string> folders() const {
    std::set<std::string> out{""};
    for (const auto& [id, path] : path_of) {
      for (std::string folder = folder_of(path); !folder.empty(); folder = folder_of(folder)) out.insert(folder);
    }
    return {out.begin(), out.end()};
  }

  ProjectClient project;
  //! Every file of the project by id: notes first, then pictures.
  std::map<int, std::string> path_of;
};

// One move of a file or a folder of `moved`, chosen by `pick`: a file
// renamed in its folder (to the stem `renamed` gives), a file moved to
// another folder, a folder moved into another, at another depth, or a
// folder renamed. Empty when the choice makes no move.
template <typename Pick, typename Renamed>
std::pair<std::string, std::string> random_move(const MovedProject& moved, Pick& pick, int round, Renamed&& renamed) {
  const auto all_folders = moved.folders();
  const auto& path_of = moved.path_of;
  auto any_file = [&] { return std::next(path_of.begin(), static_cast<std::ptrdiff_t>(pick(path_of.size())))->second; };
  switch (pick(4)) {
    case 0: {
      const std::string from = any_file();
      return {from, joined(folder_of(from), renamed() + from.substr(from.rfind('.')))};
    }
    case 1: {
      const std::string from = any_file();
      return {from, joined(all_folders[pick(all_folders.size())], name_of(from))};
    }
    default: {
      if (all_folders.size() < 2) return {};
      const std::string from = all_folders[1 + pick(all_folders.size() - 1)];
      if (pick(2) == 0) return {from, joined(folder_of(from), (pick(2) ? "folder " : "f") + std::to_string(round))};
      const std::string into = all_folders[pick(all_folders.size())];
      if (at_or_below(into, from)) return {};
      return {from, joined(into, name_of(from))};
    }
  }
}

TEST(MoveLinks, EveryLinkThatFoundAFileFindsItAfterRandomMoves) {
  const std::vector<std::string> start_folders = {"", "a", "a/b", "a/b/c", "d", "d/e", "f g", "f g/h", "café"};
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
    MovedProject moved;
    auto& project = moved.project;
    auto& path_of = moved.path_of;
    constexpr int k_notes = 24;
    constexpr int k_pictures = 6;
    for (int id = 0; id < k_notes + k_pictures; ++id) {
      const std::string folder = start_folders[pick(start_folders.size())];
      const std::string name = id >= k_notes ? "pic " + std::to_string(id) + ".png"
                               : id % 3 == 0 ? "my note " + std::to_string(id) + ".md"
                               : id % 3 == 1 ? "n" + std::to_string(id) + ".md"
                                             : "é" + std::to_string(id) + ".md";
      path_of[id] = joined(folder, name);
    }
    for (int id = 0; id < k_notes; ++id) {
      const std::string& source = path_of[id];
      std::string text = "# Intro\n";
      for (int line = 0; line < 6; ++line) {
        const int target = static_cast<int>(pick(k_notes + k_pictures));
        const std::string written = escaped(relative(source, path_of[target], pick(2) == 0), pick(2) == 0);
        if (target >= k_notes) {
          text += "![p](" + written + ") and ";
        } else {
          text += "[t](" + written + (pick(3) == 0 ? "#intro" : "") + (pick(4) == 0 ? " \"title\"" : "") + ") and ";
        }
        if (pick(5) == 0) text += "[gone](missing" + std::to_string(line) + ".md) ";
        if (pick(5) == 0) text += "[[n" + std::to_string(pick(k_notes)) + "]] ";
        text += "\n";
      }
      project.write(source, text);
    }
    for (int id = k_notes; id < k_notes + k_pictures; ++id) project.write(path_of[id], "\x89PNG");
    ASSERT_EQ(project.open(), "ok:null");
    ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

    const auto first = moved.arrivals();
    std::size_t found_files = 0;
    for (const auto& [id, list] : first) {
      found_files += std::ranges::count_if(list, [](const std::string& a) { return a.starts_with("file "); });
    }
    ASSERT_GT(found_files, 100u) << "the generated links find files";
    for (int round = 0; round < 40; ++round) {
      const auto before = moved.arrivals();
      auto [from, to] = random_move(moved, pick, round, [&] { return (pick(2) ? "renamed " : "r") + std::to_string(round); });
      if (from.empty() || from == to || !moved.move(from, to)) continue;
      EXPECT_EQ(moved.arrivals(), before) << "round " << round << ": " << from << " -> " << to;
    }
  }
}

// ---- a reading of the project as CommonMark and the disk see it ----

// The inline code spans of a line as [begin, end) byte ranges: a run of N
// backticks up to the next run of exactly N.
std::vector<std::pair<std::size_t, std::size_t>> code_ranges(const std::string& line) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  auto run_at = [&](std::size_t pos) {
    std::size_t end = pos;
    while (end < line.size() && line[end] == '`') ++end;
    return end - pos;
  };
  for (std::size_t pos = 0; pos < line.size();) {
    if (line[pos] != '`') {
      ++pos;
      continue;
    }
    const std::size_t length = run_at(pos);
    std::size_t close = pos + length;
    while (close < line.size()) {
      if (line[close] == '`') {
        const std::size_t other = run_at(close);
        if (other == length) break;
        close += other;
      } else {
        ++close;
      }
    }
    if (close >= line.size()) {
      pos += length;
      continue;
    }
    out.push_back({pos, close + length});
    pos = close + length;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What one note holds, read line by line: outside fences and code spans,
// the destinations of its inline links and pictures (escapes read, anchor
// cut, percent-decoded) and the targets of its wiki links; and the text of
// every code span and fenced block.
struct NoteReading {
  std::vector<std::string> destinations;
  std::vector<std::string> wiki_targets;
  std::vector<std::string> code;
};

NoteReading read_note(const std::string& text) {
  NoteReading out;
  std::istringstream lines(text);
  std::string line;
  bool fenced = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("```")) {
      fenced = !fenced;
      out.code.push_back(line);
      continue;
    }
    if (fenced) {
      out.code.push_back(line);
      continue;
    }
    std::string masked = line;
    for (auto [begin, end] : code_ranges(line)) {
      out.code.push_back(line.substr(begin, end - begin));
      std::fill(masked.begin() + static_cast<std::ptrdiff_t>(begin), masked.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    }
    // Wiki links: the text between "[[" and "]]", cut at "|" and "#",
    // without the spaces around it.
    for (std::size_t open = masked.find("[["); open != std::string::npos; open = masked.find("[[", open)) {
      const std::size_t close = masked.find("]]", open + 2);
      if (close == std::string::npos) break;
      std::string inner = masked.substr(open + 2, close - open - 2);
      inner = inner.substr(0, inner.find('|'));
      inner = inner.substr(0, inner.find('#'));
      inner.erase(0, inner.find_first_not_of(' '));
      inner.erase(inner.find_last_not_of(' ') + 1);
      out.wiki_targets.push_back(inner);
      open = close + 2;
    }
    // Inline links and pictures: "](" then a destination in angle brackets
    // or one without white space, an optional title, ")".
    for (std::size_t at = masked.find("]("); at != std::string::npos; at = masked.find("](", at + 1)) {
      if (at > 0 && masked[at - 1] == ']') continue;  // the end of a wiki link
      std::size_t pos = at + 2;
      std::string written;
      if (pos < masked.size() && masked[pos] == '<') {
        const std::size_t close = masked.find('>', pos);
        if (close == std::string::npos) continue;
        written = masked.substr(pos + 1, close - pos - 1);
        pos = close + 1;
      } else {
        const std::size_t end = masked.find_first_of(" )", pos);
        if (end == std::string::npos) continue;
        written = masked.substr(pos, end - pos);
        pos = end;
      }
      if (masked.compare(pos, 2, " \"") == 0) pos = masked.find("\")", pos + 2) + 1;
      if (pos >= masked.size() || masked[pos] != ')') continue;
      written = written.substr(0, written.find('#'));
      std::string decoded;
      for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '%' && i + 2 < written.size() && hex_value(written[i + 1]) >= 0 && hex_value(written[i + 2]) >= 0) {
          decoded += static_cast<char>(hex_value(written[i + 1]) * 16 + hex_value(written[i + 2]));
          i += 2;
        } else {
          decoded += written[i];
        }
      }
      out.destinations.push_back(decoded);
    }
  }
  return out;
}

// The file `destination` reaches from `source` on disk: joined to the
// source's folder, ".." taking one folder off, and never above the top.
std::optional<std::string> reached(const fs::path& root, const std::string& source, const std::string& destination) {
  std::vector<std::string> kept;
  std::string combined = joined(folder_of(source), destination);
  std::istringstream parts(combined);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
  }
  std::string path;
  for (const auto& part : kept) path = joined(path, part);
  if (path.empty() || !fs::is_regular_file(root / path)) return std::nullopt;
  return path;
}

// A project with links of every form, moved about at random.
class LinkedProject : public MovedProject {
 public:
  // Where each link of each note arrives, by the id of the file it reaches
  // ("-" for none): Markdown links and pictures on disk, wiki links as the
  // window resolves them from their note; and each note's code.
  struct Reading {
    std::map<int, std::vector<std::string>> markdown;
    std::map<int, std::vector<std::string>> wiki;
    std::map<int, std::vector<std::string>> code;
  };

  Reading read(int notes) {
    std::map<std::string, int> id_at;
    for (const auto& [id, path] : path_of) id_at[path] = id;
    auto id_of = [&](const std::optional<std::string>& path) {
      return path && id_at.contains(*path) ? std::to_string(id_at.at(*path)) : "-";
    };
    Reading out;
    for (int id = 0; id < notes; ++id) {
      const std::string& source = path_of.at(id);
      NoteReading note = read_note(testing_support::TempDir::read(project / source));
      for (const auto& destination : note.destinations) {
        out.markdown[id].push_back(id_of(reached(project.root(), source, destination)));
      }
      for (const auto& target : note.wiki_targets) {
        // The command itself, without the trip through the command thread.
        auto found = commands::resolve_wiki_link_command(project.state(), target, source);
        out.wiki[id].push_back(id_of(found ? *found : std::nullopt));
      }
      out.code[id] = std::move(note.code);
    }
    return out;
  }
};

// Every arrival that found a file before finds the same one after.
void expect_kept(const std::map<int, std::vector<std::string>>& before,
                 const std::map<int, std::vector<std::string>>& after, const std::string& kind,
                 const std::string& step) {
  for (const auto& [id, list] : before) {
    const auto& now = after.at(id);
    ASSERT_EQ(now.size(), list.size()) << kind << " links of note " << id << " after " << step;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == "-") continue;
      EXPECT_EQ(now[i], list[i]) << kind << " link " << i << " of note " << id << " after " << step;
    }
  }
}

TEST(MoveLinks, EveryKindOfLinkKeepsItsFileOnDiskThroughRandomMoves) {
  unsigned seed = 20261217;
  if (const char* chosen = std::getenv("TUVEK_MOVE_SEED")) seed = static_cast<unsigned>(std::stoul(chosen));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TUVEK_MOVE_SEED=" + std::to_string(seed) + " repeats it)");
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
  const std::vector<std::string> start_folders = {"",        "a",     "a/b",  "a/b/c", "d",     "d/e",
                                                  "f g",     "f g/h", "café", "日記",  "日記/т т"};
  // Names that several notes share, and names of their own.
  const std::vector<std::string> shared = {"Index", "Glossary", "Plan"};
  constexpr int k_notes = 24;
  constexpr int k_pictures = 6;
  LinkedProject moved;
  auto& project = moved.project;
  auto& path_of = moved.path_of;
  std::map<std::string, bool> taken;
  for (int id = 0; id < k_notes + k_pictures; ++id) {
    std::string path;
    do {
      const std::string folder = start_folders[pick(start_folders.size())];
      const std::string stem = id >= k_notes ? (pick(2) ? "my fig " : "pic") + std::to_string(id)
                               : id % 3 == 0 ? shared[pick(shared.size())]
                               : id % 3 == 1 ? "my note " + std::to_string(id)
                                             : "Глава " + std::to_string(id);
      path = joined(folder, stem + (id >= k_notes ? ".png" : ".md"));
    } while (taken[path]);
    taken[path] = true;
    path_of[id] = path;
  }
  // A link to `target` from `source` in one of the forms people write.
  auto markdown_link = [&](const std::string& source, int target) {
    const std::string path = relative(source, path_of[target], pick(2) == 0);
    std::string written;
    switch (pick(3)) {
      case 0: written = escaped(path, pick(2) == 0); break;
      case 1: written = "<" + path + ">"; break;
      default: written = "<" + escaped(path, false) + ">"; break;
    }
    if (target < k_notes && pick(3) == 0) {
      written.insert(written.back() == '>' ? written.size() - 1 : written.size(), pick(2) ? "#intro" : "#");
    }
    const std::string title = pick(4) == 0 ? " \"title\"" : "";
    return (target >= k_notes ? "![p](" : "[t](") + written + title + ")";
  };
  // A wiki link to a note by its name, or by its path from the top, with
  // or without spaces inside its brackets.
  auto wiki_link = [&](int target) {
    std::string path = path_of[target];
    path.resize(path.size() - 3);
    const std::string name = pick(3) == 0 ? path : name_of(path);
    const char* suffixes[] = {"", "#Intro", "|alias", "#Intro|see", "#", " #Intro", " |alias"};
    const std::string pad = pick(4) == 0 ? " " : "";
    return "[[" + pad + name + suffixes[pick(std::size(suffixes))] + pad + "]]";
  };
  for (int id = 0; id < k_notes; ++id) {
    const std::string& source = path_of[id];
    std::string text = "# Intro\n";
    for (int line = 0; line < 4; ++line) {
      for (int i = 0; i < 3; ++i) {
        const int target = static_cast<int>(pick(k_notes + k_pictures));
        text += (target < k_notes && pick(2) == 0 ? wiki_link(target) : markdown_link(source, target)) + " ";
      }
      if (pick(4) == 0) text += "`" + markdown_link(source, static_cast<int>(pick(k_notes))) + "` ";
      if (pick(4) == 0) text += "`" + wiki_link(static_cast<int>(pick(k_notes))) + "` ";
      if (pick(6) == 0) text += "[gone](<missing " + std::to_string(line) + ".md>) [[Nowhere]] ";
      text += "\n";
    }
    text += "```\n" + markdown_link(source, static_cast<int>(pick(k_notes))) + " " +
            wiki_link(static_cast<int>(pick(k_notes))) + "\n```\n";
    project.write(source, text);
  }
  for (int id = k_notes; id < k_notes + k_pictures; ++id) project.write(path_of[id], "\x89PNG");
  ASSERT_EQ(project.open(), "ok:null");
  ASSERT_TRUE(project.call("rebuild_graph_index").starts_with("ok:"));

  auto before = moved.read(k_notes);
  std::size_t found = 0;
  for (const auto* kind : {&before.markdown, &before.wiki}) {
    for (const auto& [id, list] : *kind) found += std::ranges::count_if(list, [](const auto& a) { return a != "-"; });
  }
  ASSERT_GT(found, 150u) << "the generated links find files";
  int made = 0;
  for (int round = 0; made < 200 && round < 1000; ++round) {
    auto [from, to] = random_move(moved, pick, round, [&] {
      return pick(2) ? shared[pick(shared.size())] : "renamed " + std::to_string(round);
    });
    if (from.empty() || from == to || !moved.move(from, to)) continue;
    ++made;
    const std::string step = "move " + std::to_string(made) + ": " + from + " -> " + to;
    auto after = moved.read(k_notes);
    expect_kept(before.markdown, after.markdown, "Markdown", step);
    expect_kept(before.wiki, after.wiki, "wiki", step);
    EXPECT_EQ(after.code, before.code) << step;
    if (testing::Test::HasFailure()) break;
    before = std::move(after);
  }
  EXPECT_GE(made, 200);
}

}  // namespace
