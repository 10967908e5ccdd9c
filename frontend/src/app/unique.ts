/**
 * The first item of each key, in order. A list the page draws keyed by a
 * path or an id goes through it when two items can name one thing: another
 * program's records, stored state from an earlier run, and paths whose bytes
 * were not UTF-8 (the core shows each such byte as U+FFFD, so two files can
 * come back under one name).
 */
export function uniqueBy<T>(items: readonly T[], key: (item: T) => string): T[] {
  const seen = new Set<string>();
  return items.filter((item) => {
    const each = key(item);
    if (seen.has(each)) return false;
    seen.add(each);
    return true;
  });
}
