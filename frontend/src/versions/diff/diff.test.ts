// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { diffArrays } from 'diff';
import {
  computeInlineWordDiff,
  computeLineDiff,
  countDiffLines,
  DEFAULT_LINE_LIMITS,
  lineSimilarity,
  longestCommonSubsequence,
  pairChangedLines,
  splitDiffLines,
  toUnifiedDiffLines,
  type DiffRow,
} from './index';
import { boundedCommonSubsequence, commonLines } from './lcs';

/** A row as "number text|number text", empty sides as "-". */
function show(row: DiffRow): string {
  const side = (s: DiffRow['left']) => (s.type === 'empty' ? '-' : `${s.lineNumber} ${s.content}`);
  return `${side(row.left)}|${side(row.right)}`;
}

describe('splitDiffLines', () => {
  it.each([
    ['', []],
    ['\n', []],
    ['one', ['one']],
    ['one\n', ['one']],
    ['one\n\n', ['one', '']],
    ['a\r\nb\r\n', ['a', 'b']],
    ['a\r\r\nb', ['a\r', 'b']],
  ])('%j → %j', (text, lines) => {
    expect(splitDiffLines(text)).toEqual(lines);
  });
});

describe('computeLineDiff', () => {
  it.each([
    ['identical', 'a\nb\n', 'a\nb\n'],
    ['only a final LF apart', 'a\nb', 'a\nb\n'],
    ['only CRLF against LF apart', 'a\r\nb\r\n', 'a\nb\n'],
  ])('%s: only unchanged rows, nothing counted', (_, oldText, newText) => {
    const rows = computeLineDiff(oldText, newText);
    expect(rows.every((row) => row.left.type === 'unchanged' && row.right.type === 'unchanged')).toBe(true);
    expect(rows.map(show)).toEqual(['1 a|1 a', '2 b|2 b']);
    expect(countDiffLines(toUnifiedDiffLines(oldText, newText))).toEqual({ added: 0, removed: 0 });
  });

  it('gives empty left sides and added lines against an empty old text', () => {
    const rows = computeLineDiff('', 'x\ny\n');
    expect(rows.map(show)).toEqual(['-|1 x', '-|2 y']);
    expect(rows.map((row) => [row.left.type, row.right.type])).toEqual([
      ['empty', 'added'],
      ['empty', 'added'],
    ]);
    expect(rows[0]!.left).toEqual({ content: '', lineNumber: null, type: 'empty' });
  });

  it('numbers the left side from the old text and the right side from the new', () => {
    expect(computeLineDiff('A\nX\nB', 'A\nB').map(show)).toEqual(['1 A|1 A', '2 X|-', '3 B|2 B']);
  });

  it('keeps B of A,B against B,A (ties step back in the new list)', () => {
    expect(longestCommonSubsequence(['A', 'B'], ['B', 'A'])).toEqual(['B']);
    expect(computeLineDiff('A\nB', 'B\nA').map(show)).toEqual(['1 A|-', '2 B|1 B', '-|2 A']);
  });

  it('marks the changed word of a paired line, three segments a side', () => {
    const [row] = computeLineDiff('the quick brown fox', 'the quick red fox');
    expect(row!.left.inlineSegments).toEqual([
      { text: 'the quick ', type: 'unchanged' },
      { text: 'brown', type: 'removed' },
      { text: ' fox', type: 'unchanged' },
    ]);
    expect(row!.right.inlineSegments).toEqual([
      { text: 'the quick ', type: 'unchanged' },
      { text: 'red', type: 'added' },
      { text: ' fox', type: 'unchanged' },
    ]);
    const inline = toUnifiedDiffLines('the quick brown fox', 'the quick red fox');
    expect(inline.map((line) => [line.type, line.lineNumber, line.inlineSegments?.length])).toEqual([
      ['removed', null, 3],
      ['added', 1, 3],
    ]);
  });

  it('does not pair lines without a word in common', () => {
    expect(lineSimilarity('alpha beta', 'gamma delta')).toBe(0);
    expect(computeLineDiff('alpha beta', 'gamma delta').map(show)).toEqual(['1 alpha beta|-', '-|1 gamma delta']);
  });

  it('joins two changed paragraphs around an unchanged blank line into one block', () => {
    const oldText = 'one two three\n\nfour five six\n';
    const newText = 'one two THREE\n\nfour five SIX\n';
    const rows = computeLineDiff(oldText, newText);
    expect(rows.map(show)).toEqual(['1 one two three|1 one two THREE', '2 |2 ', '3 four five six|3 four five SIX']);
    expect(rows[1]!.left.type).toBe('unchanged');
    expect(rows[0]!.right.inlineSegments).toBeDefined();
  });

  it('pairs a block of 101 removed and 100 added lines by position', () => {
    const oldText = Array.from({ length: 101 }, (_, k) => `old ${k}`).join('\n');
    const newText = Array.from({ length: 100 }, (_, k) => `new line ${k}`).join('\n');
    const rows = computeLineDiff(oldText, newText);
    expect(rows).toHaveLength(101);
    expect(show(rows[42]!)).toBe('43 old 42|43 new line 42');
    expect(show(rows[100]!)).toBe('101 old 100|-');
  });

  it('draws an unpaired blank line of a joined block once on each side', () => {
    // The blank line cannot pair with itself: the changed lines around it pair across it.
    const rows = computeLineDiff('alpha one\n\nbeta two', 'beta two x\n\nalpha one x');
    expect(rows.length).toBeGreaterThan(3);
    expect(rows.filter((row) => row.left.type !== 'empty').map((row) => row.left.content)).toEqual([
      'alpha one',
      '',
      'beta two',
    ]);
  });
});

describe('pairChangedLines', () => {
  it('pairs by best summed similarity without crossing; 0.1 exactly never pairs', () => {
    const lines = (...texts: string[]) => texts.map((content) => ({ content }));
    expect(pairChangedLines(lines('a b c', 'x y z'), lines('x y z w', 'a b c d'))).toEqual([
      { removedIdx: 0, addedIdx: 1 },
    ]);
    // One shared word of ten: similarity 0.1.
    const ten = 'a b c d e f g h i j';
    expect(lineSimilarity('a', ten)).toBe(0.1);
    expect(pairChangedLines(lines('a'), lines(ten))).toEqual([]);
  });
});

describe('computeInlineWordDiff', () => {
  it.each([
    ['exactly 40 % common characters', 'x y zzzzzz', 'x y wwwwww', 2],
    ['exactly 60 % segments per token', 'a b c', 'a X c', 3],
  ])('%s still gives segments', (_, oldLine, newLine, count) => {
    expect(computeInlineWordDiff(oldLine, newLine)?.oldSegments).toHaveLength(count);
  });

  it.each([
    ['below 40 % common characters', 'x y zzzzzzz', 'x y wwwwwww'],
    ['too fragmented (changed spacing)', 'a b', 'a  b'],
    ['an empty line', '', 'a'],
    ['nothing changed', 'same', 'same'],
  ])('%s: none', (_, oldLine, newLine) => {
    expect(computeInlineWordDiff(oldLine, newLine)).toBeNull();
  });

  it('joins whitespace between two changes of one kind', () => {
    expect(computeInlineWordDiff('keep a b keep it', 'keep c d keep it')?.newSegments).toEqual([
      { text: 'keep ', type: 'unchanged' },
      { text: 'c d', type: 'added' },
      { text: ' keep it', type: 'unchanged' },
    ]);
  });

  it('draws a too fragmented pair as whole lines', () => {
    const [row] = computeLineDiff('a b', 'a  b');
    expect(row!.left.type).toBe('removed');
    expect(row!.left.inlineSegments).toBeUndefined();
  });
});

/** A small deterministic generator, so a failing pair can be reproduced. */
function random(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    return state / 0x80000000;
  };
}

const WORDS = ['a', 'b', 'c', '', ' ', 'a b', 'b c d', 'x'];

function randomText(next: () => number): string {
  const count = Math.floor(next() * 14);
  const lines = Array.from({ length: count }, () => WORDS[Math.floor(next() * WORDS.length)]!);
  return lines.join('\n') + (next() < 0.5 ? '\n' : '');
}

function sideLines(rows: DiffRow[], side: 'left' | 'right'): [number | null, string][] {
  return rows.filter((row) => row[side].type !== 'empty').map((row) => [row[side].lineNumber, row[side].content]);
}

describe('engine properties on random pairs', () => {
  const next = random(20260101);
  const pairs = Array.from({ length: 500 }, () => [randomText(next), randomText(next)] as const);
  const numbered = (text: string) => splitDiffLines(text).map((line, k): [number, string] => [k + 1, line]);
  const jsdiffCommon = (a: string[], b: string[]) =>
    diffArrays(a, b).reduce((sum, part) => sum + (part.added || part.removed ? 0 : part.count), 0);

  it('trimming the common ends changes no row', () => {
    for (const [a, b] of pairs) {
      expect(computeLineDiff(a, b)).toEqual(computeLineDiff(a, b, { ...DEFAULT_LINE_LIMITS, trimEnds: false }));
    }
  });

  it('finds a longest common subsequence; unchanged rows never exceed it', () => {
    for (const [a, b] of pairs) {
      const oldLines = splitDiffLines(a);
      const newLines = splitDiffLines(b);
      const expected = jsdiffCommon(oldLines, newLines);
      expect(longestCommonSubsequence(oldLines, newLines)).toHaveLength(expected);
      // Past the table's budget, the bounded search still finds one when it may search far enough.
      expect(commonLines(oldLines, newLines, { cellLimit: 0, editLimit: 100, trimEnds: true })).toHaveLength(expected);
      const unchanged = computeLineDiff(a, b).filter((row) => row.left.type === 'unchanged').length;
      expect(unchanged).toBeLessThanOrEqual(expected);
    }
  });

  it.each([
    ['the table', DEFAULT_LINE_LIMITS],
    ['past the cap, the bounded search', { cellLimit: 4, editLimit: 1000, trimEnds: true }],
    ['past the cap, prefix and suffix alone', { cellLimit: 4, editLimit: 2, trimEnds: true }],
  ])('%s: the left sides are the old lines and the right sides the new', (_, limits) => {
    for (const [a, b] of pairs) {
      const rows = computeLineDiff(a, b, limits);
      expect(sideLines(rows, 'left')).toEqual(numbered(a));
      expect(sideLines(rows, 'right')).toEqual(numbered(b));
    }
  });

  it('survives a rewritten 20,000-line file', () => {
    const oldText = Array.from({ length: 20_000 }, (_, k) => `old ${k}`).join('\n');
    const newText = Array.from({ length: 20_000 }, (_, k) => `new ${k}`).join('\n');
    const counts = countDiffLines(toUnifiedDiffLines(oldText, newText));
    expect(counts).toEqual({ added: 20_000, removed: 20_000 });
  });
});

/** The plain (m+1)×(n+1) table and backtrack, as a reference for the bit-parallel one. */
function plainTableLcs(a: string[], b: string[]): string[] {
  const t = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = 1; i <= a.length; i++)
    for (let j = 1; j <= b.length; j++)
      t[i]![j] = a[i - 1] === b[j - 1] ? t[i - 1]![j - 1]! + 1 : Math.max(t[i - 1]![j]!, t[i]![j - 1]!);
  const out: string[] = [];
  let i = a.length;
  let j = b.length;
  while (i > 0 && j > 0) {
    if (a[i - 1] === b[j - 1]) {
      out.unshift(a[i - 1]!);
      i--;
      j--;
    } else if (t[i - 1]![j]! > t[i]![j - 1]!) i--;
    else j--;
  }
  return out;
}

describe('the bit-parallel table', () => {
  it('takes the same common elements as the plain table, across word boundaries', () => {
    const next = random(7);
    for (let round = 0; round < 300; round++) {
      const list = () => Array.from({ length: Math.floor(next() * 90) }, () => 'abcd'[Math.floor(next() * 4)]!);
      const a = list();
      const b = list();
      expect(longestCommonSubsequence(a, b)).toEqual(plainTableLcs(a, b));
      // The short lists of a line's words take a plain table of their own.
      expect(boundedCommonSubsequence(a, b, Infinity)).toEqual(plainTableLcs(a, b));
    }
  });
});
