/**
 * Typed text that auto-save does not write, kept by the core outside the
 * user's files (the data folder's `unsaved/`), so that a logout, a kill or a
 * crash does not lose it: the next opening of the project makes each kept
 * text a snapshot of its file.
 *
 * While a document holds unsaved text that auto-save leaves unwritten
 * (auto-save off; a tab waiting for the user because its file changed or is
 * gone; a save that failed), its latest text is handed to the core on
 * auto-save's debounce. The end of the program hands every text still
 * unsaved once more (`keepAll`). A kept text is removed once its document
 * holds no unsaved text (saved, reloaded, its changes discarded, its tab
 * closed without saving) and when the window closes with "Don't Save"
 * (`dropAll`).
 *
 * The application root starts it (`startKeepingTexts`). The calls about one
 * file run one after the other, in the order they were made.
 */
import { get } from 'svelte/store';
import { invoke } from '../app/host';
import { autoSave } from '../settings/preferences';
import { DEBOUNCE_MS } from './autoSave';
import {
  awaitsUser,
  contentSource,
  flatText,
  isDirtyEntry,
  knownSame,
  tabContentStore,
  type DocumentEntry,
  type LazyText,
} from './tabContent';

type Text = string | LazyText;

/** Pending debounces by file path, with the text each waits to hand. */
const pending = new Map<string, { timer: ReturnType<typeof setTimeout>; text: Text }>();
/** The files whose text the core keeps (or is being handed), with that text. */
const kept = new Map<string, Text>();
/** The last call about each file, which the next one waits for. */
const queues = new Map<string, Promise<void>>();
/** Set by "Don't Save": nothing is kept any more. */
let dropped = false;

/** Whether `text` is known to be the text `before` (no text flattened to tell). */
const handed = (before: Text | undefined, text: Text) => before !== undefined && knownSame(before, text);

const hasUnsavedText = (entry: DocumentEntry) => entry.loaded && isDirtyEntry(entry);

/** Whether auto-save leaves the document's unsaved text unwritten. */
const autoSaveLeaves = (entry: DocumentEntry, autoSaveOn: boolean) =>
  !autoSaveOn || awaitsUser(entry) || entry.status === 'error';

function call(path: string, content: string | null): Promise<void> {
  const next = (queues.get(path) ?? Promise.resolve())
    .then(() => invoke('keep_unsaved_text', { filePath: path, content }))
    .then(
      () => undefined,
      (error: unknown) =>
        console.error(content === null ? 'Failed to remove kept unsaved text:' : 'Failed to keep unsaved text:', path, error),
    );
  queues.set(path, next);
  void next.then(() => {
    if (queues.get(path) === next) queues.delete(path);
  });
  return next;
}

function cancelPending(path: string): void {
  clearTimeout(pending.get(path)?.timer);
  pending.delete(path);
}

function keep(path: string, entry: DocumentEntry): Promise<void> {
  cancelPending(path);
  const text = contentSource(entry);
  if (handed(kept.get(path), text)) return queues.get(path) ?? Promise.resolve();
  kept.set(path, text);
  return call(path, flatText(text));
}

function drop(path: string): Promise<void> {
  cancelPending(path);
  if (!kept.delete(path)) return Promise.resolve();
  return call(path, null);
}

/** The documents holding unsaved text, by file path. */
function unsavedByPath(): Map<string, DocumentEntry> {
  const found = new Map<string, DocumentEntry>();
  for (const entry of tabContentStore.getState().contents.values()) {
    if (hasUnsavedText(entry)) found.set(entry.filePath, entry);
  }
  return found;
}

/** Follows every change of the documents and of the auto-save setting. */
function review(): void {
  if (dropped) return;
  const autoSaveOn = get(autoSave);
  const unsaved = unsavedByPath();
  for (const path of new Set([...kept.keys(), ...pending.keys()])) {
    if (!unsaved.has(path)) void drop(path);
  }
  for (const [path, entry] of unsaved) {
    if (!autoSaveLeaves(entry, autoSaveOn)) {
      cancelPending(path);
      continue;
    }
    const text = contentSource(entry);
    if (handed(kept.get(path), text) || handed(pending.get(path)?.text, text)) continue;
    cancelPending(path);
    const timer = setTimeout(() => {
      pending.delete(path);
      const now = unsavedByPath().get(path);
      if (now && autoSaveLeaves(now, get(autoSave))) void keep(path, now);
    }, DEBOUNCE_MS);
    pending.set(path, { timer, text });
  }
}

/** Starts following the documents; returns the stop. */
export function startKeepingTexts(): () => void {
  const stops = [tabContentStore.subscribe(review), autoSave.subscribe(review)];
  return () => {
    for (const stop of stops) stop();
    for (const path of [...pending.keys()]) cancelPending(path);
  };
}

/** Hands the text of every document still unsaved now; resolves once the core has them. */
export function keepAll(): Promise<void> {
  if (dropped) return settled();
  for (const [path, entry] of unsavedByPath()) void keep(path, entry);
  return settled();
}

/** "Don't Save" for the whole window: every kept text goes, and nothing is kept any more. */
export function dropAll(): Promise<void> {
  dropped = true;
  for (const path of new Set([...kept.keys(), ...pending.keys()])) void drop(path);
  return settled();
}

/** Resolves once every call made so far has ended. */
export async function settled(): Promise<void> {
  await Promise.all([...queues.values()]);
}

/** Back to a fresh page (tests). */
export function resetKeptTextsForTests(): void {
  for (const path of [...pending.keys()]) cancelPending(path);
  kept.clear();
  queues.clear();
  dropped = false;
}
