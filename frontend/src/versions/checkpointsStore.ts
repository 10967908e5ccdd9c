/**
 * The project's checkpoints, its baseline and the restore log.
 *
 * The project sequences call `loadAll` when a project opens and again when
 * the project's initialisation made a checkpoint. The other operations wrap
 * the remaining checkpoint commands; no screen calls them yet (checkpoints
 * are made only by the core when a project is initialised). Each catches its
 * own failure: it logs a fixed message with the error and answers its
 * fallback. Nothing is saved.
 */
import { get, readonly, writable } from 'svelte/store';
import { invoke } from '../app/host';
import { attempt, errorText } from './versionsStore';
import type { Checkpoint, CheckpointData, CheckpointFileDiff, CheckpointPruneResult, CheckpointStats, RestoreEvent } from '../app/versionTypes';

export interface PreviewFile {
  checkpointId: string;
  filePath: string;
  content: string;
  checkpointTimestamp: string;
}

export interface CheckpointsState {
  /** Newest first, as the core returns them. */
  checkpoints: Checkpoint[];
  baselineId: string | null;
  restoreEvents: RestoreEvent[];
  previewFile: PreviewFile | null;
  loading: boolean;
  error: string | null;
}

const initial = (): CheckpointsState => ({
  checkpoints: [],
  baselineId: null,
  restoreEvents: [],
  previewFile: null,
  loading: false,
  error: null,
});

function createCheckpointsStore() {
  const state = writable<CheckpointsState>(initial());
  let operation = 0;

  async function loadAll(): Promise<void> {
    const mine = ++operation;
    state.update((current) => ({ ...current, loading: true, error: null }));
    try {
      const [checkpoints, baselineId, restoreEvents] = await Promise.all([
        invoke('get_all_checkpoints'),
        invoke('get_baseline_checkpoint_id'),
        invoke('get_restore_events'),
      ]);
      if (mine !== operation) return;
      state.update((current) => ({ ...current, checkpoints, baselineId, restoreEvents, loading: false }));
    } catch (error) {
      if (mine !== operation) return;
      state.update((current) => ({
        ...current,
        checkpoints: [],
        baselineId: null,
        restoreEvents: [],
        loading: false,
        error: errorText(error),
      }));
    }
  }

  /** Puts a new checkpoint first and makes it the baseline. */
  function addCheckpoint(checkpoint: Checkpoint): void {
    state.update((current) => ({ ...current, checkpoints: [checkpoint, ...current.checkpoints], baselineId: checkpoint.id }));
  }

  async function create(trigger: 'manual' | 'pre_accept', description: string | undefined, message: string) {
    try {
      const checkpoint = await invoke('create_checkpoint', description === undefined ? { trigger } : { trigger, description });
      addCheckpoint(checkpoint);
      return checkpoint;
    } catch (error) {
      console.error(message, error);
      state.update((current) => ({ ...current, error: errorText(error) }));
      return null;
    }
  }

  const getById = (checkpointId: string) =>
    attempt<CheckpointData | null>('Failed to get checkpoint:', null, () => invoke('get_checkpoint_by_id', { checkpointId }));

  const getCheckpointDiff = (checkpointId: string) =>
    attempt<CheckpointFileDiff[]>('Failed to get checkpoint diff:', [], () => invoke('get_checkpoint_diff', { checkpointId }));

  const restoreFile = (checkpointId: string, filePath: string) =>
    attempt('Failed to restore file:', false, async () => {
      await invoke('restore_file_from_checkpoint', { checkpointId, filePath });
      return true;
    });

  const logRestoreEvent = (checkpointId: string, filesRestored: string[]) =>
    attempt<RestoreEvent | null>('Failed to log restore event:', null, async () => {
      const event = await invoke('log_restore_event', { checkpointId, filesRestored });
      state.update((current) => ({ ...current, restoreEvents: [event, ...current.restoreEvents] }));
      return event;
    });

  /** Restores every file that differs from the checkpoint, in list order; the first failure ends it. */
  async function restoreAllFiles(checkpointId: string): Promise<RestoreEvent | null> {
    return attempt<RestoreEvent | null>('Failed to restore all files:', null, async () => {
      const differences = await invoke('get_checkpoint_diff', { checkpointId });
      if (differences.length === 0) {
        console.log('No files to restore - already at checkpoint state');
        return null;
      }
      const paths: string[] = [];
      for (const difference of differences) {
        if (!(await restoreFile(checkpointId, difference.file_path))) {
          throw new Error(`Failed to restore file: ${difference.file_path}`);
        }
        paths.push(difference.file_path);
      }
      const event = await invoke('log_restore_event', { checkpointId, filesRestored: paths });
      state.update((current) => ({ ...current, restoreEvents: [event, ...current.restoreEvents] }));
      return event;
    });
  }

  return {
    subscribe: readonly(state).subscribe,
    loadAll,
    addCheckpoint,
    createManual: (description?: string) => create('manual', description, 'Failed to create checkpoint:'),
    createPreAccept: (description?: string) => create('pre_accept', description, 'Failed to create pre-accept checkpoint:'),
    getById,
    restoreTo: (checkpointId: string) =>
      attempt<unknown>('Failed to create restore proposal:', null, () => invoke('restore_to_checkpoint', { checkpointId })),
    getCheckpointDiff,
    restoreFile,
    restoreAllFiles,
    logRestoreEvent,
    getBaseline: async (): Promise<CheckpointData | null> => {
      const baselineId = get(state).baselineId;
      return baselineId === null ? null : getById(baselineId);
    },
    getStats: () => attempt<CheckpointStats | null>('Failed to get checkpoint stats:', null, () => invoke('get_checkpoint_stats')),
    pruneManual: () =>
      attempt<CheckpointPruneResult | null>('Failed to prune checkpoints:', null, async () => {
        const result = await invoke('prune_checkpoints_manual');
        await loadAll();
        return result;
      }),
    setPreviewFile: (checkpointId: string, filePath: string, content: string, checkpointTimestamp: string) =>
      state.update((current) => ({ ...current, previewFile: { checkpointId, filePath, content, checkpointTimestamp } })),
    clearPreviewFile: () => state.update((current) => ({ ...current, previewFile: null })),
    clear: () => {
      operation++;
      state.set(initial());
    },
  };
}

export const checkpointsStore = createCheckpointsStore();
