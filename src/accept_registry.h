#pragma once

// The accepts this user's program has under way, kept in the user's own data
// folder ($XDG_DATA_HOME/tuvek/accepts, by default ~/.local/share/tuvek/
// accepts), outside every project.
//
// An accept's journal lies in the project folder, which anyone may have
// written: a cloned or unzipped folder, or the assistant's server program,
// can bring a journal that names any path and any backup. So an accept
// registers itself here before it writes its journal: the project, the
// proposal id and a random nonce, which the journal carries. A journal found
// in a project is this program's own only when a registration of the same
// project and id holds its nonce; nobody who could write the project folder
// can guess one. The registration goes when the journal does, when this
// program sets that journal aside, and when an open or an accept of its
// project finds neither a journal carrying its nonce nor a live accept
// (a crash between the registration and the journal). A registration
// whose project is not the one at hand is never judged: a moved project or
// a drive not mounted must still recover, and no other project's folder is
// read.
//
// One file per registration, named by its nonce: "<nonce>.json".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace accept_registry {

//! The folder the registrations lie in. Error: "No home directory found".
[[nodiscard]] util::Result<std::filesystem::path> folder();

//! Registers an accept of proposal `id` in the project at `root`, durably:
//! its new nonce. Errors: the system's text of a failed folder, write or
//! flush.
[[nodiscard]] util::Result<std::string> register_accept(const std::filesystem::path& root, std::string_view id);

//! Whether `nonce` registers an accept of proposal `id` in the project at
//! `root` (the same folder, by its path or by its device and inode, so a
//! project renamed since still counts). A nonce that is not in this
//! program's own form is never looked up.
bool is_registered(const std::filesystem::path& root, std::string_view id, std::string_view nonce);

//! Removes a registration; a missing one counts as removed.
void unregister_accept(std::string_view nonce);

//! Whether `nonce` has the form this program draws (32 of 0-9a-z).
bool is_nonce(std::string_view nonce);

//! One registration of an accept.
struct Registered {
  std::string nonce;
  std::string proposal_id;
};

//! The registrations of the project at `root` (by its path, or by its
//! device and inode). Reads the registry and nothing of any other project.
std::vector<Registered> registrations_of(const std::filesystem::path& root);

}  // namespace accept_registry
