/**
 * The link data of the file shown, taken from the link graph: its folder,
 * its broken pictures and Markdown links, what its wiki links resolve to,
 * and the project's files with their headings for completion. The pane
 * pushes them when the styled editor is made and whenever the graph changes.
 */
import type { StateEffect } from '@codemirror/state';
import { fileSetVersion, type GraphIndex } from '../seams';
import { flattenHeadings, parseHeadings } from '../outline/parseHeadings';
import { folderOf, imageSource, isMarkdownName, lastSegment, relativeToRoot, withoutMarkdownEnding } from './addresses';
import {
  setBrokenImages,
  setBrokenMarkdownLinks,
  setFileDir,
  setFileList,
  setResolutions,
  type FileList,
  type FileListItem,
  type HeadingItem,
} from './linkData';

const collator = new Intl.Collator();

/**
 * The sorted items of the last list made, and what they were made from: a
 * save changes one entry of a project of thousands, and sorting them all
 * again on every change of the graph would cost the page a frame each time.
 */
let lastList: { files: GraphIndex['files']; version: number; folder: string; items: FileListItem[] } | null = null;

function sortedItems(files: GraphIndex['files'], folder: string): FileListItem[] {
  const version = fileSetVersion(files);
  if (lastList && lastList.files === files && lastList.version === version && lastList.folder === folder) {
    return lastList.items;
  }
  const items: FileListItem[] = Object.entries(files).map(([path, entry]) => {
    const name = lastSegment(path);
    const baseName = entry.file_type === 'markdown' && isMarkdownName(name) ? withoutMarkdownEnding(name) : name;
    return { path, baseName, isAmbiguous: false };
  });
  const counts = new Map<string, number>();
  for (const item of items) counts.set(item.baseName.toLowerCase(), (counts.get(item.baseName.toLowerCase()) ?? 0) + 1);
  for (const item of items) item.isAmbiguous = (counts.get(item.baseName.toLowerCase()) ?? 0) > 1;

  const beside = (path: string) => folder === '' || path.startsWith(`${folder}/`);
  items.sort((a, b) => Number(beside(b.path)) - Number(beside(a.path)) || collator.compare(a.baseName, b.baseName));
  lastList = { files, version, folder, items };
  return items;
}

/** The project's files for completion, those beside the current file first, then by name. */
export function buildFileList(index: GraphIndex | null, currentFilePath: string, editorText: string): FileList {
  const files = index?.files ?? {};
  const own = flattenHeadings(parseHeadings(editorText)).map(({ text, level }) => ({ text, level }));
  const headings = {
    get(path: string): readonly HeadingItem[] | undefined {
      if (path === currentFilePath && own.length > 0) return own;
      return Object.hasOwn(files, path) ? files[path]!.headings.map(({ text, level }) => ({ text, level })) : undefined;
    },
  };
  return { files: sortedItems(files, folderOf(currentFilePath)), headings, currentFilePath };
}

/** The five effects that bring a running editor up to date with the graph for `filePath`. */
export function graphFeed(
  index: GraphIndex | null,
  root: string | null,
  filePath: string,
  editorText: string,
): StateEffect<unknown>[] {
  const broken = index?.broken_links.filter((link) => link.source === filePath) ?? [];
  const targetsOf = (type: string) => new Set(broken.filter((link) => link.link_type === type).map((link) => link.target));
  const brokenTargets = new Set(broken.map((link) => link.target));
  const resolutions = new Map<string, string | null>();
  for (const link of index?.files[filePath]?.outgoing_links ?? []) {
    resolutions.set(link.target, brokenTargets.has(link.target) ? null : link.target);
  }
  const fileDir = root === null ? '' : folderOf(`${root}/${filePath}`);
  // The graph knows only the project's files, so it reports every picture
  // outside the project as broken: those are judged by loading them instead
  // (one that is not there hides its block).
  const inProject = (target: string) => {
    const source = imageSource(target, fileDir);
    return root === null || 'url' in source || source.paths.some((path) => relativeToRoot(root, path) !== null);
  };
  return [
    setFileDir.of(fileDir),
    setBrokenImages.of(new Set([...targetsOf('image_ref')].filter(inProject))),
    setBrokenMarkdownLinks.of(targetsOf('markdown_link')),
    setResolutions.of(resolutions),
    setFileList.of(buildFileList(index, filePath, editorText)),
  ];
}
