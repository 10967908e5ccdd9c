/** Checks of a file name typed by the user, the parts of a name, and the folder a path lies in. */

/** The name split at its last "." unless that "." begins the name (".env" has no extension). */
export function splitName(name: string): { stem: string; extension: string } {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? { stem: name.slice(0, dot), extension: name.slice(dot) } : { stem: name, extension: '' };
}

/** The first failing check of a typed stem, or null when it may be used. */
export function stemError(stem: string): string | null {
  if (stem.trim() === '') return 'Filename cannot be empty';
  if (/[/\\]/.test(stem)) return 'Filename cannot contain path separators';
  if (stem.includes(':')) return 'Filename cannot contain colons';
  if (/[<>|?*"]/.test(stem)) return 'Filename contains invalid characters';
  if (stem.length > 255) return 'Filename is too long';
  return null;
}

/** A path as it is copied: "/" separators and no leading "./". */
export function copyablePath(path: string): string {
  return path.replace(/\\/g, '/').replace(/^\.\//, '');
}

export const parentOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

export const joinPath = (folder: string, name: string) => (folder ? `${folder}/${name}` : name);

/** The path of `name` in the folder of `path`. */
export const siblingPath = (path: string, name: string) => joinPath(parentOf(path), name);
