/*
 * Judges a proposal's changes in sequence, keeping a plan of what stands at each path instead of
 * touching the disk. For each change, Walk compares the old text with the disk when no earlier
 * change names its path, and with the plan otherwise. It then decides whether the change is made,
 * updates the plan if so, and records the paths it names. Those records decide how later changes
 * are judged, so the steps must run in list order.
 */
#include "commands/proposal_order.h"

#include "util/path_parts.h"
#include "versions/content_hash.h"

#include <algorithm>
#include <map>
#include <set>

namespace commands::proposal_order {

namespace {

using Kind = project::BoundedText::Kind;
using state::FileChange;
using state::FileOperation;

std::string lf(std::string_view text) { return versions::storage::normalize_line_endings(text); }

bool is_write(const FileChange& change) {
  return change.operation == FileOperation::Create || change.operation == FileOperation::Edit;
}

// Every line break of a text may stand as two bytes in the file: a file
// larger than twice the longer text differs from both.
std::size_t limit_for(const FileChange& change) {
  std::size_t longest = std::max(change.old_content ? change.old_content->size() : 0,
                                 change.new_content ? change.new_content->size() : 0);
  // Texts of 10 and 40 bytes give 80. With neither text the limit is 0, which still lets a reader
  // tell a missing file from a present one.
  return 2 * longest;
}

// Good for one run: the maps gather state as it goes. It holds references to the changes and both
// callbacks, which must outlive it.
class Walk {
 public:
  Walk(const std::vector<FileChange>& changes, const Reader& read, const Existed& existed)
      : m_changes(changes), m_read(read), m_existed(existed) {}

  std::vector<Step> run() {
    std::vector<Step> steps;
    steps.reserve(m_changes.size());
    for (std::size_t i = 0; i < m_changes.size(); ++i) steps.push_back(step(i));
    return steps;
  }

 private:
  Step step(std::size_t i) {
    const FileChange& change = m_changes[i];
    // Returned before anything is remembered, so later changes are judged as if this one were not
    // in the list.
    if (leaves_the_root(change.file_path)) return {Verdict::NotCounted, false, {}};
    const std::string path = normalised(change.file_path);
    std::optional<std::string> target;
    if (change.new_path && !leaves_the_root(*change.new_path)) target = normalised(*change.new_path);

    Step step;
    step.before = origin_at(path);
    // Read before remember adds this change's own target to the named paths.
    const bool target_named = target && m_named.contains(*target);
    if (!m_named.contains(path)) {
      step.verdict = against_disk(change, path, target, !target_named);
    } else if (change.old_content) {
      step.verdict = against_order(change, path, step.before);
    }

    // A stale verdict does not clear made: a stale edit with a text still enters the plan, and
    // later changes are judged against that text.
    switch (change.operation) {
      case FileOperation::Create:
      case FileOperation::Edit: step.made = change.new_content && step.verdict != Verdict::Applied; break;
      case FileOperation::Delete: step.made = stands(step.before); break;
      case FileOperation::Move:
        step.made = target && stands(step.before) && step.verdict != Verdict::Applied;
        break;
    }
    if (step.made) take_effect(i, path, target);
    // Runs even when the change is not made, and only after the verdict; earlier, the change would
    // find its own path already named.
    remember(i, path, target);
    return step;
  }

  // A change no earlier change names, against the disk; it may be found
  // done already only when no earlier change names its `new_path` either.
  Verdict against_disk(const FileChange& change, const std::string& path, const std::optional<std::string>& target,
                       bool may_be_applied) {
    const std::size_t limit = limit_for(change);
    const project::BoundedText now = m_read(path, limit);
    // Tested before the old text is compared, since a finished edit no longer matches its old text
    // and would count as stale.
    if (may_be_applied && applied(change, now, target, limit)) return Verdict::Applied;
    if (!change.old_content) return Verdict::Fits;
    switch (now.kind) {
      case Kind::Missing:
      case Kind::Larger: return Verdict::Stale;
      case Kind::Unreadable: return Verdict::NotCounted;
      case Kind::Text: return lf(now.text) == lf(*change.old_content) ? Verdict::Fits : Verdict::Stale;
    }
    return Verdict::Stale;
  }

  // Whether the disk shows a change done. An edit of line ends only is done
  // when the file holds its bytes: its old text, line ends aside, is the
  // same as its new one.
  bool applied(const FileChange& change, const project::BoundedText& now, const std::optional<std::string>& target,
               std::size_t limit) {
    switch (change.operation) {
      case FileOperation::Create: return false;
      case FileOperation::Edit:
        if (!change.new_content || now.kind != Kind::Text) return false;
        if (now.text == *change.new_content) return true;
        // With old "x\n" and new "y\n", a file holding "y\r\n" is done. With old "x\r\n" and new
        // "x\n", a file still holding "x\r\n" is not: it matches both texts once line ends are set
        // aside.
        return change.old_content && lf(now.text) == lf(*change.new_content) &&
               lf(now.text) != lf(*change.old_content);
      case FileOperation::Delete: return now.kind == Kind::Missing;
      case FileOperation::Move: {
        // Without an old text there is nothing to show that the file at the target is the one that
        // was moved.
        if (now.kind != Kind::Missing || !target || !change.old_content) return false;
        const project::BoundedText there = m_read(*target, limit);
        return there.kind == Kind::Text && lf(there.text) == lf(*change.old_content);
      }
    }
    return false;
  }

  // Needs an old_content and a path already named. If change 0 turns A into B and change 1 edits
  // from A, the plan holds B, but A is the starting text, so the verdict is SameText; a delete
  // based on A would fit.
  Verdict against_order(const FileChange& change, const std::string& path, const Origin& before) {
    const std::string old = lf(*change.old_content);
    const std::size_t limit = limit_for(change);
    if (text_matches(before, old, limit)) return Verdict::Fits;
    if (m_mixed.contains(path)) return Verdict::Stale;
    bool same_start = false;
    // A path that was only a move target has already returned as mixed, so one reaching here has a
    // base entry. An empty entry means the first change carried no old text, and the disk is read
    // instead.
    if (auto base = m_base.find(path); base != m_base.end()) {
      same_start = base->second ? lf(*base->second) == old : text_matches(Origin{Origin::Kind::Original, path}, old, limit);
    }
    // Catches edits A to B, B to C, then B to D: the plan holds C, but change 0 wrote B. The list
    // holds only changes with a new_content, so the dereference has a text.
    for (std::size_t j : m_written[path]) same_start = same_start || lf(*m_changes[j].new_content) == old;
    if (!same_start) return Verdict::Stale;
    return is_write(change) ? Verdict::SameText : Verdict::Fits;
  }

  bool text_matches(const Origin& origin, const std::string& old_lf, std::size_t limit) {
    switch (origin.kind) {
      case Origin::Kind::Nothing: return false;
      case Origin::Kind::Written: return lf(*m_changes[origin.change].new_content) == old_lf;
      case Origin::Kind::Original: {
        // Reads origin.path, not the path being judged: after a planned move the file still lies
        // at its old place on disk.
        const project::BoundedText now = m_read(origin.path, limit);
        return now.kind == Kind::Text && lf(now.text) == old_lf;
      }
    }
    return false;
  }

  // A path missing from the plan stands for its own file on disk.
  Origin origin_at(const std::string& path) const {
    auto found = m_planned.find(path);
    return found == m_planned.end() ? Origin{Origin::Kind::Original, path} : found->second;
  }

  bool stands(const Origin& origin) const {
    switch (origin.kind) {
      case Origin::Kind::Original: return m_existed(origin.path);
      case Origin::Kind::Written: return true;
      case Origin::Kind::Nothing: return false;
    }
    return false;
  }

  void take_effect(std::size_t i, const std::string& path, const std::optional<std::string>& target) {
    const FileChange& change = m_changes[i];
    switch (change.operation) {
      case FileOperation::Create:
      case FileOperation::Edit: m_planned[path] = Origin{Origin::Kind::Written, {}, i}; break;
      case FileOperation::Delete: m_planned[path] = Origin{Origin::Kind::Nothing}; break;
      case FileOperation::Move: {
        // The origin is copied before the source is cleared, and the target is set last, so a move
        // onto its own path keeps its text. After change 0 edits a.md and change 1 moves it to
        // b.md, b.md holds change 0's text and a.md nothing.
        Origin moved = origin_at(path);
        m_planned[path] = Origin{Origin::Kind::Nothing};
        m_planned[*target] = std::move(moved);
        break;
      }
    }
  }

  void remember(std::size_t i, const std::string& path, const std::optional<std::string>& target) {
    const FileChange& change = m_changes[i];
    // Only the first change sets the base; a later old_content may already rest on an earlier
    // change's text.
    if (!m_base.contains(path)) m_base.emplace(path, change.old_content);
    m_named.insert(path);
    if (target) m_named.insert(*target);
    if (is_write(change)) {
      if (change.new_content) m_written[path].push_back(i);
    } else {
      m_mixed.insert(path);
    }
    if (target) m_mixed.insert(*target);
  }

  const std::vector<FileChange>& m_changes;
  const Reader& m_read;
  const Existed& m_existed;
  //! What the earlier changes leave at each path they changed.
  std::map<std::string, Origin> m_planned;
  //! The paths earlier changes name.
  std::set<std::string> m_named;
  //! The paths an earlier change names other than as a create or an edit
  //! of them: moved onto, moved away, deleted.
  std::set<std::string> m_mixed;
  //! The `old_content` of the first change of each path (none: the disk).
  std::map<std::string, std::optional<std::string>> m_base;
  //! The creates and edits of each path that carry a text.
  std::map<std::string, std::vector<std::size_t>> m_written;
};

}  // namespace

// Gives the maps one key per path, however it is spelled. It does not resolve "..", so
// leaves_the_root is asked first.
std::string normalised(std::string_view path) {
  std::string out;
  for (auto part : util::path_parts(path)) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Compares whole components: "notes..md" passes, while "a/../b" is refused even though it would
// resolve beneath the root.
bool leaves_the_root(std::string_view path) {
  if (path.starts_with('/')) return true;
  return std::ranges::any_of(util::path_parts(path), [](std::string_view part) { return part == ".."; });
}

Reader reader_beneath(int root_fd) {
  return [root_fd](const std::string& path, std::size_t limit) { return project::read_text_bounded(root_fd, path, limit); };
}

std::vector<Step> walk(const std::vector<state::FileChange>& changes, const Reader& read, const Existed& existed) {
  return Walk(changes, read, existed).run();
}

// Steps and changes are paired by index, so both must come from the same walk.
std::optional<std::string> refusal(const std::vector<state::FileChange>& changes, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size() && i < changes.size(); ++i) {
    if (steps[i].verdict != Verdict::SameText) continue;
    return "Two changes of " + changes[i].file_path +
           " start from the same text, so accepting both would lose the first change. Ask Claude to suggest them "
           "again as one.";
  }
  return std::nullopt;
}

}  // namespace commands::proposal_order
