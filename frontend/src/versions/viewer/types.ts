/** Inputs of the diff viewer. */
export type DiffViewMode = 'inline' | 'side-by-side' | 'preview-old' | 'preview-new';

export interface DiffData {
  oldContent: string;
  newContent: string;
  filePath: string;
  /** Target of a move. */
  newPath?: string;
  /** "create", "delete", or another change of a proposal. */
  operation?: string;
}

export interface DiffLabels {
  columnLeft?: string;
  columnRight?: string;
  previewOldLabel?: string;
  previewNewLabel?: string;
}

export const isDiffMode = (mode: DiffViewMode): boolean => mode === 'inline' || mode === 'side-by-side';
