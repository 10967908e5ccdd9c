/**
 * What the file tree panel does with files and folders: opening from a
 * click, new files and folders, copying paths, revealing in the file
 * manager, deleting to the Trash, and renaming the project folder. Every
 * operation that changes the project holds a pause of the polling
 * scheduler; failures end in the toasts of the panel.
 */
import { get } from 'svelte/store';
import { invoke } from '../app/host';
import { pollingScheduler } from '../app/polling';
import { toasts } from '../app/toasts';
import { uniqueBy } from '../app/unique';
import { errorMessage } from '../app/errors/report';
import { activeTabId, tabs, tabStore } from '../app/tabs/tabStore';
import { fileTabId } from '../app/tabs/tabIds';
import { moveTabSession, saveTabSession } from '../app/tabs/tabSession';
import { autoSave, recentProjectsStore } from '../settings/preferences';
import { autoSaveController } from '../documents/autoSave';
import { isEditable } from '../documents/fileTypes';
import { tabContentStore } from '../documents/tabContent';
import { removeTextCacheFolder, removeTextCachePath } from '../documents/textCache';
import { dropSemanticWaiting, queueSemanticUpdate } from '../documents/followUp';
import { copyablePath } from '../documents/fileNames';
import { fileTreeStore, findNode, type FileTreeNode } from './fileTree';
import { moveExpandedPaths, saveExpandedPaths } from './expandedPaths';
import { rootPath, workspaceStore } from '../app/workspace';
import { projectName } from './projectLifecycle';

/** The folder new items go to: the selected folder, the folder of the selected file, or the root (""). */
export function targetFolder(selectedPath: string | null, nodes: FileTreeNode[]): string {
  if (selectedPath === null) return '';
  if (findNode(nodes, selectedPath)?.is_directory) return selectedPath;
  const slash = selectedPath.lastIndexOf('/');
  return slash < 0 ? '' : selectedPath.slice(0, slash);
}

/** The error under the name input of the new-item dialogs, or null. */
export function newItemNameError(name: string): string | null {
  return /[/\\]/.test(name) ? 'Name cannot contain / or \\' : null;
}

/** The path of a new item; a file gets ".md" unless its name already ends with it. */
export function newItemPath(folder: string, name: string, kind: 'file' | 'folder'): string {
  const trimmed = name.trim();
  const full = kind === 'file' && !trimmed.endsWith('.md') ? `${trimmed}.md` : trimmed;
  return folder ? `${folder}/${full}` : full;
}

export function revealLabel(platform: string | null): string {
  switch (platform) {
    case 'macos':
      return 'Reveal in Finder';
    case 'windows':
      return 'Reveal in File Explorer';
    case 'linux':
      return 'Open Containing Folder';
    default:
      return 'Reveal in File Manager';
  }
}

/** Opens a file from the tree; before an editable file, auto-save saves the active tab's document with its closing snapshot. */
export async function openFromTree(path: string, pinned: boolean): Promise<void> {
  const active = get(activeTabId);
  if (isEditable(path) && active !== null) await tabContentStore.createSessionEndVersion(active);
  tabStore.openFile(path, { preview: !pinned });
}

export async function createNewFile(folder: string, name: string): Promise<boolean> {
  const path = newItemPath(folder, name, 'file');
  const release = pollingScheduler.pause();
  try {
    await workspaceStore.createFile(path, '');
    await fileTreeStore.refresh();
    if (folder) await fileTreeStore.expandFolder(folder);
    tabStore.openFile(path);
    fileTreeStore.setSelectedPath(path);
    return true;
  } catch (error) {
    console.error('Failed to create file:', error);
    toasts.show({ title: 'Failed to create file', subtitle: errorMessage(error), type: 'error', duration: 5000 });
    return false;
  } finally {
    release();
  }
}

export async function createNewFolder(folder: string, name: string): Promise<boolean> {
  const path = newItemPath(folder, name, 'folder');
  const release = pollingScheduler.pause();
  try {
    await workspaceStore.createFolder(path);
    await fileTreeStore.refresh();
    if (folder) await fileTreeStore.expandFolder(folder);
    return true;
  } catch (error) {
    console.error('Failed to create folder:', error);
    toasts.show({ title: 'Failed to create folder', subtitle: errorMessage(error), type: 'error', duration: 5000 });
    return false;
  } finally {
    release();
  }
}

export interface TreeItem {
  path: string;
  isDirectory: boolean;
}

export async function copyPaths(items: TreeItem[]): Promise<void> {
  const text = items.map((item) => copyablePath(item.path) + (item.isDirectory ? '/' : '')).join('\n');
  try {
    await navigator.clipboard.writeText(text);
    toasts.show({
      title: items.length === 1 ? 'Path copied to clipboard' : `Copied ${items.length} paths to clipboard`,
      type: 'success',
    });
  } catch (error) {
    toasts.show({ title: 'Copy failed', subtitle: errorMessage(error), type: 'error' });
  }
}

export async function revealItem(path: string): Promise<void> {
  try {
    await invoke('reveal_item_in_file_manager', { path });
  } catch (error) {
    console.error('Failed to reveal item:', error);
    toasts.show({ title: `Failed to reveal: ${errorMessage(error)}`, type: 'error' });
  }
}

/** The open documents a deleted item takes with it: its own file, or every file under a folder. */
function documentsOf(item: TreeItem): string[] {
  const prefix = `${item.path}/`;
  return get(tabs)
    .filter((tab) => tab.type === 'file' || tab.type === 'version-diff')
    .map((tab) => ('filePath' in tab ? tab.filePath : ''))
    .filter((path) => (item.isDirectory ? path.startsWith(prefix) : path === item.path));
}

/**
 * Deletes items to the Trash, one after the other. Unsaved text of the files
 * involved (a folder's files included) is saved first, so the Trash holds it;
 * a save that fails stops the delete before anything goes. Their tabs close.
 */
export async function deleteItems(items: TreeItem[]): Promise<boolean> {
  const release = pollingScheduler.pause();
  try {
    for (const item of items) {
      const paths = [...new Set(documentsOf(item))];
      if (get(autoSave)) {
        for (const path of paths) {
          const tabId = fileTabId(path);
          if (tabContentStore.isDirty(tabId) && !(await tabContentStore.saveContent(tabId))) {
            throw new Error(`Could not save ${path} before deleting it`);
          }
        }
      }
      await workspaceStore.deleteItem(item.path);
      for (const path of new Set([item.path, ...paths])) {
        tabStore.closeTabsForDeletedFile(path);
        tabContentStore.removeContent(fileTabId(path));
      }
      if (item.isDirectory) removeTextCacheFolder(item.path);
      else removeTextCachePath(item.path);
      dropSemanticWaiting(item.path, item.isDirectory);
    }
    const structural: string[] = [];
    for (const item of items) {
      if (!item.isDirectory) {
        structural.push(item.path);
        continue;
      }
      const prefix = `${item.path}/`;
      try {
        structural.push(...(await invoke('get_semantic_files_under_prefix', { prefix })));
      } catch (error) {
        console.warn('get_semantic_files_under_prefix failed for', prefix, error);
      }
    }
    queueSemanticUpdate(structural, 'structural');
    await fileTreeStore.refresh();
    fileTreeStore.clearSelection();
    return true;
  } catch (error) {
    console.error('Failed to delete:', error);
    toasts.show({ title: 'Delete failed', subtitle: errorMessage(error), type: 'error', duration: 5000 });
    return false;
  } finally {
    release();
  }
}

export async function renameProjectFolder(newName: string): Promise<boolean> {
  const releasePoll = pollingScheduler.pause();
  const releaseAutoSave = autoSaveController.pause();
  try {
    await tabContentStore.saveAllDirty();
    const oldRoot = get(rootPath);
    if (oldRoot === null) throw new Error('No project open');
    const newRoot = await invoke('rename_project_folder', { newName: newName.trim() });
    workspaceStore.updateRootPath(newRoot);
    moveTabSession(oldRoot, newRoot);
    moveExpandedPaths(oldRoot, newRoot);
    saveTabSession(newRoot);
    saveExpandedPaths();
    // An entry of a folder that was at the new path before is gone with that folder.
    recentProjectsStore.update((list) =>
      list
        .filter((entry) => entry.path !== newRoot)
        .map((entry) => (entry.path === oldRoot ? { ...entry, path: newRoot, name: projectName(newRoot) } : entry)),
    );
    toasts.show({ title: 'Project renamed', type: 'success' });
    return true;
  } catch (error) {
    console.error('Failed to rename project:', error);
    toasts.show({ title: 'Rename failed', subtitle: errorMessage(error), type: 'error', duration: 5000 });
    return false;
  } finally {
    releasePoll();
    releaseAutoSave();
  }
}

/** The platform name of the core ("linux", "macos", "windows"), or null when it cannot be read. */
export async function loadPlatform(): Promise<string | null> {
  try {
    return await invoke('get_platform');
  } catch {
    return null;
  }
}

/** The rows of the tree in display order, with their depth and their place among their siblings. */
export interface TreeRow {
  node: FileTreeNode;
  depth: number;
  setSize: number;
  position: number;
}

/**
 * Each path once: rows are keyed by path, and two names in one folder that
 * are not UTF-8 reach the page as one path (the core shows such bytes as
 * U+FFFD). Paths of different folders differ, so one per folder is enough.
 */
export function flattenTree(nodes: FileTreeNode[], expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (all: FileTreeNode[], depth: number) => {
    const level = uniqueBy(all, (node) => node.path);
    level.forEach((node, index) => {
      rows.push({ node, depth, setSize: level.length, position: index + 1 });
      if (node.is_directory && node.children && expanded.has(node.path)) walk(node.children, depth + 1);
    });
  };
  walk(nodes, 0);
  return rows;
}
