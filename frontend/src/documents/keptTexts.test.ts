// The texts auto-save leaves unwritten, kept by the core across a rename or
// move of their documents: the copy under the new name is kept at once, and
// the one under the old name goes only once that keep is written.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { serveDisk } from '../app/testing/disk';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { autoSave } from '../settings/preferences';
import { tabStore } from '../app/tabs/tabStore';
import { fileTabId } from '../app/tabs/tabIds';
import { tabContentStore } from './tabContent';
import { keepAll, startKeepingTexts } from './keptTexts';

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  stop = undefined;
});

const keepCalls = () => fakeHost.argsOf('keep_unsaved_text');

describe('kept texts across a rename or move, auto-save off', () => {
  it.each([
    { what: 'a file renamed', from: 'a.md', to: 'b.md', isDirectory: false, moved: { 'a.md': 'b.md' } },
    {
      what: 'a folder moved',
      from: 'notes',
      to: 'archive/notes',
      isDirectory: true,
      moved: { 'notes/a.md': 'archive/notes/a.md', 'notes/deep/c.md': 'archive/notes/deep/c.md' },
    },
  ])('$what: kept under the new name at once, the old copy dropped only once that keep is written', async ({ from, to, isDirectory, moved }) => {
    const paths = Object.keys(moved);
    serveDisk(Object.fromEntries(paths.map((path) => [path, 'saved'])));
    autoSave.set(false);
    stop = startKeepingTexts();
    for (const path of paths) {
      tabStore.openFile(path);
      await tabContentStore.loadContent(fileTabId(path), path);
      tabContentStore.setContent(fileTabId(path), `typed in ${path}`);
    }
    await keepAll();
    expect(Object.fromEntries(fakeHost.keptTexts)).toEqual(Object.fromEntries(paths.map((path) => [path, `typed in ${path}`])));
    fakeHost.calls.length = 0;
    const keeps = fakeHost.defer('keep_unsaved_text');

    tabContentStore.followRename(from, to, isDirectory);
    await flushPromises();
    // No debounce: every new name is asked for now, and no old copy goes yet.
    expect(keepCalls()).toEqual(Object.entries(moved).map(([path, at]) => ({ filePath: at, content: `typed in ${path}` })));
    for (let i = 0; i < paths.length; i++) keeps.resolve(null);
    await flushPromises();
    expect(keepCalls().slice(paths.length)).toEqual(paths.map((path) => ({ filePath: path, content: null })));
  });

  it('a keep under the new name that fails leaves the old copy, for the next opening', async () => {
    serveDisk({ 'a.md': 'saved' });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    autoSave.set(false);
    stop = startKeepingTexts();
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    await keepAll();
    fakeHost.handle('keep_unsaved_text', ({ filePath }: Record<string, unknown>) => {
      if (filePath === 'b.md') throw 'Failed to keep unsaved text: No space left on device (os error 28)';
      return null;
    });
    tabContentStore.followRename('a.md', 'b.md', false);
    await flushPromises(20);
    expect(keepCalls().slice(1)).toEqual([{ filePath: 'b.md', content: 'typed' }]);
    expect(fakeHost.keptTexts.get('a.md')).toBe('typed');
  });
});
