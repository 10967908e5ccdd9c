/**
 * The notice of the snapshots that opening a project made of text left
 * unsaved when the program last ended (a logout, a kill, a crash). "Show"
 * opens the first one's snapshot, with its file's history in the History
 * panel; the snapshot opens also when its file is gone. A tab's unsaved text
 * kept when a rename or move gave its name to another file has the same
 * notice.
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

/** A notice of unsaved text kept as a snapshot; "Show" opens that snapshot in its file's History. */
function showKeptNotice(title: string, { file_path, version_id }: KeptSnapshot): void {
  toasts.show({
    title,
    type: 'info',
    duration: NOTICE_MS,
    action: {
      label: 'Show',
      run: () => showHistoryOf(file_path, version_id),
    },
  });
}

export function showKeptSnapshotsNotice(kept: KeptSnapshot[]): void {
  const first = kept[0];
  if (!first) return;
  showKeptNotice(`Unsaved changes to ${kept.length} file${plural(kept.length)} were kept as snapshots when Tuvek was closed.`, first);
}

/** The text typed in a tab that gave way to another file's (a rename or move took its name) is a snapshot now. */
export function showTakenNameNotice(filePath: string, versionId: string): void {
  showKeptNotice(`Your unsaved text in ${filePath} was kept in its History, because another file took its name.`, {
    file_path: filePath,
    version_id: versionId,
  });
}

/**
 * The text typed in a tab that waited for the user (its file changed by
 * another program, or gone) is a version now, so that work that would go
 * over it could go on.
 */
export function showTypedTextKeptNotice(filePath: string, versionId: string): void {
  showKeptNotice(`Your unsaved text in ${filePath} was kept in its History.`, { file_path: filePath, version_id: versionId });
}

export async function snapshotTextsOfEarlierPage(): Promise<void> {
  try {
    showKeptSnapshotsNotice(await invoke('snapshot_unsaved_texts'));
  } catch (error) {
    console.error('Failed to keep unsaved texts as snapshots:', error);
  }
}
