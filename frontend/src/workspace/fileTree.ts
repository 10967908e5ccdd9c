/**
 * The file tree store: the open project as a lazily loaded tree, with the
 * sets of expanded and selected rows.
 *
 * The project sequences `initialize` it after a root is set and `reset` it
 * before another project opens; the project poll `refresh`es it every run;
 * the file tree panel expands, collapses and selects. The expanded folders
 * are remembered per project by `expandedPaths.ts`. Loads started before a
 * `clear` or `reset` write nothing when they answer.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke, type TreeNode } from '../app/host';
import type { LoadStatus } from './workspace';

export interface FileTreeNode extends Omit<TreeNode, 'children'> {
  children: FileTreeNode[] | null;
  isLoading: boolean;
}

export interface FileTreeState {
  status: LoadStatus;
  nodes: FileTreeNode[];
  expandedPaths: Set<string>;
  selectedPaths: Set<string>;
  lastSelectedPath: string | null;
  error: string | null;
}

const initial = (): FileTreeState => ({
  status: 'uninitialized',
  nodes: [],
  expandedPaths: new Set(),
  selectedPaths: new Set(),
  lastSelectedPath: null,
  error: null,
});

const state = writable<FileTreeState>(initial());
/** Raised by every initialize, clear and reset: a reply for an older number is dropped. */
let generation = 0;

function fromCore(nodes: TreeNode[]): FileTreeNode[] {
  return nodes.map((node) => ({
    ...node,
    children: node.children === null ? null : fromCore(node.children),
    isLoading: false,
  }));
}

function listLevel(subpath: string | null): Promise<FileTreeNode[]> {
  return invoke('list_files_tree', { subpath, maxDepth: 1 }).then(fromCore);
}

export function findNode(nodes: FileTreeNode[], path: string): FileTreeNode | null {
  for (const node of nodes) {
    if (node.path === path) return node;
    if (node.children) {
      const found = findNode(node.children, path);
      if (found) return found;
    }
  }
  return null;
}

function replaceNode(nodes: FileTreeNode[], path: string, change: (node: FileTreeNode) => FileTreeNode): FileTreeNode[] {
  return nodes.map((node) => {
    if (node.path === path) return change(node);
    if (node.children && path.startsWith(`${node.path}/`)) {
      return { ...node, children: replaceNode(node.children, path, change) };
    }
    return node;
  });
}

/** Rows in display order: a folder's children follow it only while it is expanded and they are loaded. */
export function visibleOrder(nodes: FileTreeNode[], expanded: ReadonlySet<string>): FileTreeNode[] {
  const rows: FileTreeNode[] = [];
  const walk = (level: FileTreeNode[]) => {
    for (const node of level) {
      rows.push(node);
      if (node.is_directory && node.children && expanded.has(node.path)) walk(node.children);
    }
  };
  walk(nodes);
  return rows;
}

async function initialize(): Promise<void> {
  const mine = ++generation;
  state.update((current) => ({ ...current, status: 'loading', error: null }));
  try {
    const nodes = await listLevel(null);
    if (mine === generation) state.update((current) => ({ ...current, status: 'ready', nodes, error: null }));
  } catch (error) {
    if (mine === generation) state.update((current) => ({ ...current, status: 'error', error: String(error) }));
  }
}

async function expandFolder(path: string): Promise<void> {
  const mine = generation;
  const node = findNode(get(state).nodes, path);
  if (!node || !node.is_directory) return;
  const needsChildren = node.children === null;
  state.update((current) => ({
    ...current,
    expandedPaths: new Set(current.expandedPaths).add(path),
    nodes: needsChildren ? replaceNode(current.nodes, path, (each) => ({ ...each, isLoading: true })) : current.nodes,
  }));
  if (!needsChildren) return;
  let children: FileTreeNode[];
  try {
    children = await listLevel(path);
  } catch (error) {
    console.error('Failed to load folder children:', error);
    children = [];
  }
  if (mine !== generation) return;
  state.update((current) => ({
    ...current,
    nodes: replaceNode(current.nodes, path, (each) => ({ ...each, children, isLoading: false })),
  }));
}

function collapseFolder(path: string): void {
  state.update((current) => {
    if (!current.expandedPaths.has(path)) return current;
    const expandedPaths = new Set(current.expandedPaths);
    expandedPaths.delete(path);
    return { ...current, expandedPaths };
  });
}

async function toggleFolder(path: string): Promise<void> {
  if (get(state).expandedPaths.has(path)) collapseFolder(path);
  else await expandFolder(path);
}

function setSelectedPath(path: string | null): void {
  state.update((current) => ({
    ...current,
    selectedPaths: new Set(path === null ? [] : [path]),
    lastSelectedPath: path,
  }));
}

function toggleSelectedPath(path: string): void {
  state.update((current) => {
    const selectedPaths = new Set(current.selectedPaths);
    if (!selectedPaths.delete(path)) selectedPaths.add(path);
    return { ...current, selectedPaths, lastSelectedPath: path };
  });
}

function selectRange(path: string): void {
  const current = get(state);
  const anchor = current.lastSelectedPath;
  const rows = visibleOrder(current.nodes, current.expandedPaths).map((node) => node.path);
  const from = anchor === null ? -1 : rows.indexOf(anchor);
  const to = rows.indexOf(path);
  if (from < 0 || to < 0) {
    setSelectedPath(path);
    return;
  }
  const [low, high] = from <= to ? [from, to] : [to, from];
  state.update((each) => ({ ...each, selectedPaths: new Set(rows.slice(low, high + 1)) }));
}

async function expandToPath(path: string): Promise<void> {
  const parts = path.split('/');
  for (let depth = 1; depth < parts.length; depth++) {
    await expandFolder(parts.slice(0, depth).join('/'));
  }
}

/** Gives fresh nodes the children of the expanded folders, fetching those not listed. */
async function merge(fresh: FileTreeNode[], expanded: ReadonlySet<string>): Promise<FileTreeNode[]> {
  const merged: FileTreeNode[] = [];
  for (const node of fresh) {
    if (!node.is_directory || !expanded.has(node.path)) {
      merged.push(node);
      continue;
    }
    let children = node.children;
    if (children === null) {
      try {
        children = await listLevel(node.path);
      } catch {
        children = [];
      }
    }
    merged.push({ ...node, children: await merge(children, expanded) });
  }
  return merged;
}

async function refresh(): Promise<void> {
  const mine = generation;
  if (get(state).status === 'uninitialized') return;
  try {
    const fresh = await listLevel(null);
    const nodes = await merge(fresh, get(state).expandedPaths);
    if (mine === generation) state.update((current) => ({ ...current, nodes, error: null }));
  } catch (error) {
    console.error('File tree refresh error:', error);
  }
}

function clear(): void {
  generation += 1;
  state.set(initial());
}

export const fileTreeStore = {
  subscribe: state.subscribe,
  initialize,
  expandFolder,
  collapseFolder,
  toggleFolder,
  setSelectedPath,
  toggleSelectedPath,
  selectRange,
  clearSelection: () => setSelectedPath(null),
  expandToPath,
  setExpandedPaths: (paths: Iterable<string>) =>
    state.update((current) => ({ ...current, expandedPaths: new Set(paths) })),
  refresh,
  getState: () => get(state),
  clear,
  reset: clear,
};

export const fileTreeNodes: Readable<FileTreeNode[]> = derived(state, (current) => current.nodes);
export const fileTreeExpandedPaths: Readable<Set<string>> = derived(state, (current) => current.expandedPaths);
export const fileTreeSelectedPaths: Readable<Set<string>> = derived(state, (current) => current.selectedPaths);
export const fileTreeSelectedPath: Readable<string | null> = derived(state, (current) => current.lastSelectedPath);
export const fileTreeIsLoading: Readable<boolean> = derived(state, (current) => current.status === 'loading');
export const fileTreeError: Readable<string | null> = derived(state, (current) => current.error);

/** A request from elsewhere (the editor's "Reveal in File Tree") to show a path in the tree; null when none. */
export const pendingRevealPath = writable<string | null>(null);
