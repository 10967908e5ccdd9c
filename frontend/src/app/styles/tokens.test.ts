// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';

const css = readFileSync(new URL('./tokens.css', import.meta.url), 'utf8');

/** The --tuvek- properties declared in the rule with exactly this selector. */
function declared(selector: string): string[] {
  const start = css.indexOf(`${selector} {`);
  expect(start, `rule ${selector}`).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf('}', start));
  return [...body.matchAll(/(--tuvek-[a-z0-9-]+)\s*:/g)].map((match) => match[1]!);
}

const dark = declared(':root');
const diffColours = dark.filter((name) => name.startsWith('--tuvek-diff-'));
const appearanceIndependent = [
  '--tuvek-font-family',
  '--tuvek-mono-font',
  '--tuvek-line-height',
  '--tuvek-text-size',
];

describe('design tokens', () => {
  it('declares each token once on the root', () => {
    expect(new Set(dark).size).toBe(dark.length);
    expect(dark).toEqual(expect.arrayContaining(appearanceIndependent));
  });

  it.each([
    [":root[data-theme='light']", dark.filter((name) => !appearanceIndependent.includes(name))],
    [":root[data-diff-theme='colorblind']", diffColours],
    [":root[data-theme='light'][data-diff-theme='colorblind']", diffColours],
  ])('%s overrides exactly its tokens', (selector, expected) => {
    expect([...declared(selector)].sort()).toEqual([...expected].sort());
  });
});
