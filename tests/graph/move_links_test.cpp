// Renames and moves of files and folders, each planned, made and followed
// by the planned link rewrites as the rename flow does it, keep every
// Markdown link and picture that found a file finding the same file: the
// links that point at what moves and the moved files' own links, written
// plainly, with escapes, anchors and titles, across folders. Links that
// found nothing stay as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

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
      const auto all_folders = moved.folders();
      std::string from;
      std::string to;
      switch (pick(4)) {
        case 0: {  // a file renamed in its folder
          from = path_of[static_cast<int>(pick(path_of.size()))];
          const std::string ending = from.substr(from.rfind('.'));
          to = joined(folder_of(from), (pick(2) ? "renamed " : "r") + std::to_string(round) + ending);
          break;
        }
        case 1:  // a file moved to another folder
          from = path_of[static_cast<int>(pick(path_of.size()))];
          to = joined(all_folders[pick(all_folders.size())], name_of(from));
          break;
        case 2: {  // a folder moved into another, at another depth
          if (all_folders.size() < 2) continue;
          from = all_folders[1 + pick(all_folders.size() - 1)];
          const std::string into = all_folders[pick(all_folders.size())];
          if (at_or_below(into, from)) continue;
          to = joined(into, name_of(from));
          break;
        }
        default: {  // a folder renamed
          if (all_folders.size() < 2) continue;
          from = all_folders[1 + pick(all_folders.size() - 1)];
          to = joined(folder_of(from), (pick(2) ? "folder " : "f") + std::to_string(round));
          break;
        }
      }
      if (from == to || !moved.move(from, to)) continue;
      EXPECT_EQ(moved.arrivals(), before) << "round " << round << ": " << from << " -> " << to;
    }
  }
}

}  // namespace
