/**
 * Search inside the diff viewer: the searched lines of each diff mode and
 * every occurrence of the query in them, overlapping ones included, with the
 * case folded and whole words told apart as the editor's find bar does.
 */
import { findMatches } from '../../documents/find/findMatches';
import type { DiffRow, UnifiedDiffLine } from '../diff';
import type { LineMatch } from './pieces';

/** Inline: the inline lines; side by side: left and right of every row, interleaved (entry 2k and 2k + 1). */
export function searchedLines(mode: 'inline' | 'side-by-side', lines: readonly UnifiedDiffLine[], rows: readonly DiffRow[]): string[] {
  if (mode === 'inline') return lines.map((line) => line.content);
  const texts: string[] = [];
  for (const row of rows) texts.push(row.left.content, row.right.content);
  return texts;
}

export function searchMatches(lines: readonly string[], query: string, caseSensitive: boolean, wholeWord = false): LineMatch[] {
  if (query === '') return [];
  const matches: LineMatch[] = [];
  lines.forEach((line, lineIndex) => {
    for (const match of findMatches(line, query, caseSensitive, wholeWord)) {
      matches.push({ lineIndex, startIndex: match.index, endIndex: match.index + query.length });
    }
  });
  return matches;
}

/** The row or line a match scrolls to: side by side, the row of the entry. */
export function matchTarget(mode: 'inline' | 'side-by-side', match: LineMatch): number {
  return mode === 'inline' ? match.lineIndex : Math.floor(match.lineIndex / 2);
}

/** The line an outline jump scrolls to: the first with that new-text number (0-based `line`), or -1. */
export function outlineTarget(
  mode: 'inline' | 'side-by-side',
  lines: readonly UnifiedDiffLine[],
  rows: readonly DiffRow[],
  line: number,
): number {
  return mode === 'inline'
    ? lines.findIndex((each) => each.lineNumber === line + 1)
    : rows.findIndex((row) => row.right.lineNumber === line + 1);
}
