/**
 * Where a panel lands when its activity-bar button is dropped in a gap of a
 * group: on the other side at the gap itself; on its own side at the gap
 * above it, or one less below it, and the two gaps beside it change nothing.
 * The press-to-drag threshold and the gap arithmetic are the tab bar's.
 */
import { isNeutralGap, targetIndex } from '../../app/tabs/tabDrag';
import type { Side } from '../../app/layout/panelLayout';

export { dragStarted, dropGap } from '../../app/tabs/tabDrag';

/** The position for `movePanel`, or null when the drop changes nothing. */
export function dropPosition(fromSide: Side, fromIndex: number, toSide: Side, gap: number): number | null {
  return toSide === fromSide ? targetIndex(gap, fromIndex) : gap;
}

/** Whether the drop bar shows in a gap: not in the two gaps beside the dragged button on its own side. */
export function showsDropBar(fromSide: Side, fromIndex: number, toSide: Side, gap: number): boolean {
  return toSide !== fromSide || !isNeutralGap(gap, fromIndex);
}
