/**
 * Pairing removed with added lines of one change block, and the changed
 * words inside a pair.
 */
import { boundedCommonSubsequence } from './lcs';
import type { LinePair, LineType, WordDiff, WordSegment } from './types';

/** Above this many removed × added lines, lines are paired by position without similarities. */
const PAIRING_PRODUCT_LIMIT = 10_000;
/** A similarity must be above this for two lines to pair. */
const PAIRING_THRESHOLD = 0.1;
/** Below this share of the longer line in common characters, a pair gets no segments. */
const MIN_COMMON_SHARE = 0.4;
/** Above this many segments per token, a pair is too fragmented for segments. */
const MAX_SEGMENT_SHARE = 0.6;
/** A pair of lines whose token table would pass this many cells gets no segments. */
const WORD_CELL_LIMIT = 1_000_000;

const WORDS = /\S+/g;
const TOKENS = /\s+|\S+/g;
const WHITESPACE_ONLY = /^\s+$/;

function wordSet(line: string): Set<string> {
  return new Set(line.match(WORDS) ?? []);
}

function jaccard(a: Set<string>, b: Set<string>): number {
  if (a.size === 0 && b.size === 0) return 1;
  if (a.size === 0 || b.size === 0) return 0;
  let shared = 0;
  for (const word of a) if (b.has(word)) shared++;
  return shared / (a.size + b.size - shared);
}

/** The Jaccard index of the two lines' sets of words (maximal non-whitespace runs). */
export function lineSimilarity(a: string, b: string): number {
  return jaccard(wordSet(a), wordSet(b));
}

const Choice = { SkipRemoved: 0, SkipAdded: 1, Pair: 2 } as const;

/**
 * The non-crossing pairing of removed with added lines with the largest summed
 * similarity. Ties prefer skipping the removed line, then skipping the added
 * one, then pairing; a similarity of exactly 0.1 never pairs.
 */
export function pairChangedLines(
  removed: readonly { content: string }[],
  added: readonly { content: string }[],
): LinePair[] {
  const r = removed.length;
  const a = added.length;
  if (r * a > PAIRING_PRODUCT_LIMIT) {
    return Array.from({ length: Math.min(r, a) }, (_, index) => ({ removedIdx: index, addedIdx: index }));
  }
  const removedWords = removed.map((entry) => wordSet(entry.content));
  const addedWords = added.map((entry) => wordSet(entry.content));
  const width = a + 1;
  const score = new Float64Array((r + 1) * width);
  const choice = new Uint8Array((r + 1) * width);
  for (let i = 1; i <= r; i++) {
    for (let j = 1; j <= a; j++) {
      const cell = i * width + j;
      let best = score[cell - width]!;
      let chosen: number = Choice.SkipRemoved;
      const left = score[cell - 1]!;
      if (left > best) {
        best = left;
        chosen = Choice.SkipAdded;
      }
      const similarity = jaccard(removedWords[i - 1]!, addedWords[j - 1]!);
      if (similarity > PAIRING_THRESHOLD && score[cell - width - 1]! + similarity > best) {
        best = score[cell - width - 1]! + similarity;
        chosen = Choice.Pair;
      }
      score[cell] = best;
      choice[cell] = chosen;
    }
  }
  const pairs: LinePair[] = [];
  let i = r;
  let j = a;
  while (i > 0 && j > 0) {
    const chosen = choice[i * width + j];
    if (chosen === Choice.Pair) {
      pairs.push({ removedIdx: i - 1, addedIdx: j - 1 });
      i--;
      j--;
    } else if (chosen === Choice.SkipRemoved) {
      i--;
    } else {
      j--;
    }
  }
  return pairs.reverse();
}

/** Marks each token unchanged when it is the next common one, else `changed`; neighbours of one type merged. */
function segmentsOf(tokens: readonly string[], common: readonly string[], changed: LineType): WordSegment[] {
  const segments: WordSegment[] = [];
  let next = 0;
  for (const token of tokens) {
    let type: LineType = changed;
    if (next < common.length && token === common[next]) {
      type = 'unchanged';
      next++;
    }
    pushMerged(segments, token, type);
  }
  return segments;
}

function pushMerged(segments: WordSegment[], text: string, type: LineType): void {
  const last = segments[segments.length - 1];
  if (last && last.type === type) last.text += text;
  else segments.push({ text, type });
}

/** Whitespace left unchanged between two changes of one kind joins them, so a changed phrase reads as one. */
function smooth(segments: WordSegment[]): WordSegment[] {
  if (segments.length < 3) return segments;
  for (let k = 1; k < segments.length - 1; k++) {
    const before = segments[k - 1]!;
    const here = segments[k]!;
    const after = segments[k + 1]!;
    if (
      here.type === 'unchanged' &&
      WHITESPACE_ONLY.test(here.text) &&
      before.type !== 'unchanged' &&
      before.type === after.type
    ) {
      here.type = before.type;
    }
  }
  const merged: WordSegment[] = [];
  for (const segment of segments) pushMerged(merged, segment.text, segment.type);
  return merged;
}

/**
 * The word segments of a paired old and new line, or null when the lines have
 * too little in common, nothing changed, or the result would be too
 * fragmented to read.
 */
export function computeInlineWordDiff(oldLine: string, newLine: string): WordDiff | null {
  const oldTokens = oldLine.match(TOKENS) ?? [];
  const newTokens = newLine.match(TOKENS) ?? [];
  if (oldTokens.length === 0 || newTokens.length === 0) return null;
  const common = boundedCommonSubsequence(oldTokens, newTokens, WORD_CELL_LIMIT);
  if (common === null) return null;
  const longer = Math.max(oldLine.length, newLine.length);
  const commonLength = common.reduce((sum, token) => sum + token.length, 0);
  if (longer > 0 && commonLength < MIN_COMMON_SHARE * longer) return null;
  const oldSegments = smooth(segmentsOf(oldTokens, common, 'removed'));
  const newSegments = smooth(segmentsOf(newTokens, common, 'added'));
  const changed = (segments: WordSegment[]) => segments.some((segment) => segment.type !== 'unchanged');
  if (!changed(oldSegments) && !changed(newSegments)) return null;
  const segmentCount = Math.max(oldSegments.length, newSegments.length);
  if (segmentCount > MAX_SEGMENT_SHARE * Math.max(oldTokens.length, newTokens.length)) return null;
  return { oldSegments, newSegments };
}
