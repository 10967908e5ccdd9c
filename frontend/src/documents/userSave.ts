/**
 * A save the user asked for (Ctrl+S, the Save button, "Save" in a close
 * question): it waits for a save of the document that already runs, writes
 * whatever the tab waits on (the user's text over another program's, which
 * the history keeps; a removed file made again), and says why when it fails,
 * every time. The document stays unsaved then.
 */
import { toasts } from '../app/toasts';
import { tabContentStore, type DocumentEntry } from './tabContent';

export const SAVE_FAILED = 'Save failed';

/** Why a save of the document failed, as the user is told; null when nothing says. */
export function saveFailureReason(entry: DocumentEntry | null | undefined): string | null {
  return entry?.error ?? (entry?.loaded === false ? 'The file could not be read' : null);
}

/** True when the document holds no unsaved text afterwards; a failure toasts `title` with the reason. */
export async function saveByUser(tabId: string, title = SAVE_FAILED): Promise<boolean> {
  await tabContentStore.whenSaved(tabId);
  const entry = tabContentStore.getContent(tabId);
  if (!entry) return true;
  let saved: boolean;
  try {
    if (entry.changedOnDisk !== null) saved = await tabContentStore.keepMine(tabId);
    else if (entry.deletedOnDisk) saved = await tabContentStore.saveAgain(tabId);
    else saved = await tabContentStore.saveContent(tabId);
  } catch (error) {
    saved = false;
    console.error('Failed to save:', error);
  }
  if (saved) return true;
  const after = tabContentStore.getContent(tabId);
  // Changed again by another program meanwhile: its notice is back and says so.
  if (after?.changedOnDisk != null) return false;
  const reason = saveFailureReason(after);
  console.error('Failed to save:', reason ?? entry.filePath);
  toasts.show({ title, subtitle: reason ?? entry.filePath, type: 'error', duration: 6000 });
  return false;
}
