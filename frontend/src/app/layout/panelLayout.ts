/**
 * The panel layout: which of the six side panels show, on which side, in
 * which order, and where the dividers between them stand (percent of the
 * sidebar's height, one per boundary between visible panels).
 *
 * The application root `initialize`s it from the preference `panel_layout`
 * and saves every change (`startPanelLayoutSaving`); the activity bar, the
 * shortcuts and the onboarding change it. Every operation publishes a new
 * object; unknown panel ids and divider indexes change nothing.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import type { PanelConfig, PanelLayout } from '../coreTypes';
import { uniqueBy } from '../unique';

export type Side = 'left' | 'right';

const defaultLayout: PanelLayout = {
  panels: [
    { id: 'files', side: 'left', order: 0, visible: true },
    { id: 'proposals', side: 'left', order: 1, visible: true },
    { id: 'toc', side: 'right', order: 0, visible: false },
    { id: 'history', side: 'right', order: 1, visible: false },
    { id: 'links', side: 'right', order: 2, visible: false },
    { id: 'search', side: 'left', order: 2, visible: false },
  ],
  leftDividers: [50],
  rightDividers: [50],
};

export const DEFAULT_PANEL_LAYOUT: Readonly<PanelLayout> = Object.freeze(defaultLayout);

const MIN_SHARE = 10;

function copyDefault(): PanelLayout {
  return {
    panels: DEFAULT_PANEL_LAYOUT.panels.map((panel) => ({ ...panel })),
    leftDividers: [...DEFAULT_PANEL_LAYOUT.leftDividers],
    rightDividers: [...DEFAULT_PANEL_LAYOUT.rightDividers],
  };
}

const isKnown = (id: string) => DEFAULT_PANEL_LAYOUT.panels.some((panel) => panel.id === id);
const dividerKey = (side: Side) => (side === 'left' ? 'leftDividers' : 'rightDividers');
const bySide = (layout: PanelLayout, side: Side) =>
  layout.panels.filter((panel) => panel.side === side).sort((a, b) => a.order - b.order);

/** Replaces a side's divider list with the even split unless it has one entry per boundary. */
export function normalizeDividers(layout: PanelLayout): PanelLayout {
  const next = { ...layout };
  for (const side of ['left', 'right'] as const) {
    const visible = layout.panels.filter((panel) => panel.side === side && panel.visible).length;
    const count = Math.max(0, visible - 1);
    if (next[dividerKey(side)].length !== count) {
      next[dividerKey(side)] = Array.from({ length: count }, (_, k) => ((k + 1) / (count + 1)) * 100);
    }
  }
  return next;
}

/**
 * The saved layout over the default one: each known panel once (the first
 * entry of a repeated one), the missing ones hidden, the dividers repaired.
 */
export function mergeLayout(saved: Partial<PanelLayout> | null | undefined): PanelLayout {
  const savedPanels = Array.isArray(saved?.panels) ? saved.panels : [];
  const panels: PanelConfig[] = uniqueBy(
    savedPanels.filter((panel) => isKnown(panel.id)),
    (panel) => panel.id,
  ).map((panel) => ({ ...panel }));
  for (const panel of DEFAULT_PANEL_LAYOUT.panels) {
    if (!panels.some((each) => each.id === panel.id)) panels.push({ ...panel, visible: false });
  }
  return normalizeDividers({
    panels,
    leftDividers: Array.isArray(saved?.leftDividers) ? [...saved.leftDividers] : [],
    rightDividers: Array.isArray(saved?.rightDividers) ? [...saved.rightDividers] : [],
  });
}

const state = writable<PanelLayout>(copyDefault());

function setVisible(id: string, visible: (current: boolean) => boolean): void {
  state.update((layout) => {
    const panel = layout.panels.find((each) => each.id === id);
    if (!panel || visible(panel.visible) === panel.visible) return layout;
    return normalizeDividers({
      ...layout,
      panels: layout.panels.map((each) => (each.id === id ? { ...each, visible: !each.visible } : each)),
    });
  });
}

function movePanel(id: string, side: Side, index?: number): void {
  state.update((layout) => {
    const moved = layout.panels.find((panel) => panel.id === id);
    if (!moved) return layout;
    const others = bySide(layout, side).filter((panel) => panel.id !== id);
    const target = index ?? others.length;
    const orders = new Map<string, { side: Side; order: number }>();
    others.forEach((panel, position) => orders.set(panel.id, { side, order: position >= target ? position + 1 : position }));
    orders.set(id, { side, order: target });
    if (moved.side !== side) {
      bySide(layout, moved.side)
        .filter((panel) => panel.id !== id)
        .forEach((panel, position) => orders.set(panel.id, { side: moved.side, order: position }));
    }
    return normalizeDividers({
      ...layout,
      panels: layout.panels.map((panel) => {
        const placed = orders.get(panel.id);
        return placed ? { ...panel, ...placed } : panel;
      }),
    });
  });
}

function reorderPanel(id: string, index: number): void {
  state.update((layout) => {
    const panel = layout.panels.find((each) => each.id === id);
    if (!panel) return layout;
    const side = bySide(layout, panel.side);
    const from = side.findIndex((each) => each.id === id);
    const to = Math.min(Math.max(index, 0), side.length - 1);
    if (to === from) return layout;
    side.splice(from, 1);
    side.splice(to, 0, panel);
    const orders = new Map(side.map((each, position) => [each.id, position]));
    return {
      ...layout,
      panels: layout.panels.map((each) => (orders.has(each.id) ? { ...each, order: orders.get(each.id)! } : each)),
    };
  });
}

function setDividerPosition(side: Side, index: number, percent: number): void {
  state.update((layout) => {
    const dividers = layout[dividerKey(side)];
    if (index < 0 || index >= dividers.length) return layout;
    const low = index === 0 ? MIN_SHARE : dividers[index - 1]! + MIN_SHARE;
    const high = index === dividers.length - 1 ? 100 - MIN_SHARE : dividers[index + 1]! - MIN_SHARE;
    const next = [...dividers];
    next[index] = Math.min(Math.max(percent, low), high);
    return { ...layout, [dividerKey(side)]: next };
  });
}

/** The height of each visible panel of a side, in percent, from its dividers. */
export function panelHeights(count: number, dividers: number[]): number[] {
  if (count === 0) return [];
  if (count === 1) return [100];
  return Array.from({ length: count }, (_, k) => {
    if (k < dividers.length) return dividers[k]! - (k === 0 ? 0 : dividers[k - 1]!);
    if (k === dividers.length && dividers.length > 0) return 100 - dividers[dividers.length - 1]!;
    return 100;
  });
}

export const panelLayoutStore = {
  subscribe: state.subscribe,
  initialize: (saved: Partial<PanelLayout> | null | undefined) => state.set(mergeLayout(saved)),
  reset: () => state.set(copyDefault()),
  togglePanel: (id: string) => setVisible(id, (visible) => !visible),
  showPanel: (id: string) => setVisible(id, () => true),
  hidePanel: (id: string) => setVisible(id, () => false),
  movePanel,
  reorderPanel,
  setDividerPosition,
  getLayout: () => get(state),
  getPanelConfig: (id: string) => get(state).panels.find((panel) => panel.id === id) ?? null,
};

export const leftPanels: Readable<PanelConfig[]> = derived(state, (layout) => bySide(layout, 'left'));
export const rightPanels: Readable<PanelConfig[]> = derived(state, (layout) => bySide(layout, 'right'));
export const visibleLeftPanels: Readable<PanelConfig[]> = derived(leftPanels, (panels) => panels.filter((p) => p.visible));
export const visibleRightPanels: Readable<PanelConfig[]> = derived(rightPanels, (panels) => panels.filter((p) => p.visible));
export const hasVisibleLeftPanels: Readable<boolean> = derived(visibleLeftPanels, (panels) => panels.length > 0);
export const hasVisibleRightPanels: Readable<boolean> = derived(visibleRightPanels, (panels) => panels.length > 0);
export const leftDividers: Readable<number[]> = derived(state, (layout) => layout.leftDividers);
export const rightDividers: Readable<number[]> = derived(state, (layout) => layout.rightDividers);
