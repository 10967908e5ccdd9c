/**
 * The widths of the two sidebars in whole CSS pixels (preferences
 * `left_pane_width` and `right_pane_width`): at least 150, while dragging at
 * most min(window width / 3, 500), and fitted so that the editor keeps 400
 * when the window shrinks. The application root sets them from the
 * preferences, fits them to the window and saves their changes.
 */
import { writable } from 'svelte/store';

export interface SidebarWidths {
  left: number;
  right: number;
}

export const MIN_SIDEBAR_WIDTH = 150;
const MAX_SIDEBAR_WIDTH = 500;
const EDITOR_RESERVE = 400;

export const INITIAL_SIDEBAR_WIDTHS: Readonly<SidebarWidths> = { left: 256, right: 288 };

export const sidebarWidths = writable<SidebarWidths>({ ...INITIAL_SIDEBAR_WIDTHS });

export function dragMaximum(windowWidth: number): number {
  return Math.min(windowWidth / 3, MAX_SIDEBAR_WIDTH);
}

function clampDrag(width: number, windowWidth: number): number {
  return Math.floor(Math.min(Math.max(width, MIN_SIDEBAR_WIDTH), dragMaximum(windowWidth)));
}

/** The left width while dragging: the width at the press plus the pointer's movement since. */
export function leftDragWidth(startWidth: number, movedBy: number, windowWidth: number): number {
  return clampDrag(startWidth + movedBy, windowWidth);
}

/** The right width while dragging: the distance from the pointer to the window's right edge. */
export function rightDragWidth(pointerX: number, windowWidth: number): number {
  return clampDrag(windowWidth - pointerX, windowWidth);
}

/** Both widths scaled down when together they leave the editor less than 400. */
export function fitWidths(widths: SidebarWidths, windowWidth: number): SidebarWidths {
  const available = windowWidth - EDITOR_RESERVE;
  const total = widths.left + widths.right;
  if (total <= available) return widths;
  const scale = available / total;
  return {
    left: Math.max(MIN_SIDEBAR_WIDTH, Math.floor(widths.left * scale)),
    right: Math.max(MIN_SIDEBAR_WIDTH, Math.floor(widths.right * scale)),
  };
}
