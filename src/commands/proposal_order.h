#pragma once

// A proposal is a sequence: each change is judged against what the earlier
// changes of the same proposal leave at its paths, never only against the
// disk. An assistant writes "edit a.md, then move a.md" with the move based
// on the edited text, and "create n.md, then edit n.md" with the edit based
// on the created one; both the stale check and the accept's plan walk the
// changes in order with the one rule here, so they never disagree.
//
// The rule, for a change whose `file_path` an earlier change names (as its
// `file_path` or `new_path`):
//   - its `old_content` matches the planned text (what the earlier changes
//     leave there; nothing matches no text, not even the empty one): fits;
//   - else, when it matches the text the path started from (the first
//     change's `old_content`, or the disk) or a text an earlier create or
//     edit left there, and every earlier change of the path was a create
//     or an edit of it: a create or edit is a second change written
//     against the same text (accepting both would lose the first), a move
//     or a delete fits;
//   - else it is stale.
// A change no earlier change names is judged against the disk, and only
// such a change may be found done already. A change skipped or done
// already leaves its paths as they were.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/files.h"
#include "state/proposals.h"

namespace commands::proposal_order {

//! The path's names joined by "/" ("./a.md" and "a.md//" are "a.md").
std::string normalised(std::string_view path);

//! Whether a path is absolute or has a ".." component: it is never looked
//! up (the accept refuses it for what it is).
bool leaves_the_root(std::string_view path);

//! Reads a (normalised) project path, never more than `limit` bytes.
using Reader = std::function<project::BoundedText(const std::string& path, std::size_t limit)>;
//! Reads paths beneath the root open at `root_fd` (project::read_text_bounded);
//! the descriptor must outlive the reader.
Reader reader_beneath(int root_fd);
//! Whether something stood at a (normalised) path before the proposal, as
//! the caller counts it.
using Existed = std::function<bool(const std::string& path)>;

//! How a change fits the proposal's order and the disk.
enum class Verdict {
  //! It carries no `old_content`, or that text is what it will find.
  Fits,
  Stale,
  //! Its file cannot be read: neither stale nor done.
  NotCounted,
  //! The disk shows it done already (an accept of the proposal cut short
  //! elsewhere and set aside may have applied it).
  Applied,
  //! A create or edit written against the same text as an earlier create or
  //! edit of its path: accepting both would lose the earlier one.
  SameText,
};

//! What stands at a change's `file_path` when its turn comes.
struct Origin {
  enum class Kind {
    //! The file that stood at `path` before the proposal (moved here, or
    //! never touched).
    Original,
    //! The text that change `change` wrote.
    Written,
    //! Nothing: deleted or moved away by an earlier change.
    Nothing,
  };
  Kind kind = Kind::Original;
  std::string path;
  std::size_t change = 0;
};

//! One change, judged in its turn.
struct Step {
  Verdict verdict = Verdict::Fits;
  //! Whether the accept applies it: a create or edit with a text that is not
  //! done already, a delete of something, a move of something to a
  //! `new_path` that is not done already.
  bool made = false;
  //! What stands at its `file_path` when it comes.
  Origin before;
};

//! Walks `changes` in order. `existed` is asked only of paths the changes
//! name; `read` only of those, with a limit of twice the longer of the
//! change's texts (a larger file differs from both, line ends aside).
std::vector<Step> walk(const std::vector<state::FileChange>& changes, const Reader& read, const Existed& existed);

//! The accept's refusal of a proposal with a change that SameText names,
//! the first such change's: "Two changes of {path} start from the same text,
//! so accepting both would lose the first change. Ask Claude to suggest them
//! again as one." ({path} as the change spells it); none otherwise.
std::optional<std::string> refusal(const std::vector<state::FileChange>& changes, const std::vector<Step>& steps);

}  // namespace commands::proposal_order
