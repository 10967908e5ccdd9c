/**
 * What the file tree shows of the background work on documents: per folder,
 * how many paths inside it wait for text extraction or semantic indexing
 * (`folderProcessingCounts`), and per document whether it is being
 * processed, queued, or failed.
 */
import { derived, type Readable } from 'svelte/store';
import { isDocx, isPdf } from '../documents/fileTypes';
import { textCacheActiveFile, textCachePendingPaths, textCacheStore, type TextCacheState } from '../documents/textCache';
import {
  semanticActiveFile,
  semanticIndexedPaths,
  semanticIndexStatus,
  semanticPendingPaths,
  type SemanticStatus,
} from '../search/semanticIndexService';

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

export const folderProcessingCounts: Readable<Map<string, number>> = derived(
  [textCachePendingPaths, semanticPendingPaths],
  ([extraction, semantic]) => countsByFolder(new Set([...extraction, ...semantic])),
);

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
