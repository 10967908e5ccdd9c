/** Records of the line and word diff engine: plain objects, no behaviour. */

export type LineType = 'unchanged' | 'removed' | 'added';
export type SideType = LineType | 'empty';

/** One line of the first stage of a line diff. */
export interface DiffLineEntry {
  type: LineType;
  content: string;
  /** 1-based: the old text's number for removed lines, the new text's for the others. */
  lineNumber: number;
  /** The old text's number of an unchanged line (the left side of its row). */
  oldLineNumber?: number;
}

export interface WordSegment {
  text: string;
  type: LineType;
}

export interface DiffSide {
  /** The empty string for an empty side. */
  content: string;
  lineNumber: number | null;
  type: SideType;
  /** Only on the two sides of a paired change whose word diff gave segments. */
  inlineSegments?: WordSegment[];
}

/** One row of the side-by-side view. */
export interface DiffRow {
  left: DiffSide;
  right: DiffSide;
}

/** One line of the inline view. */
export interface UnifiedDiffLine {
  type: LineType;
  content: string;
  /** The new text's number; null for removed lines. */
  lineNumber: number | null;
  inlineSegments?: WordSegment[];
}

/** Indices into the removed and the added list of one change block. */
export interface LinePair {
  removedIdx: number;
  addedIdx: number;
}

export interface WordDiff {
  oldSegments: WordSegment[];
  newSegments: WordSegment[];
}

export interface DiffLineCounts {
  added: number;
  removed: number;
}
