/**
 * The semantic index's life in the window: it starts indexing when a project
 * opens, mirrors the core's indexing status into the stores below (read by
 * the status bar, the file tree, the viewers, the Links and search panels),
 * and turns the file changes that the rest of the interface reports into
 * debounced `update_semantic_index` calls. Change scans catch what the core
 * was not told: one 10 s after each update, and one every 2 minutes while
 * idle.
 *
 * The project sequences call `resetSemanticIndex` before another project
 * opens and before the welcome screen returns, and `initSemanticIndex` after
 * the document text scan of an opened project. A reset raises the
 * generation: replies, timers and events of the state before it are dropped,
 * so a late answer about the old project never reaches the new one's stores.
 */
import { get, writable } from 'svelte/store';
import { batchedWritable, type BatchedWritable } from '../app/batchedStore';
import { invoke } from '../app/host';
import { onCoreEvent, type CoreListener } from '../app/events';

export type SemanticStatus = 'idle' | 'indexing' | 'error' | 'not_available';
export type ChangeKind = 'small_edit' | 'structural' | 'bulk';

export interface SemanticProgress {
  current: number;
  total: number;
}

export const semanticIndexStatus = writable<SemanticStatus>('not_available');
export const semanticIndexProgress = writable<SemanticProgress>({ current: 0, total: 0 });
export const semanticIndexError = writable<string | null>(null);
/**
 * Paths indexed since the last initialisation. The set is changed in place
 * (a new set only on initialisation and reset); its subscribers hear of
 * per-file changes a few times a second, `get()` sees them at once.
 */
export const semanticIndexedPaths = batchedWritable<Set<string>>(new Set());
export const semanticActiveFile = writable<string | null>(null);
/** When `semanticActiveFile` was started (milliseconds since the epoch). */
export const semanticActiveFileStartTime = writable<number | null>(null);
/** Paths the core is going to index; changed in place as `semanticIndexedPaths` is. */
export const semanticPendingPaths = batchedWritable<Set<string>>(new Set());

export const CHANGE_DELAYS_MS: Readonly<Record<ChangeKind, number>> = {
  small_edit: 45_000,
  structural: 2_000,
  bulk: 5_000,
};
export const STATUS_POLL_MS = 500;
export const VERIFICATION_DELAY_MS = 10_000;
export const SYNC_SCAN_MS = 120_000;
export const EARLY_DRAIN_TICK_MS = 1_000;
export const EARLY_DRAIN_WINDOW_MS = 10_000;

type Timer = ReturnType<typeof setTimeout>;
type Interval = ReturnType<typeof setInterval>;

let generation = 0;
let pollTimer: Interval | null = null;
/** The polling run whose replies count; replies of a stopped run are dropped. */
let pollRun = 0;
let listeners: CoreListener[] = [];
const pendingInitFiles = new Set<string>();
let earlyDrainInterval: Interval | null = null;
let earlyDrainTimeout: Timer | null = null;
const updateQueue = new Set<string>();
let currentKind: ChangeKind = 'small_edit';
let debounceTimer: Timer | null = null;
let verificationTimer: Timer | null = null;
let syncTimer: Interval | null = null;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function mapSemanticStatus(status: string): SemanticStatus {
  switch (status) {
    case 'Idle':
      return 'idle';
    case 'Indexing':
      return 'indexing';
    case 'Error':
      return 'error';
    default:
      return 'not_available';
  }
}

/**
 * Changes a set store's set in place: copying tens of thousands of paths for
 * each indexed file made a large project's indexing quadratic. Per-file
 * changes are published `soon` (batched); the others at once.
 */
function changeSet(store: BatchedWritable<Set<string>>, change: (paths: Set<string>) => void, soon = false): void {
  const paths = store.peek();
  change(paths);
  if (soon) store.setSoon(paths);
  else store.set(paths);
}

function stopPolling(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  pollRun += 1;
}

async function pollOnce(mine: number, run: number): Promise<void> {
  const current = () => mine === generation && run === pollRun;
  try {
    const reply = await invoke('get_semantic_index_status');
    if (!current()) return;
    const status = mapSemanticStatus(reply.status);
    semanticIndexStatus.set(status);
    semanticIndexProgress.set({ current: reply.progress_current, total: reply.progress_total });
    semanticIndexError.set(reply.error);
    if (status !== 'indexing') {
      stopPolling();
      semanticActiveFile.set(null);
      semanticActiveFileStartTime.set(null);
      semanticPendingPaths.set(new Set());
    }
  } catch (error) {
    if (!current()) return;
    console.error('Semantic status poll failed:', error);
    stopPolling();
    semanticPendingPaths.set(new Set());
  }
}

function startPolling(): void {
  if (pollTimer !== null) return;
  const mine = generation;
  const run = ++pollRun;
  pollTimer = setInterval(() => void pollOnce(mine, run), STATUS_POLL_MS);
}

function removeListeners(): void {
  for (const stop of listeners.splice(0)) stop();
}

/** Listens to the indexing events anew; resolves once the shell has answered every listen. */
async function registerListeners(): Promise<void> {
  removeListeners();
  listeners = [
    onCoreEvent('semantic-scan-paths', (paths) => semanticPendingPaths.set(new Set(paths))),
    onCoreEvent('semantic-file-started', (path) => {
      semanticActiveFile.set(path);
      semanticActiveFileStartTime.set(Date.now());
    }),
    onCoreEvent('semantic-file-indexed', (path) => {
      changeSet(semanticIndexedPaths, (paths) => paths.add(path), true);
      changeSet(semanticPendingPaths, (paths) => paths.delete(path), true);
    }),
    onCoreEvent('semantic-hot-enqueued', (paths) => {
      changeSet(
        semanticPendingPaths,
        (pending) => {
          for (const path of paths) pending.add(path);
        },
        true,
      );
    }),
  ];
  await Promise.all(listeners.map((listener) => listener.ready));
}

/** Asks the core which files changed behind its back and queues them. */
async function scanForChanges(foundText: string, failedText: string): Promise<void> {
  const mine = generation;
  await invoke('scan_and_cache_pdf_text').catch(() => {});
  try {
    const changed = await invoke('scan_semantic_changes');
    if (mine !== generation || changed.length === 0) return;
    console.log(foundText.replace('{n}', String(changed.length)), changed);
    queueSemanticUpdate(changed, 'structural');
  } catch (error) {
    if (mine === generation) console.debug(failedText, error);
  }
}

function scheduleVerification(): void {
  if (verificationTimer !== null) clearTimeout(verificationTimer);
  verificationTimer = setTimeout(() => {
    verificationTimer = null;
    if (get(semanticIndexStatus) !== 'idle') return;
    void scanForChanges(
      'Semantic verification scan: {n} file(s) need re-indexing',
      'Semantic verification scan failed:',
    );
  }, VERIFICATION_DELAY_MS);
}

function startSyncScan(): void {
  if (syncTimer !== null) clearInterval(syncTimer);
  syncTimer = setInterval(() => {
    if (get(semanticIndexStatus) !== 'idle') return;
    void scanForChanges('Semantic sync scan: {n} file(s) changed externally', 'Semantic sync scan failed:');
  }, SYNC_SCAN_MS);
}

function stopEarlyDrain(): void {
  if (earlyDrainInterval !== null) clearInterval(earlyDrainInterval);
  if (earlyDrainTimeout !== null) clearTimeout(earlyDrainTimeout);
  earlyDrainInterval = null;
  earlyDrainTimeout = null;
}

function drainPendingInitFiles(when: 'immediate' | 'late arrival'): void {
  const paths = [...pendingInitFiles];
  pendingInitFiles.clear();
  console.log(`Semantic: drained ${paths.length} file(s) from pendingInitFiles (${when})`);
  queueSemanticUpdate(paths, 'structural');
}

function startEarlyDrain(): void {
  stopEarlyDrain();
  earlyDrainInterval = setInterval(() => {
    if (pendingInitFiles.size > 0 && get(semanticIndexStatus) !== 'indexing') drainPendingInitFiles('late arrival');
  }, EARLY_DRAIN_TICK_MS);
  earlyDrainTimeout = setTimeout(stopEarlyDrain, EARLY_DRAIN_WINDOW_MS);
}

/**
 * Starts indexing the open project: the model, the listeners, the core's
 * rebuild or fast load, the change scans. Never rejects; a failure shows as
 * status "error".
 */
export async function initSemanticIndex(): Promise<void> {
  const mine = generation;
  pendingInitFiles.clear();
  try {
    await invoke('ensure_model_available');
    if (mine !== generation) return;
    semanticIndexStatus.set('indexing');
    semanticIndexedPaths.set(new Set());
    await registerListeners();
    if (mine !== generation) return;
    await invoke('rebuild_semantic_index');
    if (mine !== generation) return;
    // Only now: the core has marked its job, so the first answer is not a stale "NotAvailable".
    startPolling();
    startSyncScan();
    if (pendingInitFiles.size > 0) drainPendingInitFiles('immediate');
    startEarlyDrain();
  } catch (error) {
    if (mine !== generation) return;
    console.error('Semantic search initialization failed:', error);
    semanticIndexStatus.set('error');
    semanticIndexError.set(errorText(error));
  }
}

async function fireUpdate(): Promise<void> {
  debounceTimer = null;
  currentKind = 'small_edit';
  const paths = [...updateQueue];
  updateQueue.clear();
  if (paths.length === 0) return;
  const mine = generation;
  console.log(`Semantic: debounce fired, indexing ${paths.length} file(s):`, paths);
  semanticIndexStatus.set('indexing');
  changeSet(semanticIndexedPaths, (indexed) => {
    for (const path of paths) indexed.delete(path);
  });
  changeSet(semanticPendingPaths, (pending) => {
    for (const path of paths) pending.add(path);
  });
  startPolling();
  await registerListeners();
  if (mine !== generation) return;
  invoke('update_semantic_index', { changedFiles: paths }).then(
    () => {
      if (mine === generation) scheduleVerification();
    },
    (error: unknown) => {
      if (mine !== generation) return;
      console.error('Incremental semantic index failed:', error);
      semanticIndexStatus.set('error');
      semanticIndexError.set(errorText(error));
      semanticPendingPaths.set(new Set());
    },
  );
}

/**
 * Hands changed paths (root-relative) to the index; one update follows the
 * last call after the shortest delay among the kinds queued since the last
 * update. Before the first initialisation they wait for it.
 */
export function queueSemanticUpdate(paths: string[], kind: ChangeKind = 'small_edit'): void {
  if (paths.length === 0) return;
  if (get(semanticIndexStatus) === 'not_available') {
    console.log(`Semantic: queuing ${paths.length} file(s) to pendingInitFiles (status: not_available)`);
    for (const path of paths) pendingInitFiles.add(path);
    return;
  }
  for (const path of paths) updateQueue.add(path);
  if (CHANGE_DELAYS_MS[kind] < CHANGE_DELAYS_MS[currentKind]) currentKind = kind;
  if (debounceTimer !== null) clearTimeout(debounceTimer);
  debounceTimer = setTimeout(() => void fireUpdate(), CHANGE_DELAYS_MS[currentKind]);
}

/** Forgets deleted paths in the waiting set: the path itself, or for a folder every path under it. */
export function removeSemanticPendingPath(path: string, isFolder: boolean): void {
  const prefix = `${path}/`;
  changeSet(semanticPendingPaths, (pending) => {
    for (const each of pending) {
      if (each === path || (isFolder && each.startsWith(prefix))) pending.delete(each);
    }
  });
}

/** Stops every timer and listener and empties every store and queue. */
export function resetSemanticIndex(): void {
  generation += 1;
  stopPolling();
  if (syncTimer !== null) clearInterval(syncTimer);
  syncTimer = null;
  stopEarlyDrain();
  removeListeners();
  if (debounceTimer !== null) clearTimeout(debounceTimer);
  if (verificationTimer !== null) clearTimeout(verificationTimer);
  debounceTimer = null;
  verificationTimer = null;
  updateQueue.clear();
  pendingInitFiles.clear();
  currentKind = 'small_edit';
  semanticIndexStatus.set('not_available');
  semanticIndexProgress.set({ current: 0, total: 0 });
  semanticIndexError.set(null);
  semanticIndexedPaths.set(new Set());
  semanticActiveFile.set(null);
  semanticActiveFileStartTime.set(null);
  semanticPendingPaths.set(new Set());
}
