/**
 * The added and removed lines of one text against another, counted by the
 * diff viewer's own line rule and alignment (the versions area's engine), so
 * a card's counts agree with what the proposal tab draws.
 */
import { countDiffLines, toUnifiedDiffLines, type DiffLineCounts } from '../versions/diff';

export type LineCounts = DiffLineCounts;

/** The counting step, one object so tests can watch how often it runs. */
export const diffCounter = {
  count(oldText: string, newText: string): LineCounts {
    return countDiffLines(toUnifiedDiffLines(oldText, newText));
  },
};
