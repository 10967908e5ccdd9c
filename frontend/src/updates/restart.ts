/**
 * The restart to install a downloaded update: the root shows the dialog on
 * "tuvek-restart-to-update", and "Save & Restart" saves the open documents
 * and the tab session, then installs. An install that would lose unsaved
 * text does not start: a tab still unsaved after the save fails the restart.
 */
import { get, writable } from 'svelte/store';
import { toasts } from '../app/toasts';
import { saveTabSession } from '../app/tabs/tabSession';
import { tabContentStore } from '../documents/tabContent';
import { rootPath } from '../app/workspace';
import { UpdateChecker } from './updateChecker';

export const UNSAVED_DOCUMENTS = 'Some documents could not be saved.';

export interface RestartDialogState {
  open: boolean;
  installing: boolean;
}

export const restartDialog = writable<RestartDialogState>({ open: false, installing: false });

export function showRestartDialog(): void {
  restartDialog.update((state) => ({ ...state, open: true }));
}

/** "Not Now" and Escape; nothing while an install runs. */
export function closeRestartDialog(): void {
  restartDialog.update((state) => (state.installing ? state : { open: false, installing: false }));
}

/** "Save & Restart": the process ends when the install succeeds. */
export async function saveAndRestart(): Promise<void> {
  restartDialog.set({ open: true, installing: true });
  try {
    const unsaved = await tabContentStore.saveAllDirty();
    if (unsaved.length > 0) throw new Error(UNSAVED_DOCUMENTS);
    saveTabSession(get(rootPath));
    await UpdateChecker.installAndRestart();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    console.error('Failed to install update:', message);
    toasts.show({ title: 'Update failed', subtitle: message, type: 'error', duration: 6000 });
    restartDialog.set({ open: false, installing: false });
  }
}
