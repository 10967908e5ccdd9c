/**
 * The snapshots of one file and their tags, for the history panel and the
 * snapshot viewer, and the statistics of the whole version store, for the
 * settings.
 *
 * `versionsStore` is loaded by the history panel for the file of the active
 * tab and reloaded after each of its own changes; its loads are numbered and
 * only the newest one's reply is applied. `versionStatsStore` is loaded when
 * a settings section that shows it is mounted and after a manual prune.
 * Every operation catches its own failure: it logs a fixed message with the
 * error and answers null or false. Nothing is saved.
 */
import { derived, get, readonly, writable } from 'svelte/store';
import { invoke, type Commands } from '../app/host';
import { uniqueBy } from '../app/unique';
import type { FileVersion, NamedVersion, VersionPruneResult, VersionStats } from '../app/versionTypes';

type Status = 'idle' | 'loading' | 'ready' | 'error';

export interface VersionsState {
  status: Status;
  filePath: string | null;
  /** Newest first, as the core returns them. */
  versions: FileVersion[];
  namedVersions: NamedVersion[];
  error: string | null;
}

export interface VersionStatsState {
  status: Status;
  stats: VersionStats | null;
  error: string | null;
}

const initial = (): VersionsState => ({ status: 'idle', filePath: null, versions: [], namedVersions: [], error: null });

/** The text of a failure as the core or the shell wrote it. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The arguments without the keys whose value is undefined, so the core sees them as absent. */
function present<T extends object>(args: T): T {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined)) as T;
}

/** Calls a command; a failure is logged with `message` and answered with `fallback`. */
export async function attempt<T>(message: string, fallback: T, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    console.error(message, error);
    return fallback;
  }
}

type ArgsOf<K extends keyof Commands> = Commands[K]['args'];

function call<K extends keyof Commands>(name: K, args: ArgsOf<K>): Promise<Commands[K]['result']> {
  return (invoke as (name: K, args: ArgsOf<K>) => Promise<Commands[K]['result']>)(name, present(args as object) as ArgsOf<K>);
}

function createVersionsStore() {
  const state = writable<VersionsState>(initial());
  // Each load and each clear takes the next number; a reply lands only while its number is the newest.
  let operation = 0;

  async function loadVersions(filePath: string): Promise<void> {
    const mine = ++operation;
    state.update((current) => ({ ...current, status: 'loading', filePath, error: null }));
    try {
      const [versions, namedVersions] = await Promise.all([
        call('get_file_versions', { filePath }),
        call('get_named_versions', { filePath }),
      ]);
      if (mine !== operation) return;
      // An older history can hold one id twice (ids were drawn without a
      // check); the core reaches the first by it, and the panel draws by id.
      state.set({
        status: 'ready',
        filePath,
        versions: uniqueBy(versions, (version) => version.version_id),
        namedVersions: uniqueBy(namedVersions, (tag) => tag.id),
        error: null,
      });
    } catch (error) {
      if (mine !== operation) return;
      state.update((current) => ({ ...current, status: 'error', error: errorText(error) }));
    }
  }

  /** Reloads the history of the file the store holds, if any. */
  async function reloadCurrent(): Promise<void> {
    const filePath = get(state).filePath;
    if (filePath !== null) await loadVersions(filePath);
  }

  /** Runs a change, then reloads `filePath` after a success. */
  async function changeThenReload<T>(message: string, fallback: T, filePath: string, run: () => Promise<T>) {
    return attempt(message, fallback, async () => {
      const result = await run();
      await loadVersions(filePath);
      return result;
    });
  }

  return {
    subscribe: state.subscribe,
    loadVersions,
    createVersion: (filePath: string, trigger: string, description?: string | null) =>
      changeThenReload<FileVersion | null>('Failed to create version:', null, filePath, () =>
        call('create_file_version', { filePath, trigger, description }),
      ),
    getVersionContent: (filePath: string, versionId: string) =>
      attempt<string | null>('Failed to get version content:', null, () =>
        call('get_version_content', { filePath, versionId }),
      ),
    getVersionBeforeContent: (filePath: string, versionId: string) =>
      attempt<string | null>('Failed to get version before content:', null, () =>
        call('get_version_before_content', { filePath, versionId }),
      ),
    restoreVersion: (filePath: string, versionId: string) =>
      changeThenReload<FileVersion | null>('Failed to restore version:', null, filePath, () =>
        call('restore_file_to_version', { filePath, versionId }),
      ),
    restoreVersionBefore: (filePath: string, versionId: string) =>
      changeThenReload<FileVersion | null>('Failed to restore to before state:', null, filePath, () =>
        call('restore_file_to_version_before', { filePath, versionId }),
      ),
    createNamedVersion: (filePath: string, versionId: string, name: string, label?: string | null, color?: string | null) =>
      changeThenReload<NamedVersion | null>('Failed to create named version:', null, filePath, () =>
        call('create_named_version', { filePath, versionId, name, label, color }),
      ),
    deleteNamedVersion: (id: string) =>
      attempt('Failed to delete named version:', false, async () => {
        const deleted = await call('delete_named_version', { id });
        if (deleted) await reloadCurrent();
        return deleted;
      }),
    updateNamedVersion: (id: string, name?: string, color?: string | null) =>
      attempt<NamedVersion | null>('Failed to update named version:', null, async () => {
        const tag = await call('update_named_version', { id, name, color });
        await reloadCurrent();
        return tag;
      }),
    updateVersionDescription: (filePath: string, versionId: string, description?: string | null) =>
      changeThenReload<FileVersion | null>('Failed to update version description:', null, filePath, () =>
        call('update_version_description', { filePath, versionId, description }),
      ),
    deleteVersion: (filePath: string, versionId: string) =>
      attempt('Failed to delete version:', false, async () => {
        const deleted = await call('delete_file_version', { filePath, versionId });
        if (deleted) await loadVersions(filePath);
        return deleted;
      }),
    clear: () => {
      operation++;
      state.set(initial());
    },
  };
}

export const versionsStore = createVersionsStore();
export const fileVersions = derived(versionsStore, (value) => value.versions);
export const namedVersions = derived(versionsStore, (value) => value.namedVersions);
export const versionsIsLoading = derived(versionsStore, (value) => value.status === 'loading');

function createVersionStatsStore() {
  const state = writable<VersionStatsState>({ status: 'idle', stats: null, error: null });
  let operation = 0;

  async function loadStats(): Promise<void> {
    const mine = ++operation;
    state.update((current) => ({ ...current, status: 'loading', error: null }));
    try {
      const stats = await invoke('get_version_stats');
      if (mine === operation) state.set({ status: 'ready', stats, error: null });
    } catch (error) {
      if (mine === operation) state.update((current) => ({ ...current, status: 'error', error: errorText(error) }));
    }
  }

  /**
   * Prunes with the core's version-pruning settings and reloads the
   * statistics. Answers the pruning's reply (its warning tells why old texts
   * were kept), or null when it failed, which is only logged.
   */
  async function prune(): Promise<VersionPruneResult | null> {
    const pruned = await attempt<VersionPruneResult | null>('Failed to prune versions:', null, () =>
      invoke('prune_versions_manual'),
    );
    await loadStats();
    return pruned;
  }

  return {
    subscribe: readonly(state).subscribe,
    loadStats,
    prune,
    clear: () => {
      operation++;
      state.set({ status: 'idle', stats: null, error: null });
    },
  };
}

export const versionStatsStore = createVersionStatsStore();
