/** The prune buttons of the storage sections: each answers the lines to show after it ran. */
import { get } from 'svelte/store';
import { versionStatsStore } from '../versionsStore';
import { checkpointsStore } from '../checkpointsStore';

/**
 * "Prune Now" of the snapshot settings. "Pruning complete" only after a
 * pruning that succeeded and statistics that could be read again: a failed
 * pruning (which the store logs) shows nothing.
 */
export async function pruneSnapshots(): Promise<string[]> {
  try {
    const pruned = await versionStatsStore.prune();
    return pruned && get(versionStatsStore).stats !== null ? ['Pruning complete'] : [];
  } catch (error) {
    console.error('Failed to prune snapshots:', error);
    return [];
  }
}

/** "Prune Now" of the checkpoint storage: how many were deleted, and the size warning when there is one. */
export async function pruneCheckpoints(reload: () => Promise<void>): Promise<string[]> {
  try {
    const result = await checkpointsStore.pruneManual();
    await reload();
    if (!result) return [];
    const lines = [result.deleted_count > 0 ? `Deleted ${result.deleted_count} checkpoint(s)` : 'No checkpoints to prune'];
    if (result.warning) lines.push(result.warning);
    return lines;
  } catch (error) {
    console.error('Failed to prune checkpoints:', error);
    return [];
  }
}
