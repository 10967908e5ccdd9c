/**
 * Tab sessions: per project folder, the open tabs, the active one, and how
 * each was scrolled and set, kept in the web view's local storage under
 * "tuvek-tabs-" + the root encoded as a URI component, pruned to the 20 most
 * recently saved projects.
 *
 * The root is passed in by the caller (the application root and the project
 * sequences). Saves are held back from a reset of the tab store (and from
 * start-up) until the restore for a root has run: until then the store is
 * empty only because nothing was restored yet, and a save would remove the
 * stored session.
 *
 * Local storage is outside input (an earlier run, another version of the
 * page): a saved tab that does not parse, or whose id an earlier saved tab
 * already has, is left out. And no stored session may keep the page on its
 * error screen: once the application's error screen was shown with a
 * project open (`noteErrorScreen`), the next restore of that project skips
 * its stored session and removes it, whatever auto-save wrote meanwhile.
 */
import { uniqueBy } from '../unique';
import { tabStore, tabs, activeTabId } from './tabStore';
import {
  fileTabId,
  proposalTabId,
  SETTINGS_TAB_ID,
  versionTabId,
  type FileTab,
  type ProposalDiffTab,
  type Tab,
  type VersionDiffTab,
} from './tabIds';

export const TAB_SESSION_PREFIX = 'tuvek-tabs-';
/** Set per project while its session is not to be restored; not a session's prefix, so pruning leaves it. */
const ERROR_SCREEN_PREFIX = 'tuvek-error-screen-';
export const MAX_TAB_SESSIONS = 20;
const AUTO_SAVE_DELAY_MS = 1000;

export interface SavedTab {
  id: string;
  type: string;
  pinState: string;
  filePath?: string;
  scrollPosition?: number;
  editorMode?: string;
  pdfScale?: number;
  pdfFitMode?: string;
  proposalId?: string;
  versionId?: string;
}

export interface TabSession {
  projectRoot: string;
  tabs: SavedTab[];
  activeTabId: string | null;
  savedAt: number;
}

/** The root for which the saved session has been restored (or found absent); saves wait for it. */
let restoredRoot: string | null = null;
tabStore.onReset(() => {
  restoredRoot = null;
});

export function tabSessionKey(root: string): string {
  return TAB_SESSION_PREFIX + encodeURIComponent(root);
}

const errorScreenKey = (root: string) => ERROR_SCREEN_PREFIX + encodeURIComponent(root);

/** The application's error screen is shown with `root` open: its next restore starts without the stored tabs. */
export function noteErrorScreen(root: string | null): void {
  if (root === null) return;
  try {
    localStorage.setItem(errorScreenKey(root), String(Date.now()));
  } catch (error) {
    console.error('Failed to mark the error screen:', error);
  }
}

function withoutEmpty(record: Record<string, unknown>): SavedTab {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined && value !== null)) as unknown as SavedTab;
}

export function serializeTab(tab: Tab): SavedTab {
  const base = { id: tab.id, type: tab.type, pinState: tab.pinState };
  switch (tab.type) {
    case 'file':
      return withoutEmpty({
        ...base,
        filePath: tab.filePath,
        scrollPosition: tab.scrollPosition,
        editorMode: tab.editorMode,
        pdfScale: tab.pdfScale,
        pdfFitMode: tab.pdfFitMode,
      });
    case 'proposal-diff':
      return withoutEmpty({ ...base, proposalId: tab.proposalId, filePath: tab.filePath, scrollPosition: tab.scrollPosition });
    case 'version-diff':
      return withoutEmpty({ ...base, filePath: tab.filePath, versionId: tab.versionId, scrollPosition: tab.scrollPosition });
    default:
      return base;
  }
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';
const scrollOf = (saved: SavedTab) => (typeof saved.scrollPosition === 'number' ? saved.scrollPosition : 0);

/** The saved tab as a tab, or null when it does not parse: a known type with what it needs, and the id that names it. */
export function deserializeTab(saved: SavedTab): Tab | null {
  if (!saved || typeof saved !== 'object' || typeof saved.id !== 'string') return null;
  const tab = tabOf(saved);
  return tab && tab.id === idOf(tab) ? tab : null;
}

/** The id a tab's type and fields give it; a stored tab that carries another would not follow its file. */
function idOf(tab: Tab): string {
  switch (tab.type) {
    case 'file':
      return fileTabId(tab.filePath);
    case 'proposal-diff':
      return proposalTabId(tab.proposalId);
    case 'version-diff':
      return versionTabId(tab.filePath, tab.versionId);
    default:
      return SETTINGS_TAB_ID;
  }
}

function tabOf(saved: SavedTab): Tab | null {
  const pinState = saved.pinState === 'preview' ? 'preview' : 'pinned';
  switch (saved.type) {
    case 'file': {
      if (!nonEmpty(saved.filePath)) return null;
      const tab: FileTab = { id: saved.id, type: 'file', pinState, filePath: saved.filePath, scrollPosition: scrollOf(saved) };
      if (saved.editorMode === 'styled' || saved.editorMode === 'plain') tab.editorMode = saved.editorMode;
      if (typeof saved.pdfScale === 'number') tab.pdfScale = saved.pdfScale;
      if (saved.pdfFitMode === 'width' || saved.pdfFitMode === 'page' || saved.pdfFitMode === 'custom') {
        tab.pdfFitMode = saved.pdfFitMode;
      }
      return tab;
    }
    case 'settings':
      return { id: saved.id, type: 'settings', pinState: 'pinned' };
    case 'proposal-diff': {
      if (!nonEmpty(saved.proposalId)) return null;
      const tab: ProposalDiffTab = {
        id: saved.id,
        type: 'proposal-diff',
        pinState,
        proposalId: saved.proposalId,
        scrollPosition: scrollOf(saved),
      };
      if (typeof saved.filePath === 'string') tab.filePath = saved.filePath;
      return tab;
    }
    case 'version-diff': {
      if (!nonEmpty(saved.filePath) || !nonEmpty(saved.versionId)) return null;
      const tab: VersionDiffTab = {
        id: saved.id,
        type: 'version-diff',
        pinState,
        filePath: saved.filePath,
        versionId: saved.versionId,
        scrollPosition: scrollOf(saved),
      };
      return tab;
    }
    default:
      return null;
  }
}

function pruneSessions(): void {
  try {
    const entries: { key: string; savedAt: number }[] = [];
    for (let index = 0; index < localStorage.length; index++) {
      const key = localStorage.key(index);
      if (key?.startsWith(TAB_SESSION_PREFIX)) entries.push({ key, savedAt: 0 });
    }
    const kept: { key: string; savedAt: number }[] = [];
    for (const entry of entries) {
      try {
        const value = JSON.parse(localStorage.getItem(entry.key) ?? '') as { savedAt?: unknown } | null;
        kept.push({ key: entry.key, savedAt: typeof value?.savedAt === 'number' ? value.savedAt : 0 });
      } catch {
        localStorage.removeItem(entry.key);
      }
    }
    kept.sort((a, b) => b.savedAt - a.savedAt);
    for (const entry of kept.slice(MAX_TAB_SESSIONS)) localStorage.removeItem(entry.key);
  } catch {
    // Pruning is best effort; the next save tries again.
  }
}

/** Saves the open tabs for `root` (none: nothing happens). */
export function saveTabSession(root: string | null): void {
  if (root === null || restoredRoot !== root) return;
  const { groups, activeGroupId } = tabStore.getState();
  const group = groups.find((each) => each.id === activeGroupId);
  const open = group?.tabs ?? [];
  const key = tabSessionKey(root);
  if (open.length === 0) {
    try {
      localStorage.removeItem(key);
    } catch {
      // nothing to undo
    }
    return;
  }
  const session: TabSession = {
    projectRoot: root,
    tabs: open.map(serializeTab),
    activeTabId: group?.activeTabId ?? null,
    savedAt: Date.now(),
  };
  try {
    localStorage.setItem(key, JSON.stringify(session));
  } catch (error) {
    console.error('Failed to save tab session:', error);
    return;
  }
  pruneSessions();
}

/** Whether the error screen was shown with `root` open; the mark is cleared and the stored session removed. */
function skipAfterErrorScreen(root: string): boolean {
  try {
    if (localStorage.getItem(errorScreenKey(root)) === null) return false;
    localStorage.removeItem(tabSessionKey(root));
    localStorage.removeItem(errorScreenKey(root));
  } catch (error) {
    console.error('Failed to restore tab session:', error);
  }
  return true;
}

/**
 * The tabs of the saved list that parse, each id once (the first tab that
 * has it), and the active id: the saved one when it names a restored tab,
 * else, when it named a tab left out, the restored tab that followed that
 * one (or the one before it, as when a tab is closed); the first tab when
 * none was saved.
 */
function restoredTabs(saved: unknown[], savedActive: unknown): { tabs: Tab[]; active: string | null } {
  const parsed = saved.map((each) => deserializeTab(each as SavedTab));
  const tabs = uniqueBy(
    parsed.filter((tab): tab is Tab => tab !== null),
    (tab) => tab.id,
  );
  if (typeof savedActive !== 'string') return { tabs, active: tabs[0]?.id ?? null };
  const at = saved.findIndex((each) => (each as SavedTab | null)?.id === savedActive);
  if (at < 0 || tabs.some((tab) => tab.id === savedActive)) return { tabs, active: savedActive };
  const restored = (tab: Tab | null): tab is Tab => tab !== null && tabs.includes(tab);
  const neighbour = parsed.slice(at + 1).find(restored) ?? parsed.slice(0, at).reverse().find(restored);
  return { tabs, active: neighbour?.id ?? null };
}

/** Loads the saved tabs of `root` into the tab store; true when tabs were restored. */
export function restoreTabSession(root: string | null): boolean {
  if (root === null) return false;
  restoredRoot = root;
  if (skipAfterErrorScreen(root)) return false;
  try {
    const text = localStorage.getItem(tabSessionKey(root));
    if (text === null) return false;
    const session = JSON.parse(text) as Partial<TabSession> | null;
    if (!session || !Array.isArray(session.tabs)) return false;
    const { tabs: restored, active } = restoredTabs(session.tabs, session.activeTabId);
    if (restored.length === 0) return false;
    tabStore.loadState({ groups: [{ id: 'main', tabs: restored, activeTabId: active }], activeGroupId: 'main' });
    return true;
  } catch (error) {
    console.error('Failed to restore tab session:', error);
    return false;
  }
}

/**
 * Moves the saved session of a project whose folder was renamed or located
 * elsewhere to the new root's key (only when the old key holds one), and
 * lets saves follow it.
 */
export function moveTabSession(oldRoot: string, newRoot: string): void {
  if (oldRoot === newRoot) return;
  if (restoredRoot === oldRoot) restoredRoot = newRoot;
  try {
    const text = localStorage.getItem(tabSessionKey(oldRoot));
    if (text === null) return;
    localStorage.setItem(tabSessionKey(newRoot), text);
    localStorage.removeItem(tabSessionKey(oldRoot));
  } catch (error) {
    console.error('Failed to save tab session:', error);
  }
}

/** Saves 1,000 ms after each change of the tabs or the active tab; returns the stop. */
export function startTabSessionAutoSave(currentRoot: () => string | null): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(() => saveTabSession(currentRoot()), AUTO_SAVE_DELAY_MS);
  };
  const stopTabs = tabs.subscribe(schedule);
  const stopActive = activeTabId.subscribe(schedule);
  return () => {
    stopTabs();
    stopActive();
    clearTimeout(timer);
  };
}
