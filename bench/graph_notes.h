#pragma once

// Generated Markdown notes for the link-graph benchmarks: prose with a link
// or a tag about every 100 bytes (wiki links, a tenth of them to notes that
// do not exist, Markdown links, images), headings, fenced code and code
// spans. Note i lives at "f<i % 100>/note-<i>.md"; the same seed gives the
// same notes.

#include <cstddef>
#include <random>
#include <string>

namespace bench_notes {

inline std::string note_path(int i) { return "f" + std::to_string(i % 100) + "/note-" + std::to_string(i) + ".md"; }

inline std::string make_note(std::mt19937& rng, int note_count, std::size_t bytes) {
  static const char* const words[] = {"the", "graph", "keeps", "links", "between", "notes", "and", "their",
                                      "headings", "so", "a", "writer", "finds", "what", "points", "where"};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out = "tags: [topic-" + std::to_string(pick(50)) + ", status-" + std::to_string(pick(5)) + "]\n";
  out += "# Note " + std::to_string(pick(note_count)) + "\n\n";
  std::size_t since_link = 0;
  while (out.size() < bytes) {
    int roll = pick(100);
    if (roll < 3) {
      out += "\n## Section " + std::to_string(pick(20)) + " ##\n";
    } else if (roll < 4) {
      out += "\n```js\nconst x = '[[not-a-link]]';\n```\n";
    } else if (roll < 6) {
      out += "Use `[[code]]` here. ";
    } else if (since_link >= 90) {
      int target = pick(note_count);
      int kind = pick(10);
      if (kind < 5) {
        out += pick(10) == 0 ? "[[missing-" + std::to_string(target) + "]] "
                             : "[[note-" + std::to_string(target) + "#Section 1|see]] ";
      } else if (kind < 8) {
        out += "[more](../" + note_path(target) + ") ";
      } else if (kind < 9) {
        out += "![figure](../images/fig-" + std::to_string(pick(20)) + ".png \"Figure\") ";
      } else {
        out += "\ntag: [extra]\n";
      }
      since_link = 0;
      continue;
    } else {
      const char* word = words[pick(16)];
      out += word;
      out += pick(12) == 0 ? ".\n" : " ";
      since_link += std::char_traits<char>::length(word) + 1;
      continue;
    }
    since_link += 20;
  }
  return out;
}

}  // namespace bench_notes
