/*
 * Builds the starting side-panel arrangement from constants, a fresh value each call.
 */
#include "state/preference_groups.h"

namespace state {

PanelLayout default_panel_layout() {
  // Rows fill PanelConfig by member position (id, side, order, visible), so reordering its members
  // breaks them.
  return PanelLayout{
      .panels = {{"files", "left", 0, true},
                 {"proposals", "left", 1, true},
                 {"toc", "right", 0, false},
                 {"history", "right", 1, false},
                 {"links", "right", 2, false},
                 {"search", "left", 2, false}},
      .left_dividers = {50.0},
      .right_dividers = {50.0},
  };
}

}  // namespace state
