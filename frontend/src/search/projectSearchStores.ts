/**
 * What outlives the project search panel: the last text search with its
 * flags and results, the chosen mode (kept in local storage across
 * restarts), and the two pending navigation requests that opening a result
 * hands to the editor or viewer of that file, which reads and clears them.
 */
import { writable } from 'svelte/store';
import type { SearchResult } from '../app/host';

export type SearchMode = 'text' | 'semantic';

export const SEARCH_MODE_KEY = 'tuvek-search-mode';

/** Find this query in the file's own find bar, starting near a line or match. */
export interface PendingSearchTrigger {
  filePath: string;
  query: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  /** 0-based line. */
  lineHint: number;
  /** Position among the file's line results. */
  matchIndex: number;
}

/** Show a passage found by meaning. */
export interface PendingSemanticNavigate {
  filePath: string;
  /** 0-based lines. */
  startLine: number;
  endLine: number;
  pageHint: number | null;
  snippet: string;
}

export const searchQuery = writable('');
export const searchCaseSensitive = writable(false);
export const searchWholeWord = writable(false);
export const searchResults = writable<SearchResult[]>([]);
export const searchTotalMatches = writable(0);
export const searchTruncated = writable(false);
export const searchFileMatchCounts = writable<Record<string, number>>({});
export const searchSearching = writable(false);
export const pendingSearchTrigger = writable<PendingSearchTrigger | null>(null);
export const pendingSemanticNavigate = writable<PendingSemanticNavigate | null>(null);

function storedMode(): SearchMode {
  try {
    return localStorage.getItem(SEARCH_MODE_KEY) === 'semantic' ? 'semantic' : 'text';
  } catch {
    return 'text';
  }
}

export const searchMode = writable<SearchMode>(storedMode());

let lastWritten: SearchMode | null = null;
searchMode.subscribe((mode) => {
  if (lastWritten === null) {
    lastWritten = mode;
    return;
  }
  if (mode === lastWritten) return;
  lastWritten = mode;
  try {
    localStorage.setItem(SEARCH_MODE_KEY, mode);
  } catch {
    // Not remembered; the mode still holds for this run.
  }
});

/** Back to a fresh page: empty stores, the mode read again from local storage (tests). */
export function resetProjectSearchStores(): void {
  searchQuery.set('');
  searchCaseSensitive.set(false);
  searchWholeWord.set(false);
  searchResults.set([]);
  searchTotalMatches.set(0);
  searchTruncated.set(false);
  searchFileMatchCounts.set({});
  searchSearching.set(false);
  pendingSearchTrigger.set(null);
  pendingSemanticNavigate.set(null);
  const mode = storedMode();
  lastWritten = mode;
  searchMode.set(mode);
}
