/**
 * Closing a tab from the tab bar: a clean tab closes at once; a dirty one is
 * saved first when auto-save is on, and otherwise (or when that save fails)
 * the "Save changes?" dialog asks. `saveDialog` names the tab the dialog is
 * about, null while it is closed. The unsaved text is never lost without the
 * user choosing "Don't Save".
 *
 * Closing the window (and the end of the process at a logout or a kill) goes
 * the same way for every open document: the saves auto-save would make are
 * made at once, and what stays unsaved (auto-save off, a failed save, a file
 * changed or removed by another program) is asked about in
 * `windowCloseDialog` when the user is there to answer. Then the program
 * ends; text still unsaved then is kept for the next start
 * (documents/keptTexts.ts), unless the user chose "Don't Save".
 */
import { get, writable } from 'svelte/store';
import { shell } from '../app/host';
import { tabStore } from '../app/tabs/tabStore';
import { lastSegment } from '../app/tabs/tabLabels';
import { saveTabSession } from '../app/tabs/tabSession';
import { rootPath } from '../app/workspace';
import { toasts } from '../app/toasts';
import { autoSaveController } from './autoSave';
import { dropAll, keepAll } from './keptTexts';
import { tabContentStore } from './tabContent';
import { saveByUser } from './userSave';

export const saveDialog = writable<string | null>(null);

const CLOSE_SAVE_FAILED = 'Failed to save file. Please try again or discard changes.';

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
  const entry = tabContentStore.getContent(tabId);
  // A document waiting for the user (its file changed or removed) is never saved without being asked.
  const waits = entry !== null && (entry.changedOnDisk !== null || entry.deletedOnDisk);
  if (autoSaveOn && !waits) {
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
  if (!(await saveByUser(tabId, CLOSE_SAVE_FAILED))) return;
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

/** The window-close question: the documents still unsaved, by tab id, with their file names. */
export interface WindowCloseQuestion {
  tabIds: string[];
  names: string[];
}

export const windowCloseDialog = writable<WindowCloseQuestion | null>(null);

/**
 * How long the saves before the end may take: a save that hangs must not
 * keep the program (nobody to ask) or hide the question (its text counts as
 * unsaved then).
 */
export const CLOSE_SAVE_MS = 2000;
/** How long the end waits for the unsaved texts to be kept (or dropped). */
export const CLOSE_KEEP_MS = 700;

let closing = false;

/** `work`, or nothing after `ms`. */
const within = (ms: number, work: Promise<unknown>) =>
  Promise.race([work, new Promise((resolve) => setTimeout(resolve, ms))]);

const unsavedTabIds = () => [...tabContentStore.getState().contents.keys()].filter(tabContentStore.isDirty);

/** The files by name, or by their path from the project's top where two share a name. */
function question(tabIds: string[]): WindowCloseQuestion {
  const paths = tabIds.map((tabId) => tabContentStore.getContent(tabId)?.filePath ?? '');
  const short = paths.map((path) => lastSegment(path) || 'File');
  const names = short.map((name, index) => (short.indexOf(name) !== short.lastIndexOf(name) && paths[index]) || name);
  return { tabIds, names };
}

/**
 * Ends the program; the tab session is kept first, and the text still
 * unsaved, or, with `discard` ("Don't Save"), the kept texts are dropped.
 */
async function endProgram(discard = false): Promise<void> {
  windowCloseDialog.set(null);
  await within(CLOSE_KEEP_MS, discard ? dropAll() : keepAll());
  try {
    saveTabSession(get(rootPath));
  } catch (error) {
    console.error('Failed to save the tab session:', error);
  }
  try {
    await shell.exit(0);
  } catch (error) {
    closing = false;
    console.error('Failed to exit:', error);
  }
}

/**
 * The window is to close (`ask`), or the process is to end (a logout, a
 * kill: nobody to ask). A request while the question shows leaves it shown,
 * unless it is the end of the process.
 */
export async function closeWindow(ask: boolean): Promise<void> {
  if (closing && ask) return;
  closing = true;
  if (!ask) {
    windowCloseDialog.set(null);
    // Nobody to ask, and little time: every unsaved text is kept at once,
    // and the copy of each that the saves below write is dropped again.
    void keepAll();
  }
  await within(CLOSE_SAVE_MS, autoSaveController.flush());
  if (!ask) {
    await endProgram();
    return;
  }
  const unsaved = unsavedTabIds();
  if (unsaved.length === 0) {
    await endProgram();
    return;
  }
  windowCloseDialog.set(question(unsaved));
}

/** "Save": every unsaved document is saved; the program ends when none is left, else the question stays for those. */
export async function saveAllAndClose(): Promise<void> {
  const asked = get(windowCloseDialog);
  if (asked === null) return;
  for (const tabId of asked.tabIds) await saveByUser(tabId, CLOSE_SAVE_FAILED);
  const left = unsavedTabIds();
  if (left.length === 0) await endProgram();
  else if (get(windowCloseDialog) !== null) windowCloseDialog.set(question(left));
}

/** "Don't Save": the program ends; the files stay as they are on disk, and no unsaved text is kept. */
export function closeWithoutSaving(): Promise<void> {
  return endProgram(true);
}

/** Cancel: the window stays, every document as it was. */
export function cancelWindowClose(): void {
  windowCloseDialog.set(null);
  closing = false;
}

/** Back to a fresh page (tests). */
export function resetCloseFlowForTests(): void {
  closing = false;
  windowCloseDialog.set(null);
  saveDialog.set(null);
}
