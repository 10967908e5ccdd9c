/**
 * Search in the pages' texts (each page's text items joined with one
 * space): results never overlap; case is folded without moving offsets.
 */
import { findMatches, nonOverlapping } from '../../find/findMatches';

export interface PdfSearchResult {
  page: number;
  index: number;
  length: number;
}

export function searchPages(texts: readonly string[], query: string, caseSensitive: boolean, wholeWord: boolean): PdfSearchResult[] {
  if (query.trim() === '') return [];
  const results: PdfSearchResult[] = [];
  texts.forEach((text, at) => {
    for (const match of nonOverlapping(findMatches(text, query, caseSensitive, wholeWord))) {
      results.push({ page: at + 1, index: match.index, length: match.length });
    }
  });
  return results;
}

/** The page text and where each item starts and ends in it. */
export function joinItems(items: readonly string[]): { text: string; offsets: { start: number; end: number }[] } {
  const offsets: { start: number; end: number }[] = [];
  let text = '';
  items.forEach((item, at) => {
    if (at > 0) text += ' ';
    offsets.push({ start: text.length, end: text.length + item.length });
    text += item;
  });
  return { text, offsets };
}

/** The parts of items that a result covers: item number and the span inside its text. */
export function itemSpans(offsets: readonly { start: number; end: number }[], index: number, length: number) {
  const end = index + length;
  const spans: { item: number; from: number; to: number }[] = [];
  offsets.forEach((offset, item) => {
    const from = Math.max(index, offset.start);
    const to = Math.min(end, offset.end);
    if (from < to) spans.push({ item, from: from - offset.start, to: to - offset.start });
  });
  return spans;
}
