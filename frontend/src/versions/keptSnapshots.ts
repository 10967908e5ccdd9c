/**
 * The notice of the snapshots that opening a project made of text left
 * unsaved when the program last ended (a logout, a kill, a crash). "Show"
 * opens the first one's snapshot, with its file's history in the History
 * panel; the snapshot opens also when its file is gone.
 */
import { toasts } from '../app/toasts';
import { plural } from '../app/plural';
import { tabStore } from '../app/tabs/tabStore';
import { panelLayoutStore } from '../app/layout/panelLayout';

const NOTICE_MS = 15_000;

export function showKeptSnapshotsNotice(kept: { file_path: string; version_id: string }[]): void {
  const first = kept[0];
  if (!first) return;
  toasts.show({
    title: `Unsaved changes to ${kept.length} file${plural(kept.length)} were kept as snapshots when Tuvek was closed.`,
    type: 'info',
    duration: NOTICE_MS,
    action: {
      label: 'Show',
      run: () => {
        panelLayoutStore.showPanel('history');
        tabStore.openVersionDiff(first.file_path, first.version_id);
      },
    },
  });
}
