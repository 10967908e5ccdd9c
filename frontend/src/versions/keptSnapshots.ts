/**
 * The notice of the snapshots that opening a project made of text left
 * unsaved when the program last ended (a logout, a kill, a crash). "Show"
 * opens the first one's snapshot, with its file's history in the History
 * panel; the snapshot opens also when its file is gone.
 *
 * A page loaded again over the project the core holds open (its process
 * crashed, or "Reload App") has the texts that the page before it kept made
 * snapshots the same way (`snapshotTextsOfEarlierPage`).
 */
import { invoke, type KeptSnapshot } from '../app/host';
import { toasts } from '../app/toasts';
import { plural } from '../app/plural';
import { showHistoryOf } from './historyActions';

const NOTICE_MS = 15_000;

export function showKeptSnapshotsNotice(kept: KeptSnapshot[]): void {
  const first = kept[0];
  if (!first) return;
  toasts.show({
    title: `Unsaved changes to ${kept.length} file${plural(kept.length)} were kept as snapshots when Tuvek was closed.`,
    type: 'info',
    duration: NOTICE_MS,
    action: {
      label: 'Show',
      run: () => showHistoryOf(first.file_path, first.version_id),
    },
  });
}

export async function snapshotTextsOfEarlierPage(): Promise<void> {
  try {
    showKeptSnapshotsNotice(await invoke('snapshot_unsaved_texts'));
  } catch (error) {
    console.error('Failed to keep unsaved texts as snapshots:', error);
  }
}
