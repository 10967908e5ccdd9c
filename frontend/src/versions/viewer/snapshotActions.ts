/**
 * What the snapshot viewer does, apart from drawing: loading a snapshot with
 * the texts to compare, and restoring the file to it after the right
 * confirmation.
 */
import { get } from 'svelte/store';
import { invoke, shell, type MessageDialogOptions } from '../../app/host';
import { pollingScheduler } from '../../app/polling';
import { toasts } from '../../app/toasts';
import { tabStore } from '../../app/tabs/tabStore';
import { fileTabId } from '../../app/tabs/tabIds';
import { autoSave } from '../../settings/preferences';
import { dirtyTabs, tabContentStore } from '../../documents/tabContent';
import { isProposalSnapshot } from '../format';
import { errorText, versionsStore } from '../versionsStore';
import type { FileVersion } from '../../app/versionTypes';

export interface LoadedSnapshot {
  version: FileVersion;
  /** The snapshot's text. */
  content: string;
  /** The text before the proposal (proposal snapshots only); null when there is none. */
  beforeContent: string | null;
  /** The file's text now; a file that cannot be read counts as empty. */
  current: string;
}

export type SnapshotLoad = { snapshot: LoadedSnapshot } | { error: string };

/** The file's text, or the empty text when it cannot be read. */
async function readCurrent(filePath: string): Promise<string> {
  try {
    return await invoke('read_file', { path: filePath });
  } catch {
    return '';
  }
}

export async function loadSnapshot(filePath: string, versionId: string): Promise<SnapshotLoad> {
  try {
    const versions = await invoke('get_file_versions', { filePath });
    const version = versions.find((each) => each.version_id === versionId);
    if (!version) return { error: 'Version not found' };
    const content = await versionsStore.getVersionContent(filePath, versionId);
    if (content === null) return { error: 'Failed to load version content' };
    const beforeContent = isProposalSnapshot(version)
      ? await versionsStore.getVersionBeforeContent(filePath, versionId)
      : null;
    return { snapshot: { version, content, beforeContent, current: await readCurrent(filePath) } };
  } catch (error) {
    return { error: errorText(error) };
  }
}

/** The two texts the diff compares: before and after a proposal, or the snapshot and the file now. */
export function diffTexts(snapshot: LoadedSnapshot): { oldContent: string; newContent: string } {
  if (isProposalSnapshot(snapshot.version) && snapshot.beforeContent !== null) {
    return { oldContent: snapshot.beforeContent, newContent: snapshot.content };
  }
  return { oldContent: snapshot.content, newContent: snapshot.current };
}

/** Whether the file differs from its newest snapshot; any failed read counts as no difference. */
async function hasUnversionedChanges(filePath: string): Promise<boolean> {
  try {
    const [newest] = await invoke('get_file_versions', { filePath });
    if (!newest) return false;
    const [current, saved] = await Promise.all([
      invoke('read_file', { path: filePath }),
      invoke('get_version_content', { filePath, versionId: newest.version_id }),
    ]);
    return current !== saved;
  } catch {
    return false;
  }
}

type Confirmation = { message: string } & Required<Pick<MessageDialogOptions, 'title' | 'okLabel' | 'cancelLabel'>>;

/** The question asked before a restore: unsaved typing first, then changes without a snapshot. */
export async function restoreConfirmation(filePath: string): Promise<Confirmation> {
  if (get(dirtyTabs).has(fileTabId(filePath))) {
    return {
      message: 'You have unsaved changes in the editor. Discard changes and restore?',
      title: 'Unsaved Changes',
      okLabel: 'Discard & Restore',
      cancelLabel: 'Keep Editing',
    };
  }
  if (await hasUnversionedChanges(filePath)) {
    return {
      message: 'The current file has changes that are not saved as a snapshot. Restore anyway?',
      title: 'Unversioned Changes',
      okLabel: 'Restore Anyway',
      cancelLabel: 'Cancel',
    };
  }
  return { message: 'Replace the current file with this snapshot?', title: 'Restore Snapshot', okLabel: 'Restore', cancelLabel: 'Cancel' };
}

export type RestoreTarget = 'before' | 'after';

/**
 * Restores the file to the snapshot ("after") or to the text before its
 * proposal ("before"). Answers null when nothing was restored on purpose
 * (already in that state, or not confirmed), or the error text to show.
 * On success the snapshot tab gives way to the file's own tab, read again
 * from disk with any unsaved typing dropped.
 */
export async function restoreSnapshot(
  filePath: string,
  snapshot: LoadedSnapshot,
  target: RestoreTarget,
  onStart: () => void,
): Promise<string | null> {
  const wanted = target === 'before' ? snapshot.beforeContent : snapshot.content;
  if (wanted !== null && (await readCurrent(filePath)) === wanted) {
    toasts.show('File is already in this state');
    return null;
  }
  const question = await restoreConfirmation(filePath);
  const { message, ...options } = question;
  const confirmed = await shell.confirm(message, { ...options, kind: 'warning' }).catch((error: unknown) => {
    console.error('Failed to show the confirmation dialog:', error);
    return false;
  });
  if (!confirmed) return null;
  onStart();
  const release = pollingScheduler.pause();
  const versionId = snapshot.version.version_id;
  try {
    const tabId = fileTabId(filePath);
    if (get(autoSave)) await tabContentStore.saveContent(tabId);
    const restored =
      target === 'before' && isProposalSnapshot(snapshot.version)
        ? await versionsStore.restoreVersionBefore(filePath, versionId)
        : await versionsStore.restoreVersion(filePath, versionId);
    // The store has logged the core's reason; the tab stays so the user sees it failed.
    if (restored === null) return 'Failed to restore version';
    tabStore.closeVersionDiff(filePath, versionId);
    tabStore.openFile(filePath);
    await tabContentStore.reloadContent(tabId, { discard: true });
    return null;
  } catch (error) {
    console.error('Failed to restore version:', error);
    return errorText(error);
  } finally {
    release();
  }
}
