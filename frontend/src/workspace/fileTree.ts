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
import { get, readable, writable, type Readable } from 'svelte/store';
import { invoke, type TreeNode } from '../app/host';
import type { LoadStatus } from '../app/workspace';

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

/** Listings of folders fetched during a refresh, by folder path. */
type Fetched = ReadonlyMap<string, TreeNode[]>;
const NOTHING_FETCHED: Fetched = new Map();

/**
 * A listing as store nodes. A folder the listing leaves unloaded takes its
 * children from `fetched` when they were fetched. Each node and each list of
 * children of `previous` (the same level of the tree shown so far) that holds
 * exactly what is new is kept as it is, so the view redraws only what changed
 * and an unchanged tree comes back as `previous` itself.
 */
function mergeLevel(level: TreeNode[], previous: FileTreeNode[] | null, fetched: Fetched): FileTreeNode[] {
  let byPath: Map<string, FileTreeNode> | null = null;
  const merged = level.map((node, index) => {
    let old = previous?.[index];
    if (previous && old?.path !== node.path) {
      byPath ??= new Map(previous.map((each) => [each.path, each]));
      old = byPath.get(node.path);
    }
    const listed = node.children ?? fetched.get(node.path) ?? null;
    const children = listed === null ? null : mergeLevel(listed, old?.children ?? null, fetched);
    return old && unchanged(old, node, children) ? old : { ...node, children, isLoading: false };
  });
  const same = previous !== null && previous.length === merged.length && merged.every((node, index) => node === previous[index]);
  return same ? previous : merged;
}

function unchanged(old: FileTreeNode, node: TreeNode, children: FileTreeNode[] | null): boolean {
  return (
    old.children === children &&
    !old.isLoading &&
    old.name === node.name &&
    old.is_directory === node.is_directory &&
    old.is_editable === node.is_editable &&
    old.is_viewable === node.is_viewable
  );
}

function listLevel(subpath: string | null): Promise<TreeNode[]> {
  return invoke('list_files_tree', { subpath, maxDepth: 1 });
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
    const nodes = mergeLevel(await listLevel(null), null, NOTHING_FETCHED);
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
    children = mergeLevel(await listLevel(path), null, NOTHING_FETCHED);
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

/**
 * Fetches the listing of every expanded folder that `level` leaves unloaded,
 * descending through expanded folders only; a failed listing counts as an
 * empty folder. The listings are asked for together, in tree order, and a
 * folder's listing is searched for further unloaded folders as it arrives.
 */
async function fetchUnloaded(level: TreeNode[], expanded: ReadonlySet<string>, into: Map<string, TreeNode[]>): Promise<void> {
  const pending: Promise<void>[] = [];
  const walk = (nodes: TreeNode[]) => {
    for (const node of nodes) {
      if (!node.is_directory || !expanded.has(node.path)) continue;
      if (node.children) {
        walk(node.children);
        continue;
      }
      const listed = listLevel(node.path).catch((): TreeNode[] => []);
      pending.push(
        listed.then((children) => {
          into.set(node.path, children);
          return fetchUnloaded(children, expanded, into);
        }),
      );
    }
  };
  walk(level);
  await Promise.all(pending);
}

async function refresh(): Promise<void> {
  const mine = generation;
  if (get(state).status === 'uninitialized') return;
  try {
    const fresh = await listLevel(null);
    const fetched = new Map<string, TreeNode[]>();
    await fetchUnloaded(fresh, get(state).expandedPaths, fetched);
    if (mine !== generation) return;
    const current = get(state);
    const nodes = mergeLevel(fresh, current.nodes, fetched);
    // Nothing changed: subscribers are not woken for an equal tree.
    if (nodes === current.nodes && current.error === null) return;
    state.set({ ...current, nodes, error: null });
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

/** One part of the state, announced only when it is replaced, so a change elsewhere in the state wakes no one. */
function part<T>(pick: (current: FileTreeState) => T): Readable<T> {
  return readable(pick(get(state)), (set) => {
    let first = true;
    let last: T;
    return state.subscribe((current) => {
      const next = pick(current);
      if (first || next !== last) set(next);
      first = false;
      last = next;
    });
  });
}

export const fileTreeNodes: Readable<FileTreeNode[]> = part((current) => current.nodes);
export const fileTreeExpandedPaths: Readable<Set<string>> = part((current) => current.expandedPaths);
export const fileTreeSelectedPaths: Readable<Set<string>> = part((current) => current.selectedPaths);
export const fileTreeSelectedPath: Readable<string | null> = part((current) => current.lastSelectedPath);
export const fileTreeIsLoading: Readable<boolean> = part((current) => current.status === 'loading');
export const fileTreeError: Readable<string | null> = part((current) => current.error);

/** A request from elsewhere (the editor's "Reveal in File Tree") to show a path in the tree; null when none. */
export const pendingRevealPath = writable<string | null>(null);

/** Selects a path in the file tree, opens its folders and asks the tree to scroll it into view. */
export function revealInTree(path: string): void {
  fileTreeStore.setSelectedPath(path);
  void fileTreeStore.expandToPath(path);
  pendingRevealPath.set(path);
}
