import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { tabStore, tabs, activeTabId } from './tabStore';
import { restoreTabSession, saveTabSession, startTabSessionAutoSave, tabSessionKey } from './tabSession';
import { navigationHistory } from './navigationHistory';
import { render } from '@testing-library/svelte';
import { fakeHost } from '../testing/fakeHost';
import { workspaceStore } from '../workspace';
import Thrower from '../errors/testing/Thrower.svelte';

const ROOT = '/home/u/My Notes';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

function stored(root: string): unknown {
  const text = localStorage.getItem(tabSessionKey(root));
  return text === null ? null : JSON.parse(text);
}

describe('tab sessions', () => {
  it('round trip: every kind of tab with its settings, the key encoding the root', () => {
    restoreTabSession(ROOT);
    tabStore.openFile('notes/a.md', { scrollPosition: 0.25 });
    tabStore.updateEditorMode('file:notes/a.md', 'plain');
    tabStore.openFile('paper.pdf', { preview: true });
    tabStore.updatePdfViewState('file:paper.pdf', 1.25, 'custom');
    tabStore.openSettings();
    tabStore.openProposalDiff('p1', 'notes/a.md');
    tabStore.openVersionDiff('notes/a.md', 'v9');
    tabStore.setActiveTab('file:paper.pdf');
    saveTabSession(ROOT);

    expect(tabSessionKey(ROOT)).toBe('tuvek-tabs-%2Fhome%2Fu%2FMy%20Notes');
    expect(stored(ROOT)).toEqual({
      projectRoot: ROOT,
      tabs: [
        { id: 'file:notes/a.md', type: 'file', pinState: 'pinned', filePath: 'notes/a.md', scrollPosition: 0.25, editorMode: 'plain' },
        { id: 'file:paper.pdf', type: 'file', pinState: 'preview', filePath: 'paper.pdf', scrollPosition: 0, pdfScale: 1.25, pdfFitMode: 'custom' },
        { id: 'settings', type: 'settings', pinState: 'pinned' },
        { id: 'proposal:p1', type: 'proposal-diff', pinState: 'pinned', proposalId: 'p1', filePath: 'notes/a.md', scrollPosition: 0 },
        { id: 'version:notes/a.md:v9', type: 'version-diff', pinState: 'pinned', filePath: 'notes/a.md', versionId: 'v9', scrollPosition: 0 },
      ],
      activeTabId: 'file:paper.pdf',
      savedAt: 1_000_000,
    });

    const before = get(tabs).map((tab) => {
      const { previousActiveTabId: _dropped, ...saved } = tab as typeof tab & { previousActiveTabId?: string };
      return saved;
    });
    tabStore.reset();
    expect(restoreTabSession(ROOT)).toBe(true);
    expect(get(tabs)).toEqual(before);
    expect(get(activeTabId)).toBe('file:paper.pdf');
  });

  it('a bad list restores only the valid tab and makes it active when none was saved', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(
      tabSessionKey(ROOT),
      JSON.stringify({
        projectRoot: ROOT,
        activeTabId: null,
        savedAt: 1,
        tabs: [
          { id: 'file:x', type: 'file', pinState: 'pinned' },
          { id: 'odd', type: 'window', pinState: 'pinned' },
          { id: 'version:a:', type: 'version-diff', pinState: 'pinned', filePath: 'a' },
          { id: 'file:ok.md', type: 'file', pinState: 'preview', filePath: 'ok.md' },
        ],
      }),
    );
    expect(restoreTabSession(ROOT)).toBe(true);
    expect(get(tabs)).toEqual([{ id: 'file:ok.md', type: 'file', pinState: 'preview', filePath: 'ok.md', scrollPosition: 0 }]);
    expect(get(activeTabId)).toBe('file:ok.md');

    localStorage.setItem(tabSessionKey(ROOT), '{not json');
    expect(restoreTabSession(ROOT)).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to restore tab session:', expect.any(SyntaxError));
    expect(restoreTabSession('/nowhere')).toBe(false);
  });

  const fileTab = (path: string, more: object = {}) => ({ id: `file:${path}`, type: 'file', pinState: 'pinned', filePath: path, ...more });
  it.each([
    [
      'one id twice: the first tab that has it stays, and the active id names it',
      [fileTab('a.md'), fileTab('b.md'), fileTab('a.md', { scrollPosition: 0.5 })],
      'file:a.md',
      ['file:a.md', 'file:b.md'],
      'file:a.md',
    ],
    [
      'tabs that do not parse are left out; the active one among them: the tab after it',
      [
        fileTab('a.md'),
        42,
        null,
        'file:x.md',
        fileTab('c.md', { id: 'file:b.md' }),
        { id: 'version:a.md:v2', type: 'version-diff', pinState: 'pinned', filePath: 'a.md', versionId: 'v1' },
        fileTab('c.md'),
      ],
      'file:b.md',
      ['file:a.md', 'file:c.md'],
      'file:c.md',
    ],
    [
      'the active tab left out at the end: the tab before it',
      [fileTab('a.md'), { id: 'proposal:', type: 'proposal-diff', pinState: 'pinned', proposalId: '' }],
      'proposal:',
      ['file:a.md'],
      'file:a.md',
    ],
  ])('a stored session from outside: %s', (_name, saved, active, restoredIds, restoredActive) => {
    localStorage.setItem(tabSessionKey(ROOT), JSON.stringify({ projectRoot: ROOT, activeTabId: active, savedAt: 1, tabs: saved }));
    expect(restoreTabSession(ROOT)).toBe(true);
    expect(get(tabs).map((tab) => tab.id)).toEqual(restoredIds);
    expect(get(activeTabId)).toBe(restoredActive);
  });

  it('after the error screen was shown, the next load of that project starts without its stored tabs, once', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('set_root_path', null);
    fakeHost.handle('list_files', []);
    restoreTabSession(ROOT);
    tabStore.openFile('a.md');
    saveTabSession(ROOT);
    restoreTabSession('/other');
    tabStore.openFile('b.md');
    saveTabSession('/other');
    await workspaceStore.setRootPath(ROOT);
    render(Thrower, { level: 'app', message: 'each_key_duplicate' });
    // Auto-save goes on storing what the page showed.
    saveTabSession(ROOT);
    tabStore.reset();
    expect(restoreTabSession(ROOT)).toBe(false);
    expect(get(tabs)).toEqual([]);
    expect(stored(ROOT)).toBeNull();
    expect(restoreTabSession('/other')).toBe(true);

    tabStore.reset();
    restoreTabSession(ROOT);
    tabStore.openFile('c.md');
    saveTabSession(ROOT);
    tabStore.reset();
    expect(restoreTabSession(ROOT)).toBe(true);
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:c.md']);
  });

  it('keeps the 20 newest sessions: the 21st save drops the entry without savedAt first, and corrupt entries go', () => {
    localStorage.setItem(tabSessionKey('/old'), JSON.stringify({ projectRoot: '/old', tabs: [] }));
    localStorage.setItem(tabSessionKey('/corrupt'), '{');
    localStorage.setItem('other-key', 'kept');
    for (let project = 1; project <= 20; project++) {
      vi.setSystemTime(1_000_000 + project);
      tabStore.reset();
      restoreTabSession(`/p${project}`);
      tabStore.openFile('a.md');
      saveTabSession(`/p${project}`);
    }
    expect(stored('/old')).toBeNull();
    expect(stored('/corrupt')).toBeNull();
    expect(stored('/p1')).not.toBeNull();
    expect(localStorage.getItem('other-key')).toBe('kept');
    expect(Object.keys(localStorage).filter((key) => key.startsWith('tuvek-tabs-'))).toHaveLength(20);

    vi.setSystemTime(2_000_000);
    tabStore.reset();
    restoreTabSession('/p21');
    tabStore.openFile('b.md');
    saveTabSession('/p21');
    expect(stored('/p1')).toBeNull();
    expect(stored('/p2')).not.toBeNull();
  });

  it('closing the last tab removes the entry', () => {
    restoreTabSession(ROOT);
    tabStore.openFile('a.md');
    saveTabSession(ROOT);
    tabStore.closeTab('file:a.md');
    saveTabSession(ROOT);
    expect(stored(ROOT)).toBeNull();
  });

  it('auto-save: one save 1 s after the last change; after a reset the stored session stays intact until the restore', () => {
    let root: string | null = ROOT;
    const stop = startTabSessionAutoSave(() => root);
    restoreTabSession(ROOT);
    tabStore.openFile('a.md');
    vi.advanceTimersByTime(500);
    tabStore.openFile('b.md');
    vi.advanceTimersByTime(999);
    expect(stored(ROOT)).toBeNull();
    vi.advanceTimersByTime(1);
    expect((stored(ROOT) as { tabs: unknown[] }).tabs).toHaveLength(2);

    // Switching projects: the store is emptied before the next root is set and restored.
    tabStore.reset();
    vi.advanceTimersByTime(2000);
    root = '/other';
    vi.advanceTimersByTime(2000);
    expect((stored(ROOT) as { tabs: unknown[] }).tabs).toHaveLength(2);
    root = ROOT;
    tabStore.openFile('c.md'); // a change before the restore is not saved either
    vi.advanceTimersByTime(2000);
    expect((stored(ROOT) as { tabs: unknown[] }).tabs).toHaveLength(2);

    stop();
    tabStore.reset();
    expect(restoreTabSession(ROOT)).toBe(true);
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:a.md', 'file:b.md']);
  });
});

describe('navigationHistory', () => {
  const place = (tabId: string, scrollPosition = 0) => ({ tabId, scrollPosition });
  const entries = () => get(navigationHistory).entries.map((entry) => `${entry.tabId}@${entry.scrollPosition}`);
  const index = () => get(navigationHistory).currentIndex;

  it('a new jump after going back drops the forward entries', () => {
    navigationHistory.recordNavigation(place('a'), place('b'));
    navigationHistory.recordNavigation(place('b'), place('c'));
    expect([entries(), index()]).toEqual([['a@0', 'b@0', 'c@0'], 2]);
    expect(navigationHistory.goBack()).toEqual(place('b'));
    navigationHistory.recordNavigation(place('b'), place('d'));
    expect([entries(), index()]).toEqual([['a@0', 'b@0', 'd@0'], 2]);
    expect(navigationHistory.goForward()).toBeNull();
  });

  it.each([
    ['within 0.05 is the same place', 0.33, ['t@0.3']],
    ['beyond 0.05 is a new place', 0.4, ['t@0.3', 't@0.4']],
  ])('a jump from (t, 0.30): %s', (_name, to, expected) => {
    navigationHistory.recordNavigation(place('t', 0.3), place('t', to));
    expect(entries()).toEqual(expected);
  });

  it('the 51st entry pushes out the oldest; the index stays on the newest', () => {
    for (let i = 0; i < 50; i++) navigationHistory.recordNavigation(place(`t${i}`), place(`t${i + 1}`));
    expect(entries()).toHaveLength(50);
    expect(entries()[0]).toBe('t1@0');
    expect(index()).toBe(49);
  });

  it('invalidation removes the tab and moves the index back; updateTabId renames; suppressed records nothing', () => {
    navigationHistory.recordNavigation(place('a'), place('b'));
    navigationHistory.recordNavigation(place('b'), place('a'));
    navigationHistory.recordNavigation(place('a'), place('c'));
    expect([entries(), index()]).toEqual([['a@0', 'b@0', 'a@0', 'c@0'], 3]);
    navigationHistory.invalidateTab('a');
    expect([entries(), index()]).toEqual([['b@0', 'c@0'], 1]);
    navigationHistory.updateTabId('b', 'b2');
    navigationHistory.updateCurrentEntryScroll(0.9);
    expect(entries()).toEqual(['b2@0', 'c@0.9']);
    navigationHistory.setSuppressed(true);
    navigationHistory.recordNavigation(place('c'), place('z'));
    expect(entries()).toHaveLength(2);
    navigationHistory.invalidateTab('b2');
    navigationHistory.invalidateTab('c');
    expect([entries(), index()]).toEqual([[], -1]);
  });
});
