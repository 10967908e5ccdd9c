/**
 * The extension test that every classification of paths in the front end
 * shares: the text after the last "." of the whole path, lower-cased, or the
 * empty text when there is no ".".
 */
export function fileExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
}

export function hasPdfExtension(path: string): boolean {
  return fileExtension(path) === 'pdf';
}
