#pragma once

#include <vector>

#include "run/command.h"

namespace run {

//! Every command the front end can call, one row each.
std::vector<CommandRow> command_table();

// The rows of each subsystem, one file each under run/rows/, so that the
// table reads as the list of what the core serves.
std::vector<CommandRow> project_item_rows();     // creating, deleting, renaming, importing, starter project
std::vector<CommandRow> document_rows();         // text cache and document text extraction
std::vector<CommandRow> version_rows();          // per-file versions, named versions, activity, pruning
std::vector<CommandRow> checkpoint_rows();       // project checkpoints and restores
std::vector<CommandRow> proposal_rows();         // proposals and read records
std::vector<CommandRow> assistant_rows();        // assistant status, desktop status, extension install
std::vector<CommandRow> graph_rows();            // link graph and link rewrites
std::vector<CommandRow> search_rows();           // project text search and semantic search
std::vector<CommandRow> application_rows();      // shipped texts, drag icon, update check

}  // namespace run
