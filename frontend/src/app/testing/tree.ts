// Tree nodes as `list_files_tree` answers them, for tests.
import type { TreeNode } from '../coreTypes';

export function fileNode(path: string, viewable = true): TreeNode {
  return {
    path,
    name: path.split('/').pop()!,
    is_directory: false,
    is_editable: /\.(md|markdown|txt)$/.test(path),
    is_viewable: viewable,
    children: [],
  };
}

/** A folder; `children` null when its content was not listed. */
export function folderNode(path: string, children: TreeNode[] | null): TreeNode {
  return { path, name: path.split('/').pop()!, is_directory: true, is_editable: false, is_viewable: false, children };
}
