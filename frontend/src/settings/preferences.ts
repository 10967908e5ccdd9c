/**
 * The preference stores: one writable per preference that a running part of
 * the interface follows, with the initial values that hold until the
 * start-up read returns (and remain when it fails).
 *
 * The application root fills them once from `get_preferences`; the settings
 * panel and the components that own a preference set them. Nothing here
 * saves by itself: `savePreferences` is the one sender of `save_preferences`,
 * and it sends nothing until a `get_preferences` has succeeded in this page,
 * because a save after a failed read would have the core write its whole
 * default record over the user's file.
 */
import { writable, type Writable } from 'svelte/store';
import { invoke } from '../app/host';
import type { PreferencesUpdate, Preferences, RecentProject } from '../app/coreTypes';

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

/** Reads the whole record; a success allows saving from then on. */
export async function getPreferences(): Promise<Preferences> {
  const preferences = await invoke('get_preferences');
  readSucceeded = true;
  return preferences;
}

/**
 * Sends the given keys with `save_preferences`. Resolves true when sent and
 * stored, false when held back because no read has succeeded yet; a failed
 * save rejects with the core's text.
 */
export async function savePreferences(partial: PreferencesUpdate): Promise<boolean> {
  if (!readSucceeded) {
    console.warn('Preferences not loaded; not saving:', Object.keys(partial).join(', '));
    return false;
  }
  await invoke('save_preferences', { preferences: partial });
  return true;
}

/** Back to a fresh page (tests). */
export function resetPreferenceStores(): void {
  readSucceeded = false;
  for (const reset of resets) reset();
}
