/**
 * Memory of the expanded folders of each project, in the web view's local
 * storage under "tuvek-filetree-expanded:" + `hashRootPath(root)`, a JSON
 * array of project-relative folder paths. Only while a project is open.
 */
import { get } from 'svelte/store';
import { fileTreeExpandedPaths, fileTreeStore } from './fileTree';
import { rootPath } from '../app/workspace';

export const EXPANDED_PATHS_PREFIX = 'tuvek-filetree-expanded:';

/** h = h × 31 + code unit as a signed 32-bit integer; |h| in base 36. */
export function hashRootPath(text: string): string {
  let hash = 0;
  for (let index = 0; index < text.length; index++) hash = (Math.imul(hash, 31) + text.charCodeAt(index)) | 0;
  return Math.abs(hash).toString(36);
}

function keyOfOpenProject(): string | null {
  const root = get(rootPath);
  return root === null ? null : EXPANDED_PATHS_PREFIX + hashRootPath(root);
}

export function saveExpandedPaths(): void {
  const key = keyOfOpenProject();
  if (key === null) return;
  try {
    localStorage.setItem(key, JSON.stringify([...get(fileTreeExpandedPaths)]));
  } catch (error) {
    console.error('Failed to save expanded paths:', error);
  }
}

/** Moves the saved list of a renamed project folder to its new key (only when there is one). */
export function moveExpandedPaths(oldRoot: string, newRoot: string): void {
  const oldKey = EXPANDED_PATHS_PREFIX + hashRootPath(oldRoot);
  try {
    const text = localStorage.getItem(oldKey);
    if (text === null) return;
    localStorage.setItem(EXPANDED_PATHS_PREFIX + hashRootPath(newRoot), text);
    localStorage.removeItem(oldKey);
  } catch (error) {
    console.error('Failed to save expanded paths:', error);
  }
}

/** Applies the saved list of the open project; true when one was applied. */
export function restoreExpandedPaths(): boolean {
  const key = keyOfOpenProject();
  if (key === null) return false;
  try {
    const text = localStorage.getItem(key);
    if (text === null) return false;
    const paths: unknown = JSON.parse(text);
    if (!Array.isArray(paths)) return false;
    fileTreeStore.setExpandedPaths(paths.filter((path): path is string => typeof path === 'string'));
    return true;
  } catch (error) {
    console.error('Failed to restore expanded paths:', error);
    return false;
  }
}

/**
 * Saves whenever the set of expanded folders changes; returns the stop. The
 * emptying by a reset of the tree is not saved: it happens while the old
 * project's root is still set, and would wipe that project's memory.
 */
export function watchExpandedPaths(): () => void {
  let previous: Set<string> = new Set();
  return fileTreeExpandedPaths.subscribe((paths) => {
    const before = [...previous].sort().join('|');
    const after = [...paths].sort().join('|');
    const changed = (previous.size > 0 || paths.size > 0) && before !== after;
    previous = paths;
    if (changed && fileTreeStore.getState().status !== 'uninitialized') saveExpandedPaths();
  });
}
