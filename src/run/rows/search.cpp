/*
 * Builds the command rows for text search and for the semantic index. The two rows that rebuild or
 * update the index also take the application handle, while the status and query rows make do with
 * the state and the caller's arguments.
 */
#include "commands/search.h"
#include "commands/semantic.h"
#include "run/table.h"

namespace run {

std::vector<CommandRow> search_rows() {
  // The two switches of search_project are neighbouring booleans, so their order must match the
  // function's: exchanged, they would compile and swap case and whole-word matching. Both are
  // required, whereas maxResults may be left out of the semantic queries.
  return {
      command("search_project", Mode::Sync, commands::search_project, state_param, arg<std::string>("query"),
              arg<bool>("caseSensitive"), arg<bool>("wholeWord"), arg<std::string>("searchId")),
      // The semantic index: jobs, status and queries.
      command("rebuild_semantic_index", Mode::Sync, commands::rebuild_semantic_index, state_param, app_param),
      command("update_semantic_index", Mode::Sync, commands::update_semantic_index, state_param, app_param,
              arg<std::vector<std::string>>("changedFiles")),
      command("scan_semantic_changes", Mode::Sync, commands::scan_semantic_changes, state_param),
      command("get_semantic_index_status", Mode::Sync, commands::get_semantic_index_status, state_param),
      command("get_semantic_files_under_prefix", Mode::Sync, commands::get_semantic_files_under_prefix, state_param,
              arg<std::string>("prefix")),
      command("semantic_search", Mode::Sync, commands::semantic_search, state_param, arg<std::string>("query"),
              optional_arg<std::uint64_t>("maxResults")),
      command("get_related_files", Mode::Sync, commands::get_related_files, state_param, arg<std::string>("filePath"),
              optional_arg<std::uint64_t>("maxResults")),
  };
}

}  // namespace run
