// Run from frontend/: npx vitest bench --run (two 5,000-line texts: aim under 100 ms; the rewrite under 2 s)
import { bench, describe } from 'vitest';
import { computeLineDiff, toUnifiedDiffLines } from '../../frontend/src/versions/diff';

function prose(count: number, tag: string): string[] {
  return Array.from({ length: count }, (_, k) => `Line ${k} of the ${tag} draft, with a few words that repeat ${k % 17}.`);
}

const base = prose(5000, 'first');
// Every twentieth line reworded: 5 % changed, spread over the whole file.
const edited = base.map((line, k) => (k % 20 === 7 ? line.replace('few words', 'handful of words') : line));
const oldText = base.join('\n');
const newText = edited.join('\n');

const rewriteOld = prose(20_000, 'old').join('\n');
const rewriteNew = prose(20_000, 'new').join('\n');

describe('line diff', () => {
  bench('two 5,000-line texts, 5 % changed (side by side)', () => {
    computeLineDiff(oldText, newText);
  });
  bench('two 5,000-line texts, 5 % changed (inline)', () => {
    toUnifiedDiffLines(oldText, newText);
  });
  bench('a 20,000-line rewrite', () => {
    computeLineDiff(rewriteOld, rewriteNew);
  }, { iterations: 3, warmupIterations: 1 });
});
