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
 * Text typed in a tab that gave way to another (a rename or move gave its
 * name to the moved file's tab, `displaced` in tabContent.ts) is made a
 * version of its path ("external_change") before anything else happens to
 * it, and the page says where it went. Until then it is that path's unsaved
 * text, kept here before a document of the same path.
 *
 * The application root starts it (`startKeepingTexts`). The calls about one
 * file run one after the other, in the order they were made.
 */
import { get } from 'svelte/store';
import { invoke } from '../app/host';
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

function call(path: string, content: string | null): Promise<void> {
  return enqueue(path, () =>
    invoke('keep_unsaved_text', { filePath: path, content }).then(
      () => undefined,
      (error: unknown) =>
        console.error(content === null ? 'Failed to remove kept unsaved text:' : 'Failed to keep unsaved text:', path, error),
    ),
  );
}

/**
 * Makes a displaced text a version of its path, then lets it go and shows
 * the notice. One that cannot be made a version stays the path's unsaved
 * text, which the core keeps and the next opening of the project makes a
 * snapshot; the page says so.
 */
function keepAsVersion(text: DisplacedText): Promise<void> {
  versioning.add(text);
  const path = text.filePath;
  return enqueue(path, () =>
    invoke('create_file_version', {
      filePath: path,
      trigger: 'external_change',
      description: null,
      content: flatText(text.text),
    }).then(
      (version) => {
        tabContentStore.releaseDisplaced(text);
        versionMade(path);
        displacedTextKept(path, version.version_id);
      },
      (error: unknown) => {
        console.error('Failed to keep unsaved text in the history:', path, error);
        toasts.show({
          title: `Your unsaved text in ${path} could not be kept in its History.`,
          subtitle: `${errorMessage(error)} It becomes a snapshot of ${path} when the project is opened again.`,
          type: 'error',
          duration: 15_000,
        });
      },
    ),
  );
}

function cancelPending(path: string): void {
  clearTimeout(pending.get(path)?.timer);
  pending.delete(path);
}

function keep(path: string, text: Text): Promise<void> {
  cancelPending(path);
  if (handed(kept.get(path), text)) return queues.get(path) ?? Promise.resolve();
  kept.set(path, text);
  return call(path, flatText(text));
}

function drop(path: string): Promise<void> {
  cancelPending(path);
  if (!kept.delete(path)) return Promise.resolve();
  return call(path, null);
}

/** An unsaved text, and whether auto-save leaves it unwritten. */
interface Unsaved {
  text: Text;
  left: boolean;
}

/**
 * The unsaved texts by file path. A displaced text (the oldest, when a path
 * has several) comes before the document of its path: no tab holds it now.
 */
function unsavedByPath(): Map<string, Unsaved> {
  const autoSaveOn = get(autoSave);
  const found = new Map<string, Unsaved>();
  for (const entry of tabContentStore.getState().contents.values()) {
    if (hasUnsavedText(entry)) found.set(entry.filePath, { text: contentSource(entry), left: autoSaveLeaves(entry, autoSaveOn) });
  }
  for (const each of [...get(displaced)].reverse()) found.set(each.filePath, { text: each.text, left: true });
  return found;
}

/** Follows every change of the documents, of the displaced texts and of the auto-save setting. */
function review(): void {
  if (dropped) return;
  const unsaved = unsavedByPath();
  for (const path of new Set([...kept.keys(), ...pending.keys()])) {
    if (!unsaved.has(path)) void drop(path);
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
  for (const text of get(displaced)) {
    if (!versioning.has(text)) void keepAsVersion(text);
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

/** Hands the text of every document still unsaved now; resolves once the core has them. */
export function keepAll(): Promise<void> {
  if (dropped) return settled();
  for (const [path, { text }] of unsavedByPath()) void keep(path, text);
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
  versioning = new WeakSet();
}
