/**
 * The project search panel's working state and its searches, apart from the
 * drawing: text search through `search_project` (300 ms after the last
 * change), search by meaning through `semantic_search` (750 ms), one shared
 * debounce timer, a counter per mode that drops replies of searches that a
 * newer one overtook, grouping by file, and opening a result with its
 * pending navigation request.
 *
 * The text search's query, flags and results are copied to the stores of
 * `projectSearchStores` so that the panel shows them again when reopened;
 * the results by meaning live only as long as the panel.
 */
import { get, writable, type Readable } from 'svelte/store';
import { invoke, type SearchResult, type SemanticSearchResult } from '../app/host';
import { tabStore } from '../app/tabs/tabStore';
import { uniqueBy } from '../app/unique';
import {
  pendingSearchTrigger,
  pendingSemanticNavigate,
  searchCaseSensitive,
  searchFileMatchCounts,
  searchMode,
  searchQuery,
  searchResults,
  searchSearching,
  searchTotalMatches,
  searchTruncated,
  searchWholeWord,
  type SearchMode,
} from './projectSearchStores';

export const TEXT_DEBOUNCE_MS = 300;
export const SEMANTIC_DEBOUNCE_MS = 750;
export const SEMANTIC_MAX_RESULTS = 20;

export interface SearchView {
  query: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  mode: SearchMode;
  results: SearchResult[];
  totalMatches: number;
  truncated: boolean;
  fileMatchCounts: Record<string, number>;
  searching: boolean;
  semanticResults: SemanticSearchResult[];
  semanticSearching: boolean;
  /** File groups that are closed (both modes). */
  collapsed: Set<string>;
}

export interface TextGroup {
  filePath: string;
  fileName: string;
  folder: string;
  nameResult: SearchResult | null;
  lineResults: SearchResult[];
  /** Matching lines plus one for a name match. */
  count: number;
  /** Matching lines beyond those listed. */
  more: number;
}

/** One line of the text results as drawn: a file's header, its name match, a line match, or the more-matches row. */
export type TextRow =
  | { kind: 'header'; group: TextGroup }
  | { kind: 'name'; group: TextGroup; result: SearchResult }
  /** `at`: the line result's place among its group's. */
  | { kind: 'line'; group: TextGroup; result: SearchResult; at: number }
  | { kind: 'more'; group: TextGroup };

/** The rows of the text groups, a closed group showing only its header. */
export function textRows(groups: TextGroup[], collapsed: ReadonlySet<string>): TextRow[] {
  const rows: TextRow[] = [];
  for (const group of groups) {
    rows.push({ kind: 'header', group });
    if (collapsed.has(group.filePath)) continue;
    if (group.nameResult) rows.push({ kind: 'name', group, result: group.nameResult });
    group.lineResults.forEach((result, at) => rows.push({ kind: 'line', group, result, at }));
    if (group.more > 0) rows.push({ kind: 'more', group });
  }
  return rows;
}

/**
 * A row's key, by its place rather than its line number: two files whose
 * names are not UTF-8 come back under one path (the core shows such bytes as
 * U+FFFD), and their lines fall into one group.
 */
export function textRowKey(row: TextRow): string {
  const line = row.kind === 'line' ? `:${row.at}` : '';
  return `${row.kind}:${row.group.filePath}${line}`;
}

export interface SemanticGroup {
  filePath: string;
  fileName: string;
  folder: string;
  results: SemanticSearchResult[];
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** Groups in the order of each file's first result. */
function groupBy<T>(items: T[], pathOf: (item: T) => string): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const path = pathOf(item);
    const group = groups.get(path);
    if (group) group.push(item);
    else groups.set(path, [item]);
  }
  return groups;
}

export function groupTextResults(results: SearchResult[], counts: Record<string, number>): TextGroup[] {
  return [...groupBy(results, (result) => result.file_path)].map(([filePath, items]) => {
    const nameResult = items.find((item) => item.match_type === 'name') ?? null;
    const lineResults = items.filter((item) => item.match_type !== 'name');
    const lines = counts[filePath];
    return {
      filePath,
      fileName: items[0]!.file_name,
      folder: folderOf(filePath),
      nameResult,
      lineResults,
      count: (lines ?? lineResults.length) + (nameResult ? 1 : 0),
      more: Math.max(0, (lines ?? 0) - lineResults.length),
    };
  });
}

/**
 * Results by file, each passage once: an index written by another program
 * or an older version can list one passage id twice in a file, and both
 * would come back alike.
 */
export function groupSemanticResults(results: SemanticSearchResult[]): SemanticGroup[] {
  return [...groupBy(results, (result) => result.file_path)].map(([filePath, items]) => ({
    filePath,
    fileName: lastSegment(filePath),
    folder: folderOf(filePath),
    results: uniqueBy(items, (result) => result.chunk_id),
  }));
}

/** "+{n} more match{es} — click to search in file". */
export const moreMatchesText = (n: number) => `+${n} more match${n === 1 ? '' : 'es'} — click to search in file`;

/** "{n} result{s}". */
export const resultCountText = (n: number) => `${n} result${n === 1 ? '' : 's'}`;

/** A score from 0 to 1 as a whole percentage. */
export const scorePercent = (score: number) => `${Math.round(score * 100)}%`;

/** The page number of a heading "Page 12" (any case, any white space between); null otherwise. */
export function pageHintOf(heading: string | null): number | null {
  const match = heading?.trim().match(/^page\s*(\d+)$/i);
  return match ? Number(match[1]) : null;
}

/** The searches of the panels showing now. */
const showing = new Set<() => void>();

/**
 * Runs the search of a showing panel again, at once, when it has a query: a
 * rename or move made in the program has changed the paths its results
 * name. They are never remapped in place; the core answers for the files as
 * they now are.
 */
export function searchProjectAgain(): void {
  for (const again of showing) again();
}

export interface ProjectSearch {
  view: Readable<SearchView>;
  setQuery(query: string): void;
  setMode(mode: SearchMode): void;
  toggleCaseSensitive(): void;
  toggleWholeWord(): void;
  /** Enter: search at once. */
  submit(): void;
  /** Escape or the clear button: empty the query; true when there was one. */
  clear(): boolean;
  toggleGroup(filePath: string): void;
  openTextResult(group: TextGroup, result: SearchResult): void;
  openMoreMatches(group: TextGroup): void;
  openSemanticResult(result: SemanticSearchResult): void;
  destroy(): void;
}

/** The working state of one showing of the panel, loaded from the stores; it searches once at once. */
export function createProjectSearch(): ProjectSearch {
  const view = writable<SearchView>({
    query: get(searchQuery),
    caseSensitive: get(searchCaseSensitive),
    wholeWord: get(searchWholeWord),
    mode: get(searchMode),
    results: get(searchResults),
    totalMatches: get(searchTotalMatches),
    truncated: get(searchTruncated),
    fileMatchCounts: get(searchFileMatchCounts),
    searching: get(searchSearching),
    semanticResults: [],
    semanticSearching: false,
    collapsed: new Set(),
  });
  let timer: ReturnType<typeof setTimeout> | null = null;
  let textCounter = 0;
  let semanticCounter = 0;

  const patch = (change: Partial<SearchView>) => view.update((current) => ({ ...current, ...change }));
  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const setSearching = (searching: boolean) => {
    patch({ searching });
    searchSearching.set(searching);
  };

  async function sendTextSearch(): Promise<void> {
    const { query, caseSensitive, wholeWord } = get(view);
    textCounter += 1;
    const searchId = String(textCounter);
    try {
      const reply = await invoke('search_project', { query, caseSensitive, wholeWord, searchId });
      if (Number(reply.search_id) >= textCounter) {
        patch({
          results: reply.results,
          totalMatches: reply.total_matches,
          truncated: reply.truncated,
          fileMatchCounts: reply.file_match_counts,
        });
        searchResults.set(reply.results);
        searchTotalMatches.set(reply.total_matches);
        searchTruncated.set(reply.truncated);
        searchFileMatchCounts.set(reply.file_match_counts);
      }
    } catch (error) {
      console.error('Search failed:', error);
      patch({ results: [], totalMatches: 0, truncated: false, fileMatchCounts: {} });
    }
    setSearching(false);
  }

  async function sendSemanticSearch(): Promise<void> {
    const { query } = get(view);
    const mine = ++semanticCounter;
    try {
      const results = await invoke('semantic_search', { query, maxResults: SEMANTIC_MAX_RESULTS });
      if (mine === semanticCounter) patch({ semanticResults: results });
    } catch (error) {
      console.error('Semantic search failed:', error);
      if (mine === semanticCounter) patch({ semanticResults: [] });
    }
    patch({ semanticSearching: false });
  }

  function textSearch(): void {
    const { query, caseSensitive, wholeWord } = get(view);
    searchQuery.set(query);
    searchCaseSensitive.set(caseSensitive);
    searchWholeWord.set(wholeWord);
    cancelTimer();
    if (query.trim() === '') {
      patch({ results: [], totalMatches: 0, truncated: false, fileMatchCounts: {}, searching: false });
      searchResults.set([]);
      searchTotalMatches.set(0);
      searchTruncated.set(false);
      searchFileMatchCounts.set({});
      searchSearching.set(false);
      return;
    }
    setSearching(true);
    timer = setTimeout(() => {
      timer = null;
      void sendTextSearch();
    }, TEXT_DEBOUNCE_MS);
  }

  function semanticSearch(): void {
    const { query } = get(view);
    searchQuery.set(query);
    cancelTimer();
    if (query.trim() === '') {
      patch({ semanticResults: [], semanticSearching: false });
      return;
    }
    patch({ semanticSearching: true });
    timer = setTimeout(() => {
      timer = null;
      void sendSemanticSearch();
    }, SEMANTIC_DEBOUNCE_MS);
  }

  const search = () => (get(view).mode === 'text' ? textSearch() : semanticSearch());

  /** The search of the current mode at once, without the wait; nothing for a blank query. */
  function searchNow(): void {
    cancelTimer();
    const { query, mode } = get(view);
    if (query.trim() === '') return;
    if (mode === 'text') {
      setSearching(true);
      void sendTextSearch();
    } else {
      patch({ semanticSearching: true });
      void sendSemanticSearch();
    }
  }

  function openTextResult(group: TextGroup, result: SearchResult): void {
    const { query, caseSensitive, wholeWord } = get(view);
    const isName = result.match_type === 'name';
    pendingSearchTrigger.set({
      filePath: group.filePath,
      query,
      caseSensitive,
      wholeWord,
      lineHint: isName || result.line_number === null ? 0 : result.line_number - 1,
      matchIndex: isName ? 0 : Math.max(0, group.lineResults.indexOf(result)),
    });
    tabStore.openFile(group.filePath);
  }

  search();
  showing.add(searchNow);

  return {
    view,
    setQuery(query) {
      patch({ query });
      search();
    },
    setMode(mode) {
      patch({ mode });
      searchMode.set(mode);
      search();
    },
    toggleCaseSensitive() {
      patch({ caseSensitive: !get(view).caseSensitive });
      if (get(view).mode === 'text') textSearch();
    },
    toggleWholeWord() {
      patch({ wholeWord: !get(view).wholeWord });
      if (get(view).mode === 'text') textSearch();
    },
    submit: searchNow,
    clear() {
      if (get(view).query === '') return false;
      patch({ query: '' });
      search();
      return true;
    },
    toggleGroup(filePath) {
      view.update((current) => {
        const collapsed = new Set(current.collapsed);
        if (!collapsed.delete(filePath)) collapsed.add(filePath);
        return { ...current, collapsed };
      });
    },
    openTextResult,
    openMoreMatches(group) {
      const { query, caseSensitive, wholeWord } = get(view);
      pendingSearchTrigger.set({ filePath: group.filePath, query, caseSensitive, wholeWord, lineHint: 0, matchIndex: 0 });
      tabStore.openFile(group.filePath);
    },
    openSemanticResult(result) {
      pendingSemanticNavigate.set({
        filePath: result.file_path,
        startLine: result.start_line,
        endLine: result.end_line,
        pageHint: pageHintOf(result.heading),
        snippet: result.snippet,
      });
      tabStore.openFile(result.file_path);
    },
    destroy() {
      cancelTimer();
      showing.delete(searchNow);
    },
  };
}
