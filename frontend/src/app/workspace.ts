/**
 * The workspace store: the open project's root and a flat listing of one of
 * its folders. It is the one place through which the interface creates,
 * renames, moves, deletes and imports items.
 *
 * The project sequences change it (`initialize` at start, `setRootPath` when
 * a project opens, `clear` when it closes); the file tree and the editor call
 * its item operations. Nothing is saved here. Every load and `clear` take a
 * new operation number, and a reply is written only while its number is the
 * newest, so a late reply never overwrites a newer state.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke, type FileInfo, type ImportResult } from './host';

export type LoadStatus = 'uninitialized' | 'loading' | 'ready' | 'error';

export interface WorkspaceState {
  status: LoadStatus;
  rootPath: string | null;
  currentPath: string | null;
  files: FileInfo[];
  error: string | null;
}

const initial = (): WorkspaceState => ({ status: 'uninitialized', rootPath: null, currentPath: null, files: [], error: null });

const state = writable<WorkspaceState>(initial());
let operation = 0;

const text = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Runs a load under a new operation number; `apply` runs only while it is the newest. */
async function load<T>(work: () => Promise<T>, apply: (result: T) => void): Promise<void> {
  const mine = ++operation;
  try {
    const result = await work();
    if (mine === operation) apply(result);
  } catch (error) {
    if (mine === operation) state.update((current) => ({ ...current, status: 'error', error: text(error) }));
    throw error;
  }
}

async function initialize(): Promise<void> {
  state.update((current) => ({ ...current, status: 'loading', error: null }));
  await load(
    async () => {
      const root = await invoke('get_root_path');
      return { root, files: root === null ? [] : await invoke('list_files', {}) };
    },
    ({ root, files }) =>
      state.set(root === null ? { ...initial(), status: 'ready' } : { ...initial(), status: 'ready', rootPath: root, files }),
  );
}

async function setRootPath(path: string): Promise<void> {
  state.update((current) => ({ ...current, status: 'loading', error: null }));
  await load(
    async () => {
      await invoke('set_root_path', { path });
      return invoke('list_files', {});
    },
    (files) => state.set({ status: 'ready', rootPath: path, currentPath: null, files, error: null }),
  );
}

async function navigateTo(subpath: string | null): Promise<void> {
  await load(
    () => invoke('list_files', { subpath }),
    (files) => state.update((current) => ({ ...current, status: 'ready', currentPath: subpath, files })),
  );
}

async function refresh(): Promise<void> {
  const { rootPath, currentPath } = get(state);
  if (rootPath === null) return;
  try {
    await load(
      () => invoke('list_files', { subpath: currentPath }),
      (files) => state.update((current) => ({ ...current, files })),
    );
  } catch (error) {
    console.error('Workspace refresh error:', error);
  }
}

async function renameItem(oldPath: string, newPath: string): Promise<void> {
  await invoke('rename_item', { oldPath, newPath });
  const { currentPath } = get(state);
  await load(
    () => invoke('list_files', { subpath: currentPath }),
    (files) => state.update((current) => ({ ...current, files })),
  );
}

async function createFile(path: string, content = ''): Promise<void> {
  await invoke('write_file', { path, content });
  await refresh();
}

async function createFolder(path: string): Promise<void> {
  await invoke('create_folder', { path });
  await refresh();
}

async function deleteItem(path: string): Promise<void> {
  await invoke('delete_item', { path });
  await refresh();
}

async function importExternalFiles(sourcePaths: string[], destFolder: string): Promise<ImportResult> {
  const result = await invoke('import_external_files', { sourcePaths, destFolder });
  await refresh();
  return result;
}

function clear(): void {
  operation += 1;
  state.set(initial());
}

export const workspaceStore = {
  subscribe: state.subscribe,
  initialize,
  setRootPath,
  navigateTo,
  refresh,
  renameItem,
  moveItem: renameItem,
  createFile,
  createFolder,
  deleteItem,
  importExternalFiles,
  getState: () => get(state),
  updateRootPath: (path: string) => state.update((current) => ({ ...current, rootPath: path })),
  clear,
};

export const rootPath: Readable<string | null> = derived(state, (current) => current.rootPath);
export const hasProject: Readable<boolean> = derived(state, (current) => current.rootPath !== null);
export const currentPath: Readable<string | null> = derived(state, (current) => current.currentPath);
export const workspaceFiles: Readable<FileInfo[]> = derived(state, (current) => current.files);
export const workspaceIsLoading: Readable<boolean> = derived(state, (current) => current.status === 'loading');
export const workspaceError: Readable<string | null> = derived(state, (current) => current.error);
export const currentPathSegments: Readable<string[]> = derived(state, (current) =>
  current.currentPath ? current.currentPath.split('/').filter(Boolean) : [],
);
