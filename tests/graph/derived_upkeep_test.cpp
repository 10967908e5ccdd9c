// The derived data that the upkeep functions edit change by change must be
// what a full rebuild makes of the same files and disk, list order included:
// a table of single edits on a small project (also written to the index
// file), then random writes, deletions, moves and tag edits on a generated
// project, each followed by that comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "graph/index.h"
#include "graph/link_tracker.h"
#include "graph/persistence.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace gi = graph::index;
using graph::types::GraphIndex;
using testing_support::TempDir;

// ---- single edits ----

// Names chosen so that edits change how other files' links resolve: [[Plan]]
// finds docs/Plan.txt by its stem, [[B]] finds b.md by its stem with the case
// ignored, [[missing]] and [[#Gone]] find nothing yet.
void write_base_project(const TempDir& dir) {
  dir.write("notes/a.md",
            "tags: [red]\n# Intro\n[[b]] [[Plan]] [c](../c.md) [[#Intro]] [[#Gone]] [[missing]] ![p](../pic.png)\n"
            "[x](#intro) [y](../docs/Plan.txt#top)\n");
  dir.write("b.md", "tags: [red, blue]\n# Top\n[[a#Intro]] [x](notes/a.md#intro) [[notes/a]] [[missing]] [d](data.bin)\n");
  dir.write("c.md", "[[B]] [[plan]] [[pic.png]] [s](ssh%20setup.md) [w](lit%20eral.md)\n");
  dir.write("docs/Plan.txt", "plan text [[a]] [[B]]\n");
  dir.write("pic.png", "\x89PNG");
  dir.write("doc.pdf", "%PDF-1.4");
}

// The JSON text with every object's members in key order, so that two files
// that differ only in the hash order of their maps compare equal.
json::Value sorted(json::Value value) {
  if (value.is_array()) {
    for (auto& item : value.as_array()) item = sorted(std::move(item));
  } else if (value.is_object()) {
    auto& members = value.as_object();
    for (auto& [key, item] : members) item = sorted(std::move(item));
    std::ranges::sort(members, {}, &json::Member::first);
  }
  return value;
}

// The index file written for `index`, maps in key order.
std::string written_form(const GraphIndex& index) {
  TempDir project;
  auto saved = graph::persistence::save_graph_index(project.path(), index);
  EXPECT_TRUE(saved) << saved.error();
  auto parsed = json::parse(TempDir::read(graph::persistence::graph_index_path(project.path())));
  if (!parsed) return "unreadable: " + parsed.error();
  json::Writer writer(json::Writer::Style::Pretty);
  json::write(writer, sorted(std::move(*parsed)));
  return writer.take();
}

TEST(GraphDerivedUpkeep, EachEditEqualsAFullRebuild) {
  struct Row {
    const char* name;
    std::function<void(const TempDir&, GraphIndex&)> edit;
  };
  auto write = [](std::string path, std::string text) {
    return [=](const TempDir& dir, GraphIndex& index) {
      dir.write(path, text);
      gi::update_file_entry(index, dir.path(), path);
    };
  };
  auto move = [](std::string from, std::string to, bool folder) {
    return [=](const TempDir& dir, GraphIndex& index) {
      fs::create_directories((dir / to).parent_path());
      fs::rename(dir / from, dir / to);
      gi::move_file_entries(index, dir.path(), from, to, folder);
    };
  };
  auto remove = [](std::string path, bool folder) {
    return [=](const TempDir& dir, GraphIndex& index) {
      fs::remove_all(dir / path);
      gi::remove_file_entries(index, dir.path(), path, folder);
    };
  };
  const Row rows[] = {
      {"a link added", write("c.md", "[[B]] [[plan]] [[pic.png]] [[c]] [[missing]]\n")},
      {"a link removed", write("c.md", "[[plan]] [[pic.png]]\n")},
      {"a file appears that an escaped link names decoded", write("ssh setup.md", "x\n")},
      {"a file appears that an escaped link names as written", write("lit%20eral.md", "x\n")},
      {"a link retargeted", write("b.md", "tags: [red, blue]\n# Top\n[[c]] [x](notes/a.md#intro)\n")},
      {"a tag added and one removed", write("b.md", "tags: [blue, green]\n# Top\n[[a#Intro]]\n")},
      {"a heading added that a same-file link names", write("notes/a.md", "# Intro\n# Gone\n[[#Gone]] [x](#gone)\n")},
      {"a heading removed", write("notes/a.md", "[[#Intro]] [x](#intro) [[b]]\n")},
      {"a new file that broken links now find", write("Missing.md", "# M\n[[b]]\n")},
      {"a new file that an earlier step finds", write("Plan.md", "[[c]]\n")},
      {"a new file whose stem sorts first", write("a/Plan.markdown", "x\n")},
      {"a file that is not indexed appears where a link looks", write("data.bin", std::string(8, '\0'))},
      {"a file deleted", remove("b.md", false)},
      {"a file deleted, told as a save", [](const TempDir& dir, GraphIndex& index) {
         fs::remove(dir / "docs/Plan.txt");
         gi::update_file_entry(index, dir.path(), "docs/Plan.txt");
       }},
      {"a picture deleted", remove("pic.png", false)},
      {"a file renamed to a name others look up", move("c.md", "notes/missing.md", false)},
      {"a file renamed away from its name", move("docs/Plan.txt", "docs/other.txt", false)},
      {"a file renamed over another", move("c.md", "b.md", false)},
      {"a file moved to another folder", move("notes/a.md", "a.md", false)},
      {"a folder renamed", move("notes", "archive", true)},
      {"a folder deleted", remove("docs", true)},
      {"several files in one update", [](const TempDir& dir, GraphIndex& index) {
         dir.write("b.md", "[[zzz]]\n");
         dir.write("zzz.md", "tags: [red]\n[[b]]\n");
         fs::remove(dir / "c.md");
         gi::update_file_entries(index, dir.path(), {"b.md", "zzz.md", "c.md"});
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    write_base_project(dir);
    GraphIndex index = gi::build_full_index(dir.path());
    const std::string built_at = index.updated_at;
    const auto* tracker = index.kept.tracker.get();
    ASSERT_NE(tracker, nullptr);

    row.edit(dir, index);
    EXPECT_EQ(index.kept.tracker.get(), tracker) << "rebuilt whole instead of in place";
    EXPECT_NE(index.updated_at, built_at);
    GraphIndex rebuilt = gi::build_full_index(dir.path());
    rebuilt.updated_at = index.updated_at;
    // Lists in the same order, the file in the same form.
    EXPECT_EQ(written_form(index), written_form(rebuilt));
    EXPECT_EQ(index, rebuilt);
  }
}

// Tags set from outside and a save of the same text, which the rebuild
// cannot be compared with: against a refresh of the same files.
TEST(GraphDerivedUpkeep, ExternalTagsAndAnUnchangedSave) {
  TempDir dir;
  write_base_project(dir);
  GraphIndex index = gi::build_full_index(dir.path());
  gi::set_external_tags(index, dir.path(), "doc.pdf", {"blue", "ext"});
  gi::set_external_tags(index, dir.path(), "unindexed.bin", {"ext"});
  GraphIndex reference = index;
  gi::refresh_derived_data(reference, dir.path());
  EXPECT_EQ(index, reference);
  EXPECT_EQ(index.tags_index.at("blue"), (std::vector<std::string>{"b.md", "doc.pdf"}));

  const std::string before = index.updated_at;
  const GraphIndex copy = index;
  gi::update_file_entry(index, dir.path(), "b.md");
  EXPECT_EQ(index.updated_at, before);
  EXPECT_EQ(index, copy);
}

// Folders and names chosen to collide: the same name in several folders and
// letter cases, stems shared by .md and .txt files, files that are not
// indexed (.json, node_modules), names with non-ASCII letters, a space
// (Markdown links write it "%20") and a name that reads like an escape.
const std::vector<std::string> k_folders = {"", "a", "a/b", "B", "c", "node_modules"};
const std::vector<std::string> k_names = {"Note", "note", "alpha", "Beta", "ünï", ".hidden", "pic", "data", "my note",
                                          "lit%20eral"};
const std::vector<std::string> k_extensions = {".md", ".md", ".md", ".txt", ".xyz", ".pdf", ".png", ".json"};

class RandomProject {
 public:
  explicit RandomProject(unsigned seed) : m_rng(seed) {
    for (int i = 0; i < 40; ++i) write(random_path());
  }

  const fs::path& root() const { return m_dir.path(); }
  std::mt19937& rng() { return m_rng; }
  void write(std::string_view path, std::string_view content) { m_dir.write(path, content); }

  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[m_rng() % from.size()];
  }

  std::string random_path() {
    const std::string& folder = pick(k_folders);
    std::string name = pick(k_names) + pick(k_extensions);
    return folder.empty() ? name : folder + "/" + name;
  }

  // A path that exists on disk (a file, or a folder with `folders`).
  std::optional<std::string> existing(bool folders) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root())) {
      if (item.is_directory() != folders) continue;
      found.push_back(fs::relative(item.path(), root()).generic_string());
    }
    if (found.empty()) return std::nullopt;
    return pick(found);
  }

  // Writes random content fitting the path's kind.
  void write(const std::string& path) {
    std::string content;
    if (path.ends_with(".pdf")) {
      content = "%PDF-1.4";
    } else if (path.ends_with(".png")) {
      content = "\x89PNG";
    } else if (path.ends_with(".json")) {
      content = "{" + std::string(8, '\0') + "}";  // binary: not indexed
    } else {
      content = note();
    }
    m_dir.write(path, content);
  }

 private:
  std::string link() {
    const std::string name = pick(k_names);
    const std::string folder = pick(k_folders);
    const std::string ext = pick(k_extensions);
    std::string escaped = name;
    for (auto at = escaped.find(' '); at != std::string::npos; at = escaped.find(' ')) escaped.replace(at, 1, "%20");
    switch (m_rng() % 16) {
      case 0: return "[[" + name + "]]";
      case 1: return "[[" + name + ext + "]]";
      case 2: return "[[" + folder + "/" + name + "]]";
      case 3: return "[[../" + name + ext + "|up]]";
      case 4: return "[[" + name + "#Part One|see]]";
      case 5: return "[[#Part One]] [[#part two]]";
      case 6: return "[[NOTE]] [[missing]]";
      case 7: return "[x](" + name + ext + ")";
      case 8: return "[x](../" + folder + "/" + name + ext + ")";
      case 9: return "[x](./" + name + ext + " \"t\")";
      case 10: return "[x](#part-one) [y](#nowhere)";
      case 11: return "[x](/" + folder + "/" + name + ext + ")";
      case 12: return "![i](" + name + ".png)";
      case 13: return "[e](" + escaped + ext + ") ![e](" + escaped + ".png)";
      case 14: return "[e](" + (folder.empty() ? "" : folder + "%2F") + escaped + ext + ")";
      default: return "![i](../c/" + name + ext + ")";
    }
  }

  std::string note() {
    std::string out;
    if (m_rng() % 2) out += "tags: [t" + std::to_string(m_rng() % 4) + ", t" + std::to_string(m_rng() % 4) + "]\n";
    if (m_rng() % 2) out += "# Part One\n";
    const int lines = 1 + static_cast<int>(m_rng() % 5);
    for (int i = 0; i < lines; ++i) out += "text " + link() + " and " + link() + "\n";
    if (m_rng() % 3 == 0) out += "## Part Two\n";
    return out;
  }

  testing_support::TempDir m_dir;
  std::mt19937 m_rng;
};

// Applies one random change to disk and index; returns what it did.
std::string random_step(RandomProject& project, GraphIndex& index) {
  const fs::path& root = project.root();
  switch (project.rng()() % 9) {
    case 0:
    case 1: {  // a file written (new or not)
      std::string path = project.random_path();
      project.write(path);
      gi::update_file_entry(index, root, path);
      return "write " + path;
    }
    case 2: {  // several written, one update
      std::vector<std::string> paths;
      for (int i = 0; i < 3; ++i) {
        std::string path = project.random_path();
        project.write(path);
        paths.push_back(path);
      }
      gi::update_file_entries(index, root, paths);
      return "write several";
    }
    case 3: {  // a file deleted, told as a removal or as a write of a missing file
      auto path = project.existing(false);
      if (!path) return "nothing";
      fs::remove(root / *path);
      if (project.rng()() % 2) {
        gi::remove_file_entries(index, root, *path, false);
        return "remove " + *path;
      }
      if (path->ends_with(".json")) {
        gi::remove_file_entry(index, root, *path);
        return "remove " + *path;
      }
      gi::update_file_entry(index, root, *path);
      return "update missing " + *path;
    }
    case 4: {  // a folder deleted
      auto path = project.existing(true);
      if (!path) return "nothing";
      fs::remove_all(root / *path);
      gi::remove_file_entries(index, root, *path, true);
      return "remove folder " + *path;
    }
    case 5: {  // a file moved, perhaps over another
      auto from = project.existing(false);
      if (!from) return "nothing";
      std::string to = project.random_path();
      if (fs::is_directory(root / to) || to == *from) return "nothing";
      fs::create_directories((root / to).parent_path());
      fs::rename(root / *from, root / to);
      gi::move_file_entries(index, root, *from, to, false);
      return "move " + *from + " to " + to;
    }
    case 6: {  // a folder moved
      auto from = project.existing(true);
      if (!from) return "nothing";
      std::string to = project.pick(k_folders) + "/moved" + std::to_string(project.rng()() % 3);
      if (to.starts_with("/")) to.erase(0, 1);
      if (fs::exists(root / to) || to.starts_with(*from + "/")) return "nothing";
      fs::create_directories((root / to).parent_path());
      fs::rename(root / *from, root / to);
      gi::move_file_entries(index, root, *from, to, true);
      return "move folder " + *from + " to " + to;
    }
    case 7: {  // tags set from outside, on an indexed file or a new key
      std::string path = project.random_path();
      gi::set_external_tags(index, root, path, {"t1", "ext"});
      return "external tags " + path;
    }
    default: {  // the same text saved again
      auto path = project.existing(false);
      if (!path) return "nothing";
      gi::update_file_entry(index, root, *path);
      return "save again " + *path;
    }
  }
}

TEST(GraphDerivedUpkeep, EqualsAFullRefreshAfterEveryChange) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    RandomProject project(seed);
    GraphIndex index = graph::index::build_full_index(project.root());
    const auto* tracker = index.kept.tracker.get();
    ASSERT_NE(tracker, nullptr);
    for (int step = 0; step < 120; ++step) {
      const std::string done = random_step(project, index);
      GraphIndex reference = index;  // a copy keeps nothing beside the records
      graph::index::refresh_derived_data(reference, project.root());
      const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + done;
      ASSERT_EQ(index.backlinks, reference.backlinks) << where;
      ASSERT_EQ(index.broken_links, reference.broken_links) << where;
      ASSERT_EQ(index.tags_index, reference.tags_index) << where;
      // Updated in place, never rebuilt whole.
      ASSERT_EQ(index.kept.tracker.get(), tracker) << where;
    }
  }
}

// ---- large changes ----

// What a tracker holds, each dependency key's files sorted: a change files
// its sources at the ends of the lists, a refresh in byte order.
using Records = std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::uint64_t>>>;
using Dependents = std::map<std::uint64_t, std::vector<std::string>>;

std::pair<Records, Dependents> held_by(const gi::LinkTracker& tracker) {
  Records records;
  for (const auto& [source, record] : tracker.sources) records[source] = {record.targets, record.keys};
  Dependents dependents;
  for (const auto& [key, list] : tracker.dependents) {
    auto& names = dependents[key];
    for (const std::string* source : list) names.push_back(*source);
    std::ranges::sort(names);
  }
  return {records, dependents};
}

// Changes that resolve most links of a project again, its notes all linking
// to the same few in one folder: many sources at once, sharing targets and
// dependency keys.
TEST(GraphDerivedUpkeep, LargeChangesEqualAFullRefresh) {
  constexpr int k_shared = 12;
  constexpr int k_notes = 200;
  auto note = [](int i, const std::string& folder) {
    const std::string a = "s" + std::to_string(i % k_shared);
    const std::string b = "s" + std::to_string(i * 7 % k_shared);
    return "# N\n[[" + a + "]] [[" + b + "#Part|see]] [x](../" + folder + "/" + a + ".md) [y](../" + folder + "/" + b +
           ".md#part)\n![p](../" + folder + "/pic.png) [[n" + std::to_string((i + 1) % k_notes) + "]] [[gone]]\n";
  };
  TempDir dir;
  std::vector<std::string> notes;
  for (int i = 0; i < k_notes; ++i) {
    notes.push_back("t" + std::to_string(i % 4) + "/n" + std::to_string(i) + ".md");
    dir.write(notes.back(), note(i, "shared"));
  }
  for (int j = 0; j < k_shared; ++j) {
    dir.write("shared/s" + std::to_string(j) + ".md",
              "# Part\n[[s" + std::to_string((j + 1) % k_shared) + "]] [top](../t0/n0.md)\n");
  }
  dir.write("shared/pic.png", "\x89PNG");
  GraphIndex index = gi::build_full_index(dir.path());
  const auto* tracker = index.kept.tracker.get();
  ASSERT_NE(tracker, nullptr);

  struct Step {
    const char* name;
    std::function<void()> apply;
  };
  const Step steps[] = {
      {"the shared folder moved", [&] {
         fs::create_directories(dir / "archive");
         fs::rename(dir / "shared", dir / "archive/shared");
         gi::move_file_entries(index, dir.path(), "shared", "archive/shared", true);
       }},
      {"every note rewritten to follow it", [&] {
         for (int i = 0; i < k_notes; ++i) dir.write(notes[i], note(i, "archive/shared"));
         gi::update_file_entries(index, dir.path(), notes);
       }},
      {"the shared folder deleted", [&] {
         fs::remove_all(dir / "archive");
         gi::remove_file_entries(index, dir.path(), "archive", true);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.apply();
    ASSERT_EQ(index.kept.tracker.get(), tracker) << "rebuilt whole instead of in place";
    GraphIndex reference = index;
    gi::refresh_derived_data(reference, dir.path());
    EXPECT_EQ(index.backlinks, reference.backlinks);
    EXPECT_EQ(index.broken_links, reference.broken_links);
    EXPECT_EQ(held_by(*tracker), held_by(*reference.kept.tracker));
  }
}

// An index loaded from its file (or copied) knows nothing of how its
// derived data came about: its first change rebuilds them whole, and the
// following ones edit them.
TEST(GraphDerivedUpkeep, AnIndexWithoutItsTrackerRefreshesWhole) {
  RandomProject project(99);
  GraphIndex built = graph::index::build_full_index(project.root());
  GraphIndex copy = built;
  EXPECT_EQ(copy.kept.tracker, nullptr);
  EXPECT_EQ(copy, built);

  project.write("a/Note.md", "[[alpha]] [x](../pic.png) [[zzz]]\ntags: [t9]");
  graph::index::update_file_entry(copy, project.root(), "a/Note.md");
  ASSERT_NE(copy.kept.tracker, nullptr);
  GraphIndex reference = copy;
  graph::index::refresh_derived_data(reference, project.root());
  EXPECT_EQ(copy, reference);
  EXPECT_EQ(copy.tags_index.at("t9"), std::vector<std::string>{"a/Note.md"});
}

}  // namespace
