/**
 * The added and removed lines of a proposal, as its card shows them: a
 * create counts the lines of its new text, a delete those of its old text,
 * any other change the line diff of old against new (a missing text counts
 * as empty). The diff of a large change is costly and the list is reloaded
 * every two seconds, so counts are remembered per proposal id together with
 * the texts they were made from, and made again only when a text changed.
 */
import type { FileChange, Proposal } from '../app/host';
import { diffCounter, type LineCounts } from './diffCounts';

function changeCounts(change: FileChange): LineCounts {
  const oldText = change.old_content ?? '';
  const newText = change.new_content ?? '';
  if (change.operation === 'create') return diffCounter.count('', newText);
  if (change.operation === 'delete') return diffCounter.count(oldText, '');
  return diffCounter.count(oldText, newText);
}

function proposalCounts(proposal: Proposal): LineCounts {
  const total = { added: 0, removed: 0 };
  for (const change of proposal.changes) {
    const counts = changeCounts(change);
    total.added += counts.added;
    total.removed += counts.removed;
  }
  return total;
}

interface Remembered {
  changes: FileChange[];
  counts: LineCounts;
}

/** Whether two change lists carry the same operations and texts (the list is a fresh copy on every load). */
function sameTexts(a: FileChange[], b: FileChange[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (change, index) =>
        change.operation === b[index]!.operation &&
        change.old_content === b[index]!.old_content &&
        change.new_content === b[index]!.new_content,
    )
  );
}

const remembered = new Map<string, Remembered>();

/** The counts of a proposal, remembered while its texts stay the same. */
export function lineCountsOf(proposal: Proposal): LineCounts {
  const known = remembered.get(proposal.id);
  if (known && (known.changes === proposal.changes || sameTexts(known.changes, proposal.changes))) {
    known.changes = proposal.changes;
    return known.counts;
  }
  const counts = proposalCounts(proposal);
  remembered.set(proposal.id, { changes: proposal.changes, counts });
  return counts;
}

/** Forgets the counts of proposals that are no longer listed. */
export function forgetLineCounts(keep: Iterable<string>): void {
  const listed = new Set(keep);
  for (const id of [...remembered.keys()]) if (!listed.has(id)) remembered.delete(id);
}

/** Back to a fresh page (tests). */
export function resetLineCounts(): void {
  remembered.clear();
}
