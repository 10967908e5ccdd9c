import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { emitWindowEvent } from '../app/events';
import { activeTabId, tabStore } from '../app/tabs/tabStore';
import type { SearchResponse, SearchResult, SemanticSearchResult } from '../app/host';
import type { TreeNode } from '../app/coreTypes';
import { workspaceStore } from '../app/workspace';
import { linkAutoUpdate } from '../settings/preferences';
import { acceptFollowUps, proposalsStore } from '../proposals/proposalsStore';
import { fileTreeStore } from '../workspace/fileTree';
import { dropDraggedItems, linkUpdateRequest, moveItemsToFolder, renameTreeItem } from '../workspace/itemMoves';
import LinkUpdateDialog from '../workspace/LinkUpdateDialog.svelte';
import { foldCase, highlightSegments } from './highlight';
import { pageHintOf, scorePercent } from './projectSearch';
import {
  pendingSearchTrigger,
  pendingSemanticNavigate,
  resetProjectSearchStores,
  SEARCH_MODE_KEY,
  searchMode,
  searchQuery,
  searchResults,
} from './projectSearchStores';
import { semanticIndexError, semanticIndexProgress, semanticIndexStatus } from './semanticIndexService';
import ProjectSearchPanel from './ProjectSearchPanel.svelte';

const plain = { caseSensitive: false, wholeWord: false };
const texts = (segments: { text: string; isMatch: boolean }[]) =>
  segments.map((segment) => (segment.isMatch ? `[${segment.text}]` : segment.text)).join('');

describe('highlighting', () => {
  it.each([
    ['concat cat', 'cat', { caseSensitive: false, wholeWord: true }, 'concat [cat]'],
    ['aaaa', 'aa', plain, '[aa][aa]'],
    ['Cat CAT cat', 'cat', plain, '[Cat] [CAT] [cat]'],
    ['Cat CAT cat', 'cat', { caseSensitive: true, wholeWord: false }, 'Cat CAT [cat]'],
    ['cat_cat cat', 'cat', { caseSensitive: false, wholeWord: true }, 'cat_cat [cat]'],
    ['İstanbul istanbul', 'istanbul', plain, 'İstanbul [istanbul]'],
    ['ÉTÉ été', 'été', plain, '[ÉTÉ] [été]'],
    ['nothing here', 'cat', plain, 'nothing here'],
    ['', 'cat', plain, ''],
    ['text', '', plain, 'text'],
  ])('%s for %s (%o) → %s', (text, query, options, shown) => {
    expect(texts(highlightSegments(text, query, options))).toBe(shown);
  });

  it('"aa" in "aaaa" gives two highlighted segments of "aa", nothing repeated', () => {
    expect(highlightSegments('aaaa', 'aa', plain)).toEqual([
      { text: 'aa', isMatch: true, isCurrentMatch: false },
      { text: 'aa', isMatch: true, isCurrentMatch: false },
    ]);
  });

  it('case folding keeps every offset, also around a code point whose lower case is longer', () => {
    expect(foldCase('AİB')).toBe('aİb');
    expect(foldCase('ÀB😀C')).toBe('àb😀c');
  });

  it.each([
    ['page 12', 12],
    ['Page 12a', null],
    ['PAGE   7', 7],
    ['Chapter 3', null],
    [null, null],
  ])('heading %s gives the page hint %s', (heading, hint) => {
    expect(pageHintOf(heading)).toBe(hint);
  });

  it('a score of 0.4567 shows as "46%"', () => {
    expect(scorePercent(0.4567)).toBe('46%');
  });
});

const nameHit = (path: string): SearchResult => ({
  file_path: path,
  file_name: path.slice(path.lastIndexOf('/') + 1),
  match_type: 'name',
  line_number: null,
  context_before: null,
  context_line: null,
  context_after: null,
});

const lineHit = (path: string, line: number, text = `line ${line} with bread`): SearchResult => ({
  ...nameHit(path),
  match_type: 'content',
  line_number: line,
  context_line: text,
});

const response = (results: SearchResult[], counts: Record<string, number> = {}, searchId = '1'): SearchResponse => ({
  results,
  total_matches: results.length,
  truncated: false,
  search_id: searchId,
  file_match_counts: counts,
});

const semanticHit = (path: string, chunkId = `c-${path}`): SemanticSearchResult => ({
  file_path: path,
  heading: null,
  start_line: 0,
  end_line: 1,
  snippet: 'bread',
  score: 0.5,
  chunk_id: chunkId,
});

const input = () => screen.getByLabelText('Search project') as HTMLInputElement;

async function openProjectForSearch() {
  fakeHost.handle('get_root_path', '/home/u/notes');
  fakeHost.handle('list_files', []);
  await workspaceStore.initialize();
}

async function type(text: string) {
  await fireEvent.input(input(), { target: { value: text } });
}

describe('ProjectSearchPanel', () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    // The result list draws the rows in view: give it a viewport of 25 rows.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    await openProjectForSearch();
  });

  afterEach(() => vi.useRealTimers());

  it('a query of spaces: no search, results cleared, the prompt shown', async () => {
    searchResults.set([lineHit('a.md', 1)]);
    render(ProjectSearchPanel);
    await type('   ');
    await vi.advanceTimersByTimeAsync(1000);
    expect(fakeHost.argsOf('search_project')).toEqual([]);
    expect(get(searchResults)).toEqual([]);
    expect(screen.getByText('Type to search files and content')).toBeTruthy();
  });

  it('typing "ab" then "abc": only the "abc" results, also when the "ab" reply comes last', async () => {
    let answerFirst: (value: SearchResponse) => void = () => {};
    fakeHost.handle('search_project', ({ query }: Record<string, unknown>) =>
      query === 'ab'
        ? new Promise<SearchResponse>((resolve) => (answerFirst = resolve))
        : response([lineHit('abc.md', 1, 'abc here')], {}, '2'),
    );
    render(ProjectSearchPanel);
    await type('ab');
    await fireEvent.keyDown(input(), { key: 'Enter' });
    await type('abc');
    await fireEvent.keyDown(input(), { key: 'Enter' });
    await flushPromises();
    answerFirst(response([lineHit('ab.md', 1, 'ab only')], {}, '1'));
    await flushPromises();
    expect(screen.getByText('abc.md')).toBeTruthy();
    expect(screen.queryByText('ab.md')).toBeNull();
    expect(get(searchResults).map((result) => result.file_path)).toEqual(['abc.md']);
  });

  it('a name match and 15 matching lines: count 16, 10 line rows, "+5 more matches — click to search in file"', async () => {
    const lines = Array.from({ length: 10 }, (_, k) => lineHit('notes/bread.md', k + 1));
    fakeHost.handle('search_project', response([nameHit('notes/bread.md'), ...lines], { 'notes/bread.md': 15 }));
    render(ProjectSearchPanel);
    await type('bread');
    await vi.advanceTimersByTimeAsync(300);
    const header = document.querySelector<HTMLButtonElement>('.section-header')!;
    expect(header.getAttribute('aria-expanded')).toBe('true');
    expect(header.textContent).toContain('notes');
    expect(header.querySelector('.badge')?.textContent).toBe('16');
    expect(document.querySelectorAll('.line-number')).toHaveLength(10);
    expect(screen.getByText('11 results')).toBeTruthy();
    const more = screen.getByText('+5 more matches — click to search in file');
    await fireEvent.click(more);
    expect(get(pendingSearchTrigger)).toEqual({
      filePath: 'notes/bread.md',
      query: 'bread',
      caseSensitive: false,
      wholeWord: false,
      lineHint: 0,
      matchIndex: 0,
    });
    expect(get(activeTabId)).toBe('file:notes/bread.md');
    await fireEvent.click(header);
    expect(header.getAttribute('aria-expanded')).toBe('false');
    expect(document.querySelectorAll('.line-number')).toHaveLength(0);
  });

  it('exactly one more line: "+1 more match"; a line row opens with its line and position', async () => {
    fakeHost.handle(
      'search_project',
      response([lineHit('a.md', 3), lineHit('a.md', 8)], { 'a.md': 3 }),
    );
    render(ProjectSearchPanel);
    await type('Bread');
    await fireEvent.click(screen.getByRole('button', { name: 'Toggle whole word matching' }));
    await vi.advanceTimersByTimeAsync(300);
    expect(screen.getByText('+1 more match — click to search in file')).toBeTruthy();
    const rows = [...document.querySelectorAll<HTMLButtonElement>('.result')];
    expect(rows[1]?.querySelector('mark')?.textContent).toBe('bread');
    await fireEvent.click(rows[1]!);
    expect(get(pendingSearchTrigger)).toEqual({
      filePath: 'a.md',
      query: 'Bread',
      caseSensitive: false,
      wholeWord: true,
      lineHint: 7,
      matchIndex: 1,
    });
    expect(fakeHost.argsOf('search_project')).toEqual([
      { query: 'Bread', caseSensitive: false, wholeWord: true, searchId: '1' },
    ]);
  });

  it('of 500 results only the rows in view and a margin are in the page', async () => {
    const results = Array.from({ length: 50 }, (_, file) =>
      Array.from({ length: 10 }, (_, line) => lineHit(`log/day-${file}.md`, line + 1)),
    ).flat();
    fakeHost.handle('search_project', { ...response(results), truncated: true });
    render(ProjectSearchPanel);
    await type('bread');
    await vi.advanceTimersByTimeAsync(300);
    expect(screen.getByText('(capped at 500)')).toBeTruthy();
    expect(screen.getByText('500 results', { exact: false })).toBeTruthy();
    const drawn = document.querySelectorAll('.search-panel [role="listitem"]').length;
    expect(drawn).toBeGreaterThanOrEqual(25);
    expect(drawn).toBeLessThanOrEqual(35);
  });

  it('Enter searches at once; Escape empties the query and the results', async () => {
    fakeHost.handle('search_project', response([lineHit('a.md', 1)]));
    render(ProjectSearchPanel);
    await type('bread');
    await fireEvent.keyDown(input(), { key: 'Enter' });
    await flushPromises();
    expect(fakeHost.argsOf('search_project')).toHaveLength(1);
    expect(screen.getByText('1 result')).toBeTruthy();
    await fireEvent.keyDown(input(), { key: 'Escape' });
    expect(input().value).toBe('');
    expect(get(searchQuery)).toBe('');
    expect(get(searchResults)).toEqual([]);
    expect(document.activeElement).toBe(input());
    await vi.advanceTimersByTimeAsync(1000);
    expect(fakeHost.argsOf('search_project')).toHaveLength(1);
  });

  it('a failed search: "No results" shown, the stores keep the last good search', async () => {
    fakeHost.handle('search_project', response([lineHit('a.md', 1)]));
    render(ProjectSearchPanel);
    await type('bread');
    await vi.advanceTimersByTimeAsync(300);
    fakeHost.fail('search_project', 'Bad pattern');
    await type('bread(');
    await vi.advanceTimersByTimeAsync(300);
    expect(screen.getByText("No matches for 'bread('")).toBeTruthy();
    expect(get(searchResults).map((result) => result.file_path)).toEqual(['a.md']);
    expect(console.error).toHaveBeenCalledWith('Search failed:', 'Bad pattern');
  });

  it('the last search shows again when the panel reopens, and is searched again 300 ms later', async () => {
    fakeHost.handle('search_project', response([lineHit('a.md', 1)]));
    const first = render(ProjectSearchPanel);
    await type('bread');
    await vi.advanceTimersByTimeAsync(300);
    first.unmount();
    render(ProjectSearchPanel);
    expect(input().value).toBe('bread');
    await vi.advanceTimersByTimeAsync(300);
    expect(fakeHost.argsOf('search_project')).toHaveLength(2);
    expect(screen.getByText('a.md')).toBeTruthy();
  });

  it.each([
    [
      'text',
      'two files under one path (names not UTF-8), a line 3 in each: both lines',
      () => fakeHost.handle('search_project', response([lineHit('caf\uFFFD.md', 3, 'one bread'), lineHit('caf\uFFFD.md', 3, 'two bread')])),
      ['3onebread', '3twobread'],
    ],
    [
      'semantic',
      'one passage id twice in a file: the passage once',
      () => fakeHost.handle('semantic_search', [semanticHit('a.md', 'c1'), semanticHit('a.md', 'c1')]),
      ['50%bread'],
    ],
  ] as const)('%s results, %s', async (mode, _, reply, rows) => {
    reply();
    searchMode.set(mode);
    render(ProjectSearchPanel);
    await type('bread');
    await vi.advanceTimersByTimeAsync(750);
    expect([...document.querySelectorAll('.result')].map((row) => row.textContent?.replace(/\s+/g, ''))).toEqual(rows);
  });

  it('no project open: "No project open" in both modes', async () => {
    workspaceStore.clear();
    render(ProjectSearchPanel);
    await type('bread');
    expect(screen.getByText('No project open')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Semantic' }));
    expect(screen.getByText('No project open')).toBeTruthy();
    expect(screen.getByText('Open a project to search')).toBeTruthy();
  });

  it('"search-panel-focus" focuses the input and selects its text', async () => {
    render(ProjectSearchPanel);
    await type('bread');
    input().blur();
    emitWindowEvent('search-panel-focus');
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 5]);
  });
});

describe('semantic mode', () => {
  const hit = (path: string, score: number, heading: string | null, id: string): SemanticSearchResult => ({
    file_path: path,
    heading,
    start_line: 4,
    end_line: 9,
    snippet: 'Feed the starter',
    score,
    chunk_id: id,
  });

  beforeEach(async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openProjectForSearch();
  });

  afterEach(() => vi.useRealTimers());

  it('searches 750 ms after typing; results grouped with scores; opening hands over the passage', async () => {
    semanticIndexStatus.set('idle');
    fakeHost.handle('semantic_search', [
      hit('bread/sourdough.md', 0.4567, 'Feeding', 'c1'),
      hit('papers/guide.pdf', 0.41, 'page 12', 'c2'),
      hit('bread/sourdough.md', 0.3, null, 'c3'),
    ]);
    render(ProjectSearchPanel);
    await fireEvent.click(screen.getByRole('button', { name: 'Semantic' }));
    expect(input().placeholder).toBe('Search by meaning...');
    expect(screen.queryByRole('button', { name: 'Toggle case sensitivity' })).toBeNull();
    await type('How do I bake bread?');
    await vi.advanceTimersByTimeAsync(749);
    expect(fakeHost.argsOf('semantic_search')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fakeHost.argsOf('semantic_search')).toEqual([{ query: 'How do I bake bread?', maxResults: 20 }]);
    const groups = [...document.querySelectorAll('.section-header')].map((header) => header.textContent?.replace(/\s+/g, ' ').trim());
    expect(groups).toEqual(['sourdough.md bread 2', 'guide.pdf papers 1']);
    expect(screen.getByText('46%')).toBeTruthy();
    await fireEvent.click(screen.getByText('page 12'));
    expect(get(pendingSemanticNavigate)).toEqual({
      filePath: 'papers/guide.pdf',
      startLine: 4,
      endLine: 9,
      pageHint: 12,
      snippet: 'Feed the starter',
    });
    expect(get(activeTabId)).toBe('file:papers/guide.pdf');
    expect(localStorage.getItem(SEARCH_MODE_KEY)).toBe('semantic');
  });

  it.each([
    ['indexing', 'Indexing 2/5 files...', 'Still indexing...'],
    ['not_available', 'Semantic search not ready', 'No results'],
  ] as const)('status %s: "%s", and with no results "%s"', async (status, line, empty) => {
    semanticIndexStatus.set(status);
    semanticIndexProgress.set({ current: 2, total: 5 });
    fakeHost.fail('semantic_search', 'Semantic index not loaded');
    searchMode.set('semantic');
    render(ProjectSearchPanel);
    await type('bread');
    await vi.advanceTimersByTimeAsync(750);
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.getByText(empty)).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Semantic search failed:', 'Semantic index not loaded');
  });

  it('status error: the notice, "Show details" with the text, and "Retry" starts the index again', async () => {
    semanticIndexStatus.set('error');
    semanticIndexError.set('Model not available');
    searchMode.set('semantic');
    render(ProjectSearchPanel);
    expect(screen.getByText('Indexing error — results may be incomplete')).toBeTruthy();
    expect(screen.getByText('Show details')).toBeTruthy();
    expect(screen.getByText('Model not available')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(fakeHost.names()).toContain('ensure_model_available');
  });

  it.each([
    ['semantic', 'semantic'],
    ['text', 'text'],
    ['Semantic', 'text'],
    [null, 'text'],
  ])('a stored mode %s starts in %s mode', (stored, mode) => {
    if (stored !== null) localStorage.setItem(SEARCH_MODE_KEY, stored);
    resetProjectSearchStores();
    expect(get(searchMode)).toBe(mode);
  });
});

describe('after a rename or move made in the program', () => {
  /** Answers both searches with one result at `path`. */
  function answerAt(path: string): void {
    fakeHost.handle('search_project', ({ searchId }: Record<string, unknown>) => response([lineHit(path, 1)], {}, String(searchId)));
    fakeHost.handle('semantic_search', [semanticHit(path)]);
  }

  const folder = (path: string): TreeNode => ({
    path,
    name: path,
    is_directory: true,
    is_editable: false,
    is_viewable: true,
    children: null,
  });

  const moves: Record<string, { run: () => Promise<unknown>; to: string }> = {
    'a folder dragged into another': { run: () => moveItemsToFolder(['notes'], 'archive'), to: 'archive/notes/bread.md' },
    'a rename in the tree': { run: () => renameTreeItem('notes/bread.md', false, 'rye.md'), to: 'notes/rye.md' },
    "an accepted proposal's move": { run: () => proposalsStore.accept('p'), to: 'kept/loaf.md' },
  };

  beforeEach(async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(acceptFollowUps, 'rebuildGraphIndex').mockResolvedValue();
    vi.spyOn(acceptFollowUps, 'queueSemanticUpdate').mockImplementation(() => {});
    linkAutoUpdate.set('off');
    await openProjectForSearch();
    fakeHost.handle('list_files_tree', ({ subpath }: Record<string, unknown>) => (subpath ? [] : [folder('archive'), folder('notes')]));
    fakeHost.handle('rename_item', null);
    fakeHost.handle('accept_proposal', null);
    const move = { file_path: 'notes/bread.md', new_path: 'kept/loaf.md', operation: 'move', description: '', new_content: null, old_content: null };
    fakeHost.handle('get_all_proposals', [
      { id: 'p', description: '', timestamp: '2026-01-01T10:00:00Z', status: 'pending', source: { type: 'ai', identifier: 'claude' }, changes: [move] },
    ]);
    await fileTreeStore.initialize();
    await proposalsStore.loadAll();
    answerAt('notes/bread.md');
  });

  afterEach(() => vi.useRealTimers());

  const cases = Object.keys(moves).flatMap((move) => (['text', 'semantic'] as const).map((mode) => [move, mode] as const));

  it.each(cases)('%s: the %s search runs again at once, and its result opens the new path', async (move, mode) => {
    const command = mode === 'text' ? 'search_project' : 'semantic_search';
    const { run, to } = moves[move]!;
    searchMode.set(mode);
    render(ProjectSearchPanel);
    await type('bread');
    await vi.advanceTimersByTimeAsync(750);
    expect(fakeHost.argsOf(command)).toHaveLength(1);
    answerAt(to);
    await run();
    await flushPromises();
    expect(fakeHost.argsOf(command)).toHaveLength(2);
    await fireEvent.click(document.querySelector('.result')!);
    expect(get(activeTabId)).toBe(`file:${to}`);
  });

  it.each(Object.keys(moves))('%s, with no query: no search', async (move) => {
    render(ProjectSearchPanel);
    await moves[move]!.run();
    await flushPromises();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fakeHost.names().filter((name) => name === 'search_project' || name === 'semantic_search')).toEqual([]);
  });

  describe('that rewrites links: once the links are settled', () => {
    const withLinks: Record<string, () => Promise<void>> = {
      'a file renamed': () => renameTreeItem('notes/bread.md', false, 'rye.md'),
      'a folder renamed': () => renameTreeItem('notes', true, 'kitchen'),
      'a drag': () => dropDraggedItems(['loose.md'], 'archive'),
      'several items moved': () => moveItemsToFolder(['notes', 'loose.md'], 'archive'),
    };
    const answers = ['Update All', 'Skip', 'auto_update'] as const;
    const cases = Object.keys(withLinks).flatMap((move) =>
      answers.flatMap((answer) => (['text', 'semantic'] as const).map((mode) => [move, answer, mode] as const)),
    );

    beforeEach(async () => {
      const file = (path: string): TreeNode => ({ ...folder(path), is_directory: false, is_editable: true, children: [] });
      fakeHost.handle('list_files_tree', ({ subpath }: Record<string, unknown>) =>
        subpath ? [] : [folder('archive'), folder('notes'), file('loose.md')],
      );
      fakeHost.handle('scan_rename_link_updates', [
        { file_path: 'x.md', line: 1, old_link_text: 'bread', new_link_text: 'rye', link_type: 'wiki_link' },
      ]);
      fakeHost.handle('get_graph_index', { files: {}, backlinks: {}, broken_links: [], tags: {}, updated_at: 't' });
      await fileTreeStore.initialize();
    });

    it.each(cases)('%s, answered "%s", the %s search: again only after the rewrite or the skip', async (move, answer, mode) => {
      const command = mode === 'text' ? 'search_project' : 'semantic_search';
      linkAutoUpdate.set(answer === 'auto_update' ? 'auto_update' : 'auto_scan');
      const apply = fakeHost.defer('apply_rename_link_updates');
      searchMode.set(mode);
      render(ProjectSearchPanel);
      await type('bread');
      await vi.advanceTimersByTimeAsync(750);
      const searches = () => fakeHost.argsOf(command).length;
      expect(searches()).toBe(1);

      const moving = withLinks[move]!();
      await flushPromises(100);
      if (answer === 'auto_update') {
        expect(apply.waiting).toBe(1);
      } else {
        await moving;
        render(LinkUpdateDialog, { replacements: get(linkUpdateRequest)! });
        expect(searches()).toBe(1);
        await fireEvent.click(screen.getByRole('button', { name: answer }));
        await flushPromises(100);
      }
      if (answer !== 'Skip') {
        // The rewrite is still writing: the lines it changes are not searched yet.
        expect(searches()).toBe(1);
        apply.resolve(['x.md']);
        await moving;
        await flushPromises(100);
      }
      expect(get(linkUpdateRequest)).toBeNull();
      expect(searches()).toBe(2);
    });

    it('another tab turned to while "Update All" writes: the question and the search wait for the rewrite', async () => {
      linkAutoUpdate.set('auto_scan');
      const apply = fakeHost.defer('apply_rename_link_updates');
      searchMode.set('text');
      render(ProjectSearchPanel);
      await type('bread');
      await vi.advanceTimersByTimeAsync(300);
      tabStore.openFile('other.md');
      tabStore.openFile('notes/bread.md');
      await renameTreeItem('notes/bread.md', false, 'rye.md');
      render(LinkUpdateDialog, { replacements: get(linkUpdateRequest)! });
      await fireEvent.click(screen.getByRole('button', { name: 'Update All' }));
      await flushPromises(100);
      tabStore.setActiveTab('file:other.md');
      await flushPromises(100);
      expect(get(linkUpdateRequest)).not.toBeNull();
      expect(fakeHost.argsOf('search_project')).toHaveLength(1);

      apply.resolve(['x.md']);
      await flushPromises(100);
      expect(get(linkUpdateRequest)).toBeNull();
      expect(fakeHost.argsOf('search_project')).toHaveLength(2);
    });
  });
});
