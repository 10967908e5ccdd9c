import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost } from '../app/testing/fakeHost';
import { serveDisk } from '../app/testing/disk';
import { tabs, tabStore } from '../app/tabs/tabStore';
import { toasts } from '../app/toasts';
import { tabContentStore } from '../documents/tabContent';
import { queueSemanticUpdate } from '../documents/followUp';
import { recentProjectsStore, getPreferences } from '../settings/preferences';
import { restoreTabSession, tabSessionKey } from '../app/tabs/tabSession';
import { EXPANDED_PATHS_PREFIX, hashRootPath } from './expandedPaths';
import { workspaceStore, rootPath } from '../app/workspace';
import { deleteItems, renameProjectFolder } from './fileTreeActions';

vi.mock('../documents/followUp', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../documents/followUp')>()),
  queueSemanticUpdate: vi.fn(),
  dropSemanticWaiting: vi.fn(),
}));

/** A core whose Trash takes items and remembers what the disk held then. */
function serveTrash(disk: Record<string, string>) {
  const trashed: Record<string, string>[] = [];
  fakeHost.handle('delete_item', ({ path }: Record<string, unknown>) => {
    const prefix = `${path as string}/`;
    const gone = Object.fromEntries(Object.entries(disk).filter(([each]) => each === path || each.startsWith(prefix)));
    for (const each of Object.keys(gone)) delete disk[each];
    trashed.push(gone);
    return null;
  });
  fakeHost.handle('list_files', []);
  fakeHost.handle('list_files_tree', []);
  return trashed;
}

async function openDocument(path: string): Promise<void> {
  tabStore.openFile(path);
  await tabContentStore.loadContent(`file:${path}`, path);
}

describe('deleting items', () => {
  it('a folder with an unsaved file inside: the text is saved first, the folder goes, its files\' tabs close (mend)', async () => {
    const disk = serveDisk({ 'notes/a.md': 'old', 'notes/sub/b.md': 'b', 'keep.md': 'k' });
    const trashed = serveTrash(disk);
    fakeHost.handle('get_semantic_files_under_prefix', ['notes/a.md', 'notes/sub/b.md']);
    await openDocument('notes/a.md');
    await openDocument('notes/sub/b.md');
    await openDocument('keep.md');
    tabContentStore.setContent('file:notes/a.md', 'typed');
    expect(await deleteItems([{ path: 'notes', isDirectory: true }])).toBe(true);
    expect(trashed).toEqual([{ 'notes/a.md': 'typed', 'notes/sub/b.md': 'b' }]);
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:keep.md']);
    expect([...tabContentStore.getState().contents.keys()]).toEqual(['file:keep.md']);
    expect(queueSemanticUpdate).toHaveBeenCalledWith(['notes/a.md', 'notes/sub/b.md'], 'structural');
  });

  it('a save that fails stops the delete before anything goes to the Trash', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const disk = serveDisk({ 'notes/a.md': 'old' }, new Set(['notes/a.md']));
    const trashed = serveTrash(disk);
    await openDocument('notes/a.md');
    tabContentStore.setContent('file:notes/a.md', 'typed');
    expect(await deleteItems([{ path: 'notes', isDirectory: true }])).toBe(false);
    expect(trashed).toEqual([]);
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:notes/a.md']);
    expect(get(toasts).map((toast) => [toast.title, toast.type, toast.duration])).toEqual([['Delete failed', 'error', 5000]]);
  });

  it('a failing prefix query leaves that folder out of the structural list, files stay in it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const disk = serveDisk({ 'a.md': 'a', 'docs/x.pdf': 'x' });
    serveTrash(disk);
    fakeHost.fail('get_semantic_files_under_prefix', 'Command get_semantic_files_under_prefix not found');
    expect(
      await deleteItems([
        { path: 'docs', isDirectory: true },
        { path: 'a.md', isDirectory: false },
      ]),
    ).toBe(true);
    expect(queueSemanticUpdate).toHaveBeenCalledWith(['a.md'], 'structural');
    expect(console.warn).toHaveBeenCalledWith(
      'get_semantic_files_under_prefix failed for',
      'docs/',
      'Command get_semantic_files_under_prefix not found',
    );
    expect(fakeHost.argsOf('delete_item')).toEqual([{ path: 'docs' }, { path: 'a.md' }]);
  });
});

describe('renaming the project folder', () => {
  it('moves the saved tab session and expanded folders to the new root and renames the recent entry, over one that named the new path', async () => {
    serveDisk({});
    await getPreferences();
    fakeHost.handle('set_root_path', null);
    fakeHost.handle('list_files', []);
    fakeHost.handle('rename_project_folder', '/home/u/Orchard');
    await workspaceStore.setRootPath('/home/u/Garden');
    restoreTabSession('/home/u/Garden');
    tabStore.openFile('a.md');
    localStorage.setItem(`${EXPANDED_PATHS_PREFIX}${hashRootPath('/home/u/Garden')}`, '["notes"]');
    recentProjectsStore.set([
      { path: '/home/u/Orchard', name: 'Orchard', last_opened: '2024-01-01T00:00:00.000Z' },
      { path: '/home/u/Garden', name: 'Garden', last_opened: '2025-01-01T00:00:00.000Z' },
    ]);

    expect(await renameProjectFolder(' Orchard ')).toBe(true);
    expect(fakeHost.argsOf('rename_project_folder')).toEqual([{ newName: 'Orchard' }]);
    expect(get(rootPath)).toBe('/home/u/Orchard');
    expect(localStorage.getItem(tabSessionKey('/home/u/Garden'))).toBeNull();
    expect(JSON.parse(localStorage.getItem(tabSessionKey('/home/u/Orchard'))!).tabs).toHaveLength(1);
    expect(localStorage.getItem(`${EXPANDED_PATHS_PREFIX}${hashRootPath('/home/u/Orchard')}`)).toBe('[]');
    expect(get(recentProjectsStore)).toEqual([
      { path: '/home/u/Orchard', name: 'Orchard', last_opened: '2025-01-01T00:00:00.000Z' },
    ]);
    expect(get(toasts).map((toast) => [toast.title, toast.type])).toEqual([['Project renamed', 'success']]);
  });
});
