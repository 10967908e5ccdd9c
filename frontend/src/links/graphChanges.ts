/**
 * The page's copy of the link graph brought up to date with a change set of
 * the core (`get_graph_changes`), so that it stays equal to what a full read
 * would give, list order included: maps take the current value of every key
 * that changed; the broken links of the changed sources replace theirs in
 * the list, which the core keeps ordered by source in byte order.
 *
 * The maps of a large project hold thousands of keys: they are changed in
 * place, not copied per save. The index object itself is new, which is what
 * the store's subscribers hear.
 */
import type { BrokenLink, GraphChanges, GraphIndex } from '../app/host';

/** Compares two texts by code point, which is the byte order of their UTF-8 form. */
export function compareByBytes(a: string, b: string): number {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    // Surrogate halves stand for code points above every other unit.
    const surrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdfff;
    if (surrogate(x) !== surrogate(y)) return surrogate(x) ? 1 : -1;
    return x - y;
  }
  return a.length - b.length;
}

/**
 * For each `files` map changed in place, how many of the changes added or
 * removed a file or changed a file's kind: readers that derive something
 * from the set of files alone (the editor's file list) redo it only then.
 */
const fileSetChanges = new WeakMap<object, number>();

export const fileSetVersion = (files: object): number => fileSetChanges.get(files) ?? 0;

function changesFileSet(files: GraphIndex['files'], changes: GraphChanges): boolean {
  if (changes.removed_files.length > 0) return true;
  return Object.entries(changes.files).some(
    ([path, entry]) => !Object.hasOwn(files, path) || files[path]!.file_type !== entry.file_type,
  );
}

// Defined rather than assigned, so that a file named "__proto__" is a key like any other.
function patch<T>(map: Record<string, T>, changed: Record<string, T>, removed: readonly string[]): void {
  for (const key of removed) delete map[key];
  for (const [key, value] of Object.entries(changed)) {
    Object.defineProperty(map, key, { value, writable: true, enumerable: true, configurable: true });
  }
}

/** `list` without the links of `sources` (byte order), with `fresh` (theirs, grouped by source in that order) merged in. */
function mergedBrokenLinks(list: readonly BrokenLink[], sources: readonly string[], fresh: readonly BrokenLink[]): BrokenLink[] {
  const replaced = new Set(sources);
  const out: BrokenLink[] = [];
  let next = 0;
  for (const link of list) {
    if (replaced.has(link.source)) continue;
    while (next < fresh.length && compareByBytes(fresh[next]!.source, link.source) < 0) out.push(fresh[next++]!);
    out.push(link);
  }
  while (next < fresh.length) out.push(fresh[next++]!);
  return out;
}

/** The graph after `changes` (a change set that is not a full-read answer), its maps those of `index` changed in place. */
export function applyGraphChanges(index: GraphIndex, changes: GraphChanges): GraphIndex {
  if (changesFileSet(index.files, changes)) fileSetChanges.set(index.files, fileSetVersion(index.files) + 1);
  patch(index.files, changes.files, changes.removed_files);
  patch(index.backlinks, changes.backlinks, changes.removed_backlinks);
  patch(index.tags_index, changes.tags_index, changes.removed_tags);
  return {
    ...index,
    updated_at: changes.updated_at,
    broken_links:
      changes.broken_link_sources.length === 0
        ? index.broken_links
        : mergedBrokenLinks(index.broken_links, changes.broken_link_sources, changes.broken_links),
  };
}
