/**
 * Automatic saving of open documents: 2,000 ms after the last change of a
 * document, and a sweep every 30,000 ms of every document still unsaved,
 * while auto-save is on and not paused.
 *
 * The application root starts and stops it; the project sequences pause it
 * while a project opens or its folder is missing, and reset it with the
 * document store. The timers belong to this controller. At most one
 * "Auto-save failed" notice shows in any 30 s. A document that waits for the
 * user (its file changed by another program, or gone) is not saved until the
 * user has chosen, nor one that a rename or move holds; the others keep
 * saving. The notice says why the save failed; a new reason shows at once.
 *
 * `flush` makes at once the saves the timers would have made: the window's
 * close and the end of the process use it. It does not wait for a pause to
 * end (the program ends before), but leaves the files that the pausing work
 * changes (an accept's) to be kept unsaved instead (documents/keptTexts.ts).
 */
import { get } from 'svelte/store';
import { autoSave } from '../settings/preferences';
import { toasts } from '../app/toasts';
import { fileTabId } from '../app/tabs/tabIds';

export const DEBOUNCE_MS = 2000;
export const RETRY_MS = 1000;
export const SWEEP_MS = 30_000;
const NOTICE_INTERVAL_MS = 30_000;

/** What the controller needs of the document store, which registers itself at start. */
export interface SaveTarget {
  isDirty(tabId: string): boolean;
  isSaving(tabId: string): boolean;
  /** The document waits for the user's choice (its file changed by another program, or gone): no automatic save. */
  awaitsUser(tabId: string): boolean;
  /** A rename or move of the document runs: its saves wait. */
  isHeld(tabId: string): boolean;
  /** Why the last save of the document failed. */
  errorOf(tabId: string): string | null;
  /** Resolves once no save of the document runs. */
  whenSaved(tabId: string): Promise<void>;
  dirtyTabIds(): string[];
  saveContent(tabId: string): Promise<boolean>;
  markAutoSaved(tabId: string, time: number): void;
}

let target: SaveTarget | null = null;
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const running = new Set<string>();
let sweep: ReturnType<typeof setInterval> | undefined;
let pauses = 0;
/** The files that the works holding a pause change, one list per pause that named them. */
const changing = new Set<readonly string[]>();
let lastNotice: { time: number; reason: string | null } | null = null;

export function registerSaveTarget(store: SaveTarget): void {
  target = store;
}

function store(): SaveTarget {
  if (!target) throw new Error('autoSave: tabContentStore not registered');
  return target;
}

const enabled = () => pauses === 0 && get(autoSave);

function schedule(tabId: string, delay: number): void {
  clearTimeout(timers.get(tabId));
  timers.set(
    tabId,
    setTimeout(() => {
      timers.delete(tabId);
      void saveTab(tabId);
    }, delay),
  );
}

/** The notice of a failed automatic save, with the failure's text when there is one. */
function autoSaveFailureSubtitle(reason: string | null): string {
  const advice = 'Your changes may not be saved. Try saving manually.';
  return reason ? `${reason}. ${advice}` : advice;
}

function showFailureNotice(reason: string | null): void {
  const now = Date.now();
  if (lastNotice !== null && now - lastNotice.time < NOTICE_INTERVAL_MS && lastNotice.reason === reason) return;
  lastNotice = { time: now, reason };
  toasts.show({ title: 'Auto-save failed', subtitle: autoSaveFailureSubtitle(reason), type: 'error', duration: 6000 });
}

/** `ending`: the save the end of the program makes, paused or not. */
async function saveTab(tabId: string, ending = false): Promise<void> {
  if (ending ? !get(autoSave) : !enabled()) return;
  const documents = store();
  // A save of this tab already running (automatic, or one the user asked for):
  // try again once it had time to end.
  if (!ending && (running.has(tabId) || documents.isSaving(tabId))) {
    schedule(tabId, RETRY_MS);
    return;
  }
  if (!documents.isDirty(tabId) || documents.awaitsUser(tabId) || documents.isHeld(tabId)) return;
  running.add(tabId);
  try {
    if (await documents.saveContent(tabId)) documents.markAutoSaved(tabId, Date.now());
    // A save that found the file changed or gone has the user's notice already.
    else if (!documents.awaitsUser(tabId)) showFailureNotice(documents.errorOf(tabId));
  } catch (error) {
    console.error('Auto-save failed for tab:', tabId, error);
    showFailureNotice(error instanceof Error ? error.message : String(error));
  } finally {
    running.delete(tabId);
  }
}

async function runSweep(): Promise<void> {
  if (!enabled()) return;
  for (const tabId of store().dirtyTabIds()) {
    if (!running.has(tabId)) await saveTab(tabId);
  }
}

function clearTimers(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
}

export const autoSaveController = {
  notifyContentChange(tabId: string): void {
    store();
    if (enabled()) schedule(tabId, DEBOUNCE_MS);
  },
  start(): void {
    if (sweep !== undefined) return;
    sweep = setInterval(() => void runSweep(), SWEEP_MS);
  },
  stop(): void {
    clearTimers();
    clearInterval(sweep);
    sweep = undefined;
    running.clear();
  },
  /**
   * Holds automatic saves back; pending ones are dropped (the next sweep
   * catches their documents). `files`: those the pausing work changes, which
   * not even the end of the program writes while it runs.
   */
  pause(files?: readonly string[]): () => void {
    pauses += 1;
    const named = files ? [...files] : null;
    if (named) changing.add(named);
    clearTimers();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      pauses = Math.max(0, pauses - 1);
      if (named) changing.delete(named);
    };
  },
  /**
   * The saves auto-save would make, now, for the end of the program: pending
   * timers are dropped and every unsaved document it may write is saved,
   * after a save of it that already runs, also while auto-save is paused;
   * not a file that a pausing work changes. Nothing when auto-save is off.
   */
  async flush(): Promise<void> {
    if (!get(autoSave)) return;
    clearTimers();
    const documents = store();
    const changed = new Set([...changing].flat().map(fileTabId));
    for (const tabId of documents.dirtyTabIds()) {
      if (changed.has(tabId)) continue;
      await documents.whenSaved(tabId);
      await saveTab(tabId, true);
    }
  },
  /** Whether automatic saves are made now: auto-save on and not paused. */
  isEnabled: enabled,
  /** Whether a work holding a pause changes the file (an accept's): this program's change, not another's. */
  isChanging(filePath: string): boolean {
    return [...changing].some((files) => files.includes(filePath));
  },
  cancelPending(tabId: string): void {
    clearTimeout(timers.get(tabId));
    timers.delete(tabId);
  },
  reset(): void {
    clearTimers();
    running.clear();
    pauses = 0;
    changing.clear();
  },
};

/** Back to a fresh page (tests). */
export function resetAutoSaveForTests(): void {
  autoSaveController.stop();
  pauses = 0;
  changing.clear();
  lastNotice = null;
}
