/**
 * The project life cycle as the application root runs it: the initial load,
 * the automatic reopen, choosing a folder with its checks and dialogs,
 * opening, closing and locating a project, the recent-projects list, and the
 * project poll.
 *
 * Each sequence is one function whose steps stand in the order of its Part;
 * the stores of later areas add their steps at the places named there.
 * `projectMissing` and `projectFlow` are the state of these flows; the
 * recent list lives in `recentProjectsStore` and is saved with the
 * preferences. Every sequence that changes the project holds a pause of the
 * polling scheduler for its duration.
 */
import { get, writable } from 'svelte/store';
import { invoke, shell, type NestedProjectScanResult } from '../app/host';
import { pollingScheduler } from '../app/polling';
import { toasts } from '../app/toasts';
import { uniqueBy } from '../app/unique';
import { tabStore } from '../app/tabs/tabStore';
import { navigationHistory } from '../app/tabs/navigationHistory';
import { moveTabSession, restoreTabSession, saveTabSession } from '../app/tabs/tabSession';
import {
  autoReopenLastProjectStore,
  onboardingTourVersion,
  recentProjectsStore,
  savePreferences,
} from '../settings/preferences';
import { showTerms } from '../onboarding/terms';
import { onboardingStore } from '../onboarding/onboardingStore';
import type { RecentProject } from '../app/coreTypes';
import { tabContentStore } from '../documents/tabContent';
import { autoSaveController } from '../documents/autoSave';
import { settled as keptTextsSettled } from '../documents/keptTexts';
import { resetTextCache, scanDocuments } from '../documents/textCache';
import { graphIndexStore } from '../links/graphIndexStore';
import { initSemanticIndex, resetSemanticIndex } from '../search/semanticIndexService';
import { checkpointsStore } from '../versions/checkpointsStore';
import { snapshotTextsOfEarlierPage } from '../versions/keptSnapshots';
import { workspaceStore, rootPath } from '../app/workspace';
import { fileTreeStore } from './fileTree';
import { restoreExpandedPaths } from './expandedPaths';
import { proposalsStore } from '../proposals/proposalsStore';
import { desktopHeartbeat } from '../proposals/connection/desktopHeartbeat';
import { mcpStatus } from '../proposals/connection/mcpStatus';

export const MAX_RECENT_PROJECTS = 10;

/** The open project's folder can no longer be found. */
export const projectMissing = writable(false);

export interface ProjectFlow {
  /** The folder dialog is open. */
  selectingFolder: boolean;
  /** The chosen folder while a dialog asks about it. */
  pendingFolder: string | null;
  scanResult: NestedProjectScanResult | null;
  dialog: 'nested' | 'network' | null;
  /** The automatic reopen has been tried in this page. */
  reopenTried: boolean;
}

export const projectFlow = writable<ProjectFlow>({
  selectingFolder: false,
  pendingFolder: null,
  scanResult: null,
  dialog: null,
  reopenTried: false,
});

const SAVE_FAILED_TOAST = { title: 'Failed to save file. Please try again or discard changes.', type: 'error' };

/**
 * The documents' step of these sequences: `saveDocuments` saves every unsaved
 * document and answers the tabs still unsaved afterwards; a switch stops on
 * them, so no unsaved text is dropped by the resets. The kept copies of the
 * texts it saved are gone from this project before another one opens.
 */
export const projectSteps = {
  saveDocuments: async (): Promise<string[]> => {
    const unsaved = await tabContentStore.saveAllDirty();
    await keptTextsSettled();
    return unsaved;
  },
};

class UnsavedDocuments extends Error {
  constructor(tabIds: string[]) {
    super(`Unsaved changes could not be saved: ${tabIds.join(', ')}`);
  }
}

/** Saves the tab session and every document; throws when documents stay unsaved. */
async function saveBeforeLeaving(): Promise<void> {
  saveTabSession(get(rootPath));
  const unsaved = await projectSteps.saveDocuments();
  if (unsaved.length > 0) throw new UnsavedDocuments(unsaved);
}

function reportLeaveFailure(text: string, error: unknown): void {
  console.error(text, error);
  if (error instanceof UnsavedDocuments) toasts.show(SAVE_FAILED_TOAST);
}

/** The folder's name: the last segment after "/", else after "\", else the whole path. */
export function projectName(path: string): string {
  const slash = path.slice(path.lastIndexOf('/') + 1);
  if (slash) return slash;
  const backslash = path.slice(path.lastIndexOf('\\') + 1);
  return backslash || path;
}

/** Loads the tree and the project's data after a root was set. */
async function loadProjectData(): Promise<void> {
  await fileTreeStore.initialize();
  restoreExpandedPaths();
}

function startGraphRebuild(): void {
  invoke('start_graph_rebuild').catch((error: unknown) => console.error('Failed to start graph rebuild:', error));
}

/** Raised by every scan start and every semantic reset: a scan that ends after either starts no indexing. */
let backgroundRun = 0;

function resetSemantics(): void {
  resetSemanticIndex();
  backgroundRun += 1;
}

/** The document text scan of a newly opened project, then the semantic index; not awaited. */
function startBackgroundScans(): void {
  const mine = ++backgroundRun;
  scanDocuments()
    .catch((error: unknown) => console.error('Document extraction scan failed:', error))
    .then(() => (mine === backgroundRun ? initSemanticIndex() : undefined))
    .catch((error: unknown) => console.error('Semantic init failed:', error));
}

/** Restores the tab session and lets the core initialise a new project (starter documents, baseline). */
async function restoreSessionAndInitialize(root: string): Promise<void> {
  const restored = restoreTabSession(root);
  try {
    const result = await invoke('initialize_project_if_needed');
    if (result.checkpoint) await checkpointsStore.loadAll();
    if (result.welcome_file_path && !restored) {
      await fileTreeStore.refresh();
      await graphIndexStore.rebuildIndex();
      tabStore.openFile(result.welcome_file_path);
    }
  } catch (error) {
    console.error('Failed to initialize project:', error);
  }
}

/** Step 1 of the life cycle: the project that the core already holds when the page starts. */
export async function initialProjectLoad(): Promise<void> {
  await pollingScheduler.withPause(async () => {
    try {
      await workspaceStore.initialize();
    } catch (error) {
      console.error('Failed to load the open project:', error);
      return;
    }
    const root = get(rootPath);
    if (root === null) return;
    // This page replaces one that showed the project (its process crashed,
    // or "Reload App"): what that page kept unsaved goes into the history.
    await snapshotTextsOfEarlierPage();
    await loadProjectData();
    await proposalsStore.loadAll();
    await checkpointsStore.loadAll();
    await graphIndexStore.loadIndex();
    startBackgroundScans();
    await restoreSessionAndInitialize(root);
  });
}

/** Puts a project first in the recent list and saves it with `last_project_path`. */
async function recordRecentProject(path: string, alsoDrop: string[] = []): Promise<void> {
  const entry: RecentProject = { path, name: projectName(path), last_opened: new Date().toISOString() };
  const dropped = new Set([path, ...alsoDrop]);
  const list = [entry, ...get(recentProjectsStore).filter((each) => !dropped.has(each.path))].slice(
    0,
    MAX_RECENT_PROJECTS,
  );
  recentProjectsStore.set(list);
  try {
    await savePreferences({ recent_projects: list, last_project_path: path });
  } catch (error) {
    console.error('Failed to update recent projects:', error);
  }
}

async function noticeEvictedFiles(path: string): Promise<void> {
  try {
    if (await invoke('check_icloud_eviction', { path })) {
      toasts.show({
        title: 'Downloading from iCloud',
        subtitle: 'Some project files are being downloaded from iCloud. This may take a moment.',
        type: 'info',
        duration: 8000,
      });
    }
  } catch {
    // The check only informs; opening goes on.
  }
}

export async function openProject(path: string): Promise<void> {
  const releasePoll = pollingScheduler.pause();
  const releaseAutoSave = autoSaveController.pause();
  try {
    await noticeEvictedFiles(path);
    try {
      await saveBeforeLeaving();
      resetSemantics();
      resetTextCache();
      tabStore.reset();
      tabContentStore.reset();
      autoSaveController.reset();
      navigationHistory.reset();
      fileTreeStore.reset();
      proposalsStore.clear();
      await workspaceStore.setRootPath(path);
      await loadProjectData();
      await proposalsStore.loadAll();
      await checkpointsStore.loadAll();
      await graphIndexStore.loadIndex();
      void desktopHeartbeat.writeNow();
      startGraphRebuild();
      startBackgroundScans();
      await restoreSessionAndInitialize(path);
    } catch (error) {
      reportLeaveFailure('Failed to open project:', error);
      return;
    }
    await recordRecentProject(path);
  } finally {
    releasePoll();
    releaseAutoSave();
  }
}

/**
 * The acceptance of the terms: saved first (a failed save keeps the dialog),
 * then the onboarding is told, and on a first installation the starter
 * project is created and opened.
 */
export async function acceptTerms(): Promise<void> {
  try {
    await savePreferences({ terms_accepted: true });
  } catch (error) {
    console.error('Failed to save terms acceptance:', error);
    return;
  }
  showTerms.set(false);
  onboardingStore.onTermsAccepted();
  if (get(onboardingTourVersion) !== null) return;
  let starter: string;
  try {
    starter = await invoke('create_starter_project');
  } catch (error) {
    console.error('Failed to create starter project:', error);
    return;
  }
  await openProject(starter);
}

export async function checkAndOpenProject(path: string): Promise<void> {
  try {
    const scan = await invoke('scan_for_nested_projects', { path });
    if (scan.found_projects.length > 0) {
      // Drawn keyed by path, and two folders whose names are not UTF-8 come back under one.
      const scanResult = { ...scan, found_projects: uniqueBy(scan.found_projects, (project) => project.path) };
      projectFlow.update((flow) => ({ ...flow, pendingFolder: path, scanResult, dialog: 'nested' }));
      return;
    }
  } catch (error) {
    console.error('Nested project scan failed (proceeding anyway):', error);
  }
  try {
    const storage = await invoke('check_project_storage', { path });
    if (storage.is_network_drive) {
      projectFlow.update((flow) => ({ ...flow, pendingFolder: path, scanResult: null, dialog: 'network' }));
      return;
    }
  } catch (error) {
    console.error('Storage detection failed (proceeding anyway):', error);
  }
  await openProject(path);
}

export async function selectProjectFolder(): Promise<void> {
  projectFlow.update((flow) => ({ ...flow, selectingFolder: true }));
  const release = pollingScheduler.pause();
  try {
    const chosen = await shell.open({ directory: true, multiple: false, title: 'Select Project Folder' });
    if (typeof chosen === 'string') await checkAndOpenProject(chosen);
  } catch (error) {
    console.error('Failed to select folder:', error);
  } finally {
    projectFlow.update((flow) => ({ ...flow, selectingFolder: false }));
    release();
  }
}

/** Hides the dialogs and forgets the pending folder; answers that folder. */
function takePendingFolder(): string | null {
  const folder = get(projectFlow).pendingFolder;
  projectFlow.update((flow) => ({ ...flow, pendingFolder: null, scanResult: null, dialog: null }));
  return folder;
}

export async function openNestedProject(relativePath: string): Promise<void> {
  const folder = takePendingFolder();
  if (folder !== null) await openProject(`${folder}/${relativePath}`);
}

/** "Continue Anyway" in either dialog: opens the pending folder itself, without further checks. */
export async function continueWithPendingFolder(): Promise<void> {
  const folder = takePendingFolder();
  if (folder !== null) await openProject(folder);
}

export function cancelPendingFolder(): void {
  takePendingFolder();
}

export async function closeProject(): Promise<void> {
  const release = pollingScheduler.pause();
  try {
    await saveBeforeLeaving();
    tabStore.reset();
    tabContentStore.reset();
    navigationHistory.reset();
    fileTreeStore.reset();
    graphIndexStore.clear();
    resetTextCache();
    proposalsStore.clear();
    resetSemantics();
    await invoke('clear_root_path');
    projectMissing.set(false);
    workspaceStore.clear();
  } catch (error) {
    reportLeaveFailure('Failed to return to welcome screen:', error);
  } finally {
    release();
  }
}

export async function locateProjectFolder(): Promise<void> {
  const release = pollingScheduler.pause();
  try {
    const chosen = await shell.open({ directory: true, multiple: false, title: 'Locate Project Folder' });
    if (typeof chosen !== 'string') return;
    const oldRoot = get(rootPath);
    await workspaceStore.setRootPath(chosen);
    // The open tabs stay: their session now belongs to the located folder.
    if (oldRoot !== null) moveTabSession(oldRoot, chosen);
    projectMissing.set(false);
    await loadProjectData();
    await proposalsStore.loadAll();
    await graphIndexStore.loadIndex();
    void desktopHeartbeat.writeNow();
    startGraphRebuild();
    startBackgroundScans();
    await recordRecentProject(chosen, oldRoot === null ? [] : [oldRoot]);
  } catch (error) {
    console.error('Failed to locate folder:', error);
  } finally {
    release();
  }
}

/** Reopens the most recent project once per page, when the preferences ask for it. */
export async function autoReopenLastProject(): Promise<void> {
  if (get(projectFlow).reopenTried || get(rootPath) !== null) return;
  projectFlow.update((flow) => ({ ...flow, reopenTried: true }));
  const last = get(recentProjectsStore)[0];
  if (!get(autoReopenLastProjectStore) || !last) return;
  try {
    if (await invoke('validate_folder_path', { path: last.path })) await openProject(last.path);
    else toasts.show(`Last project not found: ${last.name}`);
  } catch {
    // A failed check leaves the welcome screen.
  }
}

export async function removeRecentProject(path: string): Promise<void> {
  const list = get(recentProjectsStore).filter((entry) => entry.path !== path);
  recentProjectsStore.set(list);
  try {
    await savePreferences({ recent_projects: list });
  } catch (error) {
    console.error('Failed to save recent projects:', error);
  }
}

export async function clearRecentProjects(): Promise<void> {
  recentProjectsStore.set([]);
  try {
    await savePreferences({ recent_projects: [] });
  } catch (error) {
    console.error('Failed to clear recent projects:', error);
  }
}

export async function setAutoReopen(enabled: boolean): Promise<void> {
  autoReopenLastProjectStore.set(enabled);
  try {
    await savePreferences({ auto_reopen_last_project: enabled });
  } catch (error) {
    console.error('Failed to save auto-reopen preference:', error);
  }
}

/** The project poll, every run of the polling scheduler. */
export async function projectPoll(): Promise<void> {
  const root = get(rootPath);
  if (root === null) return;
  if (!(await invoke('validate_folder_path', { path: root }))) {
    projectMissing.set(true);
    return;
  }
  if (get(projectMissing)) {
    projectMissing.set(false);
    await loadProjectData();
    await graphIndexStore.loadIndex();
    startGraphRebuild();
  }
  await fileTreeStore.refresh();
  await proposalsStore.loadAll();
  await mcpStatus.check();
  await graphIndexStore.checkForUpdates();
}

/** Back to a fresh page (tests). */
export function resetProjectFlow(): void {
  projectMissing.set(false);
  projectFlow.set({ selectingFolder: false, pendingFolder: null, scanResult: null, dialog: null, reopenTried: false });
}

/** The paths of the recent list whose folders are missing; a failed check counts as missing. */
export async function missingRecentPaths(paths: string[]): Promise<Set<string>> {
  const answers = await Promise.all(
    paths.map((path) => invoke('validate_folder_path', { path }).then((exists) => exists, () => false)),
  );
  return new Set(paths.filter((_, index) => !answers[index]));
}
