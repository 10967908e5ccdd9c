/**
 * The navigation history: an in-memory back/forward list of places (a tab and
 * its scroll fraction) that the user jumped between by following links.
 *
 * The editors and the Links panel record jumps; back and forward (the
 * application root) move through it; the root invalidates entries of tabs
 * that closed and resets it when another project opens or the project
 * closes. Never saved.
 */
import { get, writable } from 'svelte/store';

export interface Place {
  tabId: string;
  scrollPosition: number;
}

export interface HistoryState {
  entries: Place[];
  currentIndex: number;
}

export const MAX_HISTORY_ENTRIES = 50;
export const SCROLL_THRESHOLD = 0.05;

const state = writable<HistoryState>({ entries: [], currentIndex: -1 });
let suppressed = false;

function samePlace(a: Place | undefined, b: Place): boolean {
  return !!a && a.tabId === b.tabId && Math.abs(a.scrollPosition - b.scrollPosition) <= SCROLL_THRESHOLD;
}

function recordNavigation(from: Place, to: Place): void {
  if (suppressed) return;
  state.update(({ entries, currentIndex }) => {
    const kept = entries.slice(0, currentIndex + 1);
    if (!samePlace(kept[kept.length - 1], from)) kept.push({ ...from });
    if (!samePlace(kept[kept.length - 1], to)) kept.push({ ...to });
    const trimmed = kept.slice(Math.max(0, kept.length - MAX_HISTORY_ENTRIES));
    return { entries: trimmed, currentIndex: trimmed.length - 1 };
  });
}

function move(step: 1 | -1): Place | null {
  const { entries, currentIndex } = get(state);
  const next = currentIndex + step;
  const entry = next >= 0 ? entries[next] : undefined;
  if (!entry) return null;
  state.set({ entries, currentIndex: next });
  return entry;
}

function invalidateTab(tabId: string): void {
  state.update(({ entries, currentIndex }) => {
    let index = currentIndex;
    entries.forEach((entry, position) => {
      if (entry.tabId === tabId && position <= currentIndex) index -= 1;
    });
    const remaining = entries.filter((entry) => entry.tabId !== tabId);
    if (remaining.length === entries.length) return { entries, currentIndex };
    index = remaining.length === 0 ? -1 : Math.min(Math.max(index, -1), remaining.length - 1);
    return { entries: remaining, currentIndex: index };
  });
}

function updateTabId(oldId: string, newId: string): void {
  state.update(({ entries, currentIndex }) => ({
    entries: entries.map((entry) => (entry.tabId === oldId ? { ...entry, tabId: newId } : entry)),
    currentIndex,
  }));
}

function updateCurrentEntryScroll(position: number): void {
  state.update(({ entries, currentIndex }) => {
    if (!entries[currentIndex]) return { entries, currentIndex };
    return {
      entries: entries.map((entry, index) => (index === currentIndex ? { ...entry, scrollPosition: position } : entry)),
      currentIndex,
    };
  });
}

export const navigationHistory = {
  subscribe: state.subscribe,
  recordNavigation,
  goBack: () => move(-1),
  goForward: () => move(1),
  invalidateTab,
  updateTabId,
  updateCurrentEntryScroll,
  reset: () => state.set({ entries: [], currentIndex: -1 }),
  setSuppressed: (flag: boolean) => {
    suppressed = flag;
  },
  isSuppressed: () => suppressed,
};
