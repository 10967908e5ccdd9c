#pragma once

#include <vector>

#include "run/command.h"

namespace run {

//! Every command the front end can call, one row each.
std::vector<CommandRow> command_table();

}  // namespace run
