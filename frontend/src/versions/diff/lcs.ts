/**
 * Longest common subsequences of lines and word tokens.
 *
 * The alignment is fixed by a full count table and a backtrack that, on a tie
 * between stepping back in the first or the second list, steps back in the
 * second (old A,B against new B,A keeps B). Elements are compared as small
 * integers (each distinct string gets one), so the table loop compares
 * numbers, not texts.
 *
 * For whole texts the table is quadratic: `commonLines` builds it only for
 * the part between the common prefix and suffix, which gives the same common
 * list, and above a cell budget falls back to a bounded Myers search, and
 * when that gives up too, to the prefix and suffix alone. A rewritten
 * 20,000-line file would otherwise ask for 400 million cells.
 */

/** The interning of strings to numbers shared by both lists of one comparison. */
function internBoth(a: readonly string[], b: readonly string[]): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const intern = (list: readonly string[]) => {
    const out = new Int32Array(list.length);
    for (let i = 0; i < list.length; i++) {
      const text = list[i]!;
      let id = ids.get(text);
      if (id === undefined) {
        id = ids.size;
        ids.set(text, id);
      }
      out[i] = id;
    }
    return out;
  };
  return [intern(a), intern(b)];
}

function popcount(word: number): number {
  let x = word - ((word >>> 1) & 0x55555555);
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  x = (x + (x >>> 4)) & 0x0f0f0f0f;
  return Math.imul(x, 0x01010101) >>> 24;
}

/**
 * Indices into `a` of the common subsequence, in order, by the full table and
 * its backtrack (ties step back in `b`).
 *
 * The table is kept bit-parallel: row i is a bit vector over the columns
 * whose bit j is 0 where the count grows from column j to j + 1, so
 * table[i][j] = j − (ones among its first j bits), and a row follows from the
 * one above with one multi-word addition (row' = (row + (row & match)) |
 * (row & ~match)). The backtrack reads the same counts as a plain table would,
 * so the alignment is the plain table's.
 */
function tableIndices(a: Int32Array, b: Int32Array): number[] {
  const m = a.length;
  const n = b.length;
  if (m === 0 || n === 0) return [];
  const words = (n + 31) >>> 5;
  const rows = new Uint32Array((m + 1) * words).fill(0xffffffff, 0, words);
  const positions = new Map<number, number[]>();
  for (let j = 0; j < n; j++) {
    const list = positions.get(b[j]!);
    if (list) list.push(j);
    else positions.set(b[j]!, [j]);
  }
  const match = new Uint32Array(words);
  for (let i = 1; i <= m; i++) {
    const found = positions.get(a[i - 1]!) ?? [];
    for (const j of found) match[j >>> 5] = match[j >>> 5]! | (1 << (j & 31));
    const above = (i - 1) * words;
    const row = i * words;
    let carry = 0;
    for (let w = 0; w < words; w++) {
      const previous = rows[above + w]!;
      const kept = (previous & match[w]!) >>> 0;
      const sum = previous + kept + carry;
      carry = sum > 0xffffffff ? 1 : 0;
      rows[row + w] = (sum | (previous & ~match[w]!)) >>> 0;
    }
    for (const j of found) match[j >>> 5] = 0;
  }
  const bit = (i: number, column: number) => (rows[i * words + (column >>> 5)]! >>> (column & 31)) & 1;
  const count = (i: number, j: number) => {
    let ones = 0;
    const base = i * words;
    const full = j >>> 5;
    for (let w = 0; w < full; w++) ones += popcount(rows[base + w]!);
    const rest = j & 31;
    if (rest > 0) ones += popcount(rows[base + full]! & (((1 << rest) >>> 0) - 1));
    return j - ones;
  };
  const taken: number[] = [];
  let i = m;
  let j = n;
  let here = count(i, j);
  let up = count(i - 1, j);
  while (i > 0 && j > 0) {
    if (a[i - 1] === b[j - 1]) {
      taken.push(i - 1);
      i--;
      j--;
      here = up - (1 - bit(i, j));
      if (i > 0) up = count(i - 1, j);
    } else {
      const left = here - (1 - bit(i, j - 1));
      if (up > left) {
        i--;
        here = up;
        if (i > 0) up = count(i - 1, j);
      } else {
        j--;
        here = left;
        up -= 1 - bit(i - 1, j);
      }
    }
  }
  return taken.reverse();
}

/**
 * Indices into `a` of a longest common subsequence found by Myers' greedy
 * search, or null when it needs more than `maxEdits` insertions and
 * deletions. Each round's frontier is kept for the backtrack: memory grows
 * with the square of the edits, which `maxEdits` bounds.
 */
export function myersIndices(a: Int32Array, b: Int32Array, maxEdits: number): number[] | null {
  const n = a.length;
  const m = b.length;
  const limit = Math.min(n + m, maxEdits);
  const offset = limit + 1;
  const frontier = new Int32Array(2 * limit + 3);
  const trace: Int32Array[] = [];
  for (let d = 0; d <= limit; d++) {
    for (let k = -d; k <= d; k += 2) {
      let x: number;
      if (d === 0) x = 0;
      else if (k === -d || (k !== d && frontier[offset + k - 1]! < frontier[offset + k + 1]!)) x = frontier[offset + k + 1]!;
      else x = frontier[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      frontier[offset + k] = x;
      if (x >= n && y >= m) {
        trace.push(frontier.slice(offset - d, offset + d + 1));
        return myersBacktrack(trace, n, m);
      }
    }
    trace.push(frontier.slice(offset - d, offset + d + 1));
  }
  return null;
}

/** Walks the kept frontiers back from the end; `trace[d][k + d]` is round d's furthest x on diagonal k. */
function myersBacktrack(trace: Int32Array[], n: number, m: number): number[] {
  const taken: number[] = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d > 0; d--) {
    const k = x - y;
    const before = trace[d - 1]!;
    const at = (diagonal: number) => before[diagonal + d - 1]!;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const previousK = down ? k + 1 : k - 1;
    const previousX = at(previousK);
    const snakeStart = down ? previousX : previousX + 1;
    for (let i = x - 1; i >= snakeStart; i--) taken.push(i);
    x = previousX;
    y = previousX - previousK;
  }
  for (let i = x - 1; i >= 0; i--) taken.push(i);
  return taken.reverse();
}

/** The common elements of two lists in order, by the full table; no size limit. */
export function longestCommonSubsequence(a: readonly string[], b: readonly string[]): string[] {
  const [ia, ib] = internBoth(a, b);
  return tableIndices(ia, ib).map((index) => a[index]!);
}

/**
 * The common elements of two short lists by a plain count table: for the few
 * tokens of a line this costs less than interning and the bit rows. Same
 * table, same tie rule, same result.
 */
function smallTableCommon(a: readonly string[], b: readonly string[]): string[] {
  const width = b.length + 1;
  const table = new Uint16Array((a.length + 1) * width);
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cell = i * width + j;
      if (a[i - 1] === b[j - 1]) table[cell] = table[cell - width - 1]! + 1;
      else table[cell] = Math.max(table[cell - width]!, table[cell - 1]!);
    }
  }
  const common: string[] = [];
  let i = a.length;
  let j = b.length;
  while (i > 0 && j > 0) {
    if (a[i - 1] === b[j - 1]) {
      common.push(a[i - 1]!);
      i--;
      j--;
    } else if (table[(i - 1) * width + j]! > table[i * width + j - 1]!) i--;
    else j--;
  }
  return common.reverse();
}

const SMALL_TABLE_CELLS = 4096;

/** The common elements of two lists as the table finds them, or null when the table would pass `cellLimit` cells. */
export function boundedCommonSubsequence(a: readonly string[], b: readonly string[], cellLimit: number): string[] | null {
  const cells = a.length * b.length;
  if (cells > cellLimit) return null;
  return cells <= SMALL_TABLE_CELLS ? smallTableCommon(a, b) : longestCommonSubsequence(a, b);
}

export interface LineDiffLimits {
  /** Largest table, in cells, built for the lines between the common prefix and suffix. */
  cellLimit: number;
  /** Largest number of edits the fallback search explores before it gives up. */
  editLimit: number;
  /** Whether the common prefix and suffix are cut off before the table is built. */
  trimEnds: boolean;
}

export const DEFAULT_LINE_LIMITS: LineDiffLimits = { cellLimit: 25_000_000, editLimit: 1000, trimEnds: true };

/** The common lines of two texts' lines, the table built only where it must be (see the top comment). */
export function commonLines(
  oldLines: readonly string[],
  newLines: readonly string[],
  limits: LineDiffLimits = DEFAULT_LINE_LIMITS,
): string[] {
  if (!limits.trimEnds) return longestCommonSubsequence(oldLines, newLines);
  const [a, b] = internBoth(oldLines, newLines);
  const shorter = Math.min(a.length, b.length);
  let prefix = 0;
  while (prefix < shorter && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (suffix < shorter - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix++;
  const middleA = a.subarray(prefix, a.length - suffix);
  const middleB = b.subarray(prefix, b.length - suffix);
  let middle: number[];
  if (middleA.length * middleB.length <= limits.cellLimit) middle = tableIndices(middleA, middleB);
  else middle = myersIndices(middleA, middleB, limits.editLimit) ?? [];
  const common = oldLines.slice(0, prefix);
  for (const index of middle) common.push(oldLines[prefix + index]!);
  for (let i = a.length - suffix; i < a.length; i++) common.push(oldLines[i]!);
  return common;
}
