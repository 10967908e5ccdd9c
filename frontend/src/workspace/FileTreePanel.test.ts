import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { tick } from 'svelte';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { serveDisk } from '../app/testing/disk';
import type { TreeNode } from '../app/coreTypes';
import { fileNode, folderNode } from '../app/testing/tree';
import { tabs, tabStore } from '../app/tabs/tabStore';
import { fileTreeAutoReveal } from '../settings/preferences';
import { textCacheActiveFile, textCachePendingPaths, textCacheStore } from '../documents/textCache';
import { semanticPendingPaths } from '../search/semanticIndexService';
import { fileTreeStore, pendingRevealPath } from './fileTree';
import { workspaceStore } from '../app/workspace';
import { countsByFolder, documentIndicator, folderProcessingCounts } from './processing';
import { newItemNameError, newItemPath, revealLabel, targetFolder } from './fileTreeActions';
import FileTreePanel from './FileTreePanel.svelte';

const file = fileNode;
const folder = folderNode;

async function showTree(top: TreeNode[], levels: Record<string, TreeNode[]> = {}): Promise<void> {
  fakeHost.handle('list_files_tree', ({ subpath }: Record<string, unknown>) =>
    subpath === null ? top : (levels[subpath as string] ?? []),
  );
  fakeHost.handle('set_root_path', null);
  fakeHost.handle('list_files', []);
  fakeHost.handle('get_platform', 'linux');
  await workspaceStore.setRootPath('/home/u/Garden');
  await fileTreeStore.initialize();
  render(FileTreePanel);
  await flushPromises();
}

const row = (path: string) => document.querySelector<HTMLElement>(`[data-path="${path}"]`)!;

describe('file tree rows', () => {
  it('indicators: processing beats queued beats failed; only documents get one', () => {
    const scan = {
      status: 'scanning' as const,
      total: 3,
      completed: 0,
      failed: [{ relPath: 'x.pdf', error: 'bad' }],
      completedPaths: new Set(['done.pdf']),
    };
    expect(
      ['x.pdf', 'y.docx', 'done.pdf', 'notes.md'].map((path) => documentIndicator(path, scan, 'x.pdf')),
    ).toEqual(['active', 'queued', null, null]);
    const finished = { ...scan, status: 'done' as const };
    expect(documentIndicator('x.pdf', finished, null)).toBe('failed');
    const indexing = { status: 'indexing' as const, indexed: new Set(['done.pdf']), activeFile: 'y.docx' };
    expect(
      ['x.pdf', 'y.docx', 'done.pdf', 'notes.md'].map((path) => documentIndicator(path, finished, null, indexing)),
    ).toEqual(['queued', 'active', null, null]);
    expect([...countsByFolder(['a/b/c.pdf', 'a/d.docx', 'top.pdf'])]).toEqual([
      ['a', 2],
      ['a/b', 1],
    ]);
    // A path waiting for extraction and for indexing counts once.
    textCachePendingPaths.set(new Set(['a/x.pdf', 'a/y.pdf']));
    semanticPendingPaths.set(new Set(['a/y.pdf', 'a/z.md']));
    expect(get(folderProcessingCounts).get('a')).toBe(3);
  });

  it('the folder counts follow the waiting sets as paths join and leave', () => {
    const steps: { extraction: string[]; semantic: string[]; counts: [string, number][] }[] = [
      { extraction: ['a/b/c.pdf', 'a/d.pdf', 'e/f.pdf'], semantic: [], counts: [['a', 2], ['a/b', 1], ['e', 1]] },
      // Extraction done with a/d.pdf while indexing waits for it: still counted, once.
      { extraction: ['a/b/c.pdf', 'e/f.pdf'], semantic: ['a/d.pdf'], counts: [['a', 2], ['a/b', 1], ['e', 1]] },
      // Both done with e/f.pdf: the folder leaves the counts.
      { extraction: ['a/b/c.pdf'], semantic: ['a/d.pdf'], counts: [['a', 2], ['a/b', 1]] },
      // A new scan's set in place of the old.
      { extraction: ['g/h.pdf'], semantic: ['a/d.pdf', 'top.pdf'], counts: [['a', 1], ['g', 1]] },
      { extraction: [], semantic: [], counts: [] },
    ];
    let shown = new Map<string, number>();
    const stop = folderProcessingCounts.subscribe((counts) => (shown = counts));
    for (const { extraction, semantic, counts } of steps) {
      textCachePendingPaths.set(new Set(extraction));
      semanticPendingPaths.set(new Set(semantic));
      expect(shown).toEqual(new Map(counts));
    }
    stop();
  });

  it('shows the marks in the rows', async () => {
    textCacheStore.set({ status: 'scanning', total: 2, completed: 0, failed: [], completedPaths: new Set() });
    textCacheActiveFile.set('docs/a.pdf');
    await showTree([folder('docs', [file('docs/a.pdf'), file('docs/b.pdf')])]);
    await fireEvent.click(row('docs'));
    await flushPromises();
    expect(within(row('docs/a.pdf')).getByRole('img').getAttribute('aria-label')).toBe('Processing');
    expect(within(row('docs/b.pdf')).getByRole('img').getAttribute('aria-label')).toBe('Queued for processing');
  });

  it('two names of one folder that reach the page as one path (not UTF-8) show one row', async () => {
    await showTree([file('caf\uFFFD.md'), file('caf\uFFFD.md'), file('tea.md')]);
    const rows = [...document.querySelectorAll<HTMLElement>('[data-path]')];
    expect(rows.map((each) => [each.dataset.path, each.getAttribute('aria-setsize')])).toEqual([
      ['caf\uFFFD.md', '2'],
      ['tea.md', '2'],
    ]);
  });
});

describe('clicks and keys', () => {
  it('a second click within 300 ms pins the tab, at 400 ms it stays a preview; a non-viewable file is only selected', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    serveDisk({ 'a.md': 'a', 'b.md': 'b' });
    await showTree([file('a.md'), file('b.md'), file('tool.bin', false)]);
    vi.setSystemTime(1000);
    await fireEvent.click(row('a.md'));
    vi.setSystemTime(1250);
    await fireEvent.click(row('a.md'));
    await flushPromises();
    expect(tabStore.getTab('file:a.md')?.pinState).toBe('pinned');
    vi.setSystemTime(2000);
    await fireEvent.click(row('b.md'));
    vi.setSystemTime(2400);
    await fireEvent.click(row('b.md'));
    await flushPromises();
    expect(tabStore.getTab('file:b.md')?.pinState).toBe('preview');
    await fireEvent.click(row('tool.bin'));
    expect(tabStore.getTab('file:tool.bin')).toBeNull();
    expect([...get(fileTreeStore).selectedPaths]).toEqual(['tool.bin']);
    vi.useRealTimers();
  });

  it('Enter opens, arrows open and close folders and move between rows', async () => {
    serveDisk({ 'notes/a.md': 'a' });
    await showTree([folder('notes', [file('notes/a.md')]), file('z.md')]);
    row('notes').focus();
    await fireEvent.keyDown(row('notes'), { key: 'ArrowRight' });
    await flushPromises();
    expect(row('notes').getAttribute('aria-expanded')).toBe('true');
    await fireEvent.keyDown(row('notes'), { key: 'ArrowDown' });
    await flushPromises();
    expect(document.activeElement).toBe(row('notes/a.md'));
    expect(row('notes/a.md').tabIndex).toBe(0);
    await fireEvent.keyDown(row('notes/a.md'), { key: 'Enter' });
    await flushPromises();
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:notes/a.md']);
    await fireEvent.keyDown(row('notes'), { key: 'ArrowLeft' });
    expect(row('notes').getAttribute('aria-expanded')).toBe('false');
  });

  it('with auto-reveal off, the active file is selected but its folder stays closed; a reveal request still opens it', async () => {
    fileTreeAutoReveal.set(false);
    await showTree([folder('notes', null)], { notes: [file('notes/deep.md')] });
    tabStore.openFile('notes/deep.md');
    await flushPromises();
    expect(get(fileTreeStore).expandedPaths.has('notes')).toBe(false);
    expect([...get(fileTreeStore).selectedPaths]).toEqual(['notes/deep.md']);
    await fileTreeStore.expandToPath('notes/deep.md');
    pendingRevealPath.set('notes/deep.md');
    await flushPromises();
    await tick();
    expect(row('notes/deep.md')).not.toBeNull();
    expect(get(pendingRevealPath)).toBeNull();
  });
});

describe('new items', () => {
  const nodes = [folder('notes', [file('notes/a.md')]), file('top.md')].map((node) => ({
    ...node,
    isLoading: false,
    children: node.children?.map((child) => ({ ...child, isLoading: false, children: [] })) ?? null,
  }));

  it.each([
    ['notes/a.md', 'notes'],
    ['notes', 'notes'],
    ['top.md', ''],
    [null, ''],
  ])('with %s selected new items go to "%s"', (selected, target) => {
    expect(targetFolder(selected, nodes)).toBe(target);
  });

  it('names: ".md" added unless present; separators refused', () => {
    expect(newItemPath('', 'Plan.MD', 'file')).toBe('Plan.MD.md');
    expect(newItemPath('notes', ' Draft ', 'file')).toBe('notes/Draft.md');
    expect(newItemPath('notes', 'a.md', 'file')).toBe('notes/a.md');
    expect(newItemPath('notes', 'Sub', 'folder')).toBe('notes/Sub');
    expect(newItemNameError('a/b')).toBe('Name cannot contain / or \\');
    expect(newItemNameError('a\\b')).toBe('Name cannot contain / or \\');
  });

  it('the dialog creates an empty file in the selected folder and opens it pinned; "a/b" cannot be confirmed', async () => {
    const disk = serveDisk({});
    await showTree([folder('notes', [])]);
    await fireEvent.click(row('notes'));
    await fireEvent.click(screen.getByRole('button', { name: 'New file in notes' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Creating in: notes/');
    const input = within(dialog).getByLabelText('File name');
    await fireEvent.input(input, { target: { value: 'a/b' } });
    expect(within(dialog).getByRole('alert').textContent).toBe('Name cannot contain / or \\');
    expect((within(dialog).getByRole('button', { name: 'Create' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.input(input, { target: { value: 'Draft' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await vi.waitFor(() => expect(tabStore.getTab('file:notes/Draft.md')?.pinState).toBe('pinned'));
    expect(disk['notes/Draft.md']).toBe('');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the row menu', () => {
  it.each([
    ['macos', 'Reveal in Finder'],
    ['windows', 'Reveal in File Explorer'],
    ['linux', 'Open Containing Folder'],
    ['freebsd', 'Reveal in File Manager'],
    [null, 'Reveal in File Manager'],
  ])('reveal on %s reads "%s"', (platform, label) => {
    expect(revealLabel(platform)).toBe(label);
  });

  it('a right click outside the selection narrows it; on one of three selected: three paths, three items, no Rename', async () => {
    await showTree([file('a.md'), file('b.md'), file('c.md'), folder('d', [])]);
    fileTreeStore.setSelectedPath('a.md');
    fileTreeStore.selectRange('c.md');
    await fireEvent.contextMenu(row('b.md'));
    await flushPromises();
    const labels = screen.getAllByRole('menuitem').map((item) => item.textContent);
    expect(labels).toEqual(['Copy 3 Paths', 'Open Containing Folder', 'Delete 3 items']);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Copy 3 Paths' }));
    await flushPromises();
    expect(fakeHost.clipboard).toEqual(['a.md\nb.md\nc.md']);

    await fireEvent.contextMenu(row('d'));
    await flushPromises();
    expect([...get(fileTreeStore).selectedPaths]).toEqual(['d']);
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      'New File Here',
      'New Folder Here',
      'Rename',
      'Copy Path',
      'Open Containing Folder',
      'Delete',
    ]);
  });
});
