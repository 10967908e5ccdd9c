/**
 * What the status bar says: the left group's one case, the failure count and
 * the short form of a file name. Pure functions of the stores' values, so
 * the bar and its tests share them.
 */
import type { TextCacheState } from '../../documents/textCache';
import type { SemanticStatus } from '../../search/semanticIndexService';

export const ACTIVE_FILE_DELAY_MS = 2000;
const SHORT_NAME_LIMIT = 35;
const SHORT_NAME_KEEP = 15;

/** The last segment of a path, cut to its first and last 15 characters around "…" when longer than 35. */
export function shortenFileName(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1) || path;
  const chars = [...name];
  if (chars.length <= SHORT_NAME_LIMIT) return name;
  return `${chars.slice(0, SHORT_NAME_KEEP).join('')}…${chars.slice(-SHORT_NAME_KEEP).join('')}`;
}

export function failureCount(scan: Pick<TextCacheState, 'failed'>, semantic: SemanticStatus): number {
  return scan.failed.length + (semantic === 'error' ? 1 : 0);
}

export type LeftStatus =
  | { kind: 'progress'; text: string; detail?: string; count?: string }
  | { kind: 'error'; text: string }
  | { kind: 'ready'; text: string }
  | null;

export interface LeftInputs {
  scan: TextCacheState;
  status: SemanticStatus;
  progress: { current: number; total: number };
  /** The file being indexed when it has run long enough to be named, else null. */
  namedFile: string | null;
}

/** The left group: the first case that applies, or null for an empty group. */
export function leftStatus({ scan, status, progress, namedFile }: LeftInputs): LeftStatus {
  if (scan.status === 'scanning') {
    if (scan.total === 0) return { kind: 'progress', text: 'Scanning for documents...' };
    return {
      kind: 'progress',
      text: `Preparing files for AI... (extracting ${scan.completedPaths.size}/${scan.total})`,
    };
  }
  if (status === 'indexing') {
    if (progress.total <= 0) return { kind: 'progress', text: 'Preparing files for AI...' };
    return {
      kind: 'progress',
      text: 'Preparing files for AI...',
      ...(namedFile !== null ? { detail: `analyzing "${shortenFileName(namedFile)}"` } : {}),
      count: `(${progress.current} of ${progress.total})`,
    };
  }
  if (status === 'error') return { kind: 'error', text: 'Indexing error' };
  if (status === 'idle' && failureCount(scan, status) > 0) {
    return { kind: 'ready', text: `${scan.completed}/${scan.total} files ready for AI` };
  }
  return null;
}
