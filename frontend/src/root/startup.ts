/**
 * The application root's start-up and its links between stores.
 *
 * `startApplication` runs the mount steps in order and returns the function
 * that undoes them. Two chains start side by side and neither waits for the
 * other: the preference chain (`get_preferences` first, which fills the
 * preference stores, then the session count and the start-up stale locks)
 * and the initial project load. Once the preferences have been read,
 * `preferencesLoaded` holds, and from then on the root's reactive links save
 * what changes: the sidebar widths with the editor mode and auto-save, and
 * the panel layout. The page's look follows the preferences (text size,
 * font, line height, diff colours, theme); the window title follows the
 * project.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke, shell } from '../app/host';
import { onCoreEvent, onWindowEvent } from '../app/events';
import { pollingScheduler } from '../app/polling';
import { toasts } from '../app/toasts';
import { uniqueBy } from '../app/unique';
import { applyThemeAttribute, themeSetting, watchSystemColorScheme } from '../app/theme';
import { tabs } from '../app/tabs/tabStore';
import { navigationHistory } from '../app/tabs/navigationHistory';
import { startTabSessionAutoSave } from '../app/tabs/tabSession';
import {
  handleGlobalKeydown,
  handleNavigationMouseButtons,
  showKeyboardShortcuts,
  type DocumentOperations,
} from '../app/shortcuts';
import { panelLayoutStore } from '../app/layout/panelLayout';
import {
  fitWidths,
  leftDragWidth,
  rightDragWidth,
  sidebarWidths,
  type SidebarWidths,
} from '../app/layout/sidebarWidths';
import type { Side } from '../app/layout/panelLayout';
import {
  autoCheckUpdates,
  autoCheckpointBeforeAccept,
  autoDownloadUpdates,
  autoReopenLastProjectStore,
  autoSave,
  defaultDiffViewMode,
  diffColorScheme,
  distillFolder,
  fileTreeAutoReveal,
  fontFamily,
  getPreferences,
  lineHeight,
  linkAutoUpdate,
  onboardingTourCompleted,
  onboardingTourVersion,
  onboardingWalkthroughCompleted,
  onboardingWalkthroughStep,
  postProposalDisplay,
  recentProjectsStore,
  savePreferences,
  sessionCount,
  showFormattingStore,
  showLineNumbersPlain,
  showLineNumbersStyled,
  showToolbar,
  showWhatsNew,
  spellCheck,
  tabSize,
  textSize,
  themePreference,
  usePreferenceDefaults,
} from '../settings/preferences';
import type { Preferences } from '../app/coreTypes';
import { errorMessage } from '../app/errors/report';
import { rootPath, workspaceStore } from '../app/workspace';
import { watchExpandedPaths } from '../workspace/expandedPaths';
import { followTreeChanges } from '../workspace/treeChanges';
import { listenToDragDrop } from '../workspace/dragDropBridge';
import { autoSaveController } from '../documents/autoSave';
import { closeWindow } from '../documents/closeFlow';
import { startKeepingTexts } from '../documents/keptTexts';
import { showKeptSnapshotsNotice } from '../versions/keptSnapshots';
import { autoVersioningScheduler, type AutoVersioningSettings } from '../versions/autoVersioning';
import { settingsServices } from '../settings/services';
import {
  autoReopenLastProject,
  initialProjectLoad,
  projectMissing,
  projectName,
  projectPoll,
} from '../workspace/projectLifecycle';
import { proposalsStore } from '../proposals/proposalsStore';
import {
  showAcceptRecoveredNotice,
  showProposalsSetAsideNotice,
  showSetAsideElsewhereNotice,
} from '../proposals/notices';
import { mcpStatus, onboardingBannerDismissed } from '../proposals/connection/mcpStatus';
import { showTerms } from '../onboarding/terms';
import { decideWhatsNewAtStart, showWhatsNewOnDemand } from '../onboarding/whatsNew';
import { UpdateChecker } from '../updates/updateChecker';
import { showRestartDialog } from '../updates/restart';
import { initializeOnboarding, startOnboardingTriggers } from '../onboarding/triggers';

const SAVE_DELAY_MS = 500;

/** The preference loading has ended, successfully or not; the root saves nothing before. */
export const preferencesLoaded = writable(false);
export { showTerms } from '../onboarding/terms';

export const FONT_STACKS: Readonly<Record<string, string>> = {
  system: "'Inter', system-ui, -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif",
  inter: "'Inter', system-ui, -apple-system, sans-serif",
  space_mono: "'Space Mono', ui-monospace, SFMono-Regular, monospace",
};

/** The window title for the project state. */
export function windowTitle(root: string | null, missing: boolean): string {
  if (root === null) return 'Tuvek';
  if (missing) return 'Tuvek — ⚠️ Project Not Found';
  return `Tuvek — ${projectName(root)}`;
}

export const title: Readable<string> = derived([rootPath, projectMissing], ([root, missing]) =>
  windowTitle(root, missing),
);

/** Shows the notice of stale locks that were cleaned; nothing for an empty list. */
export function showStaleLockNotice(names: string[]): void {
  if (names.length === 0) return;
  toasts.show({
    title: 'Recovered from stale lock files',
    subtitle: `Cleaned up locks from a previous session: ${names.join(', ')}`,
    type: 'info',
    duration: 5000,
  });
}

/** Saves the keys the root owns: the editor mode, the sidebar widths and auto-save. */
async function saveRootPreferences(): Promise<void> {
  const { left, right } = get(sidebarWidths);
  try {
    await savePreferences({
      show_formatting: get(showFormattingStore),
      left_pane_width: left,
      right_pane_width: right,
      auto_save: get(autoSave),
    });
  } catch (error) {
    console.error('Failed to save preferences:', error);
  }
}

/** The stores and services that follow the preferences, filled from a whole record. */
function applyPreferences(preferences: Preferences): void {
  showFormattingStore.set(preferences.show_formatting);
  sidebarWidths.set({ left: preferences.left_pane_width, right: preferences.right_pane_width });
  autoSave.set(preferences.auto_save);
  tabSize.set(preferences.tab_size);
  themePreference.set(preferences.theme);
  themeSetting.set(preferences.theme);
  spellCheck.set(preferences.spell_check);
  showToolbar.set(preferences.show_toolbar);
  showLineNumbersStyled.set(preferences.show_line_numbers_styled);
  showLineNumbersPlain.set(preferences.show_line_numbers_plain);
  textSize.set(preferences.text_size);
  fontFamily.set(preferences.font_family);
  lineHeight.set(preferences.line_height);
  autoCheckpointBeforeAccept.set(preferences.auto_checkpoint_before_accept);
  postProposalDisplay.set(preferences.post_proposal_display);
  defaultDiffViewMode.set(preferences.default_diff_view_mode);
  diffColorScheme.set(preferences.diff_color_scheme ?? 'default');
  if (preferences.panel_layout) panelLayoutStore.initialize(preferences.panel_layout);
  fileTreeAutoReveal.set(preferences.file_tree_auto_reveal);
  autoCheckUpdates.set(preferences.auto_check_updates);
  autoDownloadUpdates.set(preferences.auto_download_updates);
  showWhatsNew.set(preferences.show_whats_new);

  distillFolder.set(preferences.distill_folder);
  linkAutoUpdate.set(preferences.link_auto_update);
  onboardingTourVersion.set(preferences.onboarding_tour_version);
  onboardingTourCompleted.set(preferences.onboarding_tour_completed);
  onboardingWalkthroughCompleted.set(preferences.onboarding_walkthrough_completed);
  onboardingWalkthroughStep.set(preferences.onboarding_walkthrough_step);
  // Drawn keyed by path: a file edited by hand or by an older version may name one twice.
  recentProjectsStore.set(uniqueBy(preferences.recent_projects ?? [], (entry) => entry.path));
  if (preferences.auto_versioning) autoVersioningScheduler.updateSettings(preferences.auto_versioning);
  autoReopenLastProjectStore.set(preferences.auto_reopen_last_project ?? false);
  proposalsStore.initFilters(preferences.show_history ?? false, preferences.show_current_file_only ?? false);
  mcpStatus.setBannerDismissedForGood(preferences.onboarding_banner_dismissed ?? false);
  UpdateChecker.start(preferences.auto_check_updates, preferences.update_check_last_time ?? 0, preferences.auto_download_updates);
}

/** Counts this session and saves the count; a failed save rejects with the core's text. */
function countSession(preferences: Preferences): Promise<boolean> {
  const count = (preferences.session_count ?? 0) + 1;
  sessionCount.set(count);
  return savePreferences({
    session_count: count,
    first_launch_timestamp: preferences.first_launch_timestamp ?? Date.now(),
  });
}

export const DEFAULTS_IN_USE_NOTICE =
  'Your preferences could not be read, so the defaults are in use. A copy of the old file was kept.';
export const DEFAULTS_NOT_SAVED_NOTICE =
  'Your preferences could not be read, so the defaults are in use. The old file was left as it is, and changes cannot be saved.';
const NOTICE_MS = 10_000;

/**
 * After a failed start-up read the page runs on the defaults, and the
 * start's own save (the session count) replaces the unreadable file: the
 * core keeps a copy of it first, or leaves it and refuses when it cannot.
 * One notice tells the user which of the two happened.
 */
async function runOnDefaults(): Promise<void> {
  const defaults = usePreferenceDefaults();
  applyPreferences(defaults);
  sidebarWidths.update((widths) => fitWidths(widths, window.innerWidth));
  try {
    await countSession(defaults);
    toasts.show({ title: DEFAULTS_IN_USE_NOTICE, type: 'warning', duration: NOTICE_MS });
  } catch (error) {
    console.error('Failed to save preferences:', error);
    toasts.show({ title: DEFAULTS_NOT_SAVED_NOTICE, subtitle: errorMessage(error), type: 'warning', duration: NOTICE_MS });
  }
}

/** Algorithms 2: reads the preferences into the stores, counts the session, reports stale locks. */
export async function loadPreferences(): Promise<void> {
  let preferences: Preferences | null = null;
  try {
    preferences = await getPreferences();
  } catch (error) {
    console.error('Failed to load preferences:', error);
    console.warn(
      'Using default values for all preferences — font, theme, and other settings may not reflect saved choices.',
    );
    await runOnDefaults();
  }
  if (preferences) {
    try {
      applyPreferences(preferences);
      if (!preferences.terms_accepted) showTerms.set(true);
      void decideWhatsNewAtStart(preferences);
      try {
        await countSession(preferences);
      } catch (error) {
        console.error('Failed to save session count:', error);
      }
      sidebarWidths.update((widths) => fitWidths(widths, window.innerWidth));
      // The onboarding starts from the preferences and the assistant's first status.
      await mcpStatus.check();
      initializeOnboarding(preferences);
    } catch (error) {
      console.error('Failed to load preferences:', error);
    }
  }
  preferencesLoaded.set(true);
  try {
    showStaleLockNotice(await invoke('get_startup_stale_locks'));
  } catch (error) {
    console.error('Failed to check startup stale locks:', error);
  }
}

/** Runs `action` 500 ms after the last call; `cancel` drops a pending run. */
function debounced(action: () => void): { run: () => void; cancel: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    run: () => {
      clearTimeout(timer);
      timer = setTimeout(action, SAVE_DELAY_MS);
    },
    cancel: () => clearTimeout(timer),
  };
}

/**
 * The reactive links of the root; each returns nothing and registers its
 * stop in `stops`.
 */
function linkStores(stops: (() => void)[]): void {
  const root = document.documentElement;
  stops.push(textSize.subscribe((size) => root.style.setProperty('--tuvek-text-size', `${size}px`)));
  stops.push(
    fontFamily.subscribe((family) =>
      root.style.setProperty('--tuvek-font-family', FONT_STACKS[family] ?? FONT_STACKS.system!),
    ),
  );
  stops.push(lineHeight.subscribe((height) => root.style.setProperty('--tuvek-line-height', String(height))));
  stops.push(
    diffColorScheme.subscribe((scheme) => {
      if (scheme === 'default') root.removeAttribute('data-diff-theme');
      else root.setAttribute('data-diff-theme', scheme);
    }),
  );
  stops.push(
    themePreference.subscribe((theme) => {
      if (get(preferencesLoaded)) themeSetting.set(theme);
    }),
  );
  stops.push(
    tabs.subscribe((open) => {
      const openIds = new Set(open.map((tab) => tab.id));
      const gone = new Set(get(navigationHistory).entries.map((entry) => entry.tabId).filter((id) => !openIds.has(id)));
      for (const id of gone) navigationHistory.invalidateTab(id);
    }),
  );
  // No automatic save while the project's folder is missing: it would recreate it.
  let releaseAutoSave: (() => void) | null = null;
  stops.push(
    projectMissing.subscribe((missing) => {
      if (missing && !releaseAutoSave) releaseAutoSave = autoSaveController.pause();
      if (!missing && releaseAutoSave) {
        releaseAutoSave();
        releaseAutoSave = null;
      }
    }),
    () => releaseAutoSave?.(),
  );
  stops.push(
    title.subscribe((text) => {
      shell.setTitle(text).catch((error: unknown) => console.error('Failed to set the window title:', error));
    }),
  );

  // From the end of the preference loading on: saves of what the root owns.
  const widthsSave = debounced(() => void saveRootPreferences());
  const layoutSave = debounced(() => {
    savePreferences({ panel_layout: panelLayoutStore.getLayout() }).catch((error: unknown) =>
      console.error('Failed to save panel layout:', error),
    );
  });
  stops.push(widthsSave.cancel, layoutSave.cancel);
  let savingStarted = false;
  stops.push(
    preferencesLoaded.subscribe((loaded) => {
      if (!loaded || savingStarted) return;
      savingStarted = true;
      stops.push(panelLayoutStore.subscribe(() => layoutSave.run()));
      stops.push(skipFirst(sidebarWidths, () => widthsSave.run()));
      stops.push(skipFirst(showFormattingStore, () => void saveRootPreferences()));
      stops.push(skipFirst(autoSave, () => void saveRootPreferences()));
    }),
  );
  // The reopen waits for both chains: the preferences and the core's answer about its root.
  const reopenReady = derived(
    [preferencesLoaded, workspaceStore],
    ([loaded, workspace]) =>
      loaded && (workspace.status === 'ready' || workspace.status === 'error') && workspace.rootPath === null,
  );
  stops.push(
    reopenReady.subscribe((ready) => {
      if (ready) void autoReopenLastProject();
    }),
  );
}

/** Subscribes to a store, calling `onChange` for every value after the current one that differs from the one before. */
function skipFirst<T>(store: Readable<T>, onChange: () => void): () => void {
  let first = true;
  let previous: T;
  return store.subscribe((value) => {
    if (!first && value !== previous) onChange();
    first = false;
    previous = value;
  });
}

/** The sidebar-edge drag and the window fit (window listeners of the root). */
function trackSidebarDrag(stops: (() => void)[]): (side: Side, event: MouseEvent) => void {
  let drag: { side: Side; startX: number; startWidth: number } | null = null;
  const onMove = (event: MouseEvent) => {
    if (!drag) return;
    const width = window.innerWidth;
    const { side, startX, startWidth } = drag;
    sidebarWidths.update((widths): SidebarWidths =>
      side === 'left'
        ? { ...widths, left: leftDragWidth(startWidth, event.clientX - startX, width) }
        : { ...widths, right: rightDragWidth(event.clientX, width) },
    );
  };
  const onUp = () => {
    drag = null;
  };
  const onResize = () => sidebarWidths.update((widths) => fitWidths(widths, window.innerWidth));
  window.addEventListener('mousemove', onMove);
  window.addEventListener('mouseup', onUp);
  window.addEventListener('resize', onResize);
  stops.push(() => {
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
    window.removeEventListener('resize', onResize);
  });
  return (side, event) => {
    event.preventDefault();
    const widths = get(sidebarWidths);
    drag = { side, startX: event.clientX, startWidth: side === 'left' ? widths.left : widths.right };
  };
}

export interface Application {
  stop: () => void;
  /** Starts a drag of a sidebar's inner edge. */
  startSidebarDrag: (side: Side, event: MouseEvent) => void;
}

/** The global keys and the pointer's back and forward buttons (window listeners of the root). */
function listenToGlobalKeys(stops: (() => void)[], documents: DocumentOperations): void {
  const onKeydown = (event: KeyboardEvent) => handleGlobalKeydown(event, documents);
  window.addEventListener('keydown', onKeydown);
  window.addEventListener('mousedown', handleNavigationMouseButtons);
  stops.push(() => {
    window.removeEventListener('keydown', onKeydown);
    window.removeEventListener('mousedown', handleNavigationMouseButtons);
  });
}

/**
 * The window's close and the end of the process: the shell learns at once
 * that the page handles it (else it closes after a few seconds), then the
 * documents are saved or asked about and the page ends the program.
 */
function answerCloseRequest({ ask }: { ask: boolean }): void {
  shell.acknowledgeClose().catch((error: unknown) => console.error('Failed to acknowledge the close request:', error));
  void closeWindow(ask);
}

/**
 * The mount steps of the application root, in order; `stop` undoes them all.
 * `documents` are the document operations the global keys use; without them
 * the global keys are not listened to.
 */
export function startApplication(documents?: DocumentOperations): Application {
  const stops: (() => void)[] = [];
  stops.push(watchSystemColorScheme());
  stops.push(applyThemeAttribute());
  stops.push(onWindowEvent('tuvek-show-keyboard-shortcuts', () => showKeyboardShortcuts.set(true)));
  stops.push(onWindowEvent('tuvek-show-changelog', () => void showWhatsNewOnDemand()));
  stops.push(onWindowEvent('tuvek-restart-to-update', showRestartDialog));
  settingsServices.setAutoCheckEnabled = (enabled) => UpdateChecker.setAutoCheckEnabled(enabled);
  settingsServices.setAutoDownloadEnabled = (enabled) => UpdateChecker.setAutoDownloadEnabled(enabled);
  stops.push(() => UpdateChecker.stop());
  stops.push(onCoreEvent('stale-locks-cleaned', showStaleLockNotice, 'Failed to set up stale lock listener:'));
  stops.push(onCoreEvent('proposals-file-set-aside', showProposalsSetAsideNotice));
  stops.push(onCoreEvent('accept-recovered', showAcceptRecoveredNotice));
  stops.push(onCoreEvent('accept-interrupted-elsewhere', proposalsStore.noteInterruptedElsewhere));
  stops.push(onCoreEvent('accept-set-aside-elsewhere', showSetAsideElsewhereNotice));
  stops.push(onCoreEvent('close-requested', answerCloseRequest));
  stops.push(onCoreEvent('unsaved-texts-kept', showKeptSnapshotsNotice));
  settingsServices.bannerDismissed = () => get(onboardingBannerDismissed);
  stops.push(listenToDragDrop());
  void loadPreferences();
  stops.push(pollingScheduler.register(projectPoll));
  void initialProjectLoad();
  pollingScheduler.start();
  autoSaveController.start();
  stops.push(() => pollingScheduler.stop(), () => autoSaveController.stop(), startKeepingTexts());
  settingsServices.updateAutoVersioning = (group) => {
    if (group !== null && typeof group === 'object') autoVersioningScheduler.updateSettings(group as AutoVersioningSettings);
  };
  stops.push(() => autoVersioningScheduler.stop());
  stops.push(startTabSessionAutoSave(() => get(rootPath)));
  stops.push(watchExpandedPaths());
  stops.push(followTreeChanges());
  const startSidebarDrag = trackSidebarDrag(stops);
  if (documents) listenToGlobalKeys(stops, documents);
  linkStores(stops);
  stops.push(startOnboardingTriggers());
  return {
    stop: () => {
      for (const stop of stops.splice(0).reverse()) stop();
    },
    startSidebarDrag,
  };
}
