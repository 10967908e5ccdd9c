import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { holdWrites, serveDisk } from '../app/testing/disk';
import type { LinkReplacement, TreeNode } from '../app/coreTypes';
import { toasts } from '../app/toasts';
import { activeTabId, tabs, tabStore } from '../app/tabs/tabStore';
import { navigationHistory } from '../app/tabs/navigationHistory';
import { autoSave, linkAutoUpdate } from '../settings/preferences';
import { tabContentStore } from '../documents/tabContent';
import { autoSaveController } from '../documents/autoSave';
import { fileTabId, parseTabId } from '../app/tabs/tabIds';
import { dropAll, keepAll, startKeepingTexts } from '../documents/keptTexts';
import { acceptFollowUps, proposalsStore } from '../proposals/proposalsStore';
import { change, proposal } from '../proposals/testing';
import { openFromTree } from './fileTreeActions';
import { queueSemanticUpdate } from '../documents/followUp';
import { fileTreeStore } from './fileTree';
import { workspaceStore } from '../app/workspace';
import { findUnsavedPaths, listenToDragDrop, resetDragDropBridge } from './dragDropBridge';
import {
  dropTargetAt,
  isValidDropTarget,
  linkUpdateRequest,
  moveItemsToFolder,
  renameFileWithLinkUpdates,
  renameTreeItem,
  splitName,
  topLevelPaths,
} from './itemMoves';
import { externalDropTargetStore } from './treeDrag';
import { followTreeChanges } from './treeChanges';
import FileTreePanel from './FileTreePanel.svelte';
import LinkUpdateDialog from './LinkUpdateDialog.svelte';

vi.mock('../documents/followUp', async (original) => ({
  ...(await original<typeof import('../documents/followUp')>()),
  queueSemanticUpdate: vi.fn(),
}));

const ROOT = '/home/u/Book';

/**
 * A project on a fake disk: `paths` lists files ("a.md") and folders ("notes/");
 * `list_files_tree` and `rename_item` work on it, and `rename_item` moves the
 * texts of `disk` with their paths.
 */
function serveProject(paths: string[], disk: Record<string, string> = {}): Set<string> {
  const entries = new Set(paths);
  const isFolder = (path: string) => entries.has(`${path}/`);
  const level = (folder: string | null): TreeNode[] =>
    [...entries]
      .map((entry) => entry.replace(/\/$/, ''))
      .filter((path) => (folder === null ? !path.includes('/') : path.startsWith(`${folder}/`) && !path.slice(folder.length + 1).includes('/')))
      .sort((a, b) => Number(isFolder(b)) - Number(isFolder(a)) || a.localeCompare(b))
      .map((path) => ({
        path,
        name: path.split('/').pop()!,
        is_directory: isFolder(path),
        is_editable: /\.md$/.test(path),
        is_viewable: true,
        children: isFolder(path) ? null : [],
      }));
  fakeHost.handle('list_files_tree', ({ subpath }: Record<string, unknown>) => level(subpath as string | null));
  fakeHost.handle('set_root_path', null);
  fakeHost.handle('list_files', []);
  fakeHost.handle('get_platform', 'linux');
  fakeHost.handle('rename_item', ({ oldPath, newPath }: Record<string, unknown>) => {
    for (const entry of [...entries]) {
      const bare = entry.replace(/\/$/, '');
      if (bare === oldPath || bare.startsWith(`${oldPath as string}/`)) {
        entries.delete(entry);
        entries.add((newPath as string) + entry.slice((oldPath as string).length));
      }
    }
    for (const path of Object.keys(disk)) {
      if (path === oldPath || path.startsWith(`${oldPath as string}/`)) {
        disk[(newPath as string) + path.slice((oldPath as string).length)] = disk[path]!;
        delete disk[path];
      }
    }
    return null;
  });
  return entries;
}

async function showProject(paths: string[], expanded: string[] = [], disk: Record<string, string> = {}): Promise<Set<string>> {
  const entries = serveProject(paths, disk);
  await workspaceStore.setRootPath(ROOT);
  await fileTreeStore.initialize();
  for (const folder of expanded) await fileTreeStore.expandFolder(folder);
  render(FileTreePanel);
  await settle();
  return entries;
}

/** Lets the flows' chains of core calls run to their end. */
const settle = () => flushPromises(100);

const row = (path: string) => document.querySelector<HTMLElement>(`[data-path="${path}"]`)!;
const toastTitles = () => get(toasts).map((toast) => toast.title);

/** Makes `document.elementFromPoint` answer `element` whatever the point. */
function pointAt(element: Element | null): void {
  document.elementFromPoint = vi.fn(() => element);
}

const GRAPH = { files: {}, backlinks: {}, broken_links: [], tags: {}, updated_at: 't' };

const link = (file: string, oldText: string, newText: string, line = 0): LinkReplacement => ({
  file_path: file,
  line,
  old_link_text: oldText,
  new_link_text: newText,
  link_type: 'wiki_link',
});

beforeEach(() => {
  vi.mocked(queueSemanticUpdate).mockClear();
  resetDragDropBridge();
  linkUpdateRequest.set(null);
});

describe('drop targets', () => {
  it('a folder row, a file row, a top-level file, the tree area, outside; invalid targets; nested paths', async () => {
    await showProject(['notes/', 'notes/a.md', 'top.md'], ['notes']);
    const cases: [Element | null, string | null][] = [
      [row('notes').querySelector('.name'), 'notes'],
      [row('notes/a.md'), 'notes'],
      [row('top.md'), ''],
      [document.querySelector('.file-tree'), ''],
      [document.body, null],
      [null, null],
    ];
    for (const [element, target] of cases) {
      pointAt(element);
      expect(dropTargetAt(10, 10)).toBe(target);
    }
    expect(isValidDropTarget('notes', ['notes'])).toBe(false);
    expect(isValidDropTarget('notes/sub', ['notes'])).toBe(false);
    expect(isValidDropTarget('notes', ['notes/a.md'])).toBe(false);
    expect(isValidDropTarget('', ['top.md'])).toBe(false);
    expect(isValidDropTarget(null, ['top.md'])).toBe(false);
    expect(isValidDropTarget('notes', ['top.md'])).toBe(true);
    expect(isValidDropTarget('notes', ['notes/a.md', 'top.md'])).toBe(true);
    expect(topLevelPaths(['notes', 'notes/a.md', 'top.md', 'notesx.md'])).toEqual(['notes', 'top.md', 'notesx.md']);
  });
});

describe('drops from outside the window', () => {
  async function dropFrom(paths: string[], copied: string[], errors: { path: string; reason: string }[] = []) {
    fakeHost.handle('import_external_files', { copied: copied.map((dest) => ({ source: dest, dest: `${ROOT}/${dest}` })), skipped: [], errors });
    fakeHost.emit('tuvek://drag-drop', { type: 'enter', paths, position: { x: 5, y: 5 } });
    fakeHost.emit('tuvek://drag-drop', { type: 'drop', paths, position: { x: 5, y: 5 } });
    await settle();
  }

  it('a folder lights up while hovered; two PDFs are scanned before the semantic update, four notes queue as "bulk"', async () => {
    const stop = listenToDragDrop();
    await showProject(['inbox/', 'top.md']);
    pointAt(row('inbox'));
    fakeHost.emit('tuvek://drag-drop', { type: 'enter', paths: ['/tmp/x.pdf'], position: { x: 5, y: 5 } });
    await settle();
    expect(get(externalDropTargetStore)).toBe('inbox');
    expect(row('inbox').classList.contains('external-drop-target')).toBe(true);
    fakeHost.emit('tuvek://drag-drop', { type: 'leave' });
    await settle();
    expect(get(externalDropTargetStore)).toBeNull();

    const scan = fakeHost.defer('scan_and_cache_documents_with_status');
    await dropFrom(['/tmp/x.pdf', '/tmp/y.PDF'], ['inbox/x.pdf', 'inbox/y.PDF']);
    expect(fakeHost.argsOf('import_external_files')).toEqual([{ sourcePaths: ['/tmp/x.pdf', '/tmp/y.PDF'], destFolder: 'inbox' }]);
    expect(queueSemanticUpdate).not.toHaveBeenCalled();
    scan.resolve([]);
    await settle();
    expect(queueSemanticUpdate).toHaveBeenCalledWith(['inbox/x.pdf', 'inbox/y.PDF'], 'structural');
    expect(toastTitles()).toContain('Copied 2 files to inbox');

    vi.mocked(queueSemanticUpdate).mockClear();
    const notes = ['a.md', 'b.md', 'c.md', 'd.md'];
    await dropFrom(notes.map((name) => `/tmp/${name}`), notes);
    expect(queueSemanticUpdate).toHaveBeenCalledWith(notes, 'bulk');
    stop();
  });

  it('the toasts: one file to the root; nothing copied with a blank reason; a failed command', async () => {
    const stop = listenToDragDrop();
    await showProject(['top.md']);
    pointAt(document.querySelector('.file-tree'));
    await dropFrom(['/tmp/one.md'], ['one.md']);
    expect(queueSemanticUpdate).toHaveBeenCalledWith(['one.md'], 'structural');
    await dropFrom(['/tmp/bad.md'], [], [{ path: '/tmp/bad.md', reason: '' }]);
    fakeHost.fail('import_external_files', 'Destination folder is outside the project');
    fakeHost.emit('tuvek://drag-drop', { type: 'drop', paths: ['/tmp/z.md'], position: { x: 5, y: 5 } });
    await settle();
    expect(toastTitles()).toEqual([
      'Copied 1 file to project root',
      'Import failed: Unknown error',
      'Import failed: Destination folder is outside the project',
    ]);
    // Outside the tree: ignored.
    pointAt(document.body);
    fakeHost.emit('tuvek://drag-drop', { type: 'drop', paths: ['/tmp/z.md'], position: { x: 5, y: 5 } });
    await settle();
    expect(fakeHost.argsOf('import_external_files')).toHaveLength(3);
    stop();
  });
});

describe('renames', () => {
  async function openRename(path: string): Promise<HTMLInputElement> {
    await fireEvent.contextMenu(row(path), { clientX: 20, clientY: 20 });
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    await settle();
    return screen.getByRole('textbox', { name: /name/i }) as HTMLInputElement;
  }

  it('the dialog edits the name before the last dot, or the whole of ".env" and of a folder', async () => {
    await showProject(['drafts/', 'chapter.final.md', '.env']);
    expect(splitName('chapter.final.md', false)).toEqual({ stem: 'chapter.final', extension: '.md' });
    expect(splitName('.env', false)).toEqual({ stem: '.env', extension: '' });
    expect(splitName('v1.2', true)).toEqual({ stem: 'v1.2', extension: '' });

    const input = await openRename('chapter.final.md');
    expect(screen.getByRole('heading', { name: 'Rename File' })).toBeTruthy();
    expect(input.value).toBe('chapter.final');
    expect(document.querySelector('[role="dialog"] .suffix')?.textContent).toBe('.md');
    await fireEvent.input(input, { target: { value: '  ' } });
    expect(screen.getByRole('button', { name: 'Rename' }).hasAttribute('disabled')).toBe(true);
    await fireEvent.input(input, { target: { value: 'chapter.two ' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await vi.waitFor(() => expect(row("chapter.two.md")).toBeTruthy(), { timeout: 5000 });
    expect(fakeHost.argsOf('rename_item')).toEqual([{ oldPath: 'chapter.final.md', newPath: 'chapter.two.md' }]);

    expect((await openRename('.env')).value).toBe('.env');
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    const folderInput = await openRename('drafts');
    expect(screen.getByRole('heading', { name: 'Rename Folder' })).toBeTruthy();
    expect(folderInput.value).toBe('drafts');
  });

  it('link_auto_update: "off" asks nothing, "auto_scan" shows the dialog, "auto_update" rewrites at once', async () => {
    await showProject(['a.md', 'b.md', 'c.md', 'd.md', 'linker.md']);
    serveDisk({ 'linker.md': 'See [[a]] and [[a#Top]].' });
    fakeHost.handle('get_graph_index', { files: {}, backlinks: {}, broken_links: [], tags: {}, updated_at: 't' });
    const found = [link('linker.md', 'a', 'b'), link('linker.md', 'a#Top', 'b#Top')];
    fakeHost.handle('scan_rename_link_updates', found);
    fakeHost.handle('apply_rename_link_updates', ['linker.md']);

    linkAutoUpdate.set('off');
    expect(await renameFileWithLinkUpdates('a.md', 'z.md')).toEqual({ success: true, linkReplacements: [] });
    expect(fakeHost.names()).not.toContain('scan_rename_link_updates');
    expect(queueSemanticUpdate).toHaveBeenCalledWith(['a.md', 'z.md'], 'structural');

    linkAutoUpdate.set('anything else');
    expect((await renameFileWithLinkUpdates('b.md', 'y.md')).linkReplacements).toEqual(found);
    expect(fakeHost.argsOf('scan_rename_link_updates')).toEqual([{ oldPath: 'b.md', newPath: 'y.md' }]);
    expect(fakeHost.names()).not.toContain('apply_rename_link_updates');
    linkUpdateRequest.set(found);
    render(LinkUpdateDialog, { replacements: found });
    expect(screen.getByText('2 links in 1 file will be updated so they keep reaching their files.')).toBeTruthy();
    expect(screen.getAllByText('[[a]]')).toHaveLength(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Update All' }));
    await settle();
    expect(fakeHost.argsOf('apply_rename_link_updates')).toEqual([{ replacements: found }]);
    expect(get(linkUpdateRequest)).toBeNull();

    linkAutoUpdate.set('auto_update');
    tabStore.openFile('linker.md');
    await tabContentStore.loadContent('file:linker.md', 'linker.md');
    fakeHost.handle('read_file', 'See [[x]] and [[x#Top]].');
    expect((await renameFileWithLinkUpdates('c.md', 'x.md')).linkReplacements).toEqual([]);
    expect(fakeHost.argsOf('apply_rename_link_updates')).toHaveLength(2);
    expect(tabContentStore.getContent('file:linker.md')?.content).toBe('See [[x]] and [[x#Top]].');
    expect(fakeHost.names()).toContain('get_graph_index');
  });

  it("a moved note's own links are listed under its new path with its other rewrites, applied there, and its open document reloads", async () => {
    await showProject(['notes/', 'notes/a.md', 'notes/b.md', 'archive/', 'index.md'], ['notes']);
    const disk = serveDisk({ 'notes/a.md': 'See [b](b.md) and [[a]].' });
    fakeHost.handle('get_graph_index', { files: {}, backlinks: {}, broken_links: [], tags: {}, updated_at: 't' });
    // The scan lists the links to the note first, its own Markdown links last.
    const toIt = link('archive/a.md', 'a', 'archive/a');
    const fromTop = { ...link('index.md', 'notes/a.md', 'archive/a.md'), link_type: 'markdown_link' as const };
    const own: LinkReplacement = { ...link('archive/a.md', 'b.md', '../notes/b.md'), link_type: 'markdown_link' };
    const found = [toIt, fromTop, own];
    fakeHost.handle('scan_rename_link_updates', found);
    fakeHost.handle('apply_rename_link_updates', () => {
      disk['archive/a.md'] = 'See [b](../notes/b.md) and [[archive/a]].';
      return ['archive/a.md', 'index.md'];
    });
    linkAutoUpdate.set('auto_scan');
    tabStore.openFile('notes/a.md');
    await tabContentStore.loadContent('file:notes/a.md', 'notes/a.md');

    await moveItemsToFolder(['notes/a.md'], 'archive');
    await settle();
    expect(get(linkUpdateRequest)).toEqual(found);
    render(LinkUpdateDialog, { replacements: found });
    expect(screen.getByText('3 links in 2 files will be updated so they keep reaching their files.')).toBeTruthy();
    const sections = [...document.querySelectorAll('section.file')].map((section) => [
      section.querySelector('h4')?.getAttribute('title'),
      [...section.querySelectorAll('.new')].map((node) => node.textContent),
    ]);
    expect(sections).toEqual([
      ['archive/a.md', ['[[archive/a]]', '[…](../notes/b.md)']],
      ['index.md', ['[…](archive/a.md)']],
    ]);
    await fireEvent.click(screen.getByRole('button', { name: 'Update All' }));
    await settle();
    expect(fakeHost.argsOf('apply_rename_link_updates')).toEqual([{ replacements: found }]);
    expect(tabContentStore.getContent('file:archive/a.md')?.content).toBe('See [b](../notes/b.md) and [[archive/a]].');
  });

  it.each([
    ['names shared by two listed files: their paths', ['a/Index.md', 'b/Index.md', 'notes/x.md'], ['a/Index.md', 'b/Index.md', 'x.md']],
    ['one file in a folder, one at the top', ['Index.md', 'a/Index.md'], ['Index.md', 'a/Index.md']],
    ['no shared name: names alone', ['a/one.md', 'b/two.md'], ['one.md', 'two.md']],
    ['a name differing in case only is another name', ['a/index.md', 'b/Index.md'], ['index.md', 'Index.md']],
  ])('"Update Links" headings, %s', (_name, files, headings) => {
    render(LinkUpdateDialog, { replacements: files.map((file) => link(file, 'X', 'Y')) });
    expect(screen.getAllByRole('heading', { level: 4 }).map((heading) => heading.textContent)).toEqual(headings);
  });

  it('the renamed file keeps its tab, its unsaved text and its back-and-forward entries', async () => {
    await showProject(['notes/', 'notes/Draft.md', 'a.md'], ['notes']);
    serveDisk({ 'notes/Draft.md': 'draft', 'a.md': 'a' });
    linkAutoUpdate.set('off');
    tabStore.openFile('a.md');
    tabStore.openFile('notes/Draft.md');
    await tabContentStore.loadContent('file:notes/Draft.md', 'notes/Draft.md');
    tabContentStore.setContent('file:notes/Draft.md', 'draft, edited');
    navigationHistory.recordNavigation(
      { tabId: 'file:a.md', scrollPosition: 0 },
      { tabId: 'file:notes/Draft.md', scrollPosition: 0.5 },
    );
    await renameFileWithLinkUpdates('notes/Draft.md', 'notes/Final.md');
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:a.md', 'file:notes/Final.md']);
    expect(tabContentStore.getContent('file:notes/Final.md')?.content).toBe('draft, edited');
    expect(get(navigationHistory).entries.map((entry) => entry.tabId)).toEqual(['file:a.md', 'file:notes/Final.md']);
  });

  it('a save running when a rename starts: the rename waits for it, a save asked for meanwhile lands under the new name, the old name never comes back', async () => {
    await showProject(['notes/', 'notes/a.md'], ['notes']);
    const disk = serveDisk({ 'notes/a.md': 'one' });
    fakeHost.handle('rename_item', ({ oldPath, newPath }: Record<string, unknown>) => {
      disk[newPath as string] = disk[oldPath as string]!;
      delete disk[oldPath as string];
      return null;
    });
    linkAutoUpdate.set('auto_scan');
    fakeHost.handle('scan_rename_link_updates', []);
    tabStore.openFile('notes/a.md');
    await tabContentStore.loadContent('file:notes/a.md', 'notes/a.md');
    tabContentStore.setContent('file:notes/a.md', 'one, typed');
    const writes = holdWrites(disk);
    const saving = tabContentStore.saveContent('file:notes/a.md');
    const renaming = renameFileWithLinkUpdates('notes/a.md', 'notes/b.md');
    await settle();
    expect(fakeHost.names()).not.toContain('rename_item');
    writes.release();
    expect(await saving).toBe(true);
    await renaming;
    expect(disk).toEqual({ 'notes/b.md': 'one, typed' });
    expect(tabContentStore.getContent('file:notes/b.md')).toMatchObject({ status: 'ready', content: 'one, typed' });

    // A folder rename whose link scan is slow: a save asked for in between waits and follows the tab.
    serveDisk(disk);
    fakeHost.handle('rename_item', ({ oldPath, newPath }: Record<string, unknown>) => {
      for (const path of Object.keys(disk)) {
        if (path.startsWith(`${oldPath as string}/`)) {
          disk[(newPath as string) + path.slice((oldPath as string).length)] = disk[path]!;
          delete disk[path];
        }
      }
      return null;
    });
    const scan = fakeHost.defer('scan_rename_link_updates');
    tabContentStore.setContent('file:notes/b.md', 'one, typed, more');
    const folderRename = renameTreeItem('notes', true, 'drafts');
    await settle();
    const savedMeanwhile = tabContentStore.saveContent('file:notes/b.md');
    await settle();
    expect(fakeHost.argsOf('write_file')).toHaveLength(1);
    scan.resolve([]);
    await folderRename;
    expect(await savedMeanwhile).toBe(true);
    expect(disk).toEqual({ 'drafts/b.md': 'one, typed, more' });
    expect(tabContentStore.getContent('file:drafts/b.md')).toMatchObject({ status: 'ready', originalContent: 'one, typed, more' });
  });

  it('the save before switching files is a save like any other: held by a rename, a rename waits for it, none while auto-save is paused', async () => {
    await showProject(['a.md', 'other.md']);
    const disk = serveDisk({ 'a.md': 'one', 'other.md': 'other' });
    const versions: string[] = [];
    fakeHost.handle('create_file_version', ({ filePath, trigger }: Record<string, unknown>) => {
      versions.push(`${trigger as string}: ${filePath as string} = ${disk[filePath as string]}`);
      return null;
    });
    fakeHost.handle('rename_item', ({ oldPath, newPath }: Record<string, unknown>) => {
      disk[newPath as string] = disk[oldPath as string]!;
      delete disk[oldPath as string];
      return null;
    });
    linkAutoUpdate.set('auto_scan');
    const openTyped = async (path: string, typed: string) => {
      tabStore.openFile(path);
      await tabContentStore.loadContent(fileTabId(path), path);
      tabContentStore.setContent(fileTabId(path), typed);
    };

    // A click in the tree while the rename's link scan runs: nothing is written to the old name.
    await openTyped('a.md', 'one, typed');
    const scan = fakeHost.defer('scan_rename_link_updates');
    const renaming = renameFileWithLinkUpdates('a.md', 'b.md');
    await settle();
    const switching = openFromTree('other.md', false);
    await settle();
    expect(fakeHost.argsOf('write_file')).toEqual([]);
    scan.resolve([]);
    await renaming;
    await switching;
    expect(disk).toEqual({ 'b.md': 'one, typed', 'other.md': 'other' });
    expect(versions).toEqual(['session_end: b.md = one, typed']);

    // A rename that starts while the switching save writes waits for it.
    await openTyped('b.md', 'one, typed, more');
    const writes = holdWrites(disk);
    const saving = openFromTree('other.md', false);
    await settle();
    fakeHost.handle('scan_rename_link_updates', []);
    const second = renameFileWithLinkUpdates('b.md', 'c.md');
    await settle();
    expect(fakeHost.argsOf('rename_item')).toHaveLength(1);
    writes.release();
    await saving;
    await second;
    expect(disk).toEqual({ 'c.md': 'one, typed, more', 'other.md': 'other' });

    // Auto-save paused (an accept, a project opening): the click writes nothing.
    serveDisk(disk);
    await openTyped('c.md', 'paused');
    const release = autoSaveController.pause();
    await openFromTree('other.md', false);
    release();
    expect(disk['c.md']).toBe('one, typed, more');
    expect(tabContentStore.isDirty('file:c.md')).toBe(true);
  });

  it('unsaved text of a linking file is saved before the rewrite; one that cannot be saved is left out, and a failed rewrite is told in the same notice', async () => {
    await showProject(['target.md', 'one.md', 'two.md']);
    const disk = serveDisk({ 'one.md': '[[target]]', 'two.md': '[[target]]' }, new Set(['two.md']));
    fakeHost.handle('get_graph_index', GRAPH);
    linkAutoUpdate.set('auto_update');
    fakeHost.handle('scan_rename_link_updates', [link('one.md', 'target', 'goal'), link('two.md', 'target', 'goal')]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const path of ['one.md', 'two.md']) {
      tabStore.openFile(path);
      await tabContentStore.loadContent(`file:${path}`, path);
      tabContentStore.setContent(`file:${path}`, `[[target]] typed in ${path}`);
    }
    const apply = fakeHost.defer('apply_rename_link_updates');
    const renaming = renameFileWithLinkUpdates('target.md', 'goal.md');
    await settle();
    expect(disk['one.md']).toBe('[[target]] typed in one.md');
    expect(fakeHost.argsOf('apply_rename_link_updates')).toEqual([{ replacements: [link('one.md', 'target', 'goal')] }]);
    // Typed while the rewrite runs, then the rewrite fails: the reload that follows keeps the typing.
    tabContentStore.setContent('file:one.md', '[[target]] typed in one.md, more');
    apply.reject('Failed to write one.md: No space left on device (os error 28)');
    await renaming;
    await settle();
    expect(tabContentStore.getContent('file:one.md')?.content).toBe('[[target]] typed in one.md, more');
    // two.md was not reloaded: its typing is still there, unsaved.
    expect(tabContentStore.getContent('file:two.md')?.content).toBe('[[target]] typed in two.md');
    expect(tabContentStore.isDirty('file:two.md')).toBe(true);
    expect(get(toasts).map(({ title, subtitle }) => [title, subtitle])).toEqual([
      [
        'Some links were not updated',
        'Could not save two.md; its links still name the old path. ' +
          'Failed to write one.md: No space left on device (os error 28); the links in it still name the old path.',
      ],
    ]);
  });

  const LEFT_OUT_ONE = 'Failed to write two.md: Permission denied (os error 13)';
  const LEFT_OUT_SEVERAL =
    'Failed to update links in 2 files: two.md (Permission denied (os error 13)), three.md (Failed to read file: Is a directory (os error 21))';
  it.each([
    ['"auto_update", one file', 'auto_update', LEFT_OUT_ONE, `${LEFT_OUT_ONE}; the links in it still name the old path.`],
    ['"auto_update", several', 'auto_update', LEFT_OUT_SEVERAL, `${LEFT_OUT_SEVERAL}; the links in them still name the old path.`],
    ['"Update All", one file', 'auto_scan', LEFT_OUT_ONE, `${LEFT_OUT_ONE}; the links in it still name the old path.`],
    ['"Update All", several', 'auto_scan', LEFT_OUT_SEVERAL, `${LEFT_OUT_SEVERAL}; the links in them still name the old path.`],
  ])("a rewrite that leaves files out, %s: the core's text in the toast; the open tabs and the graph read again", async (_name, mode, coreText, subtitle) => {
    await showProject(['target.md', 'one.md', 'two.md', 'three.md']);
    const disk = serveDisk({ 'one.md': '[[target]]', 'two.md': '[[target]]', 'three.md': '[[target]]' });
    fakeHost.handle('get_graph_index', GRAPH);
    fakeHost.handle('scan_rename_link_updates', ['one.md', 'two.md', 'three.md'].map((file) => link(file, 'target', 'goal')));
    // The core writes every file it can, then fails naming the others.
    fakeHost.handle('apply_rename_link_updates', () => {
      disk['one.md'] = '[[goal]]';
      throw coreText;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    linkAutoUpdate.set(mode);
    for (const path of ['one.md', 'two.md']) {
      tabStore.openFile(path);
      await tabContentStore.loadContent(fileTabId(path), path);
    }
    const graphReads = fakeHost.argsOf('get_graph_index').length;

    const { linkReplacements } = await renameFileWithLinkUpdates('target.md', 'goal.md');
    if (mode === 'auto_scan') {
      render(LinkUpdateDialog, { replacements: linkReplacements });
      await fireEvent.click(screen.getByRole('button', { name: 'Update All' }));
    }
    await settle();
    expect(fakeHost.argsOf('apply_rename_link_updates')).toHaveLength(1);
    expect(get(toasts).map(({ title, subtitle }) => [title, subtitle])).toEqual([['Some links were not updated', subtitle]]);
    expect(tabContentStore.getContent('file:one.md')).toMatchObject({ content: '[[goal]]', originalContent: '[[goal]]' });
    expect(tabContentStore.isDirty('file:one.md')).toBe(false);
    expect(fakeHost.argsOf('get_graph_index').length).toBeGreaterThan(graphReads);
  });
});

describe('dragging rows', () => {
  async function drag(from: string, onto: Element, selectedPaths?: string[]) {
    if (selectedPaths) for (const path of selectedPaths) fileTreeStore.toggleSelectedPath(path);
    await fireEvent.mouseDown(row(from), { button: 0, clientX: 10, clientY: 10 });
    pointAt(onto);
    await fireEvent.mouseMove(window, { clientX: 12, clientY: 12 });
    expect(document.body.classList.contains('custom-dragging')).toBe(false);
    await fireEvent.mouseMove(window, { clientX: 10, clientY: 40 });
    await settle();
  }

  it('onto a folder: a highlight, then the move; the tab follows; its own folder gives no highlight', async () => {
    await showProject(['notes/', 'notes/old.md', 'a.md', 'b.md'], ['notes']);
    serveDisk({ 'a.md': 'a' });
    linkAutoUpdate.set('off');
    tabStore.openFile('a.md');
    await drag('notes/old.md', row('notes'));
    expect(row('notes').classList.contains('drag-highlight')).toBe(false);
    await fireEvent.mouseUp(window, { button: 0, clientX: 10, clientY: 40 });
    await settle();
    expect(fakeHost.names()).not.toContain('rename_item');

    await drag('a.md', row('notes'));
    expect(document.body.classList.contains('custom-dragging')).toBe(true);
    expect(row('notes').classList.contains('drag-highlight')).toBe(true);
    expect(document.querySelector('.drag-preview')?.textContent?.trim()).toBe('a.md');
    await fireEvent.mouseUp(window, { button: 0, clientX: 10, clientY: 40 });
    await settle();
    expect(fakeHost.argsOf('rename_item')).toEqual([{ oldPath: 'a.md', newPath: 'notes/a.md' }]);
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:notes/a.md']);
    expect(document.body.classList.contains('custom-dragging')).toBe(false);
    expect(queueSemanticUpdate).toHaveBeenCalledWith(['a.md', 'notes/a.md'], 'structural');
  });

  it('three selected rows, one inside a dragged folder: the folder and the other file move', async () => {
    await showProject(['inner/', 'inner/x.md', 'dest/', 'loose.md'], ['inner']);
    linkAutoUpdate.set('off');
    await drag('loose.md', row('dest'), ['inner', 'inner/x.md', 'loose.md']);
    expect(document.querySelector('.drag-preview')?.textContent?.trim()).toBe('3 items');
    await fireEvent.mouseUp(window, { button: 0, clientX: 10, clientY: 40 });
    await settle();
    expect(fakeHost.argsOf('rename_item')).toEqual([
      { oldPath: 'inner', newPath: 'dest/inner' },
      { oldPath: 'loose.md', newPath: 'dest/loose.md' },
    ]);
    expect(queueSemanticUpdate).toHaveBeenCalledWith(['inner', 'loose.md', 'dest/inner', 'dest/loose.md'], 'structural');
  });

  it('three items, the second clashing: the other two move and the failure is reported once', async () => {
    const entries = await showProject(['dest/', 'dest/b.md', 'a.md', 'b.md', 'c.md']);
    linkAutoUpdate.set('off');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const rename = (args: Record<string, unknown>) => {
      if (entries.has(args.newPath as string)) throw `Destination already exists: ${args.newPath as string}`;
      entries.delete(args.oldPath as string);
      entries.add(args.newPath as string);
      return null;
    };
    fakeHost.handle('rename_item', rename);
    await drag('a.md', row('dest'), ['a.md', 'b.md', 'c.md']);
    await fireEvent.mouseUp(window, { button: 0, clientX: 10, clientY: 40 });
    await settle();
    expect(fakeHost.argsOf('rename_item').map((args) => (args as { oldPath: string }).oldPath)).toEqual(['a.md', 'b.md', 'c.md']);
    expect([...entries].sort()).toEqual(['b.md', 'dest/', 'dest/a.md', 'dest/b.md', 'dest/c.md']);
    expect(get(toasts).map(({ title, subtitle }) => [title, subtitle])).toEqual([
      ['Move failed', 'b.md: Destination already exists: dest/b.md'],
    ]);
    expect(queueSemanticUpdate).toHaveBeenCalledWith(['a.md', 'c.md', 'dest/a.md', 'dest/c.md'], 'structural');
  });

  it('unsaved text: the dialog; "Move Without Saving" moves the file and its tab keeps the edits unsaved', async () => {
    await showProject(['dest/', 'draft.md']);
    const disk = serveDisk({ 'draft.md': 'saved' });
    linkAutoUpdate.set('off');
    tabStore.openFile('draft.md');
    await tabContentStore.loadContent('file:draft.md', 'draft.md');
    tabContentStore.setContent('file:draft.md', 'typed');
    expect(findUnsavedPaths(['dest', 'draft.md'])).toEqual({ hasUnsaved: true, unsavedPaths: ['draft.md'] });
    await drag('draft.md', row('dest'));
    await fireEvent.mouseUp(window, { button: 0, clientX: 10, clientY: 40 });
    await settle();
    expect(screen.getByRole('heading', { name: 'Unsaved Changes' })).toBeTruthy();
    expect(screen.getByText('This file has unsaved changes:')).toBeTruthy();
    expect(screen.getByText('• draft.md')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Move Without Saving' }));
    await settle();
    expect(fakeHost.argsOf('rename_item')).toEqual([{ oldPath: 'draft.md', newPath: 'dest/draft.md' }]);
    expect(disk['draft.md']).toBe('saved');
    expect(tabContentStore.getContent('file:dest/draft.md')?.content).toBe('typed');
    expect(tabContentStore.isDirty('file:dest/draft.md')).toBe(true);
  });

  it('Escape cancels; a release outside the tree does nothing', async () => {
    await showProject(['dest/', 'a.md']);
    await drag('a.md', row('dest'));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.body.classList.contains('custom-dragging')).toBe(false);
    expect(row('dest').classList.contains('drag-highlight')).toBe(false);
    await fireEvent.mouseUp(window, { button: 0 });
    await drag('a.md', document.body);
    await fireEvent.mouseUp(window, { button: 0, clientX: 900, clientY: 900 });
    await settle();
    expect(fakeHost.names()).not.toContain('rename_item');
  });

  it('a field that loses the focus to the press leaves the drag going; the window losing it cancels', async () => {
    await showProject(['dest/', 'a.md']);
    const field = document.body.appendChild(document.createElement('input'));
    field.focus();
    await fireEvent.mouseDown(row('a.md'), { button: 0, clientX: 10, clientY: 10 });
    field.blur();
    pointAt(row('dest'));
    await fireEvent.mouseMove(window, { clientX: 10, clientY: 40 });
    expect(row('dest').classList.contains('drag-highlight')).toBe(true);
    await fireEvent.blur(window);
    expect(document.body.classList.contains('custom-dragging')).toBe(false);
    expect(row('dest').classList.contains('drag-highlight')).toBe(false);
    field.remove();
  });
});

describe('a rename or move onto the name of an open tab', () => {
  interface Case {
    name: string;
    /** The tree at the start (folders end in "/") and the texts of its files. */
    files: Record<string, string>;
    folders?: string[];
    /** Opened in this order; the document of a file tab is read. */
    open: string[];
    /** Files whose documents are read without a tab (a replaced preview tab's, kept until saved). */
    documentsOnly?: string[];
    typed?: Record<string, string>;
    /** Removed behind their tabs after the typing (a folder: everything in it). */
    removed?: string[];
    active: string;
    act: (disk: Record<string, string>, entries: Set<string>) => Promise<unknown>;
    tabsAfter: string[];
    activeAfter: string;
    /** What the tabs that follow a file show. */
    shows: Record<string, string>;
    /** Typed text made a version of its path. */
    versions: Record<string, string>;
  }

  const acceptMove = async (disk: Record<string, string>, entries: Set<string>, from: string, to: string) => {
    vi.spyOn(acceptFollowUps, 'rebuildGraphIndex').mockResolvedValue();
    fakeHost.handle('get_all_proposals', [proposal('p', [change(from, 'move', { new_path: to })])]);
    fakeHost.handle('accept_proposal', () => {
      disk[to] = disk[from]!;
      delete disk[from];
      entries.delete(from);
      entries.add(to);
      return null;
    });
    await proposalsStore.loadAll();
    await proposalsStore.accept('p');
  };

  const cases: Case[] = [
    {
      name: "a file onto a removed file's tab with typed text, that tab active",
      files: { 'a.md': 'a', 'b.md': 'b', 'c.md': 'c' },
      open: ['file:a.md', 'file:b.md', 'file:c.md'],
      typed: { 'a.md': 'a typed' },
      removed: ['a.md'],
      active: 'file:a.md',
      act: () => renameTreeItem('b.md', false, 'a.md'),
      tabsAfter: ['file:a.md', 'file:c.md'],
      activeAfter: 'file:a.md',
      shows: { 'file:a.md': 'b' },
      versions: { 'a.md': 'a typed' },
    },
    {
      name: "a file onto a removed file's tab without typed text, the moved file's tab active",
      files: { 'a.md': 'a', 'b.md': 'b' },
      open: ['file:a.md', 'file:b.md'],
      removed: ['a.md'],
      active: 'file:b.md',
      act: () => renameTreeItem('b.md', false, 'a.md'),
      tabsAfter: ['file:a.md'],
      activeAfter: 'file:a.md',
      shows: { 'file:a.md': 'b' },
      versions: {},
    },
    {
      name: 'a folder onto a path under which stale tabs are open, another tab active',
      files: { 'notes/n.md': 'n', 'notes/m.md': 'm', 'archive/notes/n.md': 'old n', 'archive/notes/x.md': 'x', 'top.md': 't' },
      folders: ['notes/', 'archive/', 'archive/notes/'],
      open: ['file:notes/n.md', 'file:notes/m.md', 'file:archive/notes/n.md', 'file:archive/notes/x.md', 'file:top.md'],
      typed: { 'archive/notes/n.md': 'old n typed' },
      removed: ['archive/notes'],
      active: 'file:top.md',
      act: () => moveItemsToFolder(['notes'], 'archive'),
      tabsAfter: ['file:archive/notes/n.md', 'file:archive/notes/m.md', 'file:archive/notes/x.md', 'file:top.md'],
      activeAfter: 'file:top.md',
      shows: { 'file:archive/notes/n.md': 'n', 'file:archive/notes/m.md': 'm' },
      versions: { 'archive/notes/n.md': 'old n typed' },
    },
    {
      name: "an accepted proposal's move onto an open tab with typed text",
      files: { 'a.md': 'a', 'c.md': 'c' },
      open: ['file:a.md', 'file:c.md'],
      typed: { 'a.md': 'a typed' },
      active: 'file:a.md',
      act: (disk, entries) => acceptMove(disk, entries, 'c.md', 'a.md'),
      tabsAfter: ['file:a.md'],
      activeAfter: 'file:a.md',
      shows: { 'file:a.md': 'c' },
      versions: { 'a.md': 'a typed' },
    },
    {
      name: "a file with neither tab nor document onto a removed file's tab with typed text",
      files: { 'a.md': 'a', 'b.md': 'b' },
      open: ['file:a.md'],
      typed: { 'a.md': 'a typed' },
      removed: ['a.md'],
      active: 'file:a.md',
      act: () => renameTreeItem('b.md', false, 'a.md'),
      tabsAfter: ['file:a.md'],
      activeAfter: 'file:a.md',
      shows: { 'file:a.md': 'b' },
      versions: { 'a.md': 'a typed' },
    },
    {
      name: "a file with neither tab nor document onto a removed file's tab without typed text",
      files: { 'a.md': 'a', 'b.md': 'b', 'c.md': 'c' },
      open: ['file:a.md', 'file:c.md'],
      removed: ['a.md'],
      active: 'file:c.md',
      act: () => renameTreeItem('b.md', false, 'a.md'),
      tabsAfter: ['file:a.md', 'file:c.md'],
      activeAfter: 'file:c.md',
      shows: { 'file:a.md': 'b' },
      versions: {},
    },
    {
      name: "a file with a document but no tab, dragged onto a removed file's tab with typed text",
      files: { 'notes/a.md': 'moved', 'a.md': 'a' },
      folders: ['notes/'],
      open: ['file:a.md'],
      documentsOnly: ['notes/a.md'],
      typed: { 'a.md': 'a typed' },
      removed: ['a.md'],
      active: 'file:a.md',
      act: () => moveItemsToFolder(['notes/a.md'], ''),
      tabsAfter: ['file:a.md'],
      activeAfter: 'file:a.md',
      shows: { 'file:a.md': 'moved' },
      versions: { 'a.md': 'a typed' },
    },
    {
      name: 'a folder with no tabs over stale tabs: typed text where a file came, none where nothing did',
      files: { 'notes/n.md': 'n', 'archive/notes/n.md': 'old n', 'archive/notes/gone.md': 'gone' },
      folders: ['notes/', 'archive/', 'archive/notes/'],
      open: ['file:archive/notes/n.md', 'file:archive/notes/gone.md'],
      typed: { 'archive/notes/n.md': 'old n typed', 'archive/notes/gone.md': 'gone typed' },
      removed: ['archive/notes'],
      active: 'file:archive/notes/n.md',
      act: () => moveItemsToFolder(['notes'], 'archive'),
      tabsAfter: ['file:archive/notes/n.md', 'file:archive/notes/gone.md'],
      activeAfter: 'file:archive/notes/n.md',
      shows: { 'file:archive/notes/n.md': 'n' },
      versions: { 'archive/notes/n.md': 'old n typed' },
    },
    {
      name: "an accepted proposal's move of a file with neither tab nor document onto a removed file's tab with typed text",
      files: { 'a.md': 'a', 'c.md': 'c' },
      open: ['file:a.md'],
      typed: { 'a.md': 'a typed' },
      removed: ['a.md'],
      active: 'file:a.md',
      act: (disk, entries) => acceptMove(disk, entries, 'c.md', 'a.md'),
      tabsAfter: ['file:a.md'],
      activeAfter: 'file:a.md',
      shows: { 'file:a.md': 'c' },
      versions: { 'a.md': 'a typed' },
    },
    {
      name: "a version-diff tab of the moved file onto the removed file's one",
      files: { 'a.md': 'a', 'b.md': 'b' },
      open: ['file:b.md', 'version:b.md:v1', 'version:a.md:v1', 'file:a.md'],
      removed: ['a.md'],
      active: 'version:a.md:v1',
      act: () => renameTreeItem('b.md', false, 'a.md'),
      tabsAfter: ['file:a.md', 'version:a.md:v1'],
      activeAfter: 'version:a.md:v1',
      shows: { 'file:a.md': 'b' },
      versions: {},
    },
  ];

  it.each(cases)('$name', async ({ files, folders = [], open, documentsOnly = [], typed = {}, removed = [], active, act, ...expected }) => {
    const disk = { ...files };
    const expanded = folders.map((folder) => folder.slice(0, -1));
    const entries = await showProject([...folders, ...Object.keys(files)], expanded, disk);
    serveDisk(disk);
    fakeHost.handle('create_file_version', ({ filePath }: Record<string, unknown>) => ({ version_id: `kept-${filePath as string}` }));
    linkAutoUpdate.set('off');
    autoSave.set(false);
    const stopKeeping = startKeepingTexts();
    // As in the window: the tree's news of a file come or gone reaches the documents.
    const stopFollowing = followTreeChanges();
    for (const path of documentsOnly) await tabContentStore.loadContent(fileTabId(path), path);
    for (const id of open) {
      const parsed = parseTabId(id);
      if (parsed?.type === 'version-diff') {
        tabStore.openVersionDiff(parsed.filePath, parsed.versionId);
      } else if (parsed?.type === 'file') {
        tabStore.openFile(parsed.filePath);
        await tabContentStore.loadContent(id, parsed.filePath);
      }
    }
    for (const [path, text] of Object.entries(typed)) tabContentStore.setContent(fileTabId(path), text);
    for (const gone of removed) {
      for (const path of [...Object.keys(disk), ...entries]) {
        if (path === gone || path.startsWith(`${gone}/`)) {
          delete disk[path];
          entries.delete(path);
        }
      }
    }
    for (const id of open) await tabContentStore.followDisk(id);
    tabStore.setActiveTab(active);
    await keepAll();
    expect(Object.fromEntries(fakeHost.keptTexts)).toEqual(typed);

    await act(disk, entries);
    await settle();
    // The window gets the focus back: every document looks at its file.
    for (const id of tabContentStore.getState().contents.keys()) await tabContentStore.followDisk(id);
    await settle();

    const ids = get(tabs).map((tab) => tab.id);
    expect(ids).toEqual(expected.tabsAfter);
    expect(new Set(ids).size).toBe(ids.length);
    expect(get(activeTabId)).toBe(expected.activeAfter);
    for (const [id, text] of Object.entries(expected.shows)) {
      expect(tabContentStore.getContent(id)).toMatchObject({ content: text, originalContent: text, deletedOnDisk: false });
    }
    // Nothing the program did is taken for another program's change.
    expect([...tabContentStore.getState().contents.values()].filter((entry) => entry.changedOnDisk !== null)).toEqual([]);
    expect(fakeHost.argsOf('create_file_version')).toEqual(
      Object.entries(expected.versions).map(([filePath, content]) => ({
        filePath,
        trigger: 'external_change',
        description: 'Unsaved text, kept when another file took its name',
        content,
      })),
    );
    expect(toastTitles()).toEqual(
      Object.keys(expected.versions).map((path) => `Your unsaved text in ${path} was kept in its History, because another file took its name.`),
    );
    // The kept copy of a text now in the History is let go; typed text still in a tab stays kept.
    const stillTyped = Object.fromEntries(Object.entries(typed).filter(([path]) => !(path in expected.versions)));
    expect(Object.fromEntries(fakeHost.keptTexts)).toEqual(stillTyped);
    for (const [path, text] of Object.entries(stillTyped)) {
      expect(tabContentStore.getContent(fileTabId(path))).toMatchObject({ content: text, deletedOnDisk: true });
    }
    stopFollowing();
    stopKeeping();
  });

  it('the kept copy stays until the version is made; "Show" opens it; a version that fails keeps the text apart, beside the moved tab\'s, past "Don\'t Save"', async () => {
    const disk: Record<string, string> = { 'a.md': 'a', 'b.md': 'b' };
    const entries = await showProject(['a.md', 'b.md'], [], disk);
    serveDisk(disk);
    linkAutoUpdate.set('off');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const stopKeeping = startKeepingTexts();
    const typeThenRemove = async (path: string, text: string) => {
      tabStore.openFile(path);
      await tabContentStore.loadContent(fileTabId(path), path);
      tabContentStore.setContent(fileTabId(path), text);
      delete disk[path];
      entries.delete(path);
      await tabContentStore.followDisk(fileTabId(path));
      await keepAll();
    };
    await typeThenRemove('a.md', 'a typed');
    tabStore.openFile('b.md');
    const versions = fakeHost.defer('create_file_version');
    await renameTreeItem('b.md', false, 'a.md');
    await settle();
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:a.md']);
    expect(Object.fromEntries(fakeHost.keptTexts)).toEqual({ 'a.md': 'a typed' });
    versions.resolve({ version_id: 'v7' });
    await settle();
    expect(fakeHost.keptTexts.size).toBe(0);
    const notice = get(toasts).at(-1)!;
    expect(notice.action?.label).toBe('Show');
    notice.action!.run();
    expect(get(activeTabId)).toBe('version:a.md:v7');

    // The version fails: the text is kept apart, beside the kept text of the
    // tab that moved there, and "Don't Save" leaves it for the next opening.
    toasts.reset();
    autoSave.set(false);
    Object.assign(disk, { 'b.md': 'b', 'c.md': 'c' });
    entries.add('b.md').add('c.md');
    await typeThenRemove('b.md', 'b typed');
    tabStore.openFile('c.md');
    await tabContentStore.loadContent('file:c.md', 'c.md');
    tabContentStore.setContent('file:c.md', 'c typed');
    await keepAll();
    fakeHost.calls.length = 0;
    fakeHost.fail('create_file_version', 'Failed to write version index: No space left on device (os error 28)');
    await renameTreeItem('c.md', false, 'b.md');
    await settle();
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:a.md', 'version:a.md:v7', 'file:b.md']);
    expect(get(toasts).map(({ title, subtitle }) => [title, subtitle])).toEqual([
      [
        'Your unsaved text in b.md could not be kept in its History.',
        'Failed to write version index: No space left on device (os error 28) It becomes a snapshot of b.md when the project is opened again.',
      ],
    ]);
    // Kept apart first; then the moved tab's text under its new name; its old copy last.
    expect(fakeHost.argsOf('keep_unsaved_text')).toEqual([
      { filePath: 'b.md', content: 'b typed', displaced: true },
      { filePath: 'b.md', content: 'c typed' },
      { filePath: 'c.md', content: null },
    ]);
    expect(fakeHost.displacedTexts).toEqual([['b.md', 'b typed']]);
    expect(Object.fromEntries(fakeHost.keptTexts)).toEqual({ 'b.md': 'c typed' });
    await dropAll();
    expect(fakeHost.keptTexts.size).toBe(0);
    expect(fakeHost.displacedTexts).toEqual([['b.md', 'b typed']]);
    stopKeeping();
  });
});
