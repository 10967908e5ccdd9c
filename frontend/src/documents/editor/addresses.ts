/**
 * Texts of link addresses and paths: which addresses open in the system and
 * which name a project file, reference labels, percent-decoding, joining
 * paths the way links read them, heading slugs, and the texts that Insert
 * Link and Insert Image put in.
 */

import { assetUrl, projectFileUrl } from '../../app/host';
import { targetForms } from '../../links/targetForms';

export type AddressKind = 'external' | 'internal';

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/**
 * External: an absolute address of http, https, mailto or tel. Internal: no
 * absolute address at all (a relative path). Anything else (another scheme)
 * is neither and is not followed.
 */
export function addressKind(address: string): AddressKind | null {
  let parsed: URL;
  try {
    parsed = new URL(address);
  } catch {
    return 'internal';
  }
  return EXTERNAL_SCHEMES.has(parsed.protocol) ? 'external' : null;
}

/** A reference label as definitions are looked up: no brackets, trimmed, runs of white space as one space, lower case. */
export function normaliseLabel(label: string): string {
  let text = label;
  if (text.startsWith('[')) text = text.slice(1);
  if (text.endsWith(']')) text = text.slice(0, -1);
  return text.trim().replace(/\s+/g, ' ').toLowerCase();
}

/** Percent-decoded; a text holding an invalid escape stays as written. */
export function percentDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Segments with "." and empty ones dropped and ".." removing the one before. */
export function normaliseSegments(path: string): string[] {
  const kept: string[] = [];
  for (const segment of path.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') kept.pop();
    else kept.push(segment);
  }
  return kept;
}

/** The folder part of a path, up to its last "/" (empty for a name alone). */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

/** `path` read from `folder`: an absolute path stays absolute; the result is normalised. */
export function resolveFrom(folder: string, path: string): string {
  const joined = path.startsWith('/') ? path : `${folder}/${path}`;
  const segments = normaliseSegments(joined).join('/');
  return path.startsWith('/') || folder.startsWith('/') ? `/${segments}` : segments;
}

/** Addresses an image shows from as they are. */
const DIRECT_IMAGE = /^(https?:|data:|ftp:|mailto:)/i;

/**
 * Where a picture of a Markdown image comes from: an address used as it is,
 * or the absolute paths of the file to try in turn (read from the document's
 * folder, in the forms of `targetForms`); none when the address names none.
 */
export function imageSource(address: string, fileDir: string): { url: string } | { paths: string[] } {
  if (DIRECT_IMAGE.test(address) || fileDir === '') return { url: address };
  return { paths: targetForms(address).forms.map((form) => resolveFrom(fileDir, form)) };
}

/** A path below `root` made relative to it, or null when it is elsewhere. */
export function relativeToRoot(root: string, path: string): string | null {
  const base = root.endsWith('/') ? root : `${root}/`;
  return path.startsWith(base) ? path.slice(base.length) : null;
}

/**
 * Where a picture shown in a note loads from, by its absolute path: a file of
 * the project through the project's own scheme; anything else (an absolute
 * path or a "../" leading out of the project) through the asset scheme, which
 * serves pictures outside the project and nothing else there.
 */
export function pictureUrl(root: string | null, absolutePath: string): string {
  const relative = root === null ? null : relativeToRoot(root, absolutePath);
  return relative === null ? assetUrl(absolutePath) : projectFileUrl(relative);
}

/**
 * The path of `target` seen from `folder` (both absolute or both relative to
 * one root): common leading folders dropped; "./" and the rest when nothing
 * is climbed, else one "../" per folder left.
 */
export function relativePath(folder: string, target: string): string {
  const from = normaliseSegments(folder);
  const to = normaliseSegments(target);
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  const rest = to.slice(common).join('/');
  const climbs = from.length - common;
  return climbs === 0 ? `./${rest}` : '../'.repeat(climbs) + rest;
}

/** A heading's anchor form: lower case, only letters, digits, "_", white space and "-", white space as "-". */
export function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_\s-]/gu, '')
    .replace(/\s+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '');
}

const MARKDOWN_ENDING = /\.(md|markdown)$/i;

export const isMarkdownName = (name: string) => MARKDOWN_ENDING.test(name);
export const withoutMarkdownEnding = (path: string) => path.replace(MARKDOWN_ENDING, '');
export const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/**
 * The wiki-link target of a project file: a Markdown file by its name alone
 * unless another indexed file shares that name (then its path), both without
 * the ending; any other file by its path.
 */
export function wikiTargetFor(path: string, indexedPaths: readonly string[]): string {
  const name = lastSegment(path);
  if (!isMarkdownName(name)) return path;
  const target = withoutMarkdownEnding(name);
  const lower = target.toLowerCase();
  const sharing = indexedPaths.filter((other) => withoutMarkdownEnding(lastSegment(other)).toLowerCase() === lower);
  return sharing.length > 1 ? withoutMarkdownEnding(path) : target;
}
