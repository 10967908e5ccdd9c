import { it } from 'vitest';
import { render } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import type { TreeNode } from '../app/coreTypes';
import { fileTreeStore } from './fileTree';
import { workspaceStore } from './workspace';
import FileTreePanel from './FileTreePanel.svelte';
const f = (path: string): TreeNode => ({ path, name: path.split('/').pop()!, is_directory: false, is_editable: true, is_viewable: true, children: [] });
const d = (path: string, children: TreeNode[] | null): TreeNode => ({ path, name: path.split('/').pop()!, is_directory: true, is_editable: false, is_viewable: false, children });
it('two refreshes', async () => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get() { return 400; } });
  let calls = 0;
  const tops = Array.from({ length: 40 }, (_, t) => `T${t}`);
  fakeHost.handle('list_files_tree', ({ subpath }: Record<string, unknown>) => {
    calls++;
    if (subpath === null) return tops.map((t) => d(t, [...Array.from({ length: 49 }, (_, s) => d(`${t}/S${s}`, null)), ...Array.from({ length: 25 }, (_, i) => f(`${t}/f${i}.md`))]));
    return Array.from({ length: 25 }, (_, i) => f(`${subpath}/g${i}.md`));
  });
  fakeHost.handle('set_root_path', null); fakeHost.handle('list_files', []);
  await workspaceStore.setRootPath('/r');
  await fileTreeStore.initialize();
  render(FileTreePanel);
  fileTreeStore.setExpandedPaths(['T0', 'T0/S0']);
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    await fileTreeStore.refresh();
    await flushPromises(20);
    console.log('refresh', i, calls, document.querySelectorAll('[role=treeitem]').length, performance.now() - t0);
  }
}, 20000);
