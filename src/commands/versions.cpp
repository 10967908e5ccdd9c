#include "commands/versions.h"

#include "commands/path_safety.h"
#include "versions/activity.h"

namespace commands {

namespace {

template <typename T>
std::vector<T> first(std::vector<T> list, std::optional<std::uint64_t> limit) {
  if (limit && *limit < list.size()) list.resize(static_cast<std::size_t>(*limit));
  return list;
}

}  // namespace

util::Result<std::vector<versions::types::ActivityEvent>> get_activity_feed(state::AppState& state,
                                                                            std::optional<std::uint64_t> limit) {
  auto root = TRY(current_root(state));
  return first(versions::activity::load_activity_feed(root).events, limit);
}

}  // namespace commands
