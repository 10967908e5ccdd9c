/*
 * Supplies the string defaults named in the key list and merges partial updates into the live
 * record, key by key.
 */
#include "state/preferences.h"

#include <utility>

namespace state {

std::string default_theme() { return "automatic"; }
std::string default_font_family() { return "inter"; }
std::string default_post_proposal_display() { return "all_modified"; }
std::string default_diff_view_mode() { return "inline"; }
std::string default_diff_color_scheme() { return "default"; }
std::string default_distill_folder() { return "_tuvek/distillations/"; }
std::string default_link_auto_update() { return "auto_scan"; }

void Preferences::apply_update(PreferencesUpdate update) {
// Only the outer optional is tested, so a nullable key holding an inner none is still assigned and
// clears the stored value.
#define TUVEK_MERGE(type, name, ...) \
  if (update.name) name = std::move(*update.name);
  TUVEK_PREFERENCE_KEYS(TUVEK_MERGE, TUVEK_MERGE)
#undef TUVEK_MERGE
}

}  // namespace state
