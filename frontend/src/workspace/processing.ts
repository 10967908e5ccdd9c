/**
 * What the file tree shows of the background work on documents: per folder,
 * how many paths inside it wait for text extraction or semantic indexing
 * (`folderProcessingCounts`), and per document whether it is being
 * processed, queued, or failed.
 */
import { derived, readable, type Readable } from 'svelte/store';
import { isDocx, isPdf } from '../documents/fileTypes';
import { textCacheActiveFile, textCachePendingPaths, textCacheStore, type TextCacheState } from '../documents/textCache';
import {
  semanticActiveFile,
  semanticIndexedPaths,
  semanticIndexStatus,
  semanticPendingPaths,
  type SemanticStatus,
} from '../search/semanticIndexService';

/** Adds `by` to the count of each proper ancestor folder of the path; a count that reaches 0 is dropped. */
function countIn(counts: Map<string, number>, path: string, by: number): void {
  for (let slash = path.indexOf('/'); slash >= 0; slash = path.indexOf('/', slash + 1)) {
    const folder = path.slice(0, slash);
    const count = (counts.get(folder) ?? 0) + by;
    if (count === 0) counts.delete(folder);
    else counts.set(folder, count);
  }
}

/** Each proper ancestor folder of each path counts it once; the root is not counted. */
export function countsByFolder(paths: Iterable<string>): Map<string, number> {
  const counts = new Map<string, number>();
  for (const path of paths) countIn(counts, path, 1);
  return counts;
}

/**
 * The counts of the paths waiting in either set. A scan changes the sets one
 * path per file, thousands of times, so the counts follow the paths that
 * joined and left rather than being counted again from all the paths.
 */
export const folderProcessingCounts: Readable<Map<string, number>> = readable(new Map<string, number>(), (set) => {
  const counted = new Set<string>();
  const counts = new Map<string, number>();
  return derived([textCachePendingPaths, semanticPendingPaths], (sets) => sets).subscribe(([extraction, semantic]) => {
    for (const path of counted) {
      if (extraction.has(path) || semantic.has(path)) continue;
      counted.delete(path);
      countIn(counts, path, -1);
    }
    for (const paths of [extraction, semantic]) {
      for (const path of paths) {
        if (counted.has(path)) continue;
        counted.add(path);
        countIn(counts, path, 1);
      }
    }
    set(new Map(counts));
  });
});

/** What the semantic index tells of a document: indexing runs and it is not indexed yet. */
export interface SemanticWaiting {
  status: SemanticStatus;
  indexed: Set<string>;
  activeFile: string | null;
}

const NOT_INDEXING: SemanticWaiting = { status: 'idle', indexed: new Set(), activeFile: null };

export type DocumentIndicator = 'active' | 'queued' | 'failed' | null;

export const isDocument = (path: string): boolean => isPdf(path) || isDocx(path);

/** The mark of a document row: processing beats queued beats failed. */
export function documentIndicator(
  path: string,
  scan: TextCacheState,
  activeFile: string | null,
  semantic: SemanticWaiting = NOT_INDEXING,
): DocumentIndicator {
  if (!isDocument(path)) return null;
  const extracting = scan.status === 'scanning' && !scan.completedPaths.has(path);
  const indexing = semantic.status === 'indexing' && !semantic.indexed.has(path);
  if ((extracting && activeFile === path) || (indexing && semantic.activeFile === path)) return 'active';
  if (extracting || indexing) return 'queued';
  if (scan.failed.some((failure) => failure.relPath === path)) return 'failed';
  return null;
}

/** The text-cache and semantic view the rows read, as one store. */
export const documentProcessing = derived(
  [textCacheStore, textCacheActiveFile, semanticIndexStatus, semanticIndexedPaths, semanticActiveFile],
  ([scan, activeFile, status, indexed, semanticActive]) => ({
    scan,
    activeFile,
    semantic: { status, indexed, activeFile: semanticActive } as SemanticWaiting,
  }),
);
