/**
 * The front end's view of the document text scan: which documents the scan
 * will check, which one it checks now, how many are done and which failed.
 *
 * The project sequences run `scanDocuments` when a project opens and
 * `resetTextCache` before the root changes; the file tree keeps the records
 * in step when items are deleted, renamed or moved. Nothing is saved. Each
 * scan has a generation: a scan that is no longer the current one changes
 * nothing, whatever it still receives.
 */
import { writable } from 'svelte/store';
import { batchedWritable } from '../app/batchedStore';
import { invoke, type TextCacheOutcome } from '../app/host';
import { onCoreEvent } from '../app/events';
import { uniqueBy } from '../app/unique';

export interface TextCacheFailure {
  relPath: string;
  error: string;
}

export interface TextCacheState {
  status: 'idle' | 'scanning' | 'done';
  total: number;
  completed: number;
  failed: TextCacheFailure[];
  completedPaths: Set<string>;
}

const idle = (): TextCacheState => ({ status: 'idle', total: 0, completed: 0, failed: [], completedPaths: new Set() });

/**
 * During a scan each finished file changes `completedPaths`, `failed` and
 * the pending set in place and publishes a new state object of the same
 * sets (batched: subscribers hear a few times a second, `get()` at once);
 * copying them per file made a large project's scan quadratic.
 */
export const textCacheStore = batchedWritable<TextCacheState>(idle());
export const textCacheActiveFile = writable<string | null>(null);
export const textCachePendingPaths = batchedWritable<Set<string>>(new Set());

let generation = 0;
let running: Promise<void> | null = null;

/*
 * The failures are drawn keyed by path, so each path has one: two files whose
 * names are not UTF-8 reach the page under one path (the core shows such bytes
 * as U+FFFD), and a file renamed onto the path of one that another program
 * removed brings its own failure there.
 */
const failureOf = (outcome: TextCacheOutcome): TextCacheFailure => ({
  relPath: outcome.rel_path,
  error: outcome.error ?? 'Unknown error',
});

async function runScan(): Promise<void> {
  const mine = ++generation;
  const current = () => mine === generation;
  textCacheStore.set({ ...idle(), status: 'scanning' });
  const stops = [
    onCoreEvent('text-cache-scan-paths', (paths) => {
      if (!current()) return;
      const pending = new Set(paths);
      textCachePendingPaths.set(pending);
      textCacheStore.update((state) => ({ ...state, total: pending.size }));
    }),
    onCoreEvent('text-cache-file-started', (path) => {
      if (current()) textCacheActiveFile.set(path);
    }),
    onCoreEvent('text-cache-file-done', (outcome) => {
      if (!current()) return;
      const state = textCacheStore.peek();
      const failed = outcome.status === 'failed';
      state.completedPaths.add(outcome.rel_path);
      if (failed && !state.failed.some((each) => each.relPath === outcome.rel_path)) state.failed.push(failureOf(outcome));
      textCacheStore.setSoon({ ...state, completed: failed ? state.completed : state.completed + 1 });
      const pending = textCachePendingPaths.peek();
      pending.delete(outcome.rel_path);
      textCachePendingPaths.setSoon(pending);
    }),
  ];
  try {
    const result = await invoke('scan_and_cache_documents_with_status');
    if (!current()) return;
    const failed = result.filter((outcome) => outcome.status === 'failed');
    textCacheStore.set({
      status: 'done',
      total: result.length,
      completed: result.length - failed.length,
      failed: uniqueBy(failed.map(failureOf), (each) => each.relPath),
      completedPaths: new Set(result.map((outcome) => outcome.rel_path)),
    });
    textCacheActiveFile.set(null);
    textCachePendingPaths.set(new Set());
  } catch (error) {
    if (!current()) return;
    console.error('Document extraction scan failed:', error);
    textCacheActiveFile.set(null);
    textCachePendingPaths.set(new Set());
    textCacheStore.set({ ...idle(), status: 'done' });
  } finally {
    for (const stop of stops) stop();
  }
}

/** Runs one scan after any scan running now; ends when that scan ends. */
export async function scanDocuments(): Promise<void> {
  if (running) await running.catch(() => {});
  const scan = runScan();
  running = scan;
  try {
    await scan;
  } finally {
    if (running === scan) running = null;
  }
}

export function resetTextCache(): void {
  generation += 1;
  running = null;
  textCacheStore.set(idle());
  textCacheActiveFile.set(null);
  textCachePendingPaths.set(new Set());
}

/** The prefix of the paths below a folder: the path with exactly one "/" after it. */
function folderPrefix(folder: string): string {
  return folder.endsWith('/') ? folder : `${folder}/`;
}

/** Applies `move` (null: forget) to every path of the three records. */
function remap(move: (path: string) => string | null): void {
  const mapSet = (paths: Set<string>) => {
    const next = new Set<string>();
    for (const path of paths) {
      const moved = move(path);
      if (moved !== null) next.add(moved);
    }
    return next;
  };
  // A failure moved onto a path stands for the file there now; one left there was of a file gone.
  const mapFailed = (failed: TextCacheFailure[]) => {
    const byPath = new Map<string, TextCacheFailure>();
    for (const entry of failed) {
      const moved = move(entry.relPath);
      if (moved !== null && (moved !== entry.relPath || !byPath.has(moved))) byPath.set(moved, { ...entry, relPath: moved });
    }
    return [...byPath.values()];
  };
  textCacheStore.update((state) => ({
    ...state,
    completedPaths: mapSet(state.completedPaths),
    failed: mapFailed(state.failed),
  }));
  textCachePendingPaths.set(mapSet(textCachePendingPaths.peek()));
}

export function removeTextCachePath(path: string): void {
  remap((each) => (each === path ? null : each));
}

export function removeTextCacheFolder(folder: string): void {
  const prefix = folderPrefix(folder);
  remap((each) => (each.startsWith(prefix) ? null : each));
}

export function updateTextCacheForRename(oldPath: string, newPath: string): void {
  remap((each) => (each === oldPath ? newPath : each));
}

export function updateTextCacheForDirectoryRename(oldFolder: string, newFolder: string): void {
  const prefix = folderPrefix(oldFolder);
  const target = folderPrefix(newFolder);
  remap((each) => (each.startsWith(prefix) ? target + each.slice(prefix.length) : each));
}
