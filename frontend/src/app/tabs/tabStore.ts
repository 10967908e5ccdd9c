/**
 * The tab store: every open tab of the editor area in one ordered list with
 * one active tab, at most one preview tab (the tab a single click opened,
 * replaced by the next single click), and tabs that follow their files when
 * they are renamed, moved or deleted.
 *
 * Changed by the panels, editors and keys through the operations below; the
 * application root resets it when a project closes or another opens, and the
 * tab session may load a saved state into it after a project opened. It holds
 * no document content and saves nothing itself.
 */
import { handOff } from '../handOff';
import { derived, get, writable, type Readable } from 'svelte/store';
import {
  fileTabId,
  isFileTab,
  isProposalDiffTab,
  isVersionDiffTab,
  parseTabId,
  proposalTabId,
  renameTabId,
  renameTabIdForDirectory,
  SETTINGS_TAB_ID,
  tabMatchesFile,
  versionTabId,
  type EditorMode,
  type FileTab,
  type PdfFitMode,
  type Tab,
} from './tabIds';

export interface TabGroup {
  id: string;
  tabs: Tab[];
  activeTabId: string | null;
}

export interface TabState {
  groups: TabGroup[];
  activeGroupId: string;
}

export interface OpenFileOptions {
  preview?: boolean;
  activate?: boolean;
  scrollPosition?: number;
}

const MAIN_GROUP = 'main';

function initialState(): TabState {
  return { groups: [{ id: MAIN_GROUP, tabs: [], activeTabId: null }], activeGroupId: MAIN_GROUP };
}

const state = writable<TabState>(initialState());
const resetListeners = new Set<() => void>();

function activeGroup(current: TabState): TabGroup | undefined {
  return current.groups.find((group) => group.id === current.activeGroupId);
}

/** Replaces the active group with what `change` makes of it; no change when it returns the same group. */
function updateActive(change: (group: TabGroup) => TabGroup): void {
  state.update((current) => {
    const group = activeGroup(current);
    if (!group) return current;
    const next = change(group);
    if (next === group) return current;
    return { ...current, groups: current.groups.map((each) => (each === group ? next : each)) };
  });
}

function updateEvery(change: (group: TabGroup) => TabGroup): void {
  state.update((current) => ({ ...current, groups: current.groups.map(change) }));
}

function updateTab(id: string, change: (tab: Tab) => Tab | null): void {
  updateActive((group) => {
    const index = group.tabs.findIndex((tab) => tab.id === id);
    const tab = group.tabs[index];
    if (!tab) return group;
    const next = change(tab);
    if (!next) return group;
    const tabs = [...group.tabs];
    tabs[index] = next;
    return { ...group, tabs };
  });
}

/**
 * A preview tab was replaced by the next one: the documents, which lie above,
 * let go of its text when nothing else needs it.
 */
export const previewTabReplaced = handOff<[tabId: string], void>();

function openFile(path: string, options: OpenFileOptions = {}): string {
  const { preview = false, activate = true, scrollPosition = 0 } = options;
  const id = fileTabId(path);
  let replaced: string | null = null;
  updateActive((group) => {
    const existing = group.tabs.find((tab) => tab.id === id);
    if (existing) {
      const tabs =
        !preview && existing.pinState !== 'pinned'
          ? group.tabs.map((tab) => (tab === existing ? { ...tab, pinState: 'pinned' as const } : tab))
          : group.tabs;
      return { ...group, tabs, activeTabId: activate ? id : group.activeTabId };
    }
    const created: FileTab = {
      id,
      type: 'file',
      pinState: preview ? 'preview' : 'pinned',
      filePath: path,
      scrollPosition,
    };
    const tabs = [...group.tabs];
    const previewIndex = preview ? tabs.findIndex((tab) => tab.pinState === 'preview') : -1;
    if (previewIndex >= 0) {
      replaced = tabs[previewIndex]!.id;
      tabs[previewIndex] = created;
    } else {
      tabs.push(created);
    }
    return { ...group, tabs, activeTabId: activate ? id : group.activeTabId };
  });
  if (replaced !== null) previewTabReplaced(replaced);
  return id;
}

function openSettings(): string {
  updateActive((group) => {
    const tabs = group.tabs.some((tab) => tab.id === SETTINGS_TAB_ID)
      ? group.tabs
      : [...group.tabs, { id: SETTINGS_TAB_ID, type: 'settings' as const, pinState: 'pinned' as const }];
    return { ...group, tabs, activeTabId: SETTINGS_TAB_ID };
  });
  return SETTINGS_TAB_ID;
}

function openProposalDiff(proposalId: string, filePath?: string): string {
  const id = proposalTabId(proposalId);
  updateActive((group) => {
    if (group.tabs.some((tab) => tab.id === id)) {
      const tabs =
        filePath === undefined
          ? group.tabs
          : group.tabs.map((tab) => (tab.id === id && isProposalDiffTab(tab) ? { ...tab, filePath } : tab));
      return { ...group, tabs, activeTabId: id };
    }
    const created: Tab = { id, type: 'proposal-diff', pinState: 'pinned', proposalId, scrollPosition: 0 };
    if (filePath !== undefined) created.filePath = filePath;
    if (group.activeTabId !== null) created.previousActiveTabId = group.activeTabId;
    return { ...group, tabs: [...group.tabs, created], activeTabId: id };
  });
  return id;
}

function openVersionDiff(filePath: string, versionId: string): string {
  const id = versionTabId(filePath, versionId);
  updateActive((group) => {
    if (group.tabs.some((tab) => tab.id === id)) return { ...group, activeTabId: id };
    const created: Tab = { id, type: 'version-diff', pinState: 'pinned', filePath, versionId, scrollPosition: 0 };
    if (group.activeTabId !== null) created.previousActiveTabId = group.activeTabId;
    return { ...group, tabs: [...group.tabs, created], activeTabId: id };
  });
  return id;
}

function setActiveTab(id: string): void {
  updateActive((group) => (group.activeTabId === id ? group : { ...group, activeTabId: id }));
}

function pinTab(id: string): void {
  updateTab(id, (tab) => (tab.pinState === 'pinned' ? null : { ...tab, pinState: 'pinned' }));
}

function reorderTab(id: string, index: number): void {
  updateActive((group) => {
    const from = group.tabs.findIndex((tab) => tab.id === id);
    if (from < 0 || from === index) return group;
    const to = Math.min(Math.max(index, 0), group.tabs.length - 1);
    if (to === from) return group;
    const tabs = [...group.tabs];
    const [moved] = tabs.splice(from, 1);
    tabs.splice(to, 0, moved!);
    return { ...group, tabs };
  });
}

function stepTab(step: 1 | -1): void {
  updateActive((group) => {
    const count = group.tabs.length;
    if (count === 0) return group;
    const current = group.tabs.findIndex((tab) => tab.id === group.activeTabId);
    let next: number;
    if (step === 1) next = current < 0 ? 0 : (current + 1) % count;
    else next = current <= 0 ? count - 1 : current - 1;
    return { ...group, activeTabId: group.tabs[next]!.id };
  });
}

function updateScrollPosition(id: string, position: number): void {
  updateTab(id, (tab) => ('scrollPosition' in tab ? { ...tab, scrollPosition: position } : null));
}

function updateEditorMode(id: string, mode: EditorMode): void {
  updateTab(id, (tab) => (isFileTab(tab) ? { ...tab, editorMode: mode } : null));
}

function updatePdfViewState(id: string, scale: number, fitMode: PdfFitMode): void {
  updateTab(id, (tab) => (isFileTab(tab) ? { ...tab, pdfScale: scale, pdfFitMode: fitMode } : null));
}

function updateProposalDiffFile(id: string, path: string): void {
  updateTab(id, (tab) => (isProposalDiffTab(tab) ? { ...tab, filePath: path } : null));
}

/** Removes one tab; `chooseActive` names the tab active afterwards when the removed one was active. */
function removeTab(id: string, chooseActive: (group: TabGroup, removed: Tab, index: number) => string | null): string | null {
  updateActive((group) => {
    const index = group.tabs.findIndex((tab) => tab.id === id);
    const removed = group.tabs[index];
    if (!removed) return group;
    const tabs = group.tabs.filter((_, each) => each !== index);
    const wasActive = group.activeTabId === id;
    const activeTabId = wasActive ? chooseActive({ ...group, tabs }, removed, index) : group.activeTabId;
    return { ...group, tabs, activeTabId };
  });
  return activeGroup(get(state))?.activeTabId ?? null;
}

function neighbourOf(group: TabGroup, index: number): string | null {
  return (group.tabs[index] ?? group.tabs[index - 1])?.id ?? null;
}

function closeTab(id: string): string | null {
  return removeTab(id, (group, _removed, index) => neighbourOf(group, index));
}

function closeDiffTab(id: string, restorePrevious = true): string | null {
  return removeTab(id, (group, removed, index) => {
    const previous =
      (isProposalDiffTab(removed) || isVersionDiffTab(removed)) && restorePrevious
        ? removed.previousActiveTabId
        : undefined;
    if (previous !== undefined && group.tabs.some((tab) => tab.id === previous)) return previous;
    return neighbourOf(group, index);
  });
}

function closeProposalDiff(proposalId: string, restorePrevious = true): string | null {
  return closeDiffTab(proposalTabId(proposalId), restorePrevious);
}

function closeVersionDiff(filePath: string, versionId: string, restorePrevious = true): string | null {
  return closeDiffTab(versionTabId(filePath, versionId), restorePrevious);
}

function closeOtherTabs(id: string): void {
  updateActive((group) => ({ ...group, tabs: group.tabs.filter((tab) => tab.id === id), activeTabId: id }));
}

function closeAllTabs(): void {
  updateActive((group) => ({ ...group, tabs: [], activeTabId: null }));
}

/**
 * Renames the file and version-diff tabs that `rename` gives a new id. A tab
 * that already has an id a renamed tab takes (the tab of a file removed
 * meanwhile) leaves the list: one tab per id, the one that follows the
 * file. Being the same id, the active id then names that tab.
 */
function renameTabs(rename: (id: string) => string): void {
  updateEvery((group) => {
    const renamed = new Set<Tab>();
    const tabs = group.tabs.map((tab) => {
      if (!isFileTab(tab) && !isVersionDiffTab(tab)) return tab;
      const id = rename(tab.id);
      if (id === tab.id) return tab;
      const parsed = parseTabId(id);
      const filePath = parsed && 'filePath' in parsed ? parsed.filePath : tab.filePath;
      const moved = { ...tab, id, filePath };
      renamed.add(moved);
      return moved;
    });
    const taken = new Set([...renamed].map((tab) => tab.id));
    const kept = tabs.filter((tab) => renamed.has(tab) || !taken.has(tab.id));
    const activeTabId = group.activeTabId === null ? null : rename(group.activeTabId);
    return { ...group, tabs: kept, activeTabId };
  });
}

function updateTabForRename(oldPath: string, newPath: string): void {
  renameTabs((id) => renameTabId(id, oldPath, newPath));
}

function updateTabsForDirectoryRename(oldDir: string, newDir: string): void {
  renameTabs((id) => renameTabIdForDirectory(id, oldDir, newDir));
}

function closeTabsForDeletedFile(path: string): void {
  updateEvery((group) => {
    if (!group.tabs.some((tab) => tabMatchesFile(tab, path))) return group;
    const activeIndex = group.tabs.findIndex((tab) => tab.id === group.activeTabId);
    const tabs = group.tabs.filter((tab) => !tabMatchesFile(tab, path));
    let activeTabId = group.activeTabId;
    const active = group.tabs[activeIndex];
    if (active && tabMatchesFile(active, path)) {
      activeTabId = (tabs[activeIndex] ?? tabs[tabs.length - 1])?.id ?? null;
    }
    return { ...group, tabs, activeTabId };
  });
}

function getTab(id: string): Tab | null {
  for (const group of get(state).groups) {
    const found = group.tabs.find((tab) => tab.id === id);
    if (found) return found;
  }
  return null;
}

function getPreviewTab(): Tab | null {
  return activeGroup(get(state))?.tabs.find((tab) => tab.pinState === 'preview') ?? null;
}

function reset(): void {
  state.set(initialState());
  for (const listener of [...resetListeners]) listener();
}

/** Called after every `reset` (the tab session holds its saves back until the next restore). */
function onReset(listener: () => void): () => void {
  resetListeners.add(listener);
  return () => resetListeners.delete(listener);
}

export const tabStore = {
  subscribe: state.subscribe,
  openFile,
  openSettings,
  openProposalDiff,
  openVersionDiff,
  setActiveTab,
  pinTab,
  reorderTab,
  nextTab: () => stepTab(1),
  previousTab: () => stepTab(-1),
  updateScrollPosition,
  updateEditorMode,
  updatePdfViewState,
  updateProposalDiffFile,
  closeTab,
  closeDiffTab,
  closeProposalDiff,
  closeVersionDiff,
  closeOtherTabs,
  closeAllTabs,
  updateTabForRename,
  updateTabsForDirectoryRename,
  closeTabsForDeletedFile,
  getTab,
  hasTab: (id: string) => getTab(id) !== null,
  getState: () => get(state),
  hasPreviewTab: () => getPreviewTab() !== null,
  getPreviewTab,
  reset,
  loadState: (next: TabState) => state.set(next),
  onReset,
};

export const tabs: Readable<Tab[]> = derived(state, (current) => activeGroup(current)?.tabs ?? []);
export const activeTabId: Readable<string | null> = derived(state, (current) => activeGroup(current)?.activeTabId ?? null);
export const activeTab: Readable<Tab | null> = derived(state, (current) => {
  const group = activeGroup(current);
  return group?.tabs.find((tab) => tab.id === group.activeTabId) ?? null;
});
