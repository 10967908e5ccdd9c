/**
 * What the file tree shows of the background work on documents: per folder,
 * how many paths inside it wait for text extraction (`folderProcessingCounts`),
 * and per document whether it is being processed, queued, or failed.
 * The semantic index's waiting set joins these when that index exists.
 */
import { derived, type Readable } from 'svelte/store';
import { isDocx, isPdf } from '../documents/fileTypes';
import { textCacheActiveFile, textCachePendingPaths, textCacheStore, type TextCacheState } from '../documents/textCache';

/** Each proper ancestor folder of each path counts it once; the root is not counted. */
export function countsByFolder(paths: Iterable<string>): Map<string, number> {
  const counts = new Map<string, number>();
  for (const path of paths) {
    for (let slash = path.indexOf('/'); slash >= 0; slash = path.indexOf('/', slash + 1)) {
      const folder = path.slice(0, slash);
      counts.set(folder, (counts.get(folder) ?? 0) + 1);
    }
  }
  return counts;
}

export const folderProcessingCounts: Readable<Map<string, number>> = derived(textCachePendingPaths, (pending) =>
  countsByFolder(pending),
);

export type DocumentIndicator = 'active' | 'queued' | 'failed' | null;

export const isDocument = (path: string): boolean => isPdf(path) || isDocx(path);

/** The mark of a document row: processing beats queued beats failed. */
export function documentIndicator(path: string, scan: TextCacheState, activeFile: string | null): DocumentIndicator {
  if (!isDocument(path)) return null;
  const queued = scan.status === 'scanning' && !scan.completedPaths.has(path);
  if (queued && activeFile === path) return 'active';
  if (queued) return 'queued';
  if (scan.failed.some((failure) => failure.relPath === path)) return 'failed';
  return null;
}

/** The text-cache view the rows read, as one store. */
export const documentProcessing = derived([textCacheStore, textCacheActiveFile], ([scan, activeFile]) => ({
  scan,
  activeFile,
}));
