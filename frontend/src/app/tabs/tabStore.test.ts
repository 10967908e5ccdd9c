import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { activeTab, activeTabId, tabs, tabStore } from './tabStore';
import { parseTabId, type Tab } from './tabIds';
import { dropGap, targetIndex } from './tabDrag';

/** Opens tabs from short forms: "a" a pinned file tab, "~b" a preview tab, "v:a:1" a version diff, "p:x" a proposal diff. */
function given(specs: string[], active: string | null): void {
  tabStore.reset();
  const made: Tab[] = specs.map((spec) => {
    if (spec.startsWith('v:')) {
      const [, path, version] = spec.split(':');
      return { id: `version:${path}:${version}`, type: 'version-diff', pinState: 'pinned', filePath: path!, versionId: version!, scrollPosition: 0 };
    }
    if (spec.startsWith('p:')) {
      return { id: `proposal:${spec.slice(2)}`, type: 'proposal-diff', pinState: 'pinned', proposalId: spec.slice(2), scrollPosition: 0 };
    }
    const preview = spec.startsWith('~');
    const path = preview ? spec.slice(1) : spec;
    return { id: `file:${path}`, type: 'file', pinState: preview ? 'preview' : 'pinned', filePath: path, scrollPosition: 0.5 };
  });
  tabStore.loadState({ groups: [{ id: 'main', tabs: made, activeTabId: active }], activeGroupId: 'main' });
}

/** The tabs in the short form of `given`, with the active one. */
function now(): { tabs: string[]; active: string | null } {
  return {
    tabs: get(tabs).map((tab) => {
      if (tab.type === 'file') return (tab.pinState === 'preview' ? '~' : '') + tab.filePath;
      if (tab.type === 'version-diff') return `v:${tab.filePath}:${tab.versionId}`;
      if (tab.type === 'proposal-diff') return `p:${tab.proposalId}`;
      return tab.id;
    }),
    active: get(activeTabId),
  };
}

const f = (path: string) => `file:${path}`;

describe('tabStore', () => {
  it.each<[string, string[], string | null, () => unknown, string[], string | null]>([
    ['a preview replaces the preview tab in place', ['a', '~b', 'c'], f('a'), () => tabStore.openFile('d', { preview: true }), ['a', '~d', 'c'], f('d')],
    ['a preview with no preview tab is appended', ['a'], f('a'), () => tabStore.openFile('b', { preview: true }), ['a', '~b'], f('b')],
    ['opening an open preview without preview pins it in place', ['a', '~b', 'c'], f('a'), () => tabStore.openFile('b'), ['a', 'b', 'c'], f('b')],
    ['opening a pinned file as a preview leaves it pinned', ['a', 'b'], f('b'), () => tabStore.openFile('a', { preview: true }), ['a', 'b'], f('a')],
    ['activate false appends and keeps the active tab', ['a', 'b'], f('a'), () => tabStore.openFile('c', { activate: false }), ['a', 'b', 'c'], f('a')],
    ['closing the active third of five activates the former fourth', ['a', 'b', 'c', 'd', 'e'], f('c'), () => tabStore.closeTab(f('c')), ['a', 'b', 'd', 'e'], f('d')],
    ['closing the active last tab activates the new last', ['a', 'b', 'c'], f('c'), () => tabStore.closeTab(f('c')), ['a', 'b'], f('b')],
    ['closing the only tab leaves none active', ['a'], f('a'), () => tabStore.closeTab(f('a')), [], null],
    ['closing an inactive tab keeps the active one', ['a', 'b', 'c'], f('c'), () => tabStore.closeTab(f('a')), ['b', 'c'], f('c')],
    ['closing a tab that is not open changes nothing', ['a'], f('a'), () => tabStore.closeTab(f('zz')), ['a'], f('a')],
    ['closeOtherTabs keeps one and activates it', ['a', 'b', 'c'], f('a'), () => tabStore.closeOtherTabs(f('b')), ['b'], f('b')],
    ['deleting a file closes its file tab and both version diffs', ['a', 'v:x.md:1', 'x.md', 'v:x.md:2', 'b'], f('x.md'), () => tabStore.closeTabsForDeletedFile('x.md'), ['a', 'b'], f('b')],
    ['deleting the active last tabs activates the last remaining', ['a', 'b', 'x.md'], f('x.md'), () => tabStore.closeTabsForDeletedFile('x.md'), ['a', 'b'], f('b')],
    ['nextTab on the last wraps to the first', ['a', 'b', 'c'], f('c'), () => tabStore.nextTab(), ['a', 'b', 'c'], f('a')],
    ['nextTab with none active goes to the first', ['a', 'b'], null, () => tabStore.nextTab(), ['a', 'b'], f('a')],
    ['previousTab with none active goes to the last', ['a', 'b', 'c'], null, () => tabStore.previousTab(), ['a', 'b', 'c'], f('c')],
    ['previousTab on the first wraps to the last', ['a', 'b', 'c'], f('a'), () => tabStore.previousTab(), ['a', 'b', 'c'], f('c')],
    ['reorder clamps the index', ['a', 'b', 'c'], f('a'), () => tabStore.reorderTab(f('a'), 9), ['b', 'c', 'a'], f('a')],
    ['openSettings appends once and activates', ['a'], f('a'), () => [tabStore.openSettings(), tabStore.setActiveTab(f('a')), tabStore.openSettings()], ['a', 'settings'], 'settings'],
  ])('%s', (_name, start, active, operation, expectedTabs, expectedActive) => {
    given(start, active);
    operation();
    expect(now()).toEqual({ tabs: expectedTabs, active: expectedActive });
  });

  it('a proposal diff returns to the tab it was opened from, or to its neighbour', () => {
    given(['x', 'y'], f('x'));
    tabStore.openProposalDiff('p1', 'notes/a.md');
    expect(get(activeTab)).toMatchObject({ type: 'proposal-diff', filePath: 'notes/a.md', previousActiveTabId: f('x') });
    tabStore.setActiveTab(f('y'));
    tabStore.openProposalDiff('p1');
    expect(get(activeTab)).toMatchObject({ filePath: 'notes/a.md', previousActiveTabId: f('x') });
    expect(tabStore.closeProposalDiff('p1')).toBe(f('x'));

    tabStore.openProposalDiff('p2');
    tabStore.closeTab(f('x'));
    tabStore.setActiveTab('proposal:p2');
    expect(tabStore.closeProposalDiff('p2')).toBe(f('y'));

    given(['x', 'y'], f('x'));
    tabStore.openVersionDiff('x', 'v1');
    expect(tabStore.closeVersionDiff('x', 'v1', false)).toBe(f('y'));
    tabStore.openVersionDiff('x', 'v1');
    expect(tabStore.closeTab('version:x:v1')).toBe(f('y'));
  });

  it('renames follow files and folders, keep place, pin state and scroll, and leave look-alike paths alone', () => {
    given(['ab.md', '~a/b.md', 'v:a/b.md:abc1234', 'p:q'], 'version:a/b.md:abc1234');
    tabStore.updateTabForRename('a/b.md', 'a/c.md');
    expect(now()).toEqual({ tabs: ['ab.md', '~a/c.md', 'v:a/c.md:abc1234', 'p:q'], active: 'version:a/c.md:abc1234' });
    expect(tabStore.getTab(f('a/c.md'))).toMatchObject({ scrollPosition: 0.5, pinState: 'preview' });
    tabStore.updateTabsForDirectoryRename('a', 'x');
    expect(now()).toEqual({ tabs: ['ab.md', '~x/c.md', 'v:x/c.md:abc1234', 'p:q'], active: 'version:x/c.md:abc1234' });
  });

  it('updates apply to the tab types that carry the field', () => {
    given(['a', 'p:q'], f('a'));
    tabStore.openSettings();
    tabStore.updateScrollPosition('settings', 0.4);
    tabStore.updateScrollPosition('proposal:q', 0.7);
    tabStore.updateEditorMode(f('a'), 'plain');
    tabStore.updateEditorMode('proposal:q', 'plain');
    tabStore.updatePdfViewState(f('a'), 1.5, 'custom');
    tabStore.updateProposalDiffFile('proposal:q', 'n.md');
    expect(tabStore.getTab('settings')).toEqual({ id: 'settings', type: 'settings', pinState: 'pinned' });
    expect(tabStore.getTab('proposal:q')).toMatchObject({ scrollPosition: 0.7, filePath: 'n.md' });
    expect(tabStore.getTab('proposal:q')).not.toHaveProperty('editorMode');
    expect(tabStore.getTab(f('a'))).toMatchObject({ editorMode: 'plain', pdfScale: 1.5, pdfFitMode: 'custom' });
  });

  it.each([
    ['version:notes:plan.md:abc1234', { type: 'version-diff', filePath: 'notes:plan.md', versionId: 'abc1234' }],
    ['file:a/b.md', { type: 'file', filePath: 'a/b.md' }],
    ['proposal:p-1', { type: 'proposal-diff', proposalId: 'p-1' }],
    ['settings', { type: 'settings' }],
    ['version:abc', null],
    ['version::x', null],
    ['file:', null],
    ['proposal:', null],
    ['Settings', null],
  ])('parseTabId(%s)', (id, parsed) => {
    expect(parseTabId(id)).toEqual(parsed);
  });

  it.each([
    ['the first of four into the gap before the third', 0, 2, 1],
    ['the first of four to the end', 0, 4, 3],
    ['into the gap just after itself', 0, 1, null],
    ['into the gap just before itself', 2, 2, null],
    ['the last of four to the front', 3, 0, 0],
  ])('dragging %s', (_name, from, gap, target) => {
    expect(targetIndex(gap, from)).toBe(target);
  });

  it('the gap under the pointer is the first tab whose middle lies right of it', () => {
    const middles = [50, 150, 250, 350];
    expect([0, 60, 149, 150, 151, 400].map((x) => dropGap(x, middles))).toEqual([0, 1, 1, 2, 2, 4]);
  });
});
