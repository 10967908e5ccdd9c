import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { tick } from 'svelte';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { serveDisk } from '../app/testing/disk';
import { onWindowEvent } from '../app/events';
import { activeTabId, tabStore } from '../app/tabs/tabStore';
import { navigationHistory } from '../app/tabs/navigationHistory';
import { tabContentStore } from '../documents/tabContent';
import type { BacklinkEntry, BrokenLink, FileGraphContext, GraphChanges, GraphIndex } from '../app/host';
import { semanticIndexStatus } from '../search/semanticIndexService';
import { graphIndex, graphIndexStore } from './graphIndexStore';
import { fileSetVersion } from './graphChanges';
import { buildFileList } from '../documents/editor/graphFeed';
import { brokenLinkFilePath, createFileForBrokenLink, offersCreateFile, pendingLineJump, titleForPath } from './linkActions';
import LinksPanel from './LinksPanel.svelte';

const graph = (updatedAt: string): GraphIndex => ({
  version: 1,
  updated_at: updatedAt,
  files: {},
  backlinks: {},
  tags_index: {},
  broken_links: [],
});

const context = (change: Partial<FileGraphContext> = {}): FileGraphContext => ({
  tags: [],
  links: [],
  backlinks: [],
  headings: [],
  broken_links: [],
  ...change,
});

const broken = (target: string, change: Partial<BrokenLink> = {}): BrokenLink => ({
  source: 'notes/today.md',
  target,
  line: 0,
  link_type: 'wiki_link',
  ...change,
});

const backlink = (source: string, line: number, text = ''): BacklinkEntry => ({
  source,
  display_text: 'today',
  context: text,
  line,
});

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => vi.useRealTimers());

describe('graphIndexStore', () => {
  it.each([
    ['a rebuild', () => graphIndexStore.rebuildIndex(), 'rebuilt'],
    ['a clear', () => graphIndexStore.clear(), null],
  ])('a read overtaken by %s changes nothing', async (_name, overtake, expected) => {
    const reads = fakeHost.defer('get_graph_index');
    fakeHost.handle('rebuild_graph_index', graph('rebuilt'));
    const slow = graphIndexStore.loadIndex();
    await overtake();
    reads.resolve(graph('slow'));
    await slow;
    expect(get(graphIndex)?.updated_at ?? null).toBe(expected);
    expect(graphIndexStore.getState().status).toBe('idle');
  });

  it('a failed read keeps the graph shown and the error text', async () => {
    fakeHost.handle('get_graph_index', graph('t1'));
    await graphIndexStore.loadIndex();
    fakeHost.fail('get_graph_index', 'No luck');
    await graphIndexStore.loadIndex();
    expect(graphIndexStore.getState()).toEqual({ status: 'error', index: graph('t1'), error: 'No luck' });
  });

  it.each([
    ['the same updated_at', () => fakeHost.handle('get_graph_updated_at', 't1'), 0],
    ['another updated_at', () => fakeHost.handle('get_graph_updated_at', 't2'), 1],
    ['a failed time query', () => fakeHost.fail('get_graph_updated_at', 'gone'), 1],
  ])('checkForUpdates with %s reads the graph %i time(s)', async (_name, answer, reads) => {
    fakeHost.handle('get_graph_index', graph('t1'));
    await graphIndexStore.loadIndex();
    answer();
    const before = fakeHost.argsOf('get_graph_index').length;
    await graphIndexStore.checkForUpdates();
    expect(fakeHost.argsOf('get_graph_index').length - before).toBe(reads);
  });

  describe('change sets', () => {
    const entry = (hash: string) => ({ file_type: 'markdown', tags: [], tags_source: 'inline', outgoing_links: [], headings: [], content_hash: hash });
    const link = (source: string, target: string): BrokenLink => broken(target, { source });
    const changes = (change: Partial<GraphChanges>): GraphChanges => ({
      generation: 'j:1',
      full_read_needed: false,
      updated_at: 't2',
      files: {},
      removed_files: [],
      backlinks: {},
      removed_backlinks: [],
      tags_index: {},
      removed_tags: [],
      broken_link_sources: [],
      broken_links: [],
      ...change,
    });

    /** A copy loaded whole at generation j:0, then the change query answering `next`. */
    async function loadedThen(next: GraphChanges | (() => never)): Promise<void> {
      fakeHost.handle('get_graph_changes', changes({ generation: 'j:0', full_read_needed: true, updated_at: 't1' }));
      fakeHost.handle('get_graph_index', {
        ...graph('t1'),
        files: { 'a.md': entry('1'), 'b.md': entry('1'), '😀.md': entry('1') },
        backlinks: { 'b.md': [backlink('a.md', 1)] },
        tags_index: { red: ['a.md'] },
        broken_links: [link('a.md', 'x'), link('b.md', 'y'), link('😀.md', 'z')],
      });
      await graphIndexStore.loadIndex();
      fakeHost.handle('get_graph_changes', next);
    }

    it('apply what changed since the copy\'s generation, without a whole read', async () => {
      await loadedThen(
        changes({
          files: { 'b.md': entry('2'), 'c.md': entry('1') },
          removed_files: ['a.md'],
          backlinks: { 'c.md': [backlink('b.md', 0)] },
          removed_backlinks: ['b.md'],
          removed_tags: ['red'],
          // New sources go where their byte order puts them, "\uFFFD" before the emoji's.
          broken_link_sources: ['a.md', 'b.md', 'c.md', '\uFFFD.md'],
          broken_links: [link('b.md', 'w'), link('b.md', 'v'), link('c.md', 'u'), link('\uFFFD.md', 't')],
        }),
      );
      await graphIndexStore.loadIndex();
      expect(fakeHost.argsOf('get_graph_changes')).toEqual([{ since: null }, { since: 'j:0' }]);
      expect(fakeHost.argsOf('get_graph_index')).toHaveLength(1);
      expect(get(graphIndex)).toEqual({
        ...graph('t2'),
        files: { 'b.md': entry('2'), 'c.md': entry('1'), '😀.md': entry('1') },
        backlinks: { 'c.md': [backlink('b.md', 0)] },
        tags_index: {},
        broken_links: [link('b.md', 'w'), link('b.md', 'v'), link('c.md', 'u'), link('\uFFFD.md', 't'), link('😀.md', 'z')],
      });
      expect(fileSetVersion(get(graphIndex)!.files)).toBe(1);
      // The next load starts from the generation applied.
      fakeHost.handle('get_graph_changes', changes({ generation: 'j:2' }));
      await graphIndexStore.loadIndex();
      expect(fakeHost.argsOf('get_graph_changes').at(-1)).toEqual({ since: 'j:1' });
    });

    it('the editor\'s file list follows files added or removed, and is kept while only entries change', async () => {
      await loadedThen(changes({ files: { 'c.md': entry('1') }, removed_files: ['a.md'] }));
      const before = buildFileList(get(graphIndex), 'b.md', '').files;
      await graphIndexStore.loadIndex();
      const added = buildFileList(get(graphIndex), 'b.md', '').files;
      expect(added.map((item) => item.path).sort()).toEqual(['b.md', 'c.md', '😀.md']);
      expect(added).not.toBe(before);
      fakeHost.handle('get_graph_changes', changes({ generation: 'j:2', files: { 'b.md': entry('3') } }));
      await graphIndexStore.loadIndex();
      expect(buildFileList(get(graphIndex), 'b.md', '').files).toBe(added);
    });

    it.each([
      ['a whole read asked for, the same time stamp', changes({ full_read_needed: true, updated_at: 't1' }), 1, 't1'],
      ['a whole read asked for, another time stamp', changes({ full_read_needed: true, updated_at: 't2' }), 2, 't3'],
      [
        'a failed change query',
        () => {
          throw 'gone';
        },
        2,
        't3',
      ],
    ] as const)('%s: %i whole read(s)', async (_name, next, reads, shown) => {
      await loadedThen(next as GraphChanges);
      fakeHost.handle('get_graph_index', graph('t3'));
      await graphIndexStore.loadIndex();
      expect(fakeHost.argsOf('get_graph_index')).toHaveLength(reads);
      expect(get(graphIndex)?.updated_at).toBe(shown);
      expect(graphIndexStore.getState().status).toBe('idle');
    });

    it('after a rebuild\'s reply or a clear the copy has no generation to ask from', async () => {
      await loadedThen(changes({}));
      fakeHost.handle('rebuild_graph_index', graph('t5'));
      await graphIndexStore.rebuildIndex();
      await graphIndexStore.loadIndex();
      graphIndexStore.clear();
      await graphIndexStore.loadIndex();
      expect(fakeHost.argsOf('get_graph_changes')).toEqual([{ since: null }, { since: null }, { since: null }]);
    });
  });

  it('context and backlink failures are logged and answered empty', async () => {
    expect(await graphIndexStore.getFileContext('a.md')).toBeNull();
    expect(await graphIndexStore.getBacklinks('a.md')).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Failed to get file graph context:', 'Command get_file_graph_context not found');
    expect(console.error).toHaveBeenCalledWith('Failed to get backlinks:', 'Command get_backlinks not found');
  });
});

describe('"Create file" for a broken link', () => {
  it.each([
    ['Ideas', 'notes/today.md', 'notes/Ideas.md', 'Ideas'],
    ['projects/Plan.markdown', 'notes/today.md', 'projects/Plan.markdown', 'Plan'],
    ['Plan.md', 'today.md', 'Plan.md', 'Plan'],
    ['Plan.MD', 'a/b/today.md', 'a/b/Plan.MD.md', 'Plan.MD'],
    ['../x.md', 'notes/today.md', '../x.md', 'x'],
  ])('target %s in %s → %s titled %s', (target, source, path, title) => {
    expect(brokenLinkFilePath(broken(target, { source }))).toBe(path);
    expect(titleForPath(path)).toBe(title);
  });

  it.each([
    ['ssh%20setup.md', 'markdown_link', 'notes/ssh setup.md', true],
    ['a%2Fb.md', 'markdown_link', 'a/b.md', true],
    ['100%.md', 'markdown_link', 'notes/100%.md', true],
    ['ssh%20setup', 'wiki_link', 'notes/ssh%20setup.md', true],
    ['%2E%2E%2Fx.md', 'markdown_link', null, false],
  ] as const)('a broken %2$s to %1$s asks for %3$s (offered: %4$s)', (target, type, path, offered) => {
    const link = broken(target, { link_type: type });
    expect(offersCreateFile(link)).toBe(offered);
    if (path) expect(brokenLinkFilePath(link)).toBe(path);
  });

  it('writes the heading, reloads the graph and opens the new file pinned, recording the jump', async () => {
    const disk = serveDisk({ 'notes/today.md': 'See [[Ideas]]' });
    fakeHost.handle('get_graph_index', graph('t2'));
    tabStore.openFile('notes/today.md');
    expect(await createFileForBrokenLink(broken('Ideas'))).toBe('notes/Ideas.md');
    expect(disk['notes/Ideas.md']).toBe('# Ideas\n');
    expect(get(graphIndex)?.updated_at).toBe('t2');
    expect(get(activeTabId)).toBe('file:notes/Ideas.md');
    expect(get(navigationHistory).entries.map((entry) => entry.tabId)).toEqual([
      'file:notes/today.md',
      'file:notes/Ideas.md',
    ]);
  });

  it('saves unsaved text of the source first', async () => {
    const disk = serveDisk({ 'notes/today.md': 'old' });
    fakeHost.handle('get_graph_index', graph('t2'));
    tabStore.openFile('notes/today.md');
    await tabContentStore.loadContent('file:notes/today.md', 'notes/today.md');
    tabContentStore.setContent('file:notes/today.md', 'See [[Ideas]]');
    await createFileForBrokenLink(broken('Ideas'));
    expect(disk['notes/today.md']).toBe('See [[Ideas]]');
    expect(fakeHost.argsOf('write_file').map((args) => (args as { path: string }).path)).toEqual([
      'notes/today.md',
      'notes/Ideas.md',
    ]);
  });

  it('an existing file (even a hidden one) is opened, never written', async () => {
    serveDisk({ 'notes/.Ideas.md': 'Mine' });
    fakeHost.handle('get_graph_index', graph('t2'));
    expect(await createFileForBrokenLink(broken('.Ideas'))).toBe('notes/.Ideas.md');
    expect(fakeHost.argsOf('write_file')).toEqual([]);
    expect(get(activeTabId)).toBe('file:notes/.Ideas.md');
  });

  it.each([
    ['a path outside the project', '../x.md', 'Path escapes project root'],
    ['an unreadable file', 'Locked', 'Failed to read file: Permission denied (os error 13)'],
  ])('%s: only logged, nothing written or opened', async (_name, target, readError) => {
    serveDisk({});
    fakeHost.fail('read_file', readError);
    expect(await createFileForBrokenLink(broken(target))).toBeNull();
    expect(fakeHost.argsOf('write_file')).toEqual([]);
    expect(get(activeTabId)).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Failed to create file:', readError);
  });
});

describe('LinksPanel', () => {
  /** A project whose graph context for notes/today.md is `shown`, with the related files `related`. */
  function serveGraph(shown: FileGraphContext, related: unknown[] = []) {
    fakeHost.handle('get_file_graph_context', shown);
    fakeHost.handle('get_related_files', related);
    fakeHost.handle('get_graph_index', graph('t1'));
  }

  async function showPanelFor(path: string | null) {
    if (path) tabStore.openFile(path);
    render(LinksPanel);
    await flushPromises();
    await tick();
  }

  it('no active file: the empty state', async () => {
    await showPanelFor(null);
    expect(screen.getByText('No file selected')).toBeTruthy();
    expect(screen.getByText('Select a file to see its connections')).toBeTruthy();
  });

  it('the three sections with their empty texts; headers are buttons that collapse', async () => {
    semanticIndexStatus.set('idle');
    serveGraph(context());
    await showPanelFor('notes/today.md');
    expect(screen.getByText('No documents link to this file')).toBeTruthy();
    expect(screen.getByText('No broken links found')).toBeTruthy();
    expect(screen.getByText('No related documents')).toBeTruthy();
    const header = screen.getByRole('button', { name: /Backlinks/ });
    expect(header.getAttribute('aria-expanded')).toBe('true');
    await fireEvent.click(header);
    expect(header.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByText('No documents link to this file')).toBeNull();
  });

  it('a backlink on line 11: listed with its context; opens its source and hands its editor the line', async () => {
    serveGraph(context({ backlinks: [backlink('ideas/plan.md', 11, 'See [[today]] for more')] }));
    await showPanelFor('notes/today.md');
    const row = screen.getByTitle('Open ideas/plan.md');
    expect(row.textContent).toContain('plan.md');
    expect(row.textContent).toContain('See [[today]] for more');
    await fireEvent.click(row);
    expect(get(activeTabId)).toBe('file:ideas/plan.md');
    expect(get(pendingLineJump)).toEqual({ filePath: 'ideas/plan.md', line: 11 });
    expect(get(navigationHistory).entries.map((entry) => entry.tabId)).toEqual([
      'file:notes/today.md',
      'file:ideas/plan.md',
    ]);
  });

  it('broken links: "line 12" for line 11, a click goes there, "Create file" only for files', async () => {
    serveGraph(
      context({
        broken_links: [
          broken('Ideas', { line: 11 }),
          broken('#missing', { line: 2 }),
          broken('pics/cat.png', { line: 3, link_type: 'image_ref' }),
        ],
      }),
    );
    await showPanelFor('notes/today.md');
    const lines: number[] = [];
    const stop = onWindowEvent('toc-navigate', (detail) => lines.push(detail.line));
    const row = screen.getByTitle('Go to line 12');
    expect(row.textContent).toContain('line 12');
    await fireEvent.click(row);
    expect(lines).toEqual([11]);
    expect(screen.getAllByRole('button', { name: 'Create file' })).toHaveLength(1);
    expect(screen.getByRole('button', { name: /Broken Links/ }).textContent).toContain('3');
    stop();
  });

  it('"Create file" in the row creates notes/Ideas.md without also going to the line', async () => {
    const disk = serveDisk({ 'notes/today.md': 'See [[Ideas]]' });
    serveGraph(context({ broken_links: [broken('Ideas', { line: 4 })] }));
    await showPanelFor('notes/today.md');
    const lines: number[] = [];
    const stop = onWindowEvent('toc-navigate', (detail) => lines.push(detail.line));
    await fireEvent.click(screen.getByRole('button', { name: 'Create file' }));
    await flushPromises();
    expect(disk['notes/Ideas.md']).toBe('# Ideas\n');
    expect(lines).toEqual([]);
    stop();
  });

  it('related files: 0.8765 shows "88%"; a click opens the file', async () => {
    semanticIndexStatus.set('idle');
    serveGraph(context(), [{ file_path: 'bread/sourdough.md', score: 0.8765, snippet: 'Starter and flour' }]);
    await showPanelFor('notes/today.md');
    expect(fakeHost.argsOf('get_related_files')).toEqual([{ filePath: 'notes/today.md', maxResults: 5 }]);
    const row = screen.getByTitle('Open bread/sourdough.md');
    expect(row.textContent).toContain('88%');
    expect(row.textContent).toContain('Starter and flour');
    await fireEvent.click(row);
    expect(get(activeTabId)).toBe('file:bread/sourdough.md');
  });

  it.each([
    ['not_available', 'Open a project to enable', 0],
    ['indexing', 'Indexing...', 1],
  ] as const)('semantic status %s: "%s", %i related-files request(s)', async (status, text, requests) => {
    semanticIndexStatus.set(status);
    serveGraph(context());
    await showPanelFor('notes/today.md');
    expect(screen.getByText(text)).toBeTruthy();
    expect(fakeHost.argsOf('get_related_files')).toHaveLength(requests);
  });

  it('a graph change reloads the context, not the related list; a new active file reloads both', async () => {
    semanticIndexStatus.set('idle');
    serveGraph(context());
    await showPanelFor('notes/today.md');
    fakeHost.handle('get_graph_index', graph('t2'));
    fakeHost.handle('get_graph_updated_at', 't2');
    await graphIndexStore.checkForUpdates();
    await flushPromises();
    expect(fakeHost.argsOf('get_file_graph_context')).toHaveLength(2);
    expect(fakeHost.argsOf('get_related_files')).toHaveLength(1);
    tabStore.openFile('other.md');
    await flushPromises();
    expect(fakeHost.argsOf('get_file_graph_context')).toHaveLength(3);
    expect(fakeHost.argsOf('get_related_files')).toHaveLength(2);
  });

  it('a slow context of the file shown before never replaces the current one', async () => {
    let answerA: (value: FileGraphContext) => void = () => {};
    fakeHost.handle('get_file_graph_context', ({ filePath }: Record<string, unknown>) =>
      filePath === 'a.md'
        ? new Promise<FileGraphContext>((resolve) => (answerA = resolve))
        : context({ backlinks: [backlink('from-b.md', 1)] }),
    );
    await showPanelFor('a.md');
    tabStore.openFile('b.md');
    await flushPromises();
    answerA(context({ backlinks: [backlink('from-a.md', 1)] }));
    await flushPromises();
    await tick();
    expect(screen.queryByTitle('Open from-a.md')).toBeNull();
    expect(screen.getByTitle('Open from-b.md')).toBeTruthy();
  });
});
