/**
 * Search marks inside the converted document: the text is every text node in
 * order; a match is wrapped in a `mark` up to the end of the text node it
 * starts in (a word split over two formatting runs is marked in its first
 * part only).
 */
import { findMatches, type Match } from '../find/findMatches';

interface TextPiece {
  node: Text;
  start: number;
}

export function textPieces(root: Node): { text: string; pieces: TextPiece[] } {
  const pieces: TextPiece[] = [];
  let text = '';
  const walker = root.ownerDocument!.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    pieces.push({ node, start: text.length });
    text += node.data;
  }
  return { text, pieces };
}

/** Replaces each mark by its text and joins the split text nodes again. */
export function removeMarks(marks: readonly HTMLElement[]): void {
  for (const mark of marks) {
    const parent = mark.parentNode;
    if (!parent) continue;
    parent.replaceChild(mark.ownerDocument.createTextNode(mark.textContent ?? ''), mark);
    parent.normalize();
  }
}

/**
 * Wraps each match in a mark of `className`, last to first so that earlier
 * offsets stay valid; the marks come back in text order (a match that could
 * not be wrapped leaves no mark and no entry).
 */
export function wrapMatches(root: HTMLElement, matches: readonly Match[], className: string): HTMLElement[] {
  const { pieces } = textPieces(root);
  const marks: HTMLElement[] = [];
  for (let at = matches.length - 1; at >= 0; at--) {
    const match = matches[at]!;
    let low = 0;
    let high = pieces.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (pieces[middle]!.start <= match.index) low = middle;
      else high = middle - 1;
    }
    const piece = pieces[low];
    if (!piece) continue;
    const offset = match.index - piece.start;
    const end = Math.min(offset + match.length, piece.node.data.length);
    if (offset < 0 || offset >= end) continue;
    try {
      const range = root.ownerDocument.createRange();
      range.setStart(piece.node, offset);
      range.setEnd(piece.node, end);
      const mark = root.ownerDocument.createElement('mark');
      mark.className = className;
      range.surroundContents(mark);
      marks.unshift(mark);
    } catch {
      // A match that cannot be wrapped is skipped.
    }
  }
  return marks;
}

export function searchDocument(root: HTMLElement, query: string, caseSensitive: boolean, wholeWord: boolean): HTMLElement[] {
  if (query.trim() === '') return [];
  const { text } = textPieces(root);
  return wrapMatches(root, findMatches(text, query, caseSensitive, wholeWord), 'docx-search-highlight');
}
