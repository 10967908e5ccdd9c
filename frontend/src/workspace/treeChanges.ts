/**
 * The file tree as the open documents' news of other programs: when a
 * refresh of the tree shows a file or folder come or go, every open document
 * at or below that path follows its file (`tabContentStore.followDisk`), so
 * a file deleted under unsaved text says so at once, with auto-save off too.
 *
 * It listens to the tree store alone: the tree is refreshed by the project
 * poll that runs anyway, and an unchanged tree wakes nobody. Folders loaded
 * or unloaded (expanded for the first time, a project opened or closed) are
 * no news.
 */
import { fileTreeStore, type FileTreeNode } from './fileTree';
import { tabContentStore } from '../documents/tabContent';

/**
 * The paths that are in one tree and not in the other, looking into a
 * folder only where both trees hold its listing; a level kept as it was is
 * skipped whole (a refresh keeps what did not change).
 */
export function changedPaths(before: FileTreeNode[], after: FileTreeNode[], into: string[] = []): string[] {
  if (before === after) return into;
  const old = new Map(before.map((node) => [node.path, node]));
  for (const node of after) {
    const was = old.get(node.path);
    old.delete(node.path);
    if (!was || was.is_directory !== node.is_directory) into.push(node.path);
    else if (was.children && node.children) changedPaths(was.children, node.children, into);
  }
  into.push(...old.keys());
  return into;
}

const isAtOrBelow = (path: string, changed: string) => path === changed || path.startsWith(`${changed}/`);

/** Starts following the tree; returns the stop. */
export function followTreeChanges(): () => void {
  let shown: FileTreeNode[] | null = null;
  return fileTreeStore.subscribe(({ status, nodes }) => {
    const before = shown;
    shown = status === 'ready' ? nodes : null;
    if (before === null || shown === null || before === nodes) return;
    const changed = changedPaths(before, nodes);
    if (changed.length === 0) return;
    for (const [tabId, entry] of tabContentStore.getState().contents) {
      if (changed.some((path) => isAtOrBelow(entry.filePath, path))) void tabContentStore.followDisk(tabId);
    }
  });
}
