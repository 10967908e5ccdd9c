#include "commands/search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>

#include "commands/document_texts.h"
#include "commands/root.h"
#include "commands/text_matcher.h"
#include "commands/tree.h"
#include "encoding.h"
#include "engine/thread_pool.h"
#include "file_types.h"
#include "project/path_safety.h"
#include "util/file_io.h"
#include "util/utf8.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t npos = std::string_view::npos;
constexpr std::uint32_t k_max_results = 500;
constexpr std::size_t k_max_line_hits_per_file = 10;
// The binary test looks at this much of a file.
constexpr std::size_t k_binary_probe = 8192;

// What examining one file gives, independent of every other file, so files
// can be examined in any order and merged in walk order.
struct FileOutcome {
  bool name_matches = false;
  //! Matching lines, all of them.
  std::uint32_t count = 0;
  //! The first matching lines, at most k_max_line_hits_per_file.
  std::vector<SearchResult> line_hits;
};

// Lines end at LF; a CR right before the LF belongs to the line break.
struct Line {
  std::size_t begin;
  std::size_t end;  // without the line break
  std::size_t lf;   // the line feed that ends it; npos for a last line without one
};

Line line_from(std::string_view text, std::size_t begin) {
  const void* found = std::memchr(text.data() + begin, '\n', text.size() - begin);
  if (!found) return {begin, text.size(), npos};
  auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  return {begin, lf > begin && text[lf - 1] == '\r' ? lf - 1 : lf, lf};
}

std::string_view slice(std::string_view text, const Line& line) {
  return text.substr(line.begin, line.end - line.begin);
}

// One line hit with the lines around it. `line_index` is 0-based.
SearchResult line_hit(std::string_view text, const state::WalkedFile& file, const Line& line, std::size_t line_index) {
  SearchResult hit{file.path, file.name, "content", static_cast<std::uint32_t>(line_index + 1), {}, {}, {}};
  if (line.begin > 0) {
    // The line before ends with the line feed just before this one.
    std::size_t lf = line.begin - 1;
    std::size_t begin = lf == 0 ? 0 : text.rfind('\n', lf - 1);
    begin = begin == npos ? 0 : begin + 1;
    hit.context_before = std::string(slice(text, line_from(text, begin)));
  }
  hit.context_line = std::string(slice(text, line));
  // A text that ends with a line break has no empty line after it.
  if (line.lf != npos && line.lf + 1 < text.size()) {
    hit.context_after = std::string(slice(text, line_from(text, line.lf + 1)));
  }
  return hit;
}

// Tests the lines of one file's text, only those around the matcher's
// candidate places, and counts line numbers only as far as the last hit
// that is kept.
void scan_lines(std::string_view text, const state::WalkedFile& file, const TextMatcher& matcher,
                TextMatcher::Scratch& scratch, FileOutcome& out) {
  TextMatcher::Candidates candidates(matcher, text);
  std::size_t numbered_up_to = 0;  // line feeds before this place are counted
  std::size_t line_index = 0;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t place = candidates.next(from);
    if (place == npos) break;
    // `from` starts a line, so the line holding `place` starts after the
    // last line feed between them.
    std::size_t begin = from;
    for (std::size_t i = place; i > from; --i) {
      if (text[i - 1] == '\n') {
        begin = i;
        break;
      }
    }
    Line line = line_from(text, begin);
    if (matcher.matches(slice(text, line), scratch)) {
      ++out.count;
      if (out.line_hits.size() < k_max_line_hits_per_file) {
        line_index += static_cast<std::size_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(numbered_up_to),
                       text.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
        numbered_up_to = begin;
        out.line_hits.push_back(line_hit(text, file, line, line_index));
      }
    }
    if (line.lf == npos) break;
    from = line.lf + 1;
  }
}

class Examiner {
 public:
  Examiner(const fs::path& root, const TextMatcher& matcher) : m_root(root), m_matcher(matcher), m_documents(root) {}

  FileOutcome examine(const state::WalkedFile& file) const {
    TextMatcher::Scratch scratch;
    FileOutcome out;
    out.name_matches = m_matcher.matches(file.name, scratch);
    fs::path full = project::join_root(m_root, file.path);
    auto kind = file_types::get_viewer_type(full.native());
    switch (kind) {
      case file_types::ViewerType::markdown: {
        auto bytes = util::read_file_bytes(full, util::FileKinds::RegularOnly);
        // The bytes are the text when they are UTF-8, and there is no text
        // otherwise: no candidate in them, no hit either way.
        if (!bytes || !m_matcher.may_match(*bytes) || util::validate_utf8(*bytes)) break;
        scan_lines(*bytes, file, m_matcher, scratch, out);
        break;
      }
      case file_types::ViewerType::pdf:
      case file_types::ViewerType::docx:
        if (auto text = m_documents.text(file.path)) scan_lines(*text, file, m_matcher, scratch, out);
        break;
      case file_types::ViewerType::text:
      case file_types::ViewerType::image:
        if (auto text = decoded_text(full, kind)) {
          scan_lines(*text, file, m_matcher, scratch, out);
        }
        break;
      case file_types::ViewerType::other:
        break;
    }
    return out;
  }

 private:
  // The text of a text or image file when it is not binary, read once:
  // none when nothing in it can match, so most files are never decoded.
  std::optional<std::string> decoded_text(const fs::path& full, file_types::ViewerType kind) const {
    // Images are nearly always binary: their first bytes settle it before
    // the whole file is read.
    if (kind == file_types::ViewerType::image) {
      auto probe = util::read_file_bytes(full, util::FileKinds::RegularOnly, k_binary_probe);
      if (!probe || encoding::is_binary_content(*probe)) return std::nullopt;
    }
    auto bytes = util::read_file_bytes(full, util::FileKinds::RegularOnly);
    if (!bytes) return std::nullopt;
    std::string_view view = *bytes;
    bool utf16 = view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF");
    if (!utf16 && !m_matcher.may_match(view)) {
      // With a UTF-8 byte-order mark the text is the rest of the bytes;
      // valid UTF-8 is its own text: either way every candidate shows in
      // the bytes.
      if (!m_matcher.may_miss_in_windows_1252() || !util::validate_utf8(view)) return std::nullopt;
    }
    if (encoding::is_binary_content(view)) return std::nullopt;
    auto text = encoding::decode_text(std::move(*bytes));
    if (!text) return std::nullopt;
    return std::move(*text);
  }

  const fs::path& m_root;
  const TextMatcher& m_matcher;
  DocumentTexts m_documents;
};

// Adds file outcomes in walk order, with the caps as one pass over the
// files would apply them.
class Merger {
 public:
  //! False once no further file is to be examined.
  bool add(const state::WalkedFile& file, FileOutcome outcome) {
    if (m_total >= k_max_results) return false;
    if (outcome.name_matches) {
      m_name_hits.push_back({file.path, file.name, "name", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      // The 500th result ends the search before this file's lines.
      if (++m_total >= k_max_results) return false;
    }
    for (auto& hit : outcome.line_hits) {
      if (m_total >= k_max_results) break;
      m_line_hits.push_back(std::move(hit));
      ++m_total;
    }
    if (outcome.count > 0) m_counts[file.path] = outcome.count;
    return m_total < k_max_results;
  }

  SearchResponse finish(std::string search_id) {
    // Name hits by their lower-cased names, byte by byte; equal names keep
    // walk order.
    std::vector<std::string> keys;
    keys.reserve(m_name_hits.size());
    for (const auto& hit : m_name_hits) keys.push_back(encoding::lower_case_name(hit.file_name));
    std::vector<std::size_t> order(m_name_hits.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    SearchResponse response;
    response.results.reserve(m_name_hits.size() + m_line_hits.size());
    for (std::size_t i : order) response.results.push_back(std::move(m_name_hits[i]));
    for (auto& hit : m_line_hits) response.results.push_back(std::move(hit));
    response.total_matches = m_total;
    response.truncated = m_total >= k_max_results;
    response.search_id = std::move(search_id);
    response.file_match_counts = std::move(m_counts);
    return response;
  }

 private:
  std::uint32_t m_total = 0;
  std::vector<SearchResult> m_name_hits;
  std::vector<SearchResult> m_line_hits;
  std::map<std::string, std::uint32_t> m_counts;
};

}  // namespace

std::vector<state::WalkedFile> collect_all_files(const fs::path& root, const fs::path& folder) {
  return state::collect_every_file(folder, root);
}

util::Result<SearchResponse> search_project_at(const fs::path& root, std::string_view query, bool case_sensitive,
                                               bool whole_word, std::string search_id, int threads) {
  auto matcher = TRY(TextMatcher::create(query, case_sensitive, whole_word));
  auto files = collect_all_files(root, root);
  Examiner examiner(root, matcher);
  Merger merger;
  // Files are examined on every thread, taken in walk order, and merged in
  // walk order as soon as all files before them are done; once the merge
  // stops at the cap, files past that point are no longer examined.
  std::vector<FileOutcome> outcomes(files.size());
  std::vector<bool> done(files.size());
  std::mutex merging;
  std::size_t merged = 0;
  std::atomic<std::size_t> stop{files.size()};
  engine::parallel_for(static_cast<std::int64_t>(files.size()), threads, [&](std::int64_t i) {
    auto index = static_cast<std::size_t>(i);
    if (index >= stop.load(std::memory_order_relaxed)) return;
    FileOutcome outcome = examiner.examine(files[index]);
    std::lock_guard lock(merging);
    outcomes[index] = std::move(outcome);
    done[index] = true;
    for (; merged < stop.load(std::memory_order_relaxed) && done[merged]; ++merged) {
      if (!merger.add(files[merged], std::move(outcomes[merged]))) stop.store(merged + 1, std::memory_order_relaxed);
    }
  });
  return merger.finish(std::move(search_id));
}

util::Result<SearchResponse> search_project(state::AppState& state, const std::string& query, bool case_sensitive,
                                            bool whole_word, const std::string& search_id) {
  if (query.empty()) return SearchResponse{{}, 0, false, search_id, {}};
  auto root = TRY(current_root(state));
  return search_project_at(root, query, case_sensitive, whole_word, search_id, engine::hardware_threads());
}

}  // namespace commands
