// A small disk behind the fake host's `read_file` and `write_file`: the
// returned object is the disk itself (path → text), so tests change files
// "outside the program" by writing to it. A path in `failing` fails to write.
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
