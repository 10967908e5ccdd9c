/**
 * Work that follows a saved document, and the calls into the link graph and
 * the semantic index that saves and deletions make.
 */
import { invoke } from '../app/host';
import { getPreferences } from '../settings/preferences';
import { graphIndexStore } from '../links/graphIndexStore';
import { queueSemanticUpdate, removeSemanticPendingPath } from '../search/semanticIndexService';
import { getViewerType } from './fileTypes';

export { queueSemanticUpdate };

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
