/**
 * The overview ruler beside a diff's scroll bar: where the changes lie in
 * the whole diff, as marks on a strip as high as the view.
 */
import type { DiffRow, UnifiedDiffLine } from '../diff';

export type MarkType = 'added' | 'removed' | 'modified';

export interface RulerMark {
  /** Index of the line (inline) or row (side by side). */
  index: number;
  type: MarkType;
}

export interface PlacedMark extends RulerMark {
  top: number;
  height: number;
}

const MIN_HEIGHT = 3;
/** Marks of one type closer than this are drawn as one. */
const MERGE_GAP = 2;

/** One mark per added or removed inline line. */
export function inlineMarks(lines: readonly UnifiedDiffLine[]): RulerMark[] {
  const marks: RulerMark[] = [];
  lines.forEach((line, index) => {
    if (line.type !== 'unchanged') marks.push({ index, type: line.type });
  });
  return marks;
}

/** One mark per changed row: both sides changed is "modified". */
export function rowMarks(rows: readonly DiffRow[]): RulerMark[] {
  const marks: RulerMark[] = [];
  rows.forEach((row, index) => {
    const removed = row.left.type === 'removed';
    const added = row.right.type === 'added';
    if (removed && added) marks.push({ index, type: 'modified' });
    else if (added) marks.push({ index, type: 'added' });
    else if (removed) marks.push({ index, type: 'removed' });
  });
  return marks;
}

/**
 * Places the marks on a ruler `height` pixels high for `count` lines:
 * neighbours of one type merged, every mark at least 3 pixels high and
 * inside the ruler, and overlapping marks pushed up from the bottom.
 */
export function placeMarks(marks: readonly RulerMark[], count: number, height: number): PlacedMark[] {
  if (count === 0 || height === 0 || marks.length === 0) return [];
  const step = height / count;
  const placed: PlacedMark[] = [];
  for (const mark of [...marks].sort((a, b) => a.index - b.index)) {
    const top = mark.index * step;
    const previous = placed[placed.length - 1];
    if (previous && previous.type === mark.type && top < previous.top + previous.height + MERGE_GAP) {
      previous.height = top + step - previous.top;
      continue;
    }
    placed.push({ ...mark, top, height: step });
  }
  for (const mark of placed) {
    mark.height = Math.max(mark.height, MIN_HEIGHT);
    if (mark.top + mark.height > height) mark.top = Math.max(0, height - mark.height);
  }
  for (let i = placed.length - 2; i >= 0; i--) {
    const mark = placed[i]!;
    const next = placed[i + 1]!;
    const overlap = mark.top + mark.height - next.top;
    if (overlap > 0) mark.top = Math.max(0, mark.top - overlap);
  }
  return placed;
}

/** The scroll offset that puts line `index` of `count` in the middle of the view. */
export function scrollTargetFor(index: number, count: number, scrollHeight: number, clientHeight: number): number {
  const target = (index / count) * scrollHeight - clientHeight / 2;
  return Math.min(Math.max(0, target), Math.max(0, scrollHeight - clientHeight));
}

/** A view's scroll fraction: 0 when it cannot scroll. */
export function scrollRatioOf(element: { scrollTop: number; scrollHeight: number; clientHeight: number }): number {
  const range = element.scrollHeight - element.clientHeight;
  return range > 0 ? element.scrollTop / range : 0;
}
