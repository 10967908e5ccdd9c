/**
 * The front end's copy of the project's link graph.
 *
 * The project sequences load it when a project opens, clear it when the
 * project closes, and the project poll asks every tick whether the graph's
 * `updated_at` moved (the background rebuild, a save, an accepted proposal),
 * bringing the copy up to date only then. A load asks the core what changed
 * since the generation the copy is at and applies just that; the whole graph
 * is read only when the core cannot tell (no copy yet, another project's, one
 * older than the core keeps track of, or the change query failed). Every
 * read, rebuild and clear is a new operation; a reply is applied only while
 * its operation is the newest, so a slow read never overwrites what a later
 * one set. The store never throws: failures end in status "error" with the
 * index shown so far kept.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke, type BacklinkEntry, type FileGraphContext, type GraphChanges, type GraphIndex } from '../app/host';
import { applyGraphChanges } from './graphChanges';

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
/** The change generation the copy is at; null when unknown (no copy, or a rebuild's reply). */
let generation: string | null = null;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Starts an operation (status "loading"): whether it is still the newest, and applying its result only then. */
function begin(): { stale(): boolean; apply(change: () => void): void } {
  const mine = ++operation;
  state.update((current) => ({ ...current, status: 'loading', error: null }));
  const stale = () => mine !== operation;
  return {
    stale,
    apply(change) {
      if (!stale()) change();
    },
  };
}

function received(index: GraphIndex, at: string | null): void {
  updatedAt = index.updated_at;
  generation = at;
  state.set({ status: 'idle', index, error: null });
}

function failed(error: unknown): void {
  state.update((current) => ({ ...current, status: 'error', error: errorText(error) }));
}

/** What changed since the copy's generation; null when the query failed (the whole graph is read then). */
async function changesSince(since: string | null): Promise<GraphChanges | null> {
  try {
    return await invoke('get_graph_changes', { since });
  } catch {
    return null;
  }
}

async function loadIndex(): Promise<void> {
  const current = begin();
  try {
    const changes = await changesSince(generation);
    if (current.stale()) return;
    const copy = get(state).index;
    if (changes && copy && !changes.full_read_needed) {
      current.apply(() => received(applyGraphChanges(copy, changes), changes.generation));
      return;
    }
    // The same time stamp is the same graph (a rebuild's reply, a poll that
    // raced a load): the copy only learns its generation.
    if (changes && copy && changes.updated_at === copy.updated_at) {
      current.apply(() => received(copy, changes.generation));
      return;
    }
    // Changes after the generation asked for are in the read too; the next
    // change set repeats them, which leaves the copy as it is.
    const index = await invoke('get_graph_index');
    current.apply(() => received(index, changes?.generation ?? null));
  } catch (error) {
    current.apply(() => failed(error));
  }
}

async function rebuildIndex(): Promise<void> {
  const current = begin();
  try {
    const index = await invoke('rebuild_graph_index');
    current.apply(() => received(index, null));
  } catch (error) {
    current.apply(() => failed(error));
  }
}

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
  generation = null;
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
