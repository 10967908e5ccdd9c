/** Search matches of the diff viewer and how a line's text is cut around them. */

export interface LineMatch {
  /** Index of the searched line (inline) or entry (side by side: 2 × row, + 1 for the right side). */
  lineIndex: number;
  startIndex: number;
  endIndex: number;
}

export interface Piece {
  text: string;
  kind: 'plain' | 'match' | 'current';
}

/**
 * The line cut into plain text and matches in the order of their starts.
 * Matches may overlap; each piece starts where the one before ended, so the
 * text is shown once and unchanged.
 */
export function linePieces(text: string, matches: readonly LineMatch[], current: LineMatch | null): Piece[] {
  const pieces: Piece[] = [];
  let at = 0;
  for (const match of [...matches].sort((a, b) => a.startIndex - b.startIndex)) {
    const start = Math.max(match.startIndex, at);
    if (start >= match.endIndex) continue;
    if (start > at) pieces.push({ text: text.slice(at, start), kind: 'plain' });
    pieces.push({ text: text.slice(start, match.endIndex), kind: match === current ? 'current' : 'match' });
    at = match.endIndex;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), kind: 'plain' });
  return pieces;
}

/** The matches grouped by the line they lie on. */
export function matchesByLine(matches: readonly LineMatch[]): Map<number, LineMatch[]> {
  const byLine = new Map<number, LineMatch[]>();
  for (const match of matches) {
    const list = byLine.get(match.lineIndex);
    if (list) list.push(match);
    else byLine.set(match.lineIndex, [match]);
  }
  return byLine;
}
