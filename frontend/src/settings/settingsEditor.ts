/**
 * The settings panel's working state: the copy of the preferences it edits,
 * which sections are collapsed, and the memory of both across openings.
 *
 * A change sets the matching preference store at once, so the interface
 * follows while the user edits, and is saved 300 ms after the last change.
 * A save sends only the top-level keys changed since the last successful
 * save (a dotted key sends its whole group), never the whole copy read when
 * the panel opened: other parts save their own keys meanwhile (sidebar
 * widths, the panel layout, recent projects, the onboarding state), and
 * writing back the stale values read at opening would undo them. The keys
 * of a failed save go out again with the next one. A save still pending
 * when the panel closes is sent all the same. When the preferences cannot
 * be read at all, the panel edits the record the page runs on (the
 * defaults) instead of showing nothing.
 */
import { get, writable, type Readable, type Writable } from 'svelte/store';
import { fallbackPreferences, getPreferences, savePreferences } from './preferences';
import * as stores from './preferences';
import { getByPath, orderedSections, setByPath, type SettingsRecord, type SettingsSectionSchema } from './schema';
import { settingsServices } from './services';
import type { PreferencesUpdate } from '../app/coreTypes';

export const SAVE_DELAY_MS = 300;

/** The one memory of the panel for the whole run (not persisted). */
export const settingsPanelMemory: {
  collapsedSections: Set<string> | null;
  knownSectionIds: Set<string> | null;
  scrollTop: number;
  initialized: boolean;
} = { collapsedSections: null, knownSectionIds: null, scrollTop: 0, initialized: false };

export function resetSettingsPanelMemory(): void {
  Object.assign(settingsPanelMemory, { collapsedSections: null, knownSectionIds: null, scrollTop: 0, initialized: false });
}

/** The preference stores that a change sets at once, by key. */
const STORE_OF_KEY: Readonly<Record<string, Writable<unknown>>> = {
  auto_save: stores.autoSave,
  tab_size: stores.tabSize,
  theme: stores.themePreference,
  spell_check: stores.spellCheck,
  show_formatting: stores.showFormattingStore,
  show_toolbar: stores.showToolbar,
  show_line_numbers_styled: stores.showLineNumbersStyled,
  show_line_numbers_plain: stores.showLineNumbersPlain,
  text_size: stores.textSize,
  font_family: stores.fontFamily,
  line_height: stores.lineHeight,
  post_proposal_display: stores.postProposalDisplay,
  link_auto_update: stores.linkAutoUpdate,
  diff_color_scheme: stores.diffColorScheme,
  auto_reopen_last_project: stores.autoReopenLastProjectStore,
  file_tree_auto_reveal: stores.fileTreeAutoReveal,
  // Not handed to a running component by the panel's rule, but the root's
  // copies should not contradict what the panel just saved.
  default_diff_view_mode: stores.defaultDiffViewMode,
  auto_check_updates: stores.autoCheckUpdates,
  auto_download_updates: stores.autoDownloadUpdates,
  show_whats_new: stores.showWhatsNew,
} as Record<string, Writable<unknown>>;

/** Values that the controls give as text and the record holds as numbers. */
function normalise(key: string, value: unknown): unknown {
  if (key === 'line_height') return Number.parseFloat(String(value));
  if (key === 'auto_versioning.interval_minutes') return Number.parseInt(String(value), 10);
  return value;
}

/** The collapsed sections at opening and the scroll position to restore (null: none). */
export function openingState(
  sections: SettingsSectionSchema[],
  bannerDismissed: boolean,
): { collapsed: Set<string>; scrollTop: number | null } {
  const byDefault = (section: SettingsSectionSchema) => section.defaultCollapsed !== false;
  if (!bannerDismissed) {
    return { collapsed: new Set(sections.filter(byDefault).map((section) => section.id)), scrollTop: null };
  }
  const memory = settingsPanelMemory;
  if (!memory.initialized) return { collapsed: new Set(sections.map((section) => section.id)), scrollTop: null };
  const remembered = memory.collapsedSections ?? new Set<string>();
  const known = memory.knownSectionIds ?? new Set<string>();
  const collapsed = new Set(
    sections
      .filter((section) => (known.has(section.id) ? remembered.has(section.id) : byDefault(section)))
      .map((section) => section.id),
  );
  return { collapsed, scrollTop: memory.scrollTop };
}

export interface SettingsEditor {
  /** The working copy; null until loaded (and after a failed load). */
  readonly working: Readable<SettingsRecord | null>;
  readonly loading: Readable<boolean>;
  readonly collapsed: Readable<Set<string>>;
  /** The scroll position to restore once loaded, or null. */
  readonly pendingScrollTop: number | null;
  readonly sections: SettingsSectionSchema[];
  load(): Promise<void>;
  change(key: string, value: unknown): void;
  toggleSection(id: string): void;
  /** Stores the collapse state and scroll position in the memory; a pending save still goes out. */
  close(scrollTop: number): void;
}

export function createSettingsEditor(): SettingsEditor {
  const sections = orderedSections();
  const opening = openingState(sections, settingsServices.bannerDismissed());
  const working = writable<SettingsRecord | null>(null);
  const loading = writable(true);
  const collapsed = writable(opening.collapsed);
  const unsaved = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | undefined;

  function save(): void {
    const copy = get(working);
    if (!copy || unsaved.size === 0) return;
    const keys = [...unsaved];
    unsaved.clear();
    const partial = Object.fromEntries(keys.map((key) => [key, copy[key]])) as PreferencesUpdate;
    const keepForNext = () => keys.forEach((key) => unsaved.add(key));
    savePreferences(partial).then(
      (sent) => {
        if (!sent) keepForNext();
      },
      (error: unknown) => {
        keepForNext();
        console.error('Failed to save preferences:', error);
      },
    );
  }

  function change(key: string, raw: unknown): void {
    const current = get(working);
    if (!current) return;
    const value = normalise(key, raw);
    const next = structuredClone(current);
    setByPath(next, key, value);
    working.set(next);

    STORE_OF_KEY[key]?.set(value);
    if (key.startsWith('auto_versioning.')) settingsServices.updateAutoVersioning(getByPath(next, 'auto_versioning'));
    if (key === 'auto_check_updates') settingsServices.setAutoCheckEnabled(value === true);
    if (key === 'auto_download_updates') settingsServices.setAutoDownloadEnabled(value === true);

    unsaved.add(key.split('.')[0]!);
    clearTimeout(timer);
    timer = setTimeout(save, SAVE_DELAY_MS);
  }

  return {
    working,
    loading,
    collapsed,
    pendingScrollTop: opening.scrollTop,
    sections,
    async load() {
      loading.set(true);
      try {
        working.set((await getPreferences()) as unknown as SettingsRecord);
      } catch (error) {
        console.error('Failed to load preferences:', error);
        // The file cannot be read and the page runs on the defaults: edit those.
        const fallback = fallbackPreferences();
        if (fallback) working.set(fallback as unknown as SettingsRecord);
      }
      loading.set(false);
    },
    change,
    toggleSection(id) {
      const next = new Set(get(collapsed));
      const collapsing = !next.has(id);
      if (collapsing) next.add(id);
      else next.delete(id);
      collapsed.set(next);
      if (id === 'claude_integration' && collapsing && get(working)?.claude_integration_dismissed === false) {
        change('claude_integration_dismissed', true);
      }
    },
    close(scrollTop) {
      settingsPanelMemory.collapsedSections = new Set(get(collapsed));
      settingsPanelMemory.knownSectionIds = new Set(sections.map((section) => section.id));
      settingsPanelMemory.scrollTop = scrollTop;
      settingsPanelMemory.initialized = true;
    },
  };
}
