/**
 * The paths at which the program itself has put another file: a rename or
 * a move onto them, or a folder moved over the folders above them.
 *
 * A viewer that shows such a path would never learn that its file is
 * another now: its tab keeps its id and its path, and the viewers read a
 * file again only for a new path. The editor area draws the viewer anew
 * when the shown path's count changes (`placementOf`); `placedFileUrl`
 * changes the file's address with it, or the web view could answer the new
 * address with the earlier file from its cache.
 */
import { get, writable, type Readable } from 'svelte/store';
import { projectFileUrl } from '../app/host';

/** Path (of a file or a folder) → the count of the last placement there. */
const placements = writable<ReadonlyMap<string, number>>(new Map());
let count = 0;

export const placedFiles: Readable<ReadonlyMap<string, number>> = { subscribe: placements.subscribe };

/** Another file (or folder) was put at `path` by the program. */
export function filePlaced(path: string): void {
  count += 1;
  placements.update((map) => new Map(map).set(path, count));
}

/** The last placement at `filePath` or at a folder above it; 0 for none. */
export function placementOf(map: ReadonlyMap<string, number>, filePath: string): number {
  let last = map.get(filePath) ?? 0;
  for (let slash = filePath.indexOf('/'); slash !== -1; slash = filePath.indexOf('/', slash + 1)) {
    last = Math.max(last, map.get(filePath.slice(0, slash)) ?? 0);
  }
  return last;
}

/** The address of a project file, a new one after each placement at its path (the query is not part of the name). */
export function placedFileUrl(path: string): string {
  const placement = placementOf(get(placements), path);
  return placement === 0 ? projectFileUrl(path) : `${projectFileUrl(path)}?placed=${placement}`;
}
