#include "commands/accept_set_aside.h"

#include "accept_registry.h"
#include "commands/accept_changes.h"
#include "commands/proposals.h"
#include "state/app_state.h"
#include "util/diagnostics.h"
#include "versions/activity.h"
#include "versions/content_hash.h"
#include "versions/file_versions.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace commands {
namespace {

namespace fs = std::filesystem;
using versions::types::VersionTrigger;

// Takes the originals of one interrupted accept into the history, and
// remembers what it found.
class HistoryKeeper {
 public:
  explicit HistoryKeeper(const fs::path& root) : m_root(root) {}

  util::Status operator()(accept::Original original) {
    if (!original.earlier) {
      m_found.created_files.push_back(std::move(original.path));
      return {};
    }
    TRY_STATUS(keep(original.path, *original.earlier));
    m_found.changed_files.push_back(std::move(original.path));
    return {};
  }

  //! What it found; the versions it made are logged in the activity feed
  //! with one write.
  SetAsideAccept finish() {
    // A feed that cannot be written loses the events, never the versions.
    if (!m_events.empty()) (void)versions::activity::log_events(m_root, m_events);
    m_events.clear();
    return std::exchange(m_found, {});
  }

 private:
  // A version of `text` for `path`, unless its history holds one already: a
  // set aside tried again after a failure, or the other registry sharing
  // this data folder (two users of one computer).
  util::Status keep(const std::string& path, const std::string& text) {
    const auto source = versions::types::local_user();
    const std::string hash = versions::storage::compute_content_hash(text);
    auto index = TRY(versions::file_versions::load_file_version_index(m_root, path));
    const bool held = std::ranges::any_of(index.versions, [&](const versions::types::FileVersion& version) {
      return version.trigger == VersionTrigger::ExternalChange && version.content_hash == hash &&
             version.description == SET_ASIDE_DESCRIPTION;
    });
    if (held) return {};
    auto version = TRY(versions::file_versions::create_version(m_root, path, text, source, VersionTrigger::ExternalChange,
                                                               std::string(SET_ASIDE_DESCRIPTION), std::nullopt));
    m_events.push_back(versions::activity::new_event(versions::types::ActivityType::VersionCreated, path,
                                                     version.version_id, std::nullopt, source,
                                                     std::string(SET_ASIDE_DESCRIPTION)));
    return {};
  }

  const fs::path& m_root;
  SetAsideAccept m_found;
  std::vector<versions::types::ActivityEvent> m_events;
};

}  // namespace

util::Result<SetAsideAccept> set_aside_interrupted_accept(state::AppState& state, const std::string& id,
                                                          const std::optional<bool>& anyway) {
  auto root = state.current_root();
  if (!root) return util::fail("No root path set");
  if (!accept::is_plain_name(id)) return util::fail("Invalid proposal id: " + id);
  const fs::path project(*root);
  // What the accept had reached is judged from its proposal.
  std::optional<std::vector<state::FileChange>> changes;
  if (auto proposal = get_proposal(state, id)) changes = std::move(proposal->changes);
  HistoryKeeper keeper(project);
  auto not_kept = accept::set_aside_elsewhere(project, id, anyway.value_or(false) ? accept::Backups::present
                                                                                  : accept::Backups::all,
                                              std::ref(keeper), changes);
  SetAsideAccept found = keeper.finish();
  if (!not_kept) return util::fail(std::move(not_kept).error());
  found.not_kept = not_kept->size();
  return found;
}

std::vector<SetAsideHere> keep_accepts_set_aside_elsewhere(const fs::path& root) {
  std::vector<SetAsideHere> told;
  for (const auto& own : accept::set_aside_own(root)) {
    if (!own.missing.empty() && !own.anyway) {
      util::print_diagnostic("Warning: The earlier texts of an accept of " + own.journal.proposal_id +
                             " that was set aside elsewhere have not all arrived yet: " +
                             util::debug_list(own.missing));
      continue;
    }
    HistoryKeeper keeper(root);
    auto kept = accept::read_originals(root, own.folder, own.journal, std::ref(keeper));
    SetAsideAccept found = keeper.finish();
    if (!kept) {
      util::print_diagnostic("Warning: The earlier texts of an accept of " + own.journal.proposal_id +
                             " that was set aside elsewhere could not all be kept in their history yet: " +
                             kept.error());
      continue;
    }
    accept_registry::unregister_accept(own.nonce);
    told.push_back({own.journal.proposal_id, std::move(found.changed_files)});
  }
  return told;
}

}  // namespace commands
