/** The prune buttons of the storage sections: each answers the lines to show after it ran. */
import { get } from 'svelte/store';
import { versionStatsStore } from '../versionsStore';

/** A line under "Prune Now"; a deletion reads in the success colour. */
export interface PruneLine {
  text: string;
  success?: boolean;
}

/** The pruning's warning, when it has one, under the lines of its result. */
const withWarning = (lines: PruneLine[], warning: string | null): PruneLine[] =>
  warning ? [...lines, { text: warning }] : lines;

/**
 * "Prune Now" of the snapshot settings. "Pruning complete" only after a
 * pruning that succeeded and statistics that could be read again: a failed
 * pruning (which the store logs) shows nothing. The warning of a pruning
 * that kept old texts (a damaged history still names them) is shown under
 * it, or the storage would grow without a word.
 */
export async function pruneSnapshots(): Promise<PruneLine[]> {
  try {
    const pruned = await versionStatsStore.prune();
    if (!pruned) return [];
    return withWarning(get(versionStatsStore).stats !== null ? [{ text: 'Pruning complete' }] : [], pruned.warning);
  } catch (error) {
    console.error('Failed to prune snapshots:', error);
    return [];
  }
}

/**
 * "Prune Now" of a storage that reports what it deleted (checkpoints,
 * proposals): prunes, reloads the statistics in every case, and answers how
 * many were deleted and the size warning when there is one. `prune` logs its
 * own failure and answers null.
 */
export async function pruneAndReport(
  noun: 'checkpoint' | 'proposal',
  prune: () => Promise<{ deleted_count: number; warning: string | null } | null>,
  reload: () => Promise<void>,
): Promise<PruneLine[]> {
  try {
    const result = await prune();
    await reload();
    if (!result) return [];
    return withWarning(
      [
        result.deleted_count > 0
          ? { text: `Deleted ${result.deleted_count} ${noun}(s)`, success: true }
          : { text: `No ${noun}s to prune` },
      ],
      result.warning,
    );
  } catch (error) {
    console.error(`Failed to prune ${noun}s:`, error);
    return [];
  }
}
