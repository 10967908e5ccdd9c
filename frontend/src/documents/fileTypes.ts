/**
 * The file-type registry: a file's kind from its name, the editors and
 * viewers that show it, and whether its text can be edited. The core keeps
 * the same table (its binary kind is called "other").
 */
import { fileExtension } from '../app/fileKind';

export type ViewerType = 'markdown' | 'text' | 'pdf' | 'image' | 'docx' | 'unsupported';
type Kind = Exclude<ViewerType, 'unsupported'>;

export const FILE_KINDS: Readonly<Record<Kind, { extensions: readonly string[]; editable: boolean }>> = {
  markdown: { extensions: ['md', 'markdown'], editable: true },
  text: { extensions: ['txt'], editable: true },
  pdf: { extensions: ['pdf'], editable: false },
  image: { extensions: ['jpg', 'jpeg', 'png', 'gif', 'webp'], editable: false },
  docx: { extensions: ['docx'], editable: false },
};

const KIND_OF_EXTENSION = new Map<string, Kind>(
  (Object.entries(FILE_KINDS) as [Kind, { extensions: readonly string[] }][]).flatMap(([kind, { extensions }]) =>
    extensions.map((extension) => [extension, kind] as const),
  ),
);

export const BINARY_EXTENSIONS: ReadonlySet<string> = new Set([
  'exe', 'dll', 'so', 'dylib', 'o', 'a', 'lib', 'bin', 'dat', 'zip', 'tar', 'gz', 'bz2', 'xz', '7z', 'rar',
  'iso', 'dmg', 'woff', 'woff2', 'ttf', 'otf', 'eot', 'class', 'pyc', 'wasm', 'sqlite', 'db', 'mp3', 'mp4',
  'avi', 'mov', 'flac', 'wav', 'ogg', 'mkv', 'ico', 'psd', 'ai', 'sketch', 'fig', 'tif', 'tiff', 'bmp',
  'heic', 'heif', 'svg',
]);

export function getViewerType(path: string): ViewerType {
  const extension = fileExtension(path);
  const kind = KIND_OF_EXTENSION.get(extension);
  if (kind) return kind;
  if (extension !== '' && BINARY_EXTENSIONS.has(extension)) return 'unsupported';
  return 'text';
}

export const isEditable = (path: string): boolean => {
  const type = getViewerType(path);
  return type === 'markdown' || type === 'text';
};
export const isPdf = (path: string): boolean => getViewerType(path) === 'pdf';
export const isImage = (path: string): boolean => getViewerType(path) === 'image';
export const isDocx = (path: string): boolean => getViewerType(path) === 'docx';
export const isPlainText = (path: string): boolean => getViewerType(path) === 'text';
