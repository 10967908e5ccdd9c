/** "Prune Now" of the proposal storage: the lines it shows after a run (none after a failure). */
import { proposalsStore } from './proposalsStore';

/** Prunes, reloads the statistics in every case, and answers how many were deleted and the size warning. */
export async function pruneProposals(reload: () => Promise<void>): Promise<string[]> {
  const result = await proposalsStore.pruneManual();
  await reload();
  if (!result) return [];
  const lines = [result.deleted_count > 0 ? `Deleted ${result.deleted_count} proposal(s)` : 'No proposals to prune'];
  if (result.warning) lines.push(result.warning);
  return lines;
}
