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
 * the user: Reload (the disk's text) or Keep Mine (the tab's). The same check
 * runs without the write as soon as there is news of the file (`followDisk`),
 * so unsaved text hears of it with auto-save off too. This program's
 * own changes behind a tab (renames, link rewrites, restores) reload the
 * tab, which moves its baseline, so they never look like another program's.
 * An accepted proposal reloads its tabs too; one typed in while the accept
 * ran keeps its baseline, so the user is asked as for another program (the
 * accepted text kept as a version first when the accept made none).
 *
 * A file removed behind a tab that holds unsaved text keeps the text in the
 * editor (`deletedOnDisk`): no automatic save makes the file again, only the
 * user's "Save". A clean tab of a removed file shows that it is gone, and
 * takes the file back when it returns.
 *
 * Renames and moves hold the saves of what they move (`holdSaves`), from
 * before their first step until the tabs have followed: a save never writes
 * to a name that is about to go, and a save's end finds its tab wherever it
 * went. One that lands on the name of a tab open already (its file removed
 * meanwhile) leaves one tab and one document there, those that follow the
 * file, or, when the file had no document yet, one that reads it; text
 * typed in the other is set aside (`displaced`) until the kept texts have
 * made it a version of its path. What this program puts at a name is never
 * taken for another program's change.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke } from '../app/host';
import type { FileVersion } from '../app/versionTypes';
import { statusOfReadError } from '../app/errors/readError';
import { parseTabId, renameTabId, renameTabIdForDirectory } from '../app/tabs/tabIds';
import { tabStore } from '../app/tabs/tabStore';
import { isEditable } from './fileTypes';
import { afterSave, recordAcceptedText, recordExternalChange, recordSessionEnd, versionMade } from './followUp';
import { autoSaveController, registerSaveTarget } from './autoSave';
import { filePlaced } from './placedFiles';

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
  /**
   * The file was removed by another program while the tab held unsaved text:
   * the text stays in the editor and waits for the user's "Save", which
   * writes the file again.
   */
  deletedOnDisk: boolean;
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
  const { status, filePath, originalContent, error, lastAutoSavedAt, loaded, changedOnDisk, deletedOnDisk } = entry;
  const fields = {
    status,
    filePath,
    originalContent,
    error,
    lastAutoSavedAt,
    loaded,
    changedOnDisk,
    deletedOnDisk,
  } satisfies Omit<DocumentEntry, 'content'>;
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
  const blank = {
    filePath,
    content: '',
    originalContent: '',
    error: null,
    lastAutoSavedAt: null,
    changedOnDisk: null,
    deletedOnDisk: false,
  };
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
    deletedOnDisk: false,
  };
}

/**
 * Reads the file again after it changed behind its tab. Unsaved typing stays
 * (the disk text becomes the saved text it differs from) unless `discard`,
 * which also answers a waiting "changed by another program" with the disk's
 * text; without it, that question stays, about the disk's new text.
 *
 * `askIfTyped`: typing the tab holds was made on the text before the change
 * (typed while an accept ran), so it keeps its baseline and the user is
 * asked, Reload or Keep Mine, instead of the next save going over the change.
 */
async function reloadContent(tabId: string, options: { discard?: boolean; askIfTyped?: boolean } = {}): Promise<void> {
  const before = entryOf(tabId);
  if (!before) return;
  const operation = takeOperation(tabId);
  updateEntry(tabId, (entry) => ({ ...entry, status: 'loading' }));
  try {
    const text = await invoke('read_file', { path: before.filePath });
    if (!isCurrent(tabId, operation)) return;
    let askedAboutNewText = false;
    updateEntry(tabId, (entry) => {
      const keepTyping = !options.discard && entry.loaded && isDirtyEntry(entry);
      if (keepTyping && options.askIfTyped) {
        askedAboutNewText = text !== entry.originalContent;
        const ask = askedAboutNewText ? text : entry.changedOnDisk;
        return { ...entry, status: 'ready', error: null, changedOnDisk: ask, deletedOnDisk: false };
      }
      const changedOnDisk = options.discard || entry.changedOnDisk === null ? null : text;
      return { ...withDiskText(entry, text, keepTyping), changedOnDisk };
    });
    if (askedAboutNewText) await recordAcceptedText(before.filePath);
  } catch (error) {
    if (!isCurrent(tabId, operation)) return;
    const message = errorText(error);
    if (statusOfReadError(message) === 'not-found') {
      updateEntry(tabId, (entry) => goneFromDisk(options.discard ? withoutTyping(entry) : entry, message));
    } else {
      updateEntry(tabId, (entry) => ({ ...entry, status: 'error', error: message }));
    }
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
  if (!isEditable(entry.filePath) || !entry.loaded || entry.changedOnDisk !== null || entry.deletedOnDisk) return false;
  return entry.status === 'ready' || entry.status === 'error';
}

/** Whether the document waits for the user: its file changed by another program, or gone. */
export function awaitsUser(entry: DocumentEntry): boolean {
  return entry.changedOnDisk !== null || entry.deletedOnDisk || entry.status === 'not-found';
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
async function writeOverBaseline(entry: DocumentEntry, text: string, makeAgain = false): Promise<BaselineWrite> {
  let disk: string | null;
  try {
    disk = await invoke('read_file', { path: entry.filePath });
  } catch (error) {
    const message = errorText(error);
    if (statusOfReadError(message) !== 'not-found') return { kind: 'failed', error: message };
    if (!makeAgain) return { kind: 'missing', error: message };
    disk = null;
  }
  if (disk !== null && disk !== entry.originalContent) {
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

/**
 * Puts a document whose save found its file changed or gone into the state
 * that waits for the user. Gone with unsaved text, the text stays shown.
 */
function holdForUser(tabId: string, outcome: BaselineWrite): void {
  if (outcome.kind === 'changed') {
    updateEntry(tabId, (each) => ({ ...each, status: 'ready', changedOnDisk: outcome.text, deletedOnDisk: false }));
  } else if (outcome.kind === 'missing') {
    updateEntry(tabId, (each) => goneFromDisk(each, outcome.error));
  }
}

/** The entry once its file is found gone: unsaved text stays in the editor, a clean tab shows the file missing. */
function goneFromDisk(entry: DocumentEntry, error: string): DocumentEntry {
  if (entry.loaded && isDirtyEntry(entry)) return { ...entry, status: 'ready', error, deletedOnDisk: true };
  return { ...entry, status: 'not-found', error };
}

/**
 * The entry with its unsaved text let go: it takes the text another program
 * wrote, or, its file removed, shows it gone.
 */
function withoutTyping(entry: DocumentEntry): DocumentEntry {
  if (entry.changedOnDisk !== null) return { ...withDiskText(entry, entry.changedOnDisk, false), changedOnDisk: null };
  const clean = { ...entry, content: entry.originalContent };
  return entry.deletedOnDisk ? { ...clean, status: 'not-found', deletedOnDisk: false } : clean;
}

/**
 * Keeps the unsaved text of a document as a version of its path, then lets
 * the tab drop it (`withoutTyping`) unless it was typed into meanwhile: for
 * a document that waits for the user when work that would go over it must
 * go on. The version made; none when there was no unsaved text. Rejects
 * when the version cannot be made, the text staying where it is.
 */
async function keepTypingAsVersion(tabId: string): Promise<FileVersion | null> {
  const entry = entryOf(tabId);
  if (!entry || !entry.loaded || !isDirtyEntry(entry)) return null;
  const text = contentSource(entry);
  const version = await invoke('create_file_version', {
    filePath: entry.filePath,
    trigger: 'session_end',
    description: null,
    content: flatText(text),
  });
  versionMade(entry.filePath);
  const now = entryOf(tabId);
  if (now?.filePath === entry.filePath && knownSame(contentSource(now), text)) setEntry(tabId, withoutTyping(now));
  return version;
}

/** Renames and moves under way: what they move, and where the tabs they moved went. */
interface SaveHold {
  covers(filePath: string): boolean;
  /** Old tab id → new, for every document moved while the hold stands. */
  moves: Map<string, string>;
  released: Promise<void>;
}
const holds = new Set<SaveHold>();
/** The saves running now, by tab id at their start; each settles, never rejects. */
const runningSaves = new Map<string, Promise<unknown>>();
/** Moves seen by saves still running (a save's end lands where its tab went). */
const saveTrackers = new Set<Map<string, string>>();

const holdOf = (filePath: string) => [...holds].find((hold) => hold.covers(filePath));

/** Where a tab id leads after the moves in `moves` (followed in order, old → new). */
function followed(tabId: string, moves: Map<string, string>): string {
  let id = tabId;
  for (let step = 0; step < moves.size && moves.has(id); step++) id = moves.get(id)!;
  return id;
}

/**
 * Holds every save of the documents of `items` (a file, or a folder with
 * everything below it) until `release`: automatic saves skip them, a save the
 * user asks for waits and then lands on the moved tab. `settled` resolves
 * once the saves already running have ended, so nothing is written to an old
 * name after the move.
 */
function holdSaves(items: { path: string; isDirectory: boolean }[]): { settled: Promise<void>; release: () => void } {
  let release!: () => void;
  const hold: SaveHold = {
    covers: (filePath) =>
      items.some(({ path, isDirectory }) => filePath === path || (isDirectory && filePath.startsWith(`${path}/`))),
    moves: new Map(),
    released: new Promise<void>((resolve) => (release = resolve)),
  };
  holds.add(hold);
  const running = [...runningSaves]
    .filter(([tabId]) => {
      const entry = entryOf(tabId);
      return !entry || hold.covers(entry.filePath);
    })
    .map(([, save]) => save);
  let done = false;
  return {
    settled: Promise.all(running).then(() => undefined),
    release: () => {
      if (done) return;
      done = true;
      holds.delete(hold);
      release();
      // Typing held back meanwhile gets its automatic save now, under the new name.
      for (const tabId of new Set(hold.moves.values())) {
        const entry = entryOf(tabId);
        if (entry && isDirtyEntry(entry)) autoSaveController.notifyContentChange(tabId);
      }
    },
  };
}

/** Resolves once no save of the tab runs. */
async function whenSaved(tabId: string): Promise<void> {
  await runningSaves.get(tabId);
}

/**
 * The tab's id once the renames and moves holding its saves are done. Without
 * a hold it answers at once, so a save takes the text of the moment it was
 * asked for.
 */
function afterHolds(tabId: string): string | Promise<string> {
  if (!holdOf(entryOf(tabId)?.filePath ?? '')) return tabId;
  return followHolds(tabId);
}

async function followHolds(tabId: string): Promise<string> {
  let id = tabId;
  for (let hold = holdOf(entryOf(id)?.filePath ?? ''); hold; hold = holdOf(entryOf(id)?.filePath ?? '')) {
    await hold.released;
    id = followed(id, hold.moves);
  }
  return id;
}

/** What follows a written file: the usual follow-up, or the version of a save before switching files. */
type FollowUp = (path: string) => Promise<void>;

/** Runs a write of the entry as the tab's running save. */
async function runSave(tabId: string, entry: DocumentEntry, makeAgain: boolean, followUp: FollowUp = afterSave): Promise<boolean> {
  const moves = new Map<string, string>();
  saveTrackers.add(moves);
  const save = writeEntry(tabId, entry, () => followed(tabId, moves), makeAgain, followUp);
  runningSaves.set(tabId, save);
  try {
    return await save;
  } finally {
    saveTrackers.delete(moves);
    if (runningSaves.get(tabId) === save) runningSaves.delete(tabId);
  }
}

/**
 * Every save of a document's text: after the renames and moves holding it,
 * as the tab's running save, written only over the text the tab last read.
 */
async function saveDocument(tabId: string, followUp: FollowUp): Promise<boolean> {
  const waited = afterHolds(tabId);
  const id = typeof waited === 'string' ? waited : await waited;
  const entry = entryOf(id);
  if (!entry || !canSave(entry)) return false;
  if (!isDirtyEntry(entry)) return true;
  return runSave(id, entry, false, followUp);
}

const saveContent = (tabId: string): Promise<boolean> => saveDocument(tabId, afterSave);

/** Writes the entry's text now; `here` is the tab's id at the end (it may have moved). */
async function writeEntry(
  tabId: string,
  entry: DocumentEntry,
  here: () => string,
  makeAgain: boolean,
  followUp: FollowUp,
): Promise<boolean> {
  const text = entry.content;
  updateEntry(tabId, (each) => ({ ...each, status: 'saving' }));
  const outcome = await writeOverBaseline(entry, text, makeAgain);
  if (outcome.kind === 'failed') {
    updateEntry(here(), (each) => ({ ...each, status: 'error', error: outcome.error }));
    return false;
  }
  if (outcome.kind !== 'written') {
    holdForUser(here(), outcome);
    return false;
  }
  void followUp(entry.filePath);
  updateEntry(here(), (each) => ({
    ...each,
    status: 'ready',
    error: null,
    originalContent: text,
    deletedOnDisk: false,
  }));
  dropIfLetGo(here());
  return true;
}

/**
 * "Save" on a tab whose file another program removed: the tab's text makes
 * the file again (a file that came back meanwhile with other text is asked
 * about as any change by another program).
 */
async function saveAgain(tabId: string): Promise<boolean> {
  const waited = afterHolds(tabId);
  const id = typeof waited === 'string' ? waited : await waited;
  const entry = entryOf(id);
  if (!entry?.deletedOnDisk || entry.status !== 'ready' || runningSaves.has(id)) return false;
  return runSave(id, entry, true);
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

/** Files a move of a folder may have put at the names of documents open there, while that is looked at. */
const arriving = new Set<readonly string[]>();

/** Whether this program moves or changes the file now (a rename, an accept): not another program's doing. */
const changedHere = (filePath: string) =>
  holdOf(filePath) !== undefined ||
  autoSaveController.isChanging(filePath) ||
  [...arriving].some((paths) => paths.includes(filePath));

/**
 * A document follows its file when its tab is shown again, the window gets
 * the focus back or the file tree shows the file come or go: one read,
 * whose answer counts unless anything happened to the document meanwhile
 * (typing, a save, a reload). A clean document takes the file's new text. One
 * with unsaved text gets the check a save makes, without the write: a file
 * changed by another program has that text kept as a version and the tab
 * asks (Reload or Keep Mine); a file gone marks the tab, its unsaved text
 * staying shown. A file that came back brings a clean tab back, and is asked
 * about when the tab held unsaved text and the file came back with another.
 * A file that this program is moving or changing is left to that work.
 */
async function followDisk(tabId: string): Promise<void> {
  const before = entryOf(tabId);
  if (!before || !isEditable(before.filePath) || changedHere(before.filePath)) return;
  const gone = before.status === 'not-found' || before.deletedOnDisk;
  if (!gone && (!before.loaded || before.status !== 'ready')) return;
  let text: string;
  try {
    text = await invoke('read_file', { path: before.filePath });
  } catch (error) {
    const message = errorText(error);
    const now = entryOf(tabId);
    if (
      statusOfReadError(message) === 'not-found' &&
      now?.filePath === before.filePath &&
      now.status === 'ready' &&
      !now.deletedOnDisk &&
      !changedHere(now.filePath)
    ) {
      updateEntry(tabId, (each) => goneFromDisk(each, message));
    }
    return;
  }
  const now = entryOf(tabId);
  if (now !== before || changedHere(now.filePath)) return;
  if (now.status === 'not-found') {
    setEntry(tabId, { ...withDiskText(now, text, false), changedOnDisk: null });
  } else if (now.deletedOnDisk) {
    const changed = text !== now.originalContent;
    setEntry(tabId, { ...now, error: null, deletedOnDisk: false, changedOnDisk: changed ? text : null });
    if (changed) await recordExternalChange(now.filePath);
  } else if (now.changedOnDisk !== null || text === now.originalContent) {
    return;
  } else if (isDirtyEntry(now)) {
    setEntry(tabId, { ...now, changedOnDisk: text });
    await recordExternalChange(now.filePath);
  } else {
    setEntry(tabId, withDiskText(now, text, false));
  }
}

/** Saves every unsaved document, write-failed ones included; answers the tabs still unsaved. */
async function saveAllDirty(): Promise<string[]> {
  for (const [tabId, entry] of get(state).contents) {
    if (canSave(entry) && isDirtyEntry(entry)) await saveContent(tabId);
  }
  return [...get(state).contents].filter(([, entry]) => isDirtyEntry(entry)).map(([tabId]) => tabId);
}

/**
 * "Saved before switching files", as the file tree opens another file: the
 * save auto-save would make, made now and kept as a "session_end" version
 * instead of the usual follow-up. Being auto-save's, it is not made while
 * auto-save is off or paused (the sweep after the pause makes it); being a
 * save, it waits for a save of the tab that runs and for a rename or move of
 * its file, and counts as the tab's running save.
 */
async function createSessionEndVersion(tabId: string): Promise<void> {
  if (!autoSaveController.isEnabled()) return;
  await whenSaved(tabId);
  let version = Promise.resolve();
  const saved = await saveDocument(tabId, (path) => (version = recordSessionEnd(path)));
  await version;
  if (!saved) {
    const entry = entryOf(tabId);
    if (entry?.error && !awaitsUser(entry)) console.error('Failed to create session-end version:', entry.error);
  }
}

/** Documents of tabs that were let go with unsaved text: each goes once a save has written it. */
const letGo = new Set<string>();

/**
 * The tab is gone (a preview tab replaced): its document goes now, or, while
 * it holds unsaved text, once auto-save has written it.
 */
function dropOnceSaved(tabId: string): void {
  const entry = entryOf(tabId);
  if (!entry) return;
  if (isDirtyEntry(entry)) letGo.add(tabId);
  else removeContent(tabId);
}

function dropIfLetGo(tabId: string): void {
  const entry = entryOf(tabId);
  if (!letGo.has(tabId) || !entry || isDirtyEntry(entry)) return;
  letGo.delete(tabId);
  // Shown again meanwhile, the tab keeps it.
  if (!tabStore.hasTab(tabId)) removeContent(tabId);
}

function removeContent(tabId: string): void {
  autoSaveController.cancelPending(tabId);
  letGo.delete(tabId);
  state.update((current) => {
    const contents = new Map(current.contents);
    const operations = new Map(current.operations);
    contents.delete(tabId);
    operations.delete(tabId);
    return { contents, operations };
  });
}

/**
 * Text typed in a document whose tab gave way to another: a rename or move
 * gave that tab's id to the tab of the moved file (the name of a file removed
 * meanwhile). The kept texts keep each as a version of its path and then
 * release it; until then it is the unsaved text of that path.
 */
export interface DisplacedText {
  filePath: string;
  text: string | LazyText;
}

const displacedTexts = writable<readonly DisplacedText[]>([]);
export const displaced: Readable<readonly DisplacedText[]> = { subscribe: displacedTexts.subscribe };

/** Sets the unsaved text of the documents of `tabIds`, which give way to another file, aside (`displaced`). */
function setTypingAside(tabIds: string[]): void {
  const texts = tabIds
    .map((tabId) => entryOf(tabId))
    .filter((entry) => entry !== undefined && entry.loaded && isDirtyEntry(entry))
    .map((entry) => ({ filePath: entry!.filePath, text: contentSource(entry!) }));
  if (texts.length > 0) displacedTexts.update((list) => [...list, ...texts]);
}

/**
 * Documents whose file this program replaced with the file it moved there,
 * which had no document of its own to take their place: their unsaved text
 * is set aside, and their tabs read the file now there.
 */
function takeArrived(tabIds: string[]): void {
  setTypingAside(tabIds);
  for (const tabId of tabIds) {
    const filePath = entryOf(tabId)?.filePath;
    removeContent(tabId);
    if (filePath !== undefined && tabStore.hasTab(tabId)) void loadContent(tabId, filePath);
  }
}

/**
 * The same for the documents open below a moved folder's new name, once a
 * read finds a file at theirs: the folder holds only what it brought.
 */
async function takeArrivedIfThere(tabIds: string[]): Promise<void> {
  const paths = tabIds.map((tabId) => entryOf(tabId)?.filePath ?? '');
  arriving.add(paths);
  try {
    const found = await Promise.all(
      paths.map((path) =>
        invoke('read_file', { path }).then(
          () => true,
          (error: unknown) => statusOfReadError(errorText(error)) !== 'not-found',
        ),
      ),
    );
    takeArrived(tabIds.filter((tabId, index) => found[index] && entryOf(tabId)?.filePath === paths[index]));
  } finally {
    arriving.delete(paths);
  }
}

/** One move of a tab and of its document, when it has one. */
interface EntryMove {
  from: string;
  to: string;
  filePath: string;
}

/**
 * Moves the documents named by `moves`. A document already at a new id that
 * is not moving itself gives way: its unsaved text is set aside first
 * (`displaced`), so nobody sees it gone meanwhile.
 */
function moveEntries(moves: EntryMove[]): void {
  if (moves.length === 0) return;
  const current = get(state);
  const leaving = new Set(moves.map((move) => move.from));
  const givingWay = moves.map((move) => move.to).filter((to) => !leaving.has(to) && current.contents.has(to));
  setTypingAside(givingWay);
  for (const to of givingWay) {
    autoSaveController.cancelPending(to);
    letGo.delete(to);
  }
  state.update((now) => {
    const contents = new Map(now.contents);
    const operations = new Map(now.operations);
    const taken = moves.map((move) => ({ ...move, entry: contents.get(move.from), operation: operations.get(move.from) }));
    for (const { from } of taken) {
      contents.delete(from);
      operations.delete(from);
    }
    for (const { from, to, filePath, entry, operation } of taken) {
      contents.delete(to);
      operations.delete(to);
      if (!entry) continue;
      contents.set(to, { ...entry, filePath });
      if (operation !== undefined) operations.set(to, operation);
      for (const hold of holds) hold.moves.set(from, to);
      for (const tracker of saveTrackers) tracker.set(from, to);
      if (letGo.delete(from)) letGo.add(to);
    }
    return { contents, operations };
  });
}

/**
 * Tabs and documents follow a renamed or moved file (or everything under a
 * moved folder), every tab and document named for it, open or not yet
 * shown. A tab of the new name that is open already gives way to the one
 * that follows the file (see `moveEntries` for its text).
 */
function followRename(oldPath: string, newPath: string, isDirectory: boolean): void {
  filePlaced(newPath); // a viewer of the new path shows another file now
  const rename = isDirectory
    ? (id: string) => renameTabIdForDirectory(id, oldPath, newPath)
    : (id: string) => renameTabId(id, oldPath, newPath);
  const ids = new Set([
    ...tabStore.getState().groups.flatMap((group) => group.tabs.map((tab) => tab.id)),
    ...get(state).contents.keys(),
  ]);
  const moves = [...ids].flatMap((from) => {
    const to = rename(from);
    const parsed = parseTabId(to);
    return to !== from && parsed?.type === 'file' ? [{ from, to, filePath: parsed.filePath }] : [];
  });
  if (isDirectory) tabStore.updateTabsForDirectoryRename(oldPath, newPath);
  else tabStore.updateTabForRename(oldPath, newPath);
  moveEntries(moves);
  // Nothing is moved onto an existing name, so a document already there is
  // of a file gone, and what stands at its name now is the moved one.
  const reached = new Set(moves.map((move) => move.to));
  const stayed = [...get(state).contents]
    .filter(([tabId, entry]) => !reached.has(tabId) && (isDirectory ? entry.filePath.startsWith(`${newPath}/`) : entry.filePath === newPath))
    .map(([tabId]) => tabId);
  if (stayed.length === 0) return;
  if (isDirectory) void takeArrivedIfThere(stayed);
  else takeArrived(stayed);
}

/** A displaced text is kept in the history (or kept no more): it is let go. */
function releaseDisplaced(text: DisplacedText): void {
  displacedTexts.update((list) => list.filter((each) => each !== text));
}

export const tabContentStore = {
  subscribe: state.subscribe,
  loadContent,
  reloadContent,
  followDisk,
  keepMine,
  saveAgain,
  holdSaves,
  whenSaved,
  setContent,
  markAutoSaved: (tabId: string, time: number) => updateEntry(tabId, (entry) => ({ ...entry, lastAutoSavedAt: time })),
  saveContent,
  saveAllDirty,
  createSessionEndVersion,
  dropOnceSaved,
  isDirty: (tabId: string) => {
    const entry = entryOf(tabId);
    return !!entry && isDirtyEntry(entry);
  },
  getContent: (tabId: string) => entryOf(tabId) ?? null,
  getState: () => get(state),
  removeContent,
  followRename,
  releaseDisplaced,
  keepTypingAsVersion,
  reset: () => {
    counter = 0;
    runningSaves.clear();
    letGo.clear();
    displacedTexts.set([]);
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
  isHeld: (tabId) => holdOf(entryOf(tabId)?.filePath ?? '') !== undefined,
  errorOf: (tabId) => entryOf(tabId)?.error ?? null,
  whenSaved,
  dirtyTabIds: () => [...get(state).contents].filter(([, entry]) => isDirtyEntry(entry)).map(([tabId]) => tabId),
  saveContent,
  markAutoSaved: tabContentStore.markAutoSaved,
});

export const dirtyTabs: Readable<Set<string>> = derived(
  state,
  (current) => new Set([...current.contents].filter(([, entry]) => isDirtyEntry(entry)).map(([tabId]) => tabId)),
);
