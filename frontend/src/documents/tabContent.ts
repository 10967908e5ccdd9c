/**
 * The open documents' texts, keyed by tab identifier ("file:" + path).
 *
 * The editor area loads a file tab's document when it is shown; the editors
 * set its text; saves write it back (by hand, by auto-save, before a switch);
 * renames, moves, deletions and reloads from disk keep it in step with the
 * files. The project sequences `reset` it when another project opens.
 *
 * A document's `loaded` flag tells that its text was read: a document whose
 * read failed holds no real text and is never written, while one whose write
 * failed keeps its text and can be saved again. A reload never drops unsaved
 * typing unless the caller says the user chose to discard it.
 *
 * `originalContent` is the text the file held when the tab last read or
 * wrote it. Other programs change files too (editors, `git pull`, sync
 * tools), so a save first reads the file and writes only when it still holds
 * that text. When it does not, the other program's text is kept as an
 * "external_change" version, nothing is written and the document waits for
 * the user: Reload (the disk's text) or Keep Mine (the tab's). This program's
 * own changes behind a tab (renames, link rewrites, restores, accepted
 * proposals) reload the tab, which moves its baseline, so they never look
 * like another program's.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke } from '../app/host';
import { statusOfReadError } from '../app/errors/readError';
import { fileTabId } from '../app/tabs/tabIds';
import { isEditable } from './fileTypes';
import { afterSave, recordExternalChange } from './followUp';
import { autoSaveController, registerSaveTarget } from './autoSave';

export type DocumentStatus = 'loading' | 'ready' | 'saving' | 'error' | 'not-found';

export interface DocumentEntry {
  status: DocumentStatus;
  filePath: string;
  content: string;
  originalContent: string;
  error: string | null;
  lastAutoSavedAt: number | null;
  /** The text was read from the file (a failed read leaves it false). */
  loaded: boolean;
  /**
   * The file's text that a save found in place of `originalContent`: another
   * program changed the file. While set, nothing is written until the user
   * reloads or keeps the tab's text.
   */
  changedOnDisk: string | null;
}

export interface TabContentState {
  contents: Map<string, DocumentEntry>;
  operations: Map<string, number>;
}

const state = writable<TabContentState>({ contents: new Map(), operations: new Map() });
let counter = 0;

/**
 * A text that knows its length at once and is flattened only when asked (an
 * editor's immutable document). Flattening a long note on every keystroke
 * costs more than the keystroke itself, and most keystrokes are never read.
 */
export interface LazyText {
  readonly length: number;
  toString(): string;
}

/** The lazy text behind an entry's `content`, while nobody has asked for it as a string. */
const lazyTexts = new WeakMap<DocumentEntry, LazyText>();
/** One flattening per text, shared by every reader (saves, outline, find). */
const flattened = new WeakMap<LazyText, string>();

/** The text as a string, flattened once per lazy text. */
export function flatText(text: string | LazyText): string {
  if (typeof text === 'string') return text;
  let flat = flattened.get(text);
  if (flat === undefined) {
    flat = text.toString();
    flattened.set(text, flat);
  }
  return flat;
}

/** Whether two texts are known to be equal without flattening either: the same object, or one flattened from the other. */
export function knownSame(a: string | LazyText, b: string | LazyText): boolean {
  if (a === b) return true;
  if (typeof a !== 'string') return typeof b === 'string' && flattened.get(a) === b;
  return typeof b !== 'string' && flattened.get(b) === a;
}

/** What the entry's text was given as: the same object as long as the text is unchanged. */
export function contentSource(entry: DocumentEntry): string | LazyText {
  return lazyTexts.get(entry) ?? entry.content;
}

/** The entry with a new text; a lazy one is flattened on the first read of `content`. */
function withContent(entry: DocumentEntry, text: string | LazyText): DocumentEntry {
  // Copied by name: spreading the entry would flatten its current lazy text.
  const { status, filePath, originalContent, error, lastAutoSavedAt, loaded, changedOnDisk } = entry;
  const fields = { status, filePath, originalContent, error, lastAutoSavedAt, loaded, changedOnDisk } satisfies Omit<
    DocumentEntry,
    'content'
  >;
  if (typeof text === 'string') return { ...fields, content: text };
  const next = Object.defineProperty(fields, 'content', { enumerable: true, get: () => flatText(text) }) as DocumentEntry;
  lazyTexts.set(next, text);
  return next;
}

/** Differing lengths tell a changed text without flattening it. */
export function isDirtyEntry(entry: DocumentEntry): boolean {
  const lazy = lazyTexts.get(entry);
  if (lazy && lazy.length !== entry.originalContent.length) return true;
  return entry.content !== entry.originalContent;
}

function entryOf(tabId: string): DocumentEntry | undefined {
  return get(state).contents.get(tabId);
}

function setEntry(tabId: string, entry: DocumentEntry, operation?: number): void {
  state.update((current) => {
    const contents = new Map(current.contents).set(tabId, entry);
    const operations = operation === undefined ? current.operations : new Map(current.operations).set(tabId, operation);
    return { contents, operations };
  });
}

function updateEntry(tabId: string, change: (entry: DocumentEntry) => DocumentEntry): void {
  const entry = entryOf(tabId);
  if (entry) setEntry(tabId, change(entry));
}

function takeOperation(tabId: string): number {
  counter += 1;
  state.update((current) => ({ ...current, operations: new Map(current.operations).set(tabId, counter) }));
  return counter;
}

const isCurrent = (tabId: string, operation: number) => get(state).operations.get(tabId) === operation;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function loadContent(tabId: string, filePath: string): Promise<void> {
  const existing = entryOf(tabId);
  if (existing && (existing.status !== 'error' && existing.status !== 'not-found')) return;
  // A document whose write failed keeps its unsaved text rather than the disk's.
  if (existing && existing.loaded && isDirtyEntry(existing)) return;
  const blank = { filePath, content: '', originalContent: '', error: null, lastAutoSavedAt: null, changedOnDisk: null };
  if (!isEditable(filePath)) {
    setEntry(tabId, { ...blank, status: 'ready', loaded: false });
    return;
  }
  const operation = ++counter;
  setEntry(tabId, { ...blank, status: 'loading', loaded: false }, operation);
  try {
    const text = await invoke('read_file', { path: filePath });
    if (!isCurrent(tabId, operation)) return;
    setEntry(tabId, { ...blank, status: 'ready', content: text, originalContent: text, loaded: true });
  } catch (error) {
    if (!isCurrent(tabId, operation)) return;
    const message = errorText(error);
    setEntry(tabId, { ...blank, status: statusOfReadError(message), error: message, loaded: false });
  }
}

/** The entry once the file's `text` is read: the new baseline, and the text shown unless typing stays. */
function withDiskText(entry: DocumentEntry, text: string, keepTyping: boolean): DocumentEntry {
  return {
    ...entry,
    status: 'ready',
    content: keepTyping ? entry.content : text,
    originalContent: text,
    error: null,
    lastAutoSavedAt: null,
    loaded: true,
  };
}

/**
 * Reads the file again after it changed behind its tab. Unsaved typing stays
 * (the disk text becomes the saved text it differs from) unless `discard`,
 * which also answers a waiting "changed by another program" with the disk's
 * text; without it, that question stays, about the disk's new text.
 */
async function reloadContent(tabId: string, options: { discard?: boolean } = {}): Promise<void> {
  const before = entryOf(tabId);
  if (!before) return;
  const operation = takeOperation(tabId);
  updateEntry(tabId, (entry) => ({ ...entry, status: 'loading' }));
  try {
    const text = await invoke('read_file', { path: before.filePath });
    if (!isCurrent(tabId, operation)) return;
    updateEntry(tabId, (entry) => {
      const keepTyping = !options.discard && entry.loaded && isDirtyEntry(entry);
      const changedOnDisk = options.discard || entry.changedOnDisk === null ? null : text;
      return { ...withDiskText(entry, text, keepTyping), changedOnDisk };
    });
  } catch (error) {
    if (!isCurrent(tabId, operation)) return;
    updateEntry(tabId, (entry) => ({ ...entry, status: 'error', error: errorText(error) }));
  }
}

function setContent(tabId: string, text: string | LazyText): void {
  updateEntry(tabId, (entry) => withContent(entry, text));
  autoSaveController.notifyContentChange(tabId);
}

/**
 * Whether the document may be written now: its text is real, no save of it
 * runs and no change by another program waits for the user.
 */
export function canSave(entry: DocumentEntry): boolean {
  if (!isEditable(entry.filePath) || !entry.loaded || entry.changedOnDisk !== null) return false;
  return entry.status === 'ready' || entry.status === 'error';
}

/** Whether the document waits for the user: its file changed by another program, or gone. */
export function awaitsUser(entry: DocumentEntry): boolean {
  return entry.changedOnDisk !== null || entry.status === 'not-found';
}

/** How a write over the tab's baseline ended. */
type BaselineWrite =
  | { kind: 'written' }
  | { kind: 'changed'; text: string }
  | { kind: 'missing'; error: string }
  | { kind: 'failed'; error: string };

/**
 * Writes `text` when the file still holds `entry`'s baseline: one read, then
 * the write with nothing else awaited between them (a change by another
 * program inside that window is not seen). A file that holds another text
 * has that text kept as a version first, and nothing is written.
 */
async function writeOverBaseline(entry: DocumentEntry, text: string): Promise<BaselineWrite> {
  let disk: string;
  try {
    disk = await invoke('read_file', { path: entry.filePath });
  } catch (error) {
    const message = errorText(error);
    return statusOfReadError(message) === 'not-found' ? { kind: 'missing', error: message } : { kind: 'failed', error: message };
  }
  if (disk !== entry.originalContent) {
    await recordExternalChange(entry.filePath);
    return { kind: 'changed', text: disk };
  }
  try {
    await invoke('write_file', { path: entry.filePath, content: text });
    return { kind: 'written' };
  } catch (error) {
    return { kind: 'failed', error: errorText(error) };
  }
}

/** Puts a document whose save found its file changed or gone into the state that waits for the user. */
function holdForUser(tabId: string, outcome: BaselineWrite): void {
  if (outcome.kind === 'changed') {
    updateEntry(tabId, (each) => ({ ...each, status: 'ready', changedOnDisk: outcome.text }));
  } else if (outcome.kind === 'missing') {
    updateEntry(tabId, (each) => ({ ...each, status: 'not-found', error: outcome.error }));
  }
}

async function saveContent(tabId: string): Promise<boolean> {
  const entry = entryOf(tabId);
  if (!entry || !canSave(entry)) return false;
  if (!isDirtyEntry(entry)) return true;
  const text = entry.content;
  updateEntry(tabId, (each) => ({ ...each, status: 'saving' }));
  const outcome = await writeOverBaseline(entry, text);
  if (outcome.kind === 'failed') {
    updateEntry(tabId, (each) => ({ ...each, status: 'error', error: outcome.error }));
    return false;
  }
  if (outcome.kind !== 'written') {
    holdForUser(tabId, outcome);
    return false;
  }
  void afterSave(entry.filePath);
  updateEntry(tabId, (each) => ({ ...each, status: 'ready', error: null, originalContent: text }));
  return true;
}

/**
 * "Keep Mine": the tab's text goes over the other program's, which a version
 * already holds. Another change made since is caught as the first was.
 */
async function keepMine(tabId: string): Promise<boolean> {
  const entry = entryOf(tabId);
  if (!entry || entry.changedOnDisk === null) return false;
  const disk = entry.changedOnDisk;
  updateEntry(tabId, (each) => ({ ...each, originalContent: disk, changedOnDisk: null }));
  return saveContent(tabId);
}

/**
 * A clean document follows its file when the tab is shown again or the
 * window gets the focus back: one read, whose text replaces the document's
 * unless anything happened to it meanwhile (typing, a save, a reload). A file
 * gone puts the tab in "not-found", whatever it holds; a document with
 * unsaved text is otherwise left to its next save.
 */
async function followDisk(tabId: string): Promise<void> {
  const before = entryOf(tabId);
  if (!before || !before.loaded || before.status !== 'ready' || !isEditable(before.filePath)) return;
  let text: string;
  try {
    text = await invoke('read_file', { path: before.filePath });
  } catch (error) {
    const message = errorText(error);
    const now = entryOf(tabId);
    if (statusOfReadError(message) === 'not-found' && now?.filePath === before.filePath && now.status === 'ready') {
      updateEntry(tabId, (each) => ({ ...each, status: 'not-found', error: message }));
    }
    return;
  }
  const now = entryOf(tabId);
  if (now !== before || isDirtyEntry(now) || now.changedOnDisk !== null || text === now.originalContent) return;
  setEntry(tabId, withDiskText(now, text, false));
}

/** Saves every unsaved document, write-failed ones included; answers the tabs still unsaved. */
async function saveAllDirty(): Promise<string[]> {
  for (const [tabId, entry] of get(state).contents) {
    if (canSave(entry) && isDirtyEntry(entry)) await saveContent(tabId);
  }
  return [...get(state).contents].filter(([, entry]) => isDirtyEntry(entry)).map(([tabId]) => tabId);
}

async function createSessionEndVersion(tabId: string): Promise<void> {
  const entry = entryOf(tabId);
  if (!entry || entry.status !== 'ready' || !entry.loaded || !isDirtyEntry(entry) || !isEditable(entry.filePath)) {
    return;
  }
  const text = entry.content;
  try {
    const outcome = await writeOverBaseline(entry, text);
    if (outcome.kind === 'failed') throw outcome.error;
    if (outcome.kind !== 'written') {
      holdForUser(tabId, outcome);
      return;
    }
    updateEntry(tabId, (each) => ({ ...each, originalContent: text }));
    await invoke('create_file_version', {
      filePath: entry.filePath,
      trigger: 'session_end',
      description: 'Saved before switching files',
    });
  } catch (error) {
    console.error('Failed to create session-end version:', error);
  }
}

function removeContent(tabId: string): void {
  autoSaveController.cancelPending(tabId);
  state.update((current) => {
    const contents = new Map(current.contents);
    const operations = new Map(current.operations);
    contents.delete(tabId);
    operations.delete(tabId);
    return { contents, operations };
  });
}

/** Moves the entries named by `moves` (old id → new id and path). */
function moveEntries(moves: { from: string; to: string; filePath: string }[]): void {
  if (moves.length === 0) return;
  state.update((current) => {
    const contents = new Map(current.contents);
    const operations = new Map(current.operations);
    for (const { from, to, filePath } of moves) {
      const entry = contents.get(from);
      if (!entry) continue;
      const operation = operations.get(from);
      contents.delete(from);
      operations.delete(from);
      contents.set(to, { ...entry, filePath });
      if (operation !== undefined) operations.set(to, operation);
    }
    return { contents, operations };
  });
}

function updateForDirectoryRename(oldDir: string, newDir: string): void {
  const prefix = `${oldDir}/`;
  const moves = [...get(state).contents]
    .filter(([, entry]) => entry.filePath.startsWith(prefix))
    .map(([from, entry]) => {
      const filePath = newDir + entry.filePath.slice(oldDir.length);
      return { from, to: fileTabId(filePath), filePath };
    });
  moveEntries(moves);
}

export const tabContentStore = {
  subscribe: state.subscribe,
  loadContent,
  reloadContent,
  followDisk,
  keepMine,
  setContent,
  markAutoSaved: (tabId: string, time: number) => updateEntry(tabId, (entry) => ({ ...entry, lastAutoSavedAt: time })),
  saveContent,
  saveAllDirty,
  createSessionEndVersion,
  isDirty: (tabId: string) => {
    const entry = entryOf(tabId);
    return !!entry && isDirtyEntry(entry);
  },
  getContent: (tabId: string) => entryOf(tabId) ?? null,
  getState: () => get(state),
  removeContent,
  updateForRename: (oldTabId: string, newTabId: string, newPath: string) =>
    moveEntries([{ from: oldTabId, to: newTabId, filePath: newPath }]),
  updateForDirectoryRename,
  reset: () => {
    counter = 0;
    state.set({ contents: new Map(), operations: new Map() });
  },
};

registerSaveTarget({
  isDirty: tabContentStore.isDirty,
  isSaving: (tabId) => entryOf(tabId)?.status === 'saving',
  awaitsUser: (tabId) => {
    const entry = entryOf(tabId);
    return !!entry && awaitsUser(entry);
  },
  dirtyTabIds: () => [...get(state).contents].filter(([, entry]) => isDirtyEntry(entry)).map(([tabId]) => tabId),
  saveContent,
  markAutoSaved: tabContentStore.markAutoSaved,
});

export const dirtyTabs: Readable<Set<string>> = derived(
  state,
  (current) => new Set([...current.contents].filter(([, entry]) => isDirtyEntry(entry)).map(([tabId]) => tabId)),
);
