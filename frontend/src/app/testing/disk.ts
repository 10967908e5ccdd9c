// A small disk behind the fake host's `read_file` and `write_file`: the
// returned object is the disk itself (path → text), so tests change files
// "outside the program" by writing to it. A path in `failing` fails to write.
// `holdWrites` keeps writes waiting until the test lets them reach the disk.
import { fakeHost } from './fakeHost';
import { defaultPreferences } from './preferences';

export function serveDisk(files: Record<string, string>, failing: Set<string> = new Set()): Record<string, string> {
  fakeHost.handle('read_file', ({ path }: Record<string, unknown>) => {
    const text = files[path as string];
    if (text === undefined) throw 'Failed to read file: No such file or directory (os error 2)';
    return text;
  });
  fakeHost.handle('write_file', ({ path, content }: Record<string, unknown>) => {
    if (failing.has(path as string)) throw 'Failed to write file: Not a directory (os error 20)';
    files[path as string] = content as string;
    return null;
  });
  fakeHost.handle('get_preferences', defaultPreferences());
  return files;
}

/** Holds every `write_file` until `release` lets the oldest waiting one reach `files`. */
export function holdWrites(files: Record<string, string>): { readonly waiting: number; release(): void } {
  const queue: (() => void)[] = [];
  fakeHost.handle('write_file', ({ path, content }: Record<string, unknown>) => {
    return new Promise((resolve) => queue.push(() => resolve((files[path as string] = content as string, null))));
  });
  return {
    get waiting() {
      return queue.length;
    },
    release: () => queue.shift()?.(),
  };
}
