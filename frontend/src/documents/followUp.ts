/**
 * Work that follows a saved document, the calls into the link graph and the
 * semantic index that saves and deletions make, and the version that keeps a
 * text another program wrote before a save would have gone over it.
 */
import { invoke } from '../app/host';
import { handOff } from '../app/handOff';
import { getPreferences } from '../settings/preferences';
import { graphIndexStore } from '../links/graphIndexStore';
import { queueSemanticUpdate, removeSemanticPendingPath } from '../search/semanticIndexService';
import { getViewerType } from './fileTypes';

export { queueSemanticUpdate };

/** A new version of the file was made here; the history, which lies above, shows it if it shows that file. */
export const versionMade = handOff<[path: string], void>();

/** Reloads the link graph's index (after a Markdown file changed). */
export function reloadGraphIndex(): Promise<void> {
  return graphIndexStore.loadIndex();
}

/** Drops a deleted item from the set waiting for semantic indexing (a folder: every path under it). */
export function dropSemanticWaiting(path: string, isFolder: boolean): void {
  removeSemanticPendingPath(path, isFolder);
}

/** Graph reload, semantic queue, and a version when every save should make one. Never rejects. */
export async function afterSave(path: string): Promise<void> {
  try {
    if (getViewerType(path) === 'markdown') await reloadGraphIndex();
    queueSemanticUpdate([path], 'small_edit');
    const preferences = await getPreferences();
    if (preferences.auto_versioning?.on_every_save === true) {
      await invoke('create_file_version', { filePath: path, trigger: 'direct_edit', description: null });
    }
  } catch (error) {
    console.error('Post-save housekeeping failed:', error);
  }
}

/**
 * Keeps the text another program left in a file as an "external_change"
 * version, before the user chooses between it and the tab's text; the
 * history shown for that file picks it up. Never rejects.
 */
export async function recordExternalChange(path: string): Promise<void> {
  try {
    await invoke('create_file_version', { filePath: path, trigger: 'external_change', description: null });
    versionMade(path);
  } catch (error) {
    console.error('Failed to record external change:', error);
  }
}

/** The version "Saved before switching files" of a file just written. Never rejects. */
export async function recordSessionEnd(path: string): Promise<void> {
  try {
    await invoke('create_file_version', { filePath: path, trigger: 'session_end', description: 'Saved before switching files' });
    versionMade(path);
  } catch (error) {
    console.error('Failed to create session-end version:', error);
  }
}

/**
 * Keeps the text an accept just wrote as a version when the accept made none
 * (snapshots on proposals off), before the user chooses between it and the
 * typing the tab holds: "Keep Mine" must not leave the accepted text nowhere.
 * Never rejects.
 */
export async function recordAcceptedText(path: string): Promise<void> {
  try {
    const preferences = await getPreferences();
    if (preferences.auto_versioning?.snapshot_on_proposal !== false) return;
    await invoke('create_file_version', { filePath: path, trigger: 'proposal_accepted', description: null });
    versionMade(path);
  } catch (error) {
    console.error('Failed to keep the accepted text:', error);
  }
}
