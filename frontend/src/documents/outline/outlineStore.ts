/**
 * The outline of each open tab: its heading tree, folded and on-screen
 * headings, the panel's scroll ratio and whether navigating is possible.
 *
 * The Markdown editor (and later the diff viewer) sets the headings and the
 * visible ones as the text and the scroll position change; the Outline panel
 * folds, unfolds and keeps its scroll ratio here. Held in memory only; the
 * project sequences clear it with the tabs.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { activeTabId, tabStore } from '../../app/tabs/tabStore';
import { flattenHeadings, type HeadingNode } from './parseHeadings';

export type NavigationDisabledReason = 'diff-preview-mode';

export interface OutlineState {
  headings: HeadingNode[];
  collapsedIds: Set<string>;
  visibleIds: Set<string>;
  scrollPosition: number;
  navigationDisabledReason: NavigationDisabledReason | null;
}

const fresh = (headings: HeadingNode[] = []): OutlineState => ({
  headings,
  collapsedIds: new Set(),
  visibleIds: new Set(),
  scrollPosition: 0,
  navigationDisabledReason: null,
});

const state = writable<Map<string, OutlineState>>(new Map());
// Tabs of another project may share identifiers: their outlines go with the tabs.
tabStore.onReset(() => state.set(new Map()));

function change(tabId: string, update: (current: OutlineState | undefined) => OutlineState | undefined): void {
  state.update((all) => {
    const next = update(all.get(tabId));
    if (!next) return all;
    const copy = new Map(all);
    copy.set(tabId, next);
    return copy;
  });
}

const sameIds = (a: readonly HeadingNode[], b: readonly HeadingNode[]) => {
  const left = flattenHeadings(a);
  const right = flattenHeadings(b);
  return left.length === right.length && left.every((node, index) => node.id === right[index]!.id);
};

function setHeadings(tabId: string, headings: HeadingNode[]): void {
  change(tabId, (current) => {
    if (!current) return fresh(headings);
    // Other ids mean other headings: foldings of the old ones no longer apply.
    return sameIds(current.headings, headings) ? { ...current, headings } : { ...current, headings, collapsedIds: new Set() };
  });
}

function toggleCollapse(tabId: string, id: string): void {
  change(tabId, (current) => {
    const collapsedIds = new Set(current?.collapsedIds);
    if (!collapsedIds.delete(id)) collapsedIds.add(id);
    return { ...(current ?? fresh()), collapsedIds };
  });
}

const expandAll = (tabId: string) => change(tabId, (current) => current && { ...current, collapsedIds: new Set() });

const collapseAll = (tabId: string) =>
  change(
    tabId,
    (current) =>
      current && {
        ...current,
        collapsedIds: new Set(flattenHeadings(current.headings).filter((node) => node.children.length > 0).map((node) => node.id)),
      },
  );

function setVisibleHeadings(tabId: string, ids: Iterable<string>): void {
  const visibleIds = new Set(ids);
  change(tabId, (current) => {
    const same = current && current.visibleIds.size === visibleIds.size && [...visibleIds].every((id) => current.visibleIds.has(id));
    return same ? undefined : { ...(current ?? fresh()), visibleIds };
  });
}

const setScrollPosition = (tabId: string, ratio: number) =>
  change(tabId, (current) => current && current.scrollPosition !== ratio ? { ...current, scrollPosition: ratio } : undefined);

const setNavigationDisabled = (tabId: string, reason: NavigationDisabledReason | null) =>
  change(tabId, (current) =>
    current?.navigationDisabledReason === reason ? undefined : { ...(current ?? fresh()), navigationDisabledReason: reason },
  );

function remove(tabId: string): void {
  state.update((all) => {
    if (!all.has(tabId)) return all;
    const copy = new Map(all);
    copy.delete(tabId);
    return copy;
  });
}

export const outlineStore = {
  subscribe: state.subscribe,
  setHeadings,
  toggleCollapse,
  expandAll,
  collapseAll,
  setVisibleHeadings,
  setScrollPosition,
  setNavigationDisabled,
  remove,
  get: (tabId: string) => get(state).get(tabId),
  reset: () => state.set(new Map()),
};

const current: Readable<OutlineState | undefined> = derived([state, activeTabId], ([all, tabId]) =>
  tabId === null ? undefined : all.get(tabId),
);

const EMPTY = new Set<string>();
export const currentHeadings = derived(current, (outline) => outline?.headings ?? []);
export const currentCollapsedIds = derived(current, (outline) => outline?.collapsedIds ?? EMPTY);
export const currentVisibleIds = derived(current, (outline) => outline?.visibleIds ?? EMPTY);
export const currentTocScrollPosition = derived(current, (outline) => outline?.scrollPosition ?? 0);
export const currentNavigationDisabledReason = derived(current, (outline) => outline?.navigationDisabledReason ?? null);
