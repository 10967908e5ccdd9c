/**
 * The front end's copy of the project's link graph.
 *
 * The project sequences load it when a project opens, clear it when the
 * project closes, and the project poll asks every tick whether the graph's
 * `updated_at` moved (the background rebuild, a save, an accepted proposal),
 * reading the whole graph only then. Every read, rebuild and clear is a new
 * operation; a reply is applied only while its operation is the newest, so a
 * slow read never overwrites what a later one set. The store never throws:
 * failures end in status "error" with the index shown so far kept.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke, type BacklinkEntry, type FileGraphContext, type GraphIndex } from '../app/host';

export interface GraphIndexState {
  status: 'idle' | 'loading' | 'error';
  index: GraphIndex | null;
  error: string | null;
}

const initial = (): GraphIndexState => ({ status: 'idle', index: null, error: null });

const state = writable<GraphIndexState>(initial());
let operation = 0;
/** The `updated_at` of the last graph received; null before any. */
let updatedAt: string | null = null;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function read(command: 'get_graph_index' | 'rebuild_graph_index'): Promise<void> {
  const mine = ++operation;
  state.update((current) => ({ ...current, status: 'loading', error: null }));
  try {
    const index = await invoke(command);
    if (mine !== operation) return;
    updatedAt = index.updated_at;
    state.set({ status: 'idle', index, error: null });
  } catch (error) {
    if (mine !== operation) return;
    state.update((current) => ({ ...current, status: 'error', error: errorText(error) }));
  }
}

const loadIndex = () => read('get_graph_index');
const rebuildIndex = () => read('rebuild_graph_index');

/** Reads the graph when its time stamp moved, or could not be had. */
async function checkForUpdates(): Promise<void> {
  const mine = operation;
  let changed: boolean;
  try {
    changed = (await invoke('get_graph_updated_at')) !== updatedAt;
  } catch {
    changed = true;
  }
  // A clear or read that started meanwhile decides; this check is out of date.
  if (changed && mine === operation) await loadIndex();
}

async function getFileContext(filePath: string): Promise<FileGraphContext | null> {
  try {
    return await invoke('get_file_graph_context', { filePath });
  } catch (error) {
    console.error('Failed to get file graph context:', error);
    return null;
  }
}

async function getBacklinks(filePath: string): Promise<BacklinkEntry[]> {
  try {
    return await invoke('get_backlinks', { filePath });
  } catch (error) {
    console.error('Failed to get backlinks:', error);
    return [];
  }
}

function clear(): void {
  operation += 1;
  updatedAt = null;
  state.set(initial());
}

export const graphIndexStore = {
  subscribe: state.subscribe,
  loadIndex,
  rebuildIndex,
  checkForUpdates,
  getFileContext,
  getBacklinks,
  clear,
  getState: () => get(state),
};

/**
 * The last graph received, or null. Subscribers hear a new value only when a
 * graph arrives or the store is cleared, not when only the status moves.
 */
export const graphIndex: Readable<GraphIndex | null> = {
  subscribe(run) {
    let first = true;
    let last: GraphIndex | null = null;
    return derived(state, (current) => current.index).subscribe((index) => {
      if (!first && index === last) return;
      first = false;
      last = index;
      run(index);
    });
  },
};
