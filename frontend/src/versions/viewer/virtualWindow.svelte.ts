/**
 * Which rows of a long diff are in the page: those in view and a margin
 * around them. The page's script engine is slow to build many elements, so a
 * 10,000-row diff draws only a few dozen rows and spacers for the rest.
 * Rows may wrap to several lines: each drawn row's height is measured and
 * kept, the others are estimated from the rows seen so far.
 */
import { scrollRatioOf, scrollTargetFor } from './ruler';

const OVERSCAN_ROWS = 40;
const DEFAULT_HEIGHT = 24;

export class VirtualWindow {
  scrollTop = $state(0);
  viewportHeight = $state(0);
  /** Grows whenever measured heights change, so the range is computed again. */
  private revision = $state(0);
  private heights = new Float64Array(0);
  private measured = new Uint8Array(0);
  private estimate = DEFAULT_HEIGHT;
  count = $state(0);

  setCount(count: number): void {
    if (count === this.heights.length) return;
    this.heights = new Float64Array(count).fill(this.estimate);
    this.measured = new Uint8Array(count);
    this.count = count;
    this.revision++;
  }

  /** Top offset of row `index`, in pixels. */
  offsetOf(index: number): number {
    let top = 0;
    for (let i = 0; i < index && i < this.heights.length; i++) top += this.heights[i]!;
    return top;
  }

  /** The rows to draw and the heights of the spacers before and after them. */
  get range(): { start: number; end: number; before: number; after: number } {
    void this.revision;
    const count = this.count;
    const heights = this.heights;
    let first = 0;
    let top = 0;
    while (first < count && top + heights[first]! <= this.scrollTop) top += heights[first++]!;
    const start = Math.max(0, first - OVERSCAN_ROWS);
    let end = first;
    let bottom = top;
    while (end < count && bottom < this.scrollTop + this.viewportHeight) bottom += heights[end++]!;
    end = Math.min(count, end + OVERSCAN_ROWS);
    let before = 0;
    for (let i = 0; i < start; i++) before += heights[i]!;
    let after = 0;
    for (let i = end; i < count; i++) after += heights[i]!;
    return { start, end, before, after };
  }

  /** Keeps the heights of the drawn rows (`rows[k]` is row `start + k`). */
  measure(start: number, rows: ArrayLike<HTMLElement>): void {
    let changed = false;
    let total = 0;
    let seen = 0;
    for (let k = 0; k < rows.length; k++) {
      const index = start + k;
      const height = rows[k]!.getBoundingClientRect().height;
      if (height <= 0 || index >= this.heights.length) continue;
      total += height;
      seen++;
      if (this.heights[index] !== height) {
        this.heights[index] = height;
        changed = true;
      }
      this.measured[index] = 1;
    }
    if (seen > 0 && Math.abs(total / seen - this.estimate) > 0.5) {
      this.estimate = total / seen;
      for (let i = 0; i < this.heights.length; i++) if (!this.measured[i]) this.heights[i] = this.estimate;
      changed = true;
    }
    if (changed) this.revision++;
  }
}

/**
 * A diff view's scrolling over its row window: the window follows the
 * scroller's position and size and keeps the drawn rows' heights, and the
 * view's calls (its scroll ratio, a row brought to the top, the ruler's
 * jumps) act on the scroller. Made while the view is set up; the view binds
 * `scroller` and `body` to its elements and calls `follow` on scrolling.
 */
export class DiffRowScroller {
  scroller: HTMLElement | undefined = $state();
  body: HTMLElement | undefined = $state();
  private readonly rows = new VirtualWindow();
  readonly range = $derived(this.rows.range);

  /**
   * `count` reads the number of rows; `rowSelector` finds the drawn rows in
   * `body`; `drawn` reads what else changes their heights (the rows' texts, the
   * wrapping): the rows are measured again whenever it or the range changes.
   */
  constructor(count: () => number, rowSelector: string, drawn: () => unknown) {
    $effect.pre(() => this.rows.setCount(count()));

    // The drawn rows' heights are kept once they are in the page (wrapping changes them).
    $effect(() => {
      drawn();
      if (this.body) this.rows.measure(this.range.start, this.body.querySelectorAll<HTMLElement>(rowSelector));
    });

    $effect(() => {
      if (!this.scroller) return;
      this.follow();
      const observer = new ResizeObserver(this.follow);
      observer.observe(this.scroller);
      return () => observer.disconnect();
    });
  }

  readonly follow = (): void => {
    if (!this.scroller) return;
    this.rows.scrollTop = this.scroller.scrollTop;
    this.rows.viewportHeight = this.scroller.clientHeight;
  };

  readonly getScrollRatio = (): number => (this.scroller ? scrollRatioOf(this.scroller) : 0);

  readonly setScrollRatio = (ratio: number): void => {
    requestAnimationFrame(() => {
      if (this.scroller) this.scroller.scrollTop = ratio * (this.scroller.scrollHeight - this.scroller.clientHeight);
    });
  };

  /** Brings row `index` to the top at once. */
  readonly scrollToLine = (index: number): void => {
    if (!this.scroller) return;
    this.scroller.scrollTop = this.rows.offsetOf(index);
    this.follow();
  };

  /** The overview ruler's jump: row `index` smoothly to the middle. */
  readonly jump = (index: number): void => {
    const scroller = this.scroller;
    if (!scroller) return;
    scroller.scrollTo({
      top: scrollTargetFor(index, this.rows.count, scroller.scrollHeight, scroller.clientHeight),
      behavior: 'smooth',
    });
  };
}
