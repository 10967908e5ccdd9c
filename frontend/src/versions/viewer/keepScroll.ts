/** What a diff viewer offers to keep the reading position across a change of mode. */
export interface ScrollRatioView {
  getScrollRatio(): number;
  setScrollRatio(ratio: number): void;
}

/**
 * Changes the view's mode keeping the reading position: the scroll ratio taken
 * before the change is applied again after the next frame, when above 0.
 */
export function changeModeKeepingScroll(view: () => ScrollRatioView | undefined, change: () => void): void {
  const ratio = view()?.getScrollRatio() ?? 0;
  change();
  if (ratio > 0) requestAnimationFrame(() => view()?.setScrollRatio(ratio));
}
