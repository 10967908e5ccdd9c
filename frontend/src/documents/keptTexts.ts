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
 * A document that moves (a rename, a move) has its text kept under its new
 * path at once, and the copy under the old path goes once that keep is
 * written: at no moment does the core hold neither.
 *
 * Text typed in a tab that gave way to another (a rename or move gave its
 * name to the moved file's tab, `displaced` in tabContent.ts) is made a
 * version of its path ("external_change") before anything else happens to
 * that path's kept text, and the page says where it went. One whose version
 * cannot be made is handed to the core as a displaced text of its own,
 * beside the text of the path's document: nothing dropped here ("Don't
 * Save" included) removes it, and the next opening makes it a snapshot.
 *
 * The application root starts it (`startKeepingTexts`). The calls about one
 * file run one after the other, in the order they were made.
 */
import { get } from 'svelte/store';
import { invoke } from '../app/host';
import type { FileVersion } from '../app/versionTypes';
import { handOff } from '../app/handOff';
import { toasts } from '../app/toasts';
import { errorMessage } from '../app/errors/report';
import { autoSave } from '../settings/preferences';
import { DEBOUNCE_MS } from './autoSave';
import { versionMade } from './followUp';
import {
  awaitsUser,
  contentSource,
  displaced,
  flatText,
  isDirtyEntry,
  knownSame,
  tabContentStore,
  type DisplacedText,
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
/** The displaced texts whose version has been asked for. */
let versioning = new WeakSet<DisplacedText>();
/** Displaced texts that neither became a version nor reached the core yet: tried again at the end. */
const notHanded = new Set<DisplacedText>();

/** The description of the version a displaced text becomes. */
const DISPLACED_DESCRIPTION = 'Unsaved text, kept when another file took its name';

/**
 * A displaced text is a version of its file now; the notice, which lies
 * above (its "Show" opens the History), tells the user.
 */
export const displacedTextKept = handOff<[filePath: string, versionId: string], void>();

/** Whether `text` is known to be the text `before` (no text flattened to tell). */
const handed = (before: Text | undefined, text: Text) => before !== undefined && knownSame(before, text);

const hasUnsavedText = (entry: DocumentEntry) => entry.loaded && isDirtyEntry(entry);

/** Whether auto-save leaves the document's unsaved text unwritten. */
const autoSaveLeaves = (entry: DocumentEntry, autoSaveOn: boolean) =>
  !autoSaveOn || awaitsUser(entry) || entry.status === 'error';

/** Runs `work` after the calls about `path` made before it; a failure of one never stops the next. */
function enqueue(path: string, work: () => Promise<void>): Promise<void> {
  const next = (queues.get(path) ?? Promise.resolve())
    .then(work)
    .catch((error: unknown) => console.error('Failed to keep unsaved text:', path, error));
  queues.set(path, next);
  void next.then(() => {
    if (queues.get(path) === next) queues.delete(path);
  });
  return next;
}

/** Asks the core now; answers whether it went through. */
function ask(path: string, content: string | null, displaced = false): Promise<boolean> {
  return invoke('keep_unsaved_text', displaced ? { filePath: path, content, displaced } : { filePath: path, content }).then(
    () => true,
    (error: unknown) => {
      console.error(content === null ? 'Failed to remove kept unsaved text:' : 'Failed to keep unsaved text:', path, error);
      return false;
    },
  );
}

/** One call about the kept text of `path`, after those before it; answers whether it went through. */
function call(path: string, content: string | null): Promise<boolean> {
  let done = false;
  return enqueue(path, async () => {
    done = await ask(path, content);
  }).then(() => done);
}

/** Hands a displaced text to the core as one of its own (see above); answers whether it is there. */
async function keepApart(text: DisplacedText): Promise<boolean> {
  const handedOver = await ask(text.filePath, flatText(text.text), true);
  if (handedOver) {
    notHanded.delete(text);
    tabContentStore.releaseDisplaced(text);
  } else {
    notHanded.add(text);
  }
  return handedOver;
}

/**
 * Makes a displaced text a version of its path, then lets it go and shows
 * the notice. One that cannot be made a version is kept apart (see above)
 * in the same turn of its path's calls, and the page says so.
 */
function keepAsVersion(text: DisplacedText): Promise<void> {
  versioning.add(text);
  const path = text.filePath;
  return enqueue(path, async () => {
    let version: FileVersion;
    try {
      version = await invoke('create_file_version', {
        filePath: path,
        trigger: 'external_change',
        description: DISPLACED_DESCRIPTION,
        content: flatText(text.text),
      });
    } catch (error) {
      console.error('Failed to keep unsaved text in the history:', path, error);
      await keepApart(text);
      toasts.show({
        title: `Your unsaved text in ${path} could not be kept in its History.`,
        subtitle: `${errorMessage(error)} It becomes a snapshot of ${path} when the project is opened again.`,
        type: 'error',
        duration: 15_000,
      });
      return;
    }
    tabContentStore.releaseDisplaced(text);
    versionMade(path);
    displacedTextKept(path, version.version_id);
  });
}

function cancelPending(path: string): void {
  clearTimeout(pending.get(path)?.timer);
  pending.delete(path);
}

/** Keeps `text` as the unsaved text of `path`; answers whether the core has it. */
function keep(path: string, text: Text): Promise<boolean> {
  cancelPending(path);
  if (handed(kept.get(path), text)) return (queues.get(path) ?? Promise.resolve()).then(() => true);
  kept.set(path, text);
  return call(path, flatText(text));
}

/**
 * Removes the kept text of `path`. `after`: the keep of the same text under
 * the path it moved to; the copy here goes only once that one is written,
 * and stays when it could not be.
 */
function drop(path: string, after?: Promise<boolean>): Promise<void> {
  cancelPending(path);
  if (!kept.delete(path)) return Promise.resolve();
  if (!after) return call(path, null).then(() => undefined);
  return enqueue(path, async () => {
    if (await after) await ask(path, null);
  });
}

/** An unsaved text, and whether auto-save leaves it unwritten. */
interface Unsaved {
  text: Text;
  left: boolean;
}

/** The unsaved texts of the documents, by file path. */
function unsavedByPath(): Map<string, Unsaved> {
  const autoSaveOn = get(autoSave);
  const found = new Map<string, Unsaved>();
  for (const entry of tabContentStore.getState().contents.values()) {
    if (hasUnsavedText(entry)) found.set(entry.filePath, { text: contentSource(entry), left: autoSaveLeaves(entry, autoSaveOn) });
  }
  return found;
}

/** The path whose document now holds the text kept (or about to be kept) for `path`, when it moved there. */
function movedTo(path: string, unsaved: Map<string, Unsaved>): string | undefined {
  const before = kept.get(path) ?? pending.get(path)?.text;
  if (before === undefined) return undefined;
  for (const [other, { text, left }] of unsaved) {
    if (left && handed(before, text)) return other;
  }
  return undefined;
}

/** Follows every change of the documents, of the displaced texts and of the auto-save setting. */
function review(): void {
  if (dropped) return;
  // First, so that its path's kept copy (the text as it was kept before the
  // tab gave way) stays until the text is a version or kept apart.
  for (const text of get(displaced)) {
    if (!versioning.has(text)) void keepAsVersion(text);
  }
  const unsaved = unsavedByPath();
  for (const path of new Set([...kept.keys(), ...pending.keys()])) {
    if (unsaved.has(path)) continue;
    const to = movedTo(path, unsaved);
    if (to === undefined) void drop(path);
    else void drop(path, keep(to, unsaved.get(to)!.text));
  }
  for (const [path, { text, left }] of unsaved) {
    if (!left) {
      cancelPending(path);
      continue;
    }
    if (handed(kept.get(path), text) || handed(pending.get(path)?.text, text)) continue;
    cancelPending(path);
    const timer = setTimeout(() => {
      pending.delete(path);
      const now = unsavedByPath().get(path);
      if (now?.left) void keep(path, now.text);
    }, DEBOUNCE_MS);
    pending.set(path, { timer, text });
  }
}

/** Starts following the documents; returns the stop. */
export function startKeepingTexts(): () => void {
  const stops = [tabContentStore.subscribe(review), displaced.subscribe(review), autoSave.subscribe(review)];
  return () => {
    for (const stop of stops) stop();
    for (const path of [...pending.keys()]) cancelPending(path);
  };
}

/** Hands what a displaced text's failures left with the page alone, once more. */
function handNotHanded(): void {
  for (const text of notHanded) void enqueue(text.filePath, () => keepApart(text).then(() => undefined));
}

/** Hands the text of every document still unsaved now; resolves once the core has them. */
export function keepAll(): Promise<void> {
  handNotHanded();
  if (dropped) return settled();
  for (const [path, { text }] of unsavedByPath()) void keep(path, text);
  return settled();
}

/**
 * "Don't Save" for the whole window: every kept text of a document goes, and
 * nothing is kept any more. Displaced texts were never asked about: they stay.
 */
export function dropAll(): Promise<void> {
  dropped = true;
  handNotHanded();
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
  notHanded.clear();
  dropped = false;
  versioning = new WeakSet();
}
