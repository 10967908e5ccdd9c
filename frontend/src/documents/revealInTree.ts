import { fileTreeStore, pendingRevealPath } from '../workspace/fileTree';

/** Selects a path in the file tree, opens its folders and asks the tree to scroll it into view. */
export function revealInTree(path: string): void {
  fileTreeStore.setSelectedPath(path);
  void fileTreeStore.expandToPath(path);
  pendingRevealPath.set(path);
}
