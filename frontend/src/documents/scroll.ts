/** Scroll positions as fractions (0 … 1) of the scrollable height. */

export function scrollRatio(scroller: HTMLElement): number {
  const scrollable = scroller.scrollHeight - scroller.clientHeight;
  return scrollable > 0 ? Math.min(1, Math.max(0, scroller.scrollTop / scrollable)) : 0;
}

export function restoreScrollRatio(scroller: HTMLElement, ratio: number): void {
  const scrollable = scroller.scrollHeight - scroller.clientHeight;
  if (scrollable > 0) scroller.scrollTop = ratio * scrollable;
}
