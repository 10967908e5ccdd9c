#include "run/table.h"

#include "commands/versions.h"

namespace run {

std::vector<CommandRow> version_rows() {
  return {
      command("get_activity_feed", Mode::Sync, commands::get_activity_feed, state_param,
              optional_arg<std::uint64_t>("limit")),
  };
}

}  // namespace run
