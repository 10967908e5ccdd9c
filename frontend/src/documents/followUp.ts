/**
 * Work that follows a saved document, and the calls into the link graph and
 * the semantic index that saves and deletions make. The graph and semantic
 * calls do nothing until those stores exist; everything else is live.
 */
import { invoke } from '../app/host';
import { getPreferences } from '../settings/preferences';
import { getViewerType } from './fileTypes';

/** Reloads the link graph's index (after a Markdown file changed). */
export async function reloadGraphIndex(): Promise<void> {}

/** Hands paths to the semantic index with the kind of change ("small_edit", "structural", …). */
export function queueSemanticUpdate(_paths: string[], _kind = 'small_edit'): void {}

/** Drops a deleted item from the set waiting for semantic indexing (a folder: every path under it). */
export function dropSemanticWaiting(_path: string, _isFolder: boolean): void {}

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
