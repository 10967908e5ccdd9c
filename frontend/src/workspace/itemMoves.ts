/**
 * Where items of the tree move: files dropped in from outside are imported,
 * rows dragged onto a folder are moved, the rename dialog renames. Every
 * move carries along what names the old path: open tabs and their documents,
 * back-and-forward entries, the text-cache and semantic records, and, through
 * the link graph, links in other Markdown files.
 *
 * Each flow holds a pause of the polling scheduler from its first step to its
 * last, so no tree refresh of the poll runs between them, and holds the saves
 * of the documents it moves from its first step until their tabs have
 * followed, after the saves already running have ended: a late save would
 * bring the old name back, or end on a tab that is no longer there. Link scanning and
 * rewriting never block a move: without replacements it simply happens. The
 * file tree panel asks about unsaved documents through `unsavedMoveRequest`;
 * the window's root shows the link question of `linkUpdateRequest`.
 */
import { get, writable } from 'svelte/store';
import { invoke, type LinkReplacement } from '../app/host';
import { pollingScheduler } from '../app/polling';
import { toasts } from '../app/toasts';
import { errorMessage } from '../app/errors/report';
import { fileTabId, renameTabId, renameTabIdForDirectory } from '../app/tabs/tabIds';
import { navigationHistory } from '../app/tabs/navigationHistory';
import { linkAutoUpdate } from '../settings/preferences';
import { tabContentStore } from '../documents/tabContent';
import {
  scanDocuments,
  updateTextCacheForDirectoryRename,
  updateTextCacheForRename,
} from '../documents/textCache';
import { queueSemanticUpdate } from '../documents/followUp';
import { joinPath, parentOf, siblingPath } from '../documents/fileNames';
import { graphIndexStore } from '../links/graphIndexStore';
import { searchProjectAgain } from '../search/projectSearch';
import { fileTreeNodes, fileTreeStore, findNode } from './fileTree';
import { rootPath, workspaceStore } from '../app/workspace';
import { findUnsavedPaths } from './dragDropBridge';
import { afterLinksSettle, asMove, linkUpdateRequest, unsavedMoveRequest, type UnsavedMove } from './moveRequests';

export { linkUpdateRequest, unsavedMoveRequest, type UnsavedMove } from './moveRequests';

export const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const isInside = (path: string, folder: string) => path.startsWith(`${folder}/`);

/** The paths of a drag without those inside another dragged folder (they travel with it). */
export function topLevelPaths(paths: string[]): string[] {
  return paths.filter((path) => !paths.some((other) => other !== path && isInside(path, other)));
}

/** Whether dragged items may be dropped on `target`: not on themselves, inside themselves or, alone, their own folder. */
export function isValidDropTarget(target: string | null, dragged: string[]): target is string {
  if (target === null) return false;
  if (dragged.some((path) => target === path || isInside(target, path))) return false;
  return !(dragged.length === 1 && parentOf(dragged[0]!) === target);
}

/**
 * The folder under a point of the window: the row's folder, the parent of a
 * file row ("" at the top level), "" for the rest of the tree area, null
 * outside the tree.
 */
export function dropTargetAt(x: number, y: number): string | null {
  const hit = document.elementFromPoint(x, y);
  if (!hit || !hit.closest('.file-tree')) return null;
  const nodes = get(fileTreeNodes);
  for (let element: Element | null = hit; element; element = element.parentElement) {
    if (element.classList.contains('node-row')) {
      const path = element.getAttribute('title');
      const node = path && !path.startsWith('/') ? findNode(nodes, path) : null;
      if (node) return node.is_directory ? node.path : parentOf(node.path);
    }
    if (element.classList.contains('file-tree-container') || element.classList.contains('file-tree')) return '';
  }
  return '';
}

/**
 * How the rename dialog splits a name: a file's name at its last dot, unless
 * that dot comes first (".env"); folders edit the whole name.
 */
export function splitName(name: string, isDirectory: boolean): { stem: string; extension: string } {
  const dot = name.lastIndexOf('.');
  if (isDirectory || dot <= 0) return { stem: name, extension: '' };
  return { stem: name.slice(0, dot), extension: name.slice(dot) };
}

function relativeToRoot(path: string): string {
  const root = get(rootPath);
  if (root === null) return path;
  const prefix = root.endsWith('/') ? root : `${root}/`;
  return path.startsWith(prefix) ? path.slice(prefix.length) : path;
}

/** Files dropped in from outside onto `target` ("" is the root): copied in, then announced. */
export async function importDroppedFiles(paths: string[], target: string): Promise<void> {
  await pollingScheduler.withPause(async () => {
    try {
      const result = await workspaceStore.importExternalFiles(paths, target);
      await fileTreeStore.refresh();
      if (target) await fileTreeStore.expandFolder(target);
      const copied = result.copied.map((copy) => relativeToRoot(copy.dest));
      if (copied.length > 0) {
        if (copied.some((path) => /\.(pdf|docx)$/i.test(path))) {
          // The index reads documents' text from the cache: fill it first.
          void scanDocuments().then(() => queueSemanticUpdate(copied, 'structural'));
        } else {
          queueSemanticUpdate(copied, copied.length <= 3 ? 'structural' : 'bulk');
        }
        const noun = copied.length === 1 ? 'file' : 'files';
        toasts.show({ title: `Copied ${copied.length} ${noun} to ${target || 'project root'}`, type: 'success' });
      } else if (result.errors.length > 0) {
        toasts.show({ title: `Import failed: ${result.errors[0]!.reason || 'Unknown error'}`, type: 'error' });
      }
    } catch (error) {
      console.error('Import failed:', error);
      toasts.show({ title: `Import failed: ${errorMessage(error)}`, type: 'error' });
    }
  });
}

/** A flow of the program's own moves: counted as one (moveRequests.ts), with the poll paused. */
function moveFlow<T>(work: () => Promise<T>): Promise<T> {
  return asMove(() => pollingScheduler.withPause(work));
}

/**
 * The open search runs again once a move's links are settled: its results
 * name the old paths, and lines that the link rewrite changes.
 */
const searchAgainOnceLinksSettle = () => afterLinksSettle(searchProjectAgain);

/** Runs `move` with the saves of the moved items held (see above). */
async function withSavesHeld<T>(items: { path: string; isDirectory: boolean }[], move: () => Promise<T>): Promise<T> {
  const hold = tabContentStore.holdSaves(items);
  try {
    await hold.settled;
    return await move();
  } finally {
    hold.release();
  }
}

/** The link rewrites that keep links to `oldPath` working, asked before anything moves. */
async function scanLinks(oldPath: string, newPath: string, toastFailure: boolean): Promise<LinkReplacement[]> {
  if (get(linkAutoUpdate) === 'off') return [];
  try {
    return await invoke('scan_rename_link_updates', { oldPath, newPath });
  } catch (error) {
    console.error('Link update scan failed:', error);
    if (toastFailure) toasts.show({ title: `Link scan failed: ${errorMessage(error)}`, type: 'error' });
    return [];
  }
}

/** Tabs, documents, history entries, expanded folders and text-cache records follow a moved item. */
function followMove(oldPath: string, newPath: string, isDirectory: boolean): void {
  // History first: the root drops entries of tabs that are no longer open.
  const renameId = isDirectory
    ? (id: string) => renameTabIdForDirectory(id, oldPath, newPath)
    : (id: string) => renameTabId(id, oldPath, newPath);
  for (const id of new Set(get(navigationHistory).entries.map((entry) => entry.tabId))) {
    const renamed = renameId(id);
    if (renamed !== id) navigationHistory.updateTabId(id, renamed);
  }
  tabContentStore.followRename(oldPath, newPath, isDirectory);
  if (isDirectory) {
    updateTextCacheForDirectoryRename(oldPath, newPath);
    const expanded = fileTreeStore.getState().expandedPaths;
    fileTreeStore.setExpandedPaths(
      [...expanded].map((path) =>
        path === oldPath ? newPath : isInside(path, oldPath) ? newPath + path.slice(oldPath.length) : path,
      ),
    );
  } else {
    updateTextCacheForRename(oldPath, newPath);
  }
}

/**
 * What a failed rewrite means for the user: the core's text, which names the
 * files it left out, then that their links were not changed. The core words
 * a failure of several files with its own opening; anything else is one file.
 */
function leftOutNotice(error: unknown): string {
  const text = errorMessage(error);
  const several = text.startsWith('Failed to update links in ');
  return `${text}; the links in ${several ? 'them' : 'it'} still name the old path.`;
}

/**
 * Rewrites links. Unsaved text of a linking file is saved first, so the
 * rewrite never drops it; a file that cannot be saved keeps its links as they
 * are, and a notice names it.
 *
 * A failed rewrite has still written every file it could, so the open tabs
 * of every file asked for, and the graph, are read again whatever the reply
 * (a reload keeps text typed meanwhile). One notice tells of every file left
 * out, the unsaved ones first.
 */
async function applyReplacements(replacements: LinkReplacement[], failureText: string): Promise<void> {
  const unsaved: string[] = [];
  for (const path of new Set(replacements.map((replacement) => replacement.file_path))) {
    const tabId = fileTabId(path);
    if (tabContentStore.isDirty(tabId) && !(await tabContentStore.saveContent(tabId))) unsaved.push(path);
  }
  const notices: string[] = [];
  if (unsaved.length > 0) {
    notices.push(`Could not save ${unsaved.map(baseName).join(', ')}; its links still name the old path.`);
  }
  const list = replacements.filter((replacement) => !unsaved.includes(replacement.file_path));
  if (list.length > 0) {
    let rewritten: string[] = [];
    try {
      rewritten = await invoke('apply_rename_link_updates', { replacements: list });
    } catch (error) {
      console.error(failureText, error);
      notices.push(leftOutNotice(error));
    }
    for (const path of new Set([...list.map((replacement) => replacement.file_path), ...rewritten])) {
      await tabContentStore.reloadContent(fileTabId(path));
    }
    await graphIndexStore.loadIndex();
  }
  if (notices.length > 0) {
    toasts.show({ title: 'Some links were not updated', subtitle: notices.join(' '), type: 'error', duration: 5000 });
  }
}

const AUTOMATIC_FAILURE = 'Link update apply failed (non-blocking):';

/** Applies found replacements at once under "auto_update", else asks with the dialog. */
async function settleReplacements(replacements: LinkReplacement[]): Promise<void> {
  if (replacements.length === 0) return;
  if (get(linkAutoUpdate) === 'auto_update') await applyReplacements(replacements, AUTOMATIC_FAILURE);
  else linkUpdateRequest.set(replacements);
}

/** Applies the list the user confirmed in the link-update dialog. */
export function applyRenameLinkUpdates(replacements: LinkReplacement[]): Promise<void> {
  return pollingScheduler.withPause(() => applyReplacements(replacements, 'Failed to apply link updates:'));
}

/**
 * Renames a file and everything that follows it. Under "auto_update" found
 * links are rewritten and none returned; otherwise they are returned for
 * the caller to confirm. A failure of the rename itself is passed on.
 */
export async function renameFileWithLinkUpdates(
  oldPath: string,
  newPath: string,
): Promise<{ success: true; linkReplacements: LinkReplacement[] }> {
  return moveFlow(async () => {
    const mode = get(linkAutoUpdate);
    const replacements = await withSavesHeld([{ path: oldPath, isDirectory: false }], async () => {
      const found = await scanLinks(oldPath, newPath, false);
      await workspaceStore.renameItem(oldPath, newPath);
      followMove(oldPath, newPath, false);
      return found;
    });
    queueSemanticUpdate([oldPath, newPath], 'structural');
    await fileTreeStore.refresh();
    if (mode === 'auto_update' && replacements.length > 0) {
      await applyReplacements(replacements, AUTOMATIC_FAILURE);
      return { success: true, linkReplacements: [] };
    }
    return { success: true, linkReplacements: replacements };
  });
}

/** Renames a file; links to it that wait for the user's confirmation open the "Update Links" dialog. */
export function renameFileAndAskAboutLinks(oldPath: string, newPath: string): Promise<void> {
  return asMove(async () => {
    const { linkReplacements } = await renameFileWithLinkUpdates(oldPath, newPath);
    if (linkReplacements.length > 0) linkUpdateRequest.set(linkReplacements);
    searchAgainOnceLinksSettle();
  });
}

/** The rename dialog's confirm: `name` is the full new name, extension included. */
export async function renameTreeItem(path: string, isDirectory: boolean, name: string): Promise<void> {
  const newPath = siblingPath(path, name);
  if (newPath === path) return;
  await moveFlow(async () => {
    try {
      if (isDirectory) {
        const replacements = await withSavesHeld([{ path, isDirectory: true }], async () => {
          const found = await scanLinks(path, newPath, true);
          await workspaceStore.renameItem(path, newPath);
          followMove(path, newPath, true);
          return found;
        });
        queueSemanticUpdate([path, newPath], 'structural');
        await fileTreeStore.refresh();
        await settleReplacements(replacements);
        searchAgainOnceLinksSettle();
      } else {
        await renameFileAndAskAboutLinks(path, newPath);
      }
      if (fileTreeStore.getState().selectedPaths.has(path)) fileTreeStore.setSelectedPath(newPath);
    } catch (error) {
      console.error('Failed to rename:', error);
      toasts.show({ title: 'Rename failed', subtitle: errorMessage(error), type: 'error', duration: 5000 });
    }
  });
}

function wouldMove(path: string, target: string): boolean {
  if (target === path || isInside(target, path)) return false;
  return joinPath(target, baseName(path)) !== path;
}

function moveFailed(error: unknown): void {
  console.error('Failed to move:', error);
  toasts.show({ title: 'Move failed', subtitle: errorMessage(error), type: 'error', duration: 5000 });
}

async function moveOne(path: string, target: string): Promise<void> {
  const node = findNode(get(fileTreeNodes), path);
  if (!node) {
    toasts.show({
      title: 'File not found',
      subtitle: 'Source file no longer exists. The file tree may be out of sync.',
      type: 'error',
    });
    return;
  }
  if (!wouldMove(path, target)) return;
  const newPath = joinPath(target, node.name);
  try {
    const replacements = await withSavesHeld([{ path, isDirectory: node.is_directory }], async () => {
      const found = await scanLinks(path, newPath, true);
      await workspaceStore.moveItem(path, newPath);
      followMove(path, newPath, node.is_directory);
      return found;
    });
    await fileTreeStore.refresh();
    queueSemanticUpdate([path, newPath], 'structural');
    await settleReplacements(replacements);
    searchAgainOnceLinksSettle();
  } catch (error) {
    moveFailed(error);
  }
}

/**
 * Each item is attempted on its own: one that cannot move (a name taken in
 * the target) does not hold back the others, and the failures are reported
 * together once every item was tried.
 */
async function moveSeveral(paths: string[], target: string): Promise<void> {
  const oldPaths: string[] = [];
  const newPaths: string[] = [];
  const replacements: LinkReplacement[] = [];
  const failures: string[] = [];
  const items = paths.map((path) => ({ path, isDirectory: findNode(get(fileTreeNodes), path)?.is_directory ?? false }));
  await withSavesHeld(items, async () => {
    for (const path of paths) {
      const node = findNode(get(fileTreeNodes), path);
      if (!node || !wouldMove(path, target)) continue;
      const newPath = joinPath(target, node.name);
      const found = await scanLinks(path, newPath, false);
      try {
        await workspaceStore.moveItem(path, newPath);
      } catch (error) {
        console.error('Failed to move:', error);
        failures.push(`${node.name}: ${errorMessage(error)}`);
        continue;
      }
      replacements.push(...found);
      followMove(path, newPath, node.is_directory);
      oldPaths.push(path);
      newPaths.push(newPath);
    }
  });
  if (failures.length > 0) {
    toasts.show({ title: 'Move failed', subtitle: failures.join('; '), type: 'error', duration: 5000 });
  }
  await fileTreeStore.refresh();
  queueSemanticUpdate([...oldPaths, ...newPaths], 'structural');
  await settleReplacements(replacements);
  if (newPaths.length > 0) searchAgainOnceLinksSettle();
}

/** Moves dragged items into `target` ("" is the root); items inside a dragged folder go with it. */
export function moveItemsToFolder(paths: string[], target: string): Promise<void> {
  const top = topLevelPaths(paths);
  return moveFlow(() => (top.length === 1 ? moveOne(top[0]!, target) : moveSeveral(top, target)));
}

/** The end of a drag inside the tree on a valid target: asks first when unsaved documents would move. */
export function dropDraggedItems(paths: string[], target: string): Promise<void> {
  const top = topLevelPaths(paths);
  const { hasUnsaved, unsavedPaths } = findUnsavedPaths(top);
  if (hasUnsaved) {
    unsavedMoveRequest.set({ paths: top, target, unsavedPaths });
    return Promise.resolve();
  }
  return moveItemsToFolder(top, target);
}

/** "Save and Move": every listed document is saved, then the items move. */
export async function saveAndMove(request: UnsavedMove): Promise<void> {
  try {
    for (const path of request.unsavedPaths) {
      const tabId = fileTabId(path);
      if (!(await tabContentStore.saveContent(tabId))) {
        throw new Error(tabContentStore.getContent(tabId)?.error ?? `Could not save ${path}`);
      }
    }
    await moveItemsToFolder(request.paths, request.target);
  } catch (error) {
    console.error('Failed to save and move:', error);
    toasts.show({ title: `Failed to move: ${errorMessage(error)}`, type: 'error' });
  }
}
