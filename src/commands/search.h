#pragma once

// The project text search: every file's name and the lines of every file
// whose text can be had, tested against a query, with at most 500 results
// and at most 10 line hits per file. It keeps nothing between calls and
// changes nothing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "state/project_walk.h"
#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

//! One hit: on a file's name ("name") or on one of its lines ("content").
struct SearchResult {
  std::string file_path;
  std::string file_name;
  std::string match_type;
  //! 1-based; none for a name hit.
  std::optional<std::uint32_t> line_number;
  //! The whole lines around the hit, without line breaks; none where there
  //! is no such line and for a name hit.
  std::optional<std::string> context_before;
  std::optional<std::string> context_line;
  std::optional<std::string> context_after;

  static constexpr std::string_view json_name = "SearchResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("file_path", &SearchResult::file_path),
                      json::field("file_name", &SearchResult::file_name),
                      json::field("match_type", &SearchResult::match_type),
                      json::field("line_number", &SearchResult::line_number),
                      json::field("context_before", &SearchResult::context_before),
                      json::field("context_line", &SearchResult::context_line),
                      json::field("context_after", &SearchResult::context_after)};
  }
};

struct SearchResponse {
  //! Name hits first (by lower-cased name), then line hits in walk order.
  std::vector<SearchResult> results;
  std::uint32_t total_matches = 0;
  //! The 500-result cap was reached.
  bool truncated = false;
  std::string search_id;
  //! Every matching line of each examined file, also those past the caps.
  std::map<std::string, std::uint32_t> file_match_counts;

  static constexpr std::string_view json_name = "SearchResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("results", &SearchResponse::results),
                      json::field("total_matches", &SearchResponse::total_matches),
                      json::field("truncated", &SearchResponse::truncated),
                      json::field("search_id", &SearchResponse::search_id),
                      json::field("file_match_counts", &SearchResponse::file_match_counts)};
  }
};

//! Every file under `folder` (path relative to `root`, and name), in the
//! file system's order, depth first: names starting with "." are left out,
//! links are neither followed nor listed, nothing else is skipped.
std::vector<state::WalkedFile> collect_all_files(const std::filesystem::path& root,
                                                 const std::filesystem::path& folder);

//! The search over the project at `root`, reading and testing files on up
//! to `threads` threads. The reply does not depend on the number of
//! threads. Error: the regular-expression engine's text when a whole-word
//! query cannot be compiled.
[[nodiscard]] util::Result<SearchResponse> search_project_at(const std::filesystem::path& root,
                                                             std::string_view query, bool case_sensitive,
                                                             bool whole_word, std::string search_id, int threads);

//! The command: the empty query answers at once, even without a project.
//! Errors: "No root path set", and those of search_project_at.
[[nodiscard]] util::Result<SearchResponse> search_project(state::AppState& state, const std::string& query,
                                                          bool case_sensitive, bool whole_word,
                                                          const std::string& search_id);

}  // namespace commands
