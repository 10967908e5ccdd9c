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
 */
import { tabStore, tabs, activeTabId } from './tabStore';
import type { FileTab, ProposalDiffTab, Tab, VersionDiffTab } from './tabIds';

export const TAB_SESSION_PREFIX = 'tuvek-tabs-';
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

export function deserializeTab(saved: SavedTab): Tab | null {
  if (!saved || typeof saved !== 'object' || typeof saved.id !== 'string') return null;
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

/** Loads the saved tabs of `root` into the tab store; true when tabs were restored. */
export function restoreTabSession(root: string | null): boolean {
  if (root === null) return false;
  restoredRoot = root;
  try {
    const text = localStorage.getItem(tabSessionKey(root));
    if (text === null) return false;
    const session = JSON.parse(text) as Partial<TabSession> | null;
    if (!session || !Array.isArray(session.tabs)) return false;
    const restored = session.tabs.map(deserializeTab).filter((tab): tab is Tab => tab !== null);
    const first = restored[0];
    if (!first) return false;
    const active = typeof session.activeTabId === 'string' ? session.activeTabId : first.id;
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
