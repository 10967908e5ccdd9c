/**
 * Stand-ins for what the editor reads of parts being built beside it: the
 * link graph's store (reading the core's graph, with no error state or
 * rebuild of its own) and the two pending requests of the project search
 * (`links/graphIndexStore.ts`, `search/projectSearchStores.ts`) and the
 * offset-keeping case folding of the search highlight. Each name and shape
 * is the one those parts publish; this file becomes re-exports of theirs
 * when they arrive.
 */
import { writable, type Readable } from 'svelte/store';
import { invoke } from '../app/host';
import { onCoreEvent } from '../app/events';

export type LinkType = 'wiki_link' | 'image_ref' | 'markdown_link';

export interface GraphIndex {
  updated_at: string;
  files: Record<
    string,
    {
      file_type: string;
      outgoing_links: { target: string; link_type: LinkType }[];
      headings: { text: string; level: number }[];
    }
  >;
  broken_links: { source: string; target: string; link_type: LinkType }[];
}

/** Find this query in the file's own find bar, starting near a line or match. */
export interface PendingSearchTrigger {
  filePath: string;
  query: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  /** 0-based line. */
  lineHint: number;
  matchIndex: number;
}

/** Show a passage found by meaning (0-based lines). */
export interface PendingSemanticNavigate {
  filePath: string;
  startLine: number;
  endLine: number;
  pageHint: number | null;
  snippet: string;
}

/**
 * The graph as the core holds it, read while someone shows it: at once, when
 * a background rebuild completes, and whenever its `updated_at` moves (checked
 * every 2 s). A newer read supersedes an older one; failures keep what was
 * shown.
 */
const GRAPH_CHECK_MS = 2000;
let graphRead = 0;
let graphUpdatedAt: string | null = null;
const graphIndexState = writable<GraphIndex | null>(null, (set) => {
  const load = () => {
    const read = ++graphRead;
    invoke('get_graph_index').then(
      (index) => {
        if (read !== graphRead || !index) return;
        graphUpdatedAt = index.updated_at;
        set(index);
      },
      () => {},
    );
  };
  const check = () =>
    invoke('get_graph_updated_at').then(
      (updatedAt) => {
        if (updatedAt !== graphUpdatedAt) load();
      },
      () => {},
    );
  load();
  const stopEvent = onCoreEvent('graph-rebuild-complete', load);
  const timer = setInterval(() => void check(), GRAPH_CHECK_MS);
  return () => {
    graphRead++;
    stopEvent();
    clearInterval(timer);
  };
});
export const graphIndex: Readable<GraphIndex | null> = { subscribe: graphIndexState.subscribe };
/** Tests put a graph in place with this. */
export const setGraphIndexForTests = (index: GraphIndex | null) => {
  graphRead++;
  graphUpdatedAt = index?.updated_at ?? null;
  graphIndexState.set(index);
};

export const pendingSearchTrigger = writable<PendingSearchTrigger | null>(null);
export const pendingSemanticNavigate = writable<PendingSemanticNavigate | null>(null);

/**
 * Lower case, code point by code point, keeping the text's length: a code
 * point whose lower case has another length (such as "İ") stays as written,
 * so an offset in the folded text is the same offset in the original.
 */
export function foldCase(text: string): string {
  let folded = '';
  for (const point of text) {
    const lower = point.toLowerCase();
    folded += lower.length === point.length ? lower : point;
  }
  return folded;
}
