/**
 * Closing a tab from the tab bar: a clean tab closes at once; a dirty one is
 * saved first when auto-save is on, and otherwise (or when that save fails)
 * the "Save changes?" dialog asks. `saveDialog` names the tab the dialog is
 * about, null while it is closed. The unsaved text is never lost without the
 * user choosing "Don't Save".
 */
import { get, writable } from 'svelte/store';
import { tabStore } from '../app/tabs/tabStore';
import { toasts } from '../app/toasts';
import { tabContentStore } from './tabContent';

export const saveDialog = writable<string | null>(null);

/** Closes a tab and drops its document. */
export function closeDocumentTab(tabId: string): void {
  tabStore.closeTab(tabId);
  tabContentStore.removeContent(tabId);
}

export async function requestClose(tabId: string, autoSaveOn: boolean): Promise<void> {
  if (!tabContentStore.isDirty(tabId)) {
    closeDocumentTab(tabId);
    return;
  }
  if (autoSaveOn) {
    if (await tabContentStore.saveContent(tabId)) {
      closeDocumentTab(tabId);
      return;
    }
    toasts.show({ title: 'Auto-save failed. Choose how to proceed.', type: 'info' });
  }
  saveDialog.set(tabId);
}

export async function saveAndClose(): Promise<void> {
  const tabId = get(saveDialog);
  if (tabId === null) return;
  if (!(await tabContentStore.saveContent(tabId))) {
    toasts.show({ title: 'Failed to save file. Please try again or discard changes.', type: 'error' });
    return;
  }
  closeDocumentTab(tabId);
  saveDialog.set(null);
}

export function discardAndClose(): void {
  const tabId = get(saveDialog);
  if (tabId !== null) closeDocumentTab(tabId);
  saveDialog.set(null);
}

export function cancelClose(): void {
  saveDialog.set(null);
}
