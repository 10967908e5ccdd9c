// The file tree's poll refresh on the shape of the window benchmark
// (bench/e2e/file-tree.mjs): 40 top folders of 49 sections and 25 files each,
// a top folder of 5,000 files, 200 folders open. Every reply is decoded from
// its JSON text as the shell's bridge does, and each refresh is followed by the
// panel's flattening of the rows when the store announces new nodes.
// Run from frontend/: npx vitest bench --run file-tree-refresh
import { bench, describe } from 'vitest';
import { get } from 'svelte/store';
import type { TreeNode } from '../../frontend/src/app/coreTypes';
import { fileNode, folderNode } from '../../frontend/src/app/testing/tree';
import { installFakeHost } from '../../frontend/src/app/testing/fakeHost';
import { fileTreeNodes, fileTreeStore } from '../../frontend/src/workspace/fileTree';
import { flattenTree } from '../../frontend/src/workspace/fileTreeActions';

const files = (folder: string) => Array.from({ length: 25 }, (_, i) => fileNode(`${folder}/note-${i}.md`));
const sections = (top: string) => Array.from({ length: 49 }, (_, i) => `${top}/Section ${String(i).padStart(2, '0')}`);
const tops = Array.from({ length: 40 }, (_, i) => `Part ${String(i).padStart(2, '0')}`);

const levels = new Map<string, string>();
const root: TreeNode[] = tops.map((top) =>
  folderNode(top, [...sections(top).map((path) => folderNode(path, null)), ...files(top)]),
);
root.push(folderNode('Wide Folder', Array.from({ length: 5000 }, (_, i) => fileNode(`Wide Folder/entry-${i}.md`))));
levels.set('', JSON.stringify(root));
for (const top of tops) for (const section of sections(top)) levels.set(section, JSON.stringify(files(section)));
const open = tops.flatMap((top) => [top, ...sections(top).slice(0, 4)]);

const host = installFakeHost();
host.handle('list_files_tree', ({ subpath }: Record<string, unknown>) => JSON.parse(levels.get((subpath as string | null) ?? '')!));
let rows = 0;
fileTreeNodes.subscribe((nodes) => {
  rows = flattenTree(nodes, get(fileTreeStore).expandedPaths).length;
});
await fileTreeStore.initialize();
fileTreeStore.setExpandedPaths(open);
await fileTreeStore.refresh();
if (rows !== 7001) throw new Error(`expected 7,001 rows, got ${rows}`);

describe('file tree refresh, 200 open folders, 7,001 rows', () => {
  bench(
    'refresh of an unchanged tree',
    async () => {
      await fileTreeStore.refresh();
    },
    { iterations: 40, warmupIterations: 5 },
  );
});
