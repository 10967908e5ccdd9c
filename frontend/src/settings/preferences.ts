/**
 * The preference stores: one writable per preference that a running part of
 * the interface follows, with the initial values that hold until the
 * start-up read returns (and remain when it fails).
 *
 * The application root fills them once from `get_preferences`; the settings
 * panel and the components that own a preference set them. Nothing here
 * saves by itself: `savePreferences` is the one sender of `save_preferences`,
 * and it sends nothing until the start-up read has ended, because the core
 * holds only its defaults until then and a save writes its whole record.
 *
 * When the start-up read fails (a file that does not parse or cannot be
 * read), the page runs on the defaults (`usePreferenceDefaults`) and saves
 * go out: the core keeps a copy of the old file before the first one
 * replaces it, or refuses the save when it cannot keep one.
 */
import { writable, type Writable } from 'svelte/store';
import { invoke } from '../app/host';
import type { PreferencesUpdate, Preferences, RecentProject } from '../app/coreTypes';
import { defaultPreferences } from '../app/preferenceDefaults';

const resets: (() => void)[] = [];

function preference<T>(initial: T): Writable<T> {
  const store = writable(initial);
  resets.push(() => store.set(initial));
  return store;
}

// The stores of the preference table, each under its Part's name.
export const autoSave = preference(true);
export const tabSize = preference(4);
export const themePreference = preference<string>('automatic');
export const spellCheck = preference(true);
export const showFormattingStore = preference(true);
export const showToolbar = preference(true);
export const showLineNumbersStyled = preference(false);
export const showLineNumbersPlain = preference(true);
export const textSize = preference(14);
export const fontFamily = preference('inter');
export const lineHeight = preference(1.7);
export const postProposalDisplay = preference('all_modified');
export const defaultDiffViewMode = preference('side-by-side');
export const diffColorScheme = preference('default');
export const linkAutoUpdate = preference('auto_scan');
export const onboardingTourVersion = preference<string | null>(null);
export const onboardingWalkthroughCompleted = preference(false);
export const onboardingWalkthroughStep = preference<number | null>(null);
export const recentProjectsStore = preference<RecentProject[]>([]);
export const autoReopenLastProjectStore = preference(false);
export const fileTreeAutoReveal = preference(true);

// Stores the start-up read fills that have no name of their own in the Parts.
export const autoCheckpointBeforeAccept = preference(false);
export const autoCheckUpdates = preference(true);
export const autoDownloadUpdates = preference(false);
export const showWhatsNew = preference(true);
export const sessionCount = preference(0);
export const distillFolder = preference('_tuvek/distillations/');
export const onboardingTourCompleted = preference(false);

/** Whether a `get_preferences` has succeeded in this page (saving is allowed from then on). */
let readSucceeded = false;
/**
 * After a failed start-up read: the record the page runs on, the defaults
 * with every key sent since merged in (saving is allowed). Null otherwise.
 */
let fallback: Preferences | null = null;

/** Reads the whole record; a success allows saving from then on. */
export async function getPreferences(): Promise<Preferences> {
  const preferences = await invoke('get_preferences');
  readSucceeded = true;
  fallback = null;
  return preferences;
}

/** The start-up read failed: the page runs on the defaults from now on, and saves go out. */
export function usePreferenceDefaults(): Preferences {
  fallback = defaultPreferences();
  return structuredClone(fallback);
}

/** The record the page runs on after a failed start-up read (a copy), or null when the read succeeded. */
export function fallbackPreferences(): Preferences | null {
  return fallback && structuredClone(fallback);
}

/**
 * Sends the given keys with `save_preferences`. Resolves true when sent and
 * stored, false when held back because the start-up read has not ended yet;
 * a failed save rejects with the core's text.
 */
export async function savePreferences(partial: PreferencesUpdate): Promise<boolean> {
  if (!readSucceeded && !fallback) {
    console.warn('Preferences not loaded; not saving:', Object.keys(partial).join(', '));
    return false;
  }
  if (fallback) {
    for (const [key, value] of Object.entries(partial)) {
      if (value !== undefined) Object.assign(fallback, { [key]: structuredClone(value) });
    }
  }
  await invoke('save_preferences', { preferences: partial });
  return true;
}

/** Back to a fresh page (tests). */
export function resetPreferenceStores(): void {
  readSucceeded = false;
  fallback = null;
  for (const reset of resets) reset();
}
