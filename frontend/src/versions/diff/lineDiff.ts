/**
 * Line diffs of two texts: the entries of the three-index walk, grouped into
 * change blocks (blocks separated only by blank lines joined), paired by
 * similarity and turned into side-by-side rows and the inline list.
 */
import { commonLines, DEFAULT_LINE_LIMITS, type LineDiffLimits } from './lcs';
import { computeInlineWordDiff, pairChangedLines } from './wordDiff';
import type { DiffLineCounts, DiffLineEntry, DiffRow, DiffSide, LinePair, UnifiedDiffLine } from './types';

/**
 * The lines of a text: one final LF dropped, split at LF, one CR at the end
 * of each piece removed. An empty text and a lone LF have no lines.
 */
export function splitDiffLines(text: string): string[] {
  if (text === '') return [];
  const body = text.endsWith('\n') ? text.slice(0, -1) : text;
  if (body === '') return [];
  return body.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
}

/** The first stage: unchanged, removed and added entries; between two unchanged ones removals come first. */
function lineEntries(oldText: string, newText: string, limits: LineDiffLimits): DiffLineEntry[] {
  const oldLines = splitDiffLines(oldText);
  const newLines = splitDiffLines(newText);
  const common = commonLines(oldLines, newLines, limits);
  const entries: DiffLineEntry[] = [];
  let o = 0;
  let n = 0;
  let c = 0;
  while (o < oldLines.length || n < newLines.length) {
    if (c < common.length && oldLines[o] === common[c]) {
      if (newLines[n] === common[c]) {
        entries.push({ type: 'unchanged', content: newLines[n]!, lineNumber: n + 1, oldLineNumber: o + 1 });
        o++;
        n++;
        c++;
      } else {
        entries.push({ type: 'added', content: newLines[n]!, lineNumber: n + 1 });
        n++;
      }
    } else if (o < oldLines.length) {
      entries.push({ type: 'removed', content: oldLines[o]!, lineNumber: o + 1 });
      o++;
    } else {
      entries.push({ type: 'added', content: newLines[n]!, lineNumber: n + 1 });
      n++;
    }
  }
  return entries;
}

const EMPTY_SIDE: Readonly<DiffSide> = { content: '', lineNumber: null, type: 'empty' };

/** The old text's number of an entry drawn on the left. */
const oldNumber = (entry: DiffLineEntry): number =>
  entry.type === 'removed' ? entry.lineNumber : (entry.oldLineNumber ?? entry.lineNumber);

const removedRow = (entry: DiffLineEntry): DiffRow => ({
  left: { content: entry.content, lineNumber: oldNumber(entry), type: 'removed' },
  right: { ...EMPTY_SIDE },
});

const addedRow = (entry: DiffLineEntry): DiffRow => ({
  left: { ...EMPTY_SIDE },
  right: { content: entry.content, lineNumber: entry.lineNumber, type: 'added' },
});

function unchangedRow(left: DiffLineEntry, right: DiffLineEntry): DiffRow {
  return {
    left: { content: left.content, lineNumber: oldNumber(left), type: 'unchanged' },
    right: { content: right.content, lineNumber: right.lineNumber, type: 'unchanged' },
  };
}

function pairedRow(removed: DiffLineEntry, added: DiffLineEntry): DiffRow {
  const row: DiffRow = {
    left: { content: removed.content, lineNumber: oldNumber(removed), type: 'removed' },
    right: { content: added.content, lineNumber: added.lineNumber, type: 'added' },
  };
  const words = computeInlineWordDiff(removed.content, added.content);
  if (words) {
    row.left.inlineSegments = words.oldSegments;
    row.right.inlineSegments = words.newSegments;
  }
  return row;
}

/** The rows of one change block from its pairs, in order. */
function blockRows(removed: DiffLineEntry[], added: DiffLineEntry[], pairs: LinePair[], rows: DiffRow[]): void {
  let r = 0;
  let a = 0;
  for (const pair of pairs) {
    while (r < pair.removedIdx) rows.push(removedRow(removed[r++]!));
    while (a < pair.addedIdx) rows.push(addedRow(added[a++]!));
    const left = removed[r++]!;
    const right = added[a++]!;
    const blank = (entry: DiffLineEntry) => entry.type === 'unchanged';
    rows.push(blank(left) && blank(right) ? unchangedRow(left, right) : pairedRow(left, right));
  }
  while (r < removed.length) rows.push(removedRow(removed[r++]!));
  while (a < added.length) rows.push(addedRow(added[a++]!));
}

/** The side-by-side rows of two texts. `limits` bounds the line table (tests lower them). */
export function computeLineDiff(
  oldText: string,
  newText: string,
  limits: LineDiffLimits = DEFAULT_LINE_LIMITS,
): DiffRow[] {
  const entries = lineEntries(oldText, newText, limits);
  const rows: DiffRow[] = [];
  let i = 0;
  const takeRun = (type: 'removed' | 'added', into: DiffLineEntry[]) => {
    while (i < entries.length && entries[i]!.type === type) into.push(entries[i++]!);
  };
  while (i < entries.length) {
    const entry = entries[i]!;
    if (entry.type === 'unchanged') {
      rows.push(unchangedRow(entry, entry));
      i++;
      continue;
    }
    const removed: DiffLineEntry[] = [];
    const added: DiffLineEntry[] = [];
    takeRun('removed', removed);
    takeRun('added', added);
    // Blank unchanged lines between two changes join the blocks on both sides.
    for (;;) {
      let end = i;
      while (end < entries.length && entries[end]!.type === 'unchanged' && entries[end]!.content.trim() === '') end++;
      if (end === i || end >= entries.length || entries[end]!.type === 'unchanged') break;
      const blanks = entries.slice(i, end);
      removed.push(...blanks);
      added.push(...blanks);
      i = end;
      takeRun('removed', removed);
      takeRun('added', added);
    }
    blockRows(removed, added, pairChangedLines(removed, added), rows);
  }
  return rows;
}

/** The inline list: unchanged lines once, a change's removed line directly above its replacement. */
export function rowsToUnifiedLines(rows: readonly DiffRow[]): UnifiedDiffLine[] {
  const lines: UnifiedDiffLine[] = [];
  for (const { left, right } of rows) {
    if (left.type === 'unchanged' && right.type === 'unchanged') {
      lines.push({ type: 'unchanged', content: right.content, lineNumber: right.lineNumber });
      continue;
    }
    if (left.type === 'removed') lines.push(withSegments({ type: 'removed', content: left.content, lineNumber: null }, left));
    if (right.type === 'added') lines.push(withSegments({ type: 'added', content: right.content, lineNumber: right.lineNumber }, right));
  }
  return lines;
}

function withSegments(line: UnifiedDiffLine, side: DiffSide): UnifiedDiffLine {
  if (side.inlineSegments) line.inlineSegments = side.inlineSegments;
  return line;
}

/** The inline list of two texts. */
export function toUnifiedDiffLines(oldText: string, newText: string): UnifiedDiffLine[] {
  return rowsToUnifiedLines(computeLineDiff(oldText, newText));
}

export function countDiffLines(lines: readonly UnifiedDiffLine[]): DiffLineCounts {
  let added = 0;
  let removed = 0;
  for (const line of lines) {
    if (line.type === 'added') added++;
    else if (line.type === 'removed') removed++;
  }
  return { added, removed };
}
