/**
 * The arithmetic of dragging a tab: when a press becomes a drag, which gap
 * the pointer is over, and where the tab lands.
 */
export const DRAG_THRESHOLD_PX = 5;

export function dragStarted(dx: number, dy: number): boolean {
  return Math.abs(dx) > DRAG_THRESHOLD_PX || Math.abs(dy) > DRAG_THRESHOLD_PX;
}

/** The gap under the pointer: the index of the first tab whose middle lies right of it, else the count. */
export function dropGap(pointerX: number, tabMiddles: number[]): number {
  const index = tabMiddles.findIndex((middle) => middle > pointerX);
  return index < 0 ? tabMiddles.length : index;
}

/** The two gaps beside the dragged tab change nothing. */
export function isNeutralGap(gap: number, from: number): boolean {
  return gap === from || gap === from + 1;
}

/** The index the dragged tab moves to for a gap, or null when it stays. */
export function targetIndex(gap: number, from: number): number | null {
  if (isNeutralGap(gap, from)) return null;
  return gap < from ? gap : gap - 1;
}
