#include "commands/search.h"
#include "run/table.h"

namespace run {

std::vector<CommandRow> search_rows() {
  return {
      command("search_project", Mode::Sync, commands::search_project, state_param, arg<std::string>("query"),
              arg<bool>("caseSensitive"), arg<bool>("wholeWord"), arg<std::string>("searchId")),
  };
}

}  // namespace run
