/**
 * The in-document matcher shared by the Markdown editor and the viewers:
 * every occurrence of a query, overlapping ones included, in text order.
 * Offsets and lengths count UTF-16 code units of the text as given; case is
 * folded code point by code point without changing any length, so an offset
 * found in the folded text is the same offset in the original.
 */
import { foldCase } from '../seams';

export interface Match {
  index: number;
  length: number;
}

/**
 * Lower case keeping every offset. Lower-casing never shortens a code point,
 * so when the whole text keeps its length no code point changed length and
 * the fast form is exact; otherwise fold code point by code point.
 */
function fold(text: string): string {
  const lower = text.toLowerCase();
  return lower.length === text.length ? lower : foldCase(text);
}

const isWordChar = (char: string | undefined) => char !== undefined && /[A-Za-z0-9_]/.test(char);

export function findMatches(text: string, query: string, caseSensitive: boolean, wholeWord = false): Match[] {
  if (query === '') return [];
  const haystack = caseSensitive ? text : fold(text);
  const needle = caseSensitive ? query : fold(query);
  const matches: Match[] = [];
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
    if (wholeWord && (isWordChar(text[at - 1]) || isWordChar(text[at + needle.length]))) continue;
    matches.push({ index: at, length: needle.length });
  }
  return matches;
}

/** The matches that "Replace all" edits: left to right, each starting after the previous one ended. */
export function nonOverlapping(matches: readonly Match[]): Match[] {
  const kept: Match[] = [];
  let end = -1;
  for (const match of matches) {
    if (match.index < end) continue;
    kept.push(match);
    end = match.index + match.length;
  }
  return kept;
}

/** Offset of the start of a 0-based line: the lengths of the lines before it, each plus its line break. */
export function lineStartOffset(text: string, line: number): number {
  let offset = 0;
  for (let current = 0; current < line; current++) {
    const next = text.indexOf('\n', offset);
    if (next < 0) return text.length;
    offset = next + 1;
  }
  return offset;
}

/** The match whose start is closest to `offset`; the earlier one on equal distances. */
export function nearestMatch(matches: readonly Match[], offset: number): number {
  let best = 0;
  matches.forEach((match, index) => {
    const bestMatch = matches[best]!;
    if (Math.abs(match.index - offset) < Math.abs(bestMatch.index - offset)) best = index;
  });
  return best;
}
