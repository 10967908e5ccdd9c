/**
 * Finding a query's occurrences in a text for highlighting: case folding
 * that keeps every offset, the whole-word rule, and the split into segments
 * that the highlighted-text component draws.
 */
import type { TextSegment } from '../app/components/types';

export type { TextSegment };

export interface MatchOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
}

/**
 * Lower case, code point by code point, keeping the text's length: a code
 * point whose lower case has another length (such as "İ") stays as written,
 * so an offset in the folded text is the same offset in the original.
 */
export function foldCase(text: string): string {
  let folded = '';
  for (const point of text) {
    const lower = point.toLowerCase();
    folded += lower.length === point.length ? lower : point;
  }
  return folded;
}

const isWordChar = (char: string | undefined) => char !== undefined && /[A-Za-z0-9_]/.test(char);

/** Start offsets of the counted occurrences of `query` in `text`, none overlapping. */
export function findOccurrences(text: string, query: string, options: MatchOptions): number[] {
  if (query === '' || text === '') return [];
  const haystack = options.caseSensitive ? text : foldCase(text);
  const needle = options.caseSensitive ? query : foldCase(query);
  const found: number[] = [];
  let from = 0;
  for (;;) {
    const at = haystack.indexOf(needle, from);
    if (at < 0) return found;
    const end = at + needle.length;
    if (options.wholeWord && (isWordChar(text[at - 1]) || isWordChar(text[end]))) {
      from = at + 1;
      continue;
    }
    found.push(at);
    from = end;
  }
}

/** The text split into plain and highlighted segments for the query. */
export function highlightSegments(text: string, query: string, options: MatchOptions): TextSegment[] {
  const plain = (part: string): TextSegment => ({ text: part, isMatch: false, isCurrentMatch: false });
  const starts = findOccurrences(text, query, options);
  if (starts.length === 0) return [plain(text)];
  const segments: TextSegment[] = [];
  let position = 0;
  for (const start of starts) {
    if (start > position) segments.push(plain(text.slice(position, start)));
    segments.push({ text: text.slice(start, start + query.length), isMatch: true, isCurrentMatch: false });
    position = start + query.length;
  }
  if (position < text.length) segments.push(plain(text.slice(position)));
  return segments;
}
