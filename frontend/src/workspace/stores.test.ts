import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import type { TreeNode } from '../app/coreTypes';
import { fileNode, folderNode } from '../app/testing/tree';
import { workspaceStore, rootPath } from '../app/workspace';
import { fileTreeNodes, fileTreeStore, findNode, visibleOrder, type FileTreeNode } from './fileTree';
import { hashRootPath, restoreExpandedPaths, watchExpandedPaths, EXPANDED_PATHS_PREFIX } from './expandedPaths';
import { followTreeChanges } from './treeChanges';
import { serveDisk } from '../app/testing/disk';
import { tabContentStore } from '../documents/tabContent';

const file = fileNode;
const folder = folderNode;

/** A tree answering list_files_tree by subpath from a table. */
function serveTree(levels: Record<string, TreeNode[]>): void {
  fakeHost.handle('list_files_tree', ({ subpath }: Record<string, unknown>) => {
    const level = levels[(subpath as string | null) ?? ''];
    if (!level) throw new Error(`No such folder: ${String(subpath)}`);
    return level;
  });
}

/** The paths of the rows the tree shows, in order. */
function shownPaths(): string[] {
  const state = get(fileTreeStore);
  return visibleOrder(state.nodes, state.expandedPaths).map((node) => node.path);
}

/** The tree a refresh must give: the listings nested, open folders filled from their own listing. */
function mergedListing(levels: Record<string, TreeNode[]>, open: Set<string>, level: TreeNode[] = levels['']!): FileTreeNode[] {
  return level.map((node) => {
    const listed = node.children ?? (open.has(node.path) ? levels[node.path] ?? null : null);
    return { ...node, children: listed && mergedListing(levels, open, listed), isLoading: false };
  });
}

describe('workspace store', () => {
  it('a reply after clear is dropped', async () => {
    const root = fakeHost.defer('get_root_path');
    const loading = workspaceStore.initialize();
    workspaceStore.clear();
    root.resolve('/home/u/notes');
    fakeHost.handle('list_files', []);
    await loading;
    expect(get(workspaceStore).status).toBe('uninitialized');
    expect(get(rootPath)).toBeNull();
  });

  it('a failing set_root_path keeps the old root, shows the error and passes it on', async () => {
    fakeHost.handle('set_root_path', ({ path }: Record<string, unknown>) => {
      if (path === '/gone') throw 'Path does not exist';
      return null;
    });
    fakeHost.handle('list_files', []);
    await workspaceStore.setRootPath('/home/u/notes');
    await expect(workspaceStore.setRootPath('/gone')).rejects.toBe('Path does not exist');
    expect(get(workspaceStore)).toMatchObject({ status: 'error', rootPath: '/home/u/notes', error: 'Path does not exist' });
  });
});

describe('file tree store', () => {
  it('loads two levels, fetches a deeper one once with a loading mark, and a failed expand shows open and empty', async () => {
    serveTree({ '': [folder('a', [folder('a/b', null)]), folder('x', null)], 'a/b': [file('a/b/c.md')] });
    await fileTreeStore.initialize();
    const fetching = fileTreeStore.expandFolder('a/b');
    expect(findNode(get(fileTreeStore).nodes, 'a/b')?.isLoading).toBe(true);
    await fetching;
    expect(findNode(get(fileTreeStore).nodes, 'a/b')).toMatchObject({ isLoading: false, children: [file('a/b/c.md')] });
    await fileTreeStore.collapseFolder('a/b');
    await fileTreeStore.expandFolder('a/b');
    expect(fakeHost.argsOf('list_files_tree')).toHaveLength(2);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('list_files_tree', 'Permission denied (os error 13)');
    await fileTreeStore.expandFolder('x');
    expect(get(fileTreeStore).expandedPaths.has('x')).toBe(true);
    expect(findNode(get(fileTreeStore).nodes, 'x')?.children).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Failed to load folder children:', 'Permission denied (os error 13)');
  });

  it('refresh keeps the expansion and fetches expanded folders the listing leaves unloaded; its failure keeps the tree', async () => {
    serveTree({ '': [folder('a', [folder('a/b', null)])], 'a/b': [file('a/b/c.md')] });
    await fileTreeStore.initialize();
    await fileTreeStore.expandFolder('a');
    await fileTreeStore.expandFolder('a/b');
    serveTree({ '': [folder('a', [folder('a/b', null)]), file('new.md')], 'a/b': [file('a/b/c.md'), file('a/b/d.md')] });
    await fileTreeStore.refresh();
    const state = get(fileTreeStore);
    expect(shownPaths()).toEqual([
      'a',
      'a/b',
      'a/b/c.md',
      'a/b/d.md',
      'new.md',
    ]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('list_files_tree', 'disk gone');
    await fileTreeStore.refresh();
    expect(get(fileTreeStore).nodes).toBe(state.nodes);
    expect(console.error).toHaveBeenCalledWith('File tree refresh error:', 'disk gone');
  });

  describe('refresh keeps what did not change', () => {
    // a (open) holds b (open, fetched) and m.md; x is closed; top.md.
    const tree = (b: TreeNode[], top: TreeNode[] = [folder('x', []), file('top.md')]) => ({
      '': [folder('a', [folder('a/b', null), file('a/m.md')]), ...top],
      'a/b': b,
    });
    const cases: { name: string; levels: Record<string, TreeNode[]>; kept: string[]; replaced: string[]; gone: string[] }[] = [
      {
        name: 'nothing changed',
        levels: tree([file('a/b/c.md')]),
        kept: ['', 'a', 'a/b', 'a/b/c.md', 'a/m.md', 'x', 'top.md'],
        replaced: [],
        gone: [],
      },
      {
        name: 'a file added deep down',
        levels: tree([file('a/b/c.md'), file('a/b/d.md')]),
        kept: ['a/b/c.md', 'a/m.md', 'x', 'top.md'],
        replaced: ['', 'a', 'a/b'],
        gone: [],
      },
      {
        name: 'a file no longer viewable',
        levels: tree([file('a/b/c.md', false)]),
        kept: ['a/m.md', 'x', 'top.md'],
        replaced: ['', 'a', 'a/b', 'a/b/c.md'],
        gone: [],
      },
      {
        name: 'a closed folder removed',
        levels: tree([file('a/b/c.md')], [file('top.md')]),
        kept: ['a', 'a/b', 'a/b/c.md', 'top.md'],
        replaced: [''],
        gone: ['x'],
      },
      {
        name: 'the open folder removed with its children',
        levels: { '': [folder('x', []), file('top.md')] },
        kept: ['x', 'top.md'],
        replaced: [''],
        gone: ['a', 'a/b', 'a/b/c.md'],
      },
    ];
    it.each(cases)('$name', async ({ levels, kept, replaced, gone }) => {
      serveTree(tree([file('a/b/c.md')]));
      await fileTreeStore.initialize();
      fileTreeStore.setExpandedPaths(['a', 'a/b']);
      await fileTreeStore.refresh();
      const before = get(fileTreeStore).nodes;
      let announced = 0;
      const stop = fileTreeNodes.subscribe(() => announced++);
      serveTree(levels);
      await fileTreeStore.refresh();
      fileTreeStore.setSelectedPath('top.md');
      stop();
      const after = get(fileTreeStore).nodes;
      const at = (nodes: FileTreeNode[], path: string) => (path === '' ? nodes : findNode(nodes, path));
      for (const path of kept) expect(at(after, path), path).toBe(at(before, path));
      for (const path of replaced) {
        expect(at(after, path), path).not.toBe(at(before, path));
        expect(at(after, path), path).not.toBeNull();
      }
      for (const path of gone) expect(findNode(after, path), path).toBeNull();
      // The tree is what the listings say, and its subscribers hear only of its own changes.
      expect(after).toEqual(mergedListing(levels, new Set(['a', 'a/b'])));
      expect(announced).toBe(replaced.length === 0 ? 1 : 2);
    });
  });

  it('refresh asks for the open folders together, a deeper one as its folder arrives, and keeps tree order', async () => {
    serveTree({ '': [folder('a', [folder('a/b', null)]), folder('c', [folder('c/d', null)])] });
    await fileTreeStore.initialize();
    fileTreeStore.setExpandedPaths(['a', 'a/b', 'a/b/e', 'c', 'c/d']);
    const replies = fakeHost.defer('list_files_tree');
    const refreshing = fileTreeStore.refresh();
    replies.resolve([folder('a', [folder('a/b', null)]), folder('c', [folder('c/d', null)])]);
    await flushPromises();
    expect(fakeHost.argsOf('list_files_tree').slice(1).map((args) => (args as { subpath: string }).subpath)).toEqual([
      null,
      'a/b',
      'c/d',
    ]);
    replies.resolve([folder('a/b/e', null)]);
    replies.resolve([file('c/d/f.md')]);
    await flushPromises();
    replies.resolve([file('a/b/e/g.md')]);
    await refreshing;
    expect(fakeHost.argsOf('list_files_tree').slice(4)).toEqual([{ subpath: 'a/b/e', maxDepth: 1 }]);
    expect(shownPaths()).toEqual([
      'a',
      'a/b',
      'a/b/e',
      'a/b/e/g.md',
      'c',
      'c/d',
      'c/d/f.md',
    ]);
  });

  it('shift-click from row 2 to row 7 selects 2–7, then row 4 selects 2–4; without an anchor only the row', async () => {
    serveTree({ '': ['r1', 'r2', 'r3', 'r4', 'r5', 'r6', 'r7', 'r8'].map((path) => file(path)) });
    await fileTreeStore.initialize();
    fileTreeStore.selectRange('r5');
    expect([...get(fileTreeStore).selectedPaths]).toEqual(['r5']);
    fileTreeStore.setSelectedPath('r2');
    fileTreeStore.selectRange('r7');
    expect([...get(fileTreeStore).selectedPaths]).toEqual(['r2', 'r3', 'r4', 'r5', 'r6', 'r7']);
    fileTreeStore.selectRange('r4');
    expect([...get(fileTreeStore).selectedPaths]).toEqual(['r2', 'r3', 'r4']);
    expect(get(fileTreeStore).lastSelectedPath).toBe('r2');
  });

  it('an initialize answering after a reset writes nothing', async () => {
    const reply = fakeHost.defer('list_files_tree');
    const loading = fileTreeStore.initialize();
    fileTreeStore.reset();
    reply.resolve([file('old.md')]);
    await loading;
    expect(get(fileTreeStore)).toMatchObject({ status: 'uninitialized', nodes: [] });
  });
});

describe('the tree as news of other programs', () => {
  it('a document at or below a path the tree sees come or go follows its file; a folder expanded for the first time is no news', async () => {
    const levels: Record<string, TreeNode[]> = {
      '': [folder('notes', null), folder('open', null), file('top.md')],
      open: [file('open/b.md')],
    };
    serveTree(levels);
    const disk = serveDisk({ 'notes/a.md': 'a', 'open/b.md': 'b', 'top.md': 't' });
    await fileTreeStore.initialize();
    const stop = followTreeChanges();
    for (const path of ['notes/a.md', 'open/b.md', 'top.md']) await tabContentStore.loadContent(`file:${path}`, path);
    const reads = () => fakeHost.argsOf('read_file').length;
    const before = reads();
    await fileTreeStore.expandFolder('open');
    await fileTreeStore.refresh();
    expect(reads()).toBe(before);

    // The collapsed folder goes, with the note inside it; a file comes back into the open one.
    delete disk['notes/a.md'];
    levels[''] = [folder('open', null), file('top.md')];
    levels.open = [file('open/b.md'), file('open/c.md')];
    await fileTreeStore.refresh();
    await flushPromises();
    expect(fakeHost.argsOf('read_file').slice(before)).toEqual([{ path: 'notes/a.md' }]);
    expect(tabContentStore.getContent('file:notes/a.md')?.status).toBe('not-found');
    stop();
  });
});

describe('expanded folders memory', () => {
  it.each([
    ['/home/u/notes', 'uly6l6'],
    ['/home/ü/Notizen', 'vqn33t'],
  ])('hashRootPath(%s) = %s', (root, hash) => {
    expect(hashRootPath(root)).toBe(hash);
  });

  it('saves changes under the project key and restores them; a reset is not saved over it', async () => {
    fakeHost.handle('set_root_path', null);
    fakeHost.handle('list_files', []);
    serveTree({ '': [folder('a', []), folder('b', [])] });
    await workspaceStore.setRootPath('/home/u/notes');
    await fileTreeStore.initialize();
    const stop = watchExpandedPaths();
    await fileTreeStore.expandFolder('a');
    await fileTreeStore.expandFolder('b');
    fileTreeStore.collapseFolder('a');
    const key = `${EXPANDED_PATHS_PREFIX}uly6l6`;
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual(['b']);
    fileTreeStore.reset();
    await flushPromises();
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual(['b']);
    expect(restoreExpandedPaths()).toBe(true);
    expect([...get(fileTreeStore).expandedPaths]).toEqual(['b']);
    localStorage.setItem(key, '{"b": true}');
    expect(restoreExpandedPaths()).toBe(false);
    stop();
  });
});
