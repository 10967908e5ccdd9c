import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tabStore } from '../../app/tabs/tabStore';
import { flattenHeadings, parseHeadings } from './parseHeadings';
import { currentCollapsedIds, currentHeadings, outlineStore } from './outlineStore';
import OutlinePanel from './OutlinePanel.svelte';

const texts = (text: string) => flattenHeadings(parseHeadings(text)).map((heading) => heading.text);

describe('parseHeadings', () => {
  it.each([
    ['a backtick fence is not closed by a tilde fence', '```\n# no\n~~~\n# still no\n```\n# yes', ['yes']],
    ['"#x" is no heading', '#x\n# x', ['x']],
    ['closing marks are dropped', '## T ##', ['T']],
    ['a fence indented by up to three spaces counts', '   ```\n# no\n   ```\n# yes', ['yes']],
    ['seven marks are no heading', '####### seven', []],
  ])('%s', (_name, text, expected) => {
    expect(texts(text)).toEqual(expected);
  });

  it('H1, H3, H2: both later headings are children of H1; ids carry the offset and level', () => {
    const [top] = parseHeadings('# A\n### B\n## C');
    expect(top).toMatchObject({ id: 'h-0-1', text: 'A', line: 0, position: 0 });
    expect(top!.children.map((child) => [child.id, child.text, child.line])).toEqual([
      ['h-4-3', 'B', 1],
      ['h-10-2', 'C', 2],
    ]);
  });
});

describe('outlineStore', () => {
  it('collapse all folds only parents; the same ids keep the folding; typing above a heading changes the ids and unfolds', async () => {
    tabStore.openFile('a.md');
    const text = '# A\n## A1\n# B';
    outlineStore.setHeadings('file:a.md', parseHeadings(text));
    outlineStore.collapseAll('file:a.md');
    expect([...get(currentCollapsedIds)]).toEqual(['h-0-1']);
    outlineStore.setHeadings('file:a.md', parseHeadings(text));
    expect([...get(currentCollapsedIds)]).toEqual(['h-0-1']);
    outlineStore.setHeadings('file:a.md', parseHeadings(`x\n${text}`));
    expect(get(currentCollapsedIds).size).toBe(0);
    expect(flattenHeadings(get(currentHeadings)).map((heading) => heading.id)).toEqual(['h-2-1', 'h-6-2', 'h-12-1']);
  });

  it('the panel: rows by level, a click asks for the heading, the chevron folds, keys navigate and fold', async () => {
    tabStore.openFile('a.md');
    outlineStore.setHeadings('file:a.md', parseHeadings('# A\n## A1\n# B'));
    render(OutlinePanel);
    const asked = vi.fn();
    const listener = (event: Event) => asked((event as CustomEvent).detail);
    window.addEventListener('toc-navigate', listener);
    const rows = () => screen.getAllByRole('treeitem');
    expect(rows().map((row) => [row.textContent?.trim(), row.style.paddingLeft])).toEqual([
      ['A', '8px'],
      ['A1', '24px'],
      ['B', '8px'],
    ]);
    await fireEvent.click(screen.getByText('A1'));
    expect(asked).toHaveBeenLastCalledWith({ headingId: 'h-4-2', line: 1, position: 4 });
    await fireEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    expect(rows().map((row) => row.textContent?.trim())).toEqual(['A', 'B']);
    await fireEvent.keyDown(rows()[0]!, { key: 'ArrowRight' });
    expect(rows()).toHaveLength(3);
    await fireEvent.keyDown(rows()[2]!, { key: 'Enter' });
    expect(asked).toHaveBeenLastCalledWith({ headingId: 'h-10-1', line: 2, position: 10 });
    window.removeEventListener('toc-navigate', listener);
  });

  it('a long outline: only a window of rows exists, and keys reach rows outside it', async () => {
    tabStore.openFile('long.md');
    const sections = Array.from({ length: 5000 }, (_, index) => `## S${index}`).join('\n');
    outlineStore.setHeadings('file:long.md', parseHeadings(`# Top\n${sections}`));
    render(OutlinePanel);
    expect(screen.getAllByRole('treeitem').length).toBeLessThan(100);
    const focused = () => document.activeElement?.textContent?.trim();
    screen.getAllByRole('treeitem')[0]!.focus();
    for (let step = 0; step < 30; step += 1) await fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(focused()).toBe('S29');
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    expect(focused()).toBe('Top');
    // Scrolled far from the focused row, Tab still lands on a row that exists: the first in view.
    const list = screen.getByRole('tree');
    list.scrollTop = 3000 * 26;
    await fireEvent.scroll(list);
    const stops = screen.getAllByRole('treeitem').filter((row) => row.tabIndex === 0);
    expect(stops.map((row) => row.textContent?.trim())).toEqual(['S2999']);
  });

  it.each([
    ['no tab', null, 'No file open'],
    ['the settings tab', 'settings', 'Not available'],
    ['a file without headings', 'paper.pdf', 'No headings'],
  ])('empty state with %s', (_name, tab, title) => {
    if (tab === 'settings') tabStore.openSettings();
    else if (tab) tabStore.openFile(tab);
    render(OutlinePanel);
    expect(screen.getByText(title)).toBeTruthy();
  });
});
