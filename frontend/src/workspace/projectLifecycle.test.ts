import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { graphIndex } from '../links/graphIndexStore';
import { semanticIndexStatus } from '../search/semanticIndexService';
import { defaultPreferences } from '../app/testing/preferences';
import { pollingScheduler } from '../app/polling';
import { toasts } from '../app/toasts';
import { tabStore, tabs } from '../app/tabs/tabStore';
import { saveTabSession, tabSessionKey } from '../app/tabs/tabSession';
import { getPreferences, recentProjectsStore, autoReopenLastProjectStore } from '../settings/preferences';
import type { RecentProject } from '../app/coreTypes';
import { rootPath, workspaceStore } from '../app/workspace';
import { fileTreeStore } from './fileTree';
import {
  autoReopenLastProject,
  checkAndOpenProject,
  closeProject,
  continueWithPendingFolder,
  locateProjectFolder,
  openNestedProject,
  openProject,
  projectFlow,
  projectMissing,
  projectPoll,
  projectSteps,
} from './projectLifecycle';

const recent = (path: string): RecentProject => ({ path, name: path.slice(1), last_opened: '2025-01-01T00:00:00.000Z' });

/** A core with folders that exist, answering the project commands. */
function serveProjects(existing: Set<string>) {
  fakeHost.handle('get_preferences', defaultPreferences());
  fakeHost.handle('save_preferences', null);
  fakeHost.handle('set_root_path', ({ path }: Record<string, unknown>) => {
    if (!existing.has(path as string)) throw 'Path does not exist';
    return null;
  });
  fakeHost.handle('list_files', []);
  fakeHost.handle('list_files_tree', []);
  fakeHost.handle('clear_root_path', null);
  fakeHost.handle('scan_for_nested_projects', { found_projects: [], scan_stopped_early: false });
  fakeHost.handle('check_project_storage', { cloud_provider: null, is_network_drive: false });
  fakeHost.handle('validate_folder_path', ({ path }: Record<string, unknown>) => existing.has(path as string));
  fakeHost.handle('initialize_project_if_needed', { checkpoint: null, welcome_file_path: null });
  fakeHost.handle('get_graph_index', emptyGraph);
  fakeHost.handle('rebuild_graph_index', emptyGraph);
  fakeHost.handle('get_graph_updated_at', '');
}

const emptyGraph = { version: 1, updated_at: '', files: {}, backlinks: {}, tags_index: {}, broken_links: [] };

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fakeHost.handle('get_preferences', defaultPreferences());
  await getPreferences();
});

describe('openProject', () => {
  it('runs its steps in order and records the project first in the recent list', async () => {
    serveProjects(new Set(['/home/u/notes']));
    // A new project: the initialisation made the baseline, so the checkpoints load a second time.
    fakeHost.handle('initialize_project_if_needed', { checkpoint: { id: 'abc1234' }, welcome_file_path: 'Welcome.md' });
    const before = fakeHost.calls.length;
    await openProject('/home/u/notes');
    const names = fakeHost.names().slice(before);
    const checkpoints = ['get_all_checkpoints', 'get_baseline_checkpoint_id', 'get_restore_events'];
    // The semantic start waits only for the document scan; the other steps go on meanwhile.
    expect(names.indexOf('ensure_model_available')).toBeGreaterThan(names.indexOf('scan_and_cache_documents_with_status'));
    expect(names.filter((name) => name !== 'ensure_model_available')).toEqual([
      'check_icloud_eviction',
      'set_root_path',
      'list_files',
      'list_files_tree',
      'get_all_proposals',
      ...checkpoints,
      'get_graph_changes',
      'get_graph_index',
      'write_desktop_status',
      'start_graph_rebuild',
      'scan_and_cache_documents_with_status',
      'initialize_project_if_needed',
      ...checkpoints,
      'list_files_tree',
      'rebuild_graph_index',
      'save_preferences',
    ]);
    expect(get(rootPath)).toBe('/home/u/notes');
    expect(get(tabs)).toEqual([expect.objectContaining({ id: 'file:Welcome.md', pinState: 'pinned' })]);
    expect(fakeHost.argsOf('save_preferences').at(-1)).toEqual({
      preferences: {
        recent_projects: [{ path: '/home/u/notes', name: 'notes', last_opened: expect.any(String) }],
        last_project_path: '/home/u/notes',
      },
    });
    expect(console.error).toHaveBeenCalledWith('Failed to start graph rebuild:', 'Command start_graph_rebuild not found');
    expect(pollingScheduler.isPausedNow()).toBe(false);
  });

  it('an 11th project drops the oldest entry; a listed one moves to the top', async () => {
    const ten = Array.from({ length: 10 }, (_, index) => recent(`/p${index}`));
    recentProjectsStore.set(ten);
    serveProjects(new Set(['/new', '/p5']));
    await openProject('/new');
    expect(get(recentProjectsStore).map((entry) => entry.path)).toEqual(['/new', ...ten.slice(0, 9).map((e) => e.path)]);
    await openProject('/p5');
    const paths = get(recentProjectsStore).map((entry) => entry.path);
    expect(paths).toEqual(['/p5', '/new', '/p0', '/p1', '/p2', '/p3', '/p4', '/p6', '/p7', '/p8']);
    expect(get(recentProjectsStore)[0]!.last_opened).not.toBe('2025-01-01T00:00:00.000Z');
  });

  it('a failing set_root_path keeps the old root after the resets, and records nothing', async () => {
    serveProjects(new Set(['/home/u/notes']));
    await openProject('/home/u/notes');
    tabStore.openFile('a.md');
    await openProject('/gone');
    expect(get(rootPath)).toBe('/home/u/notes');
    expect(get(tabs)).toEqual([]);
    expect(get(recentProjectsStore).map((entry) => entry.path)).toEqual(['/home/u/notes']);
    expect(console.error).toHaveBeenCalledWith('Failed to open project:', 'Path does not exist');
  });

  it('documents still unsaved stop a switch before any reset, and a close before clear_root_path (mend)', async () => {
    serveProjects(new Set(['/home/u/notes', '/other']));
    await openProject('/home/u/notes');
    tabStore.openFile('draft.md');
    const save = vi.spyOn(projectSteps, 'saveDocuments').mockResolvedValue(['file:draft.md']);
    const setRoots = fakeHost.argsOf('set_root_path').length;
    await openProject('/other');
    await closeProject();
    expect(save).toHaveBeenCalledTimes(2);
    expect(fakeHost.argsOf('set_root_path')).toHaveLength(setRoots);
    expect(fakeHost.argsOf('clear_root_path')).toEqual([]);
    expect(get(rootPath)).toBe('/home/u/notes');
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:draft.md']);
    expect(get(toasts).map((toast) => [toast.title, toast.type])).toEqual([
      ['Failed to save file. Please try again or discard changes.', 'error'],
      ['Failed to save file. Please try again or discard changes.', 'error'],
    ]);
    expect(console.error).toHaveBeenCalledWith('Failed to open project:', expect.any(Error));
    expect(console.error).toHaveBeenCalledWith('Failed to return to welcome screen:', expect.any(Error));
    expect(pollingScheduler.isPausedNow()).toBe(false);
  });
});

describe('checks before opening', () => {
  it('nested projects come before the network check, each path once; opening one joins the path, without the storage check', async () => {
    serveProjects(new Set(['/home/u/notes/old']));
    // Two folders whose names are not UTF-8 come back under one path.
    fakeHost.handle('scan_for_nested_projects', {
      found_projects: [
        { path: 'old', marker_type: 'tuvek_dir' },
        { path: 'caf\uFFFD', marker_type: 'both' },
        { path: 'caf\uFFFD', marker_type: 'tuvek_dir' },
      ],
      scan_stopped_early: false,
    });
    fakeHost.handle('check_project_storage', { cloud_provider: null, is_network_drive: true });
    await checkAndOpenProject('/home/u/notes');
    expect(get(projectFlow)).toMatchObject({ dialog: 'nested', pendingFolder: '/home/u/notes' });
    expect(get(projectFlow).scanResult?.found_projects.map((project) => project.path)).toEqual(['old', 'caf\uFFFD']);
    expect(fakeHost.argsOf('check_project_storage')).toEqual([]);
    await openNestedProject('old');
    expect(get(projectFlow)).toMatchObject({ dialog: null, pendingFolder: null });
    expect(fakeHost.argsOf('set_root_path')).toEqual([{ path: '/home/u/notes/old' }]);
    expect(fakeHost.argsOf('check_project_storage')).toEqual([]);
  });

  it('a failing scan proceeds to the storage check; a network drive asks, and "Continue Anyway" opens', async () => {
    serveProjects(new Set(['/mnt/share/notes']));
    fakeHost.fail('scan_for_nested_projects', 'Command scan_for_nested_projects not found');
    fakeHost.handle('check_project_storage', { cloud_provider: null, is_network_drive: true });
    await checkAndOpenProject('/mnt/share/notes');
    expect(console.error).toHaveBeenCalledWith(
      'Nested project scan failed (proceeding anyway):',
      'Command scan_for_nested_projects not found',
    );
    expect(get(projectFlow).dialog).toBe('network');
    await continueWithPendingFolder();
    expect(get(rootPath)).toBe('/mnt/share/notes');
  });

  it('failing checks never block opening', async () => {
    serveProjects(new Set(['/home/u/notes']));
    fakeHost.fail('scan_for_nested_projects', 'x');
    fakeHost.fail('check_project_storage', 'y');
    await checkAndOpenProject('/home/u/notes');
    expect(get(rootPath)).toBe('/home/u/notes');
  });
});

describe('locate, reopen and the poll', () => {
  it('locating records the new folder and drops the entries of the old and the new path; tabs stay', async () => {
    serveProjects(new Set(['/home/u/notes', '/home/u/moved']));
    recentProjectsStore.set([recent('/a'), recent('/home/u/moved'), recent('/b')]);
    await openProject('/home/u/notes');
    tabStore.openFile('a.md');
    fakeHost.handle('plugin:dialog|open', '/home/u/moved');
    projectMissing.set(true);
    await locateProjectFolder();
    expect(get(recentProjectsStore).map((entry) => entry.path)).toEqual(['/home/u/moved', '/a', '/b']);
    expect(get(projectMissing)).toBe(false);
    expect(get(rootPath)).toBe('/home/u/moved');
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:a.md']);
    expect(fakeHost.argsOf('plugin:dialog|open')).toEqual([{ directory: true, multiple: false, title: 'Locate Project Folder' }]);
  });

  it('after locating, the tab session is saved for the located folder and comes back at the next start', async () => {
    serveProjects(new Set(['/home/u/notes', '/home/u/moved']));
    await openProject('/home/u/notes');
    fakeHost.handle('plugin:dialog|open', '/home/u/moved');
    await locateProjectFolder();
    tabStore.openFile('a.md', { preview: false });
    tabStore.openFile('b.md', { preview: false });
    saveTabSession(get(rootPath));
    // The next start: an empty tab store, the located folder opened again.
    tabStore.reset();
    await openProject('/home/u/moved');
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:a.md', 'file:b.md']);
    expect(localStorage.getItem(tabSessionKey('/home/u/notes'))).toBeNull();
  });

  it('the poll marks a missing folder and skips the rest, then reloads when it is back', async () => {
    const existing = new Set(['/home/u/notes']);
    serveProjects(existing);
    await openProject('/home/u/notes');
    existing.delete('/home/u/notes');
    const before = fakeHost.calls.length;
    await projectPoll();
    expect(get(projectMissing)).toBe(true);
    expect(fakeHost.names().slice(before)).toEqual(['validate_folder_path']);
    existing.add('/home/u/notes');
    const back = fakeHost.calls.length;
    await projectPoll();
    expect(get(projectMissing)).toBe(false);
    expect(fakeHost.names().slice(back)).toEqual([
      'validate_folder_path',
      'list_files_tree',
      'get_graph_changes',
      'get_graph_index',
      'start_graph_rebuild',
      'list_files_tree',
      'get_all_proposals',
      'check_mcp_compatibility',
      'get_graph_updated_at',
    ]);
  });

  it('auto-reopen once: a missing last project only toasts; an existing one opens', async () => {
    serveProjects(new Set(['/home/u/notes']));
    autoReopenLastProjectStore.set(true);
    recentProjectsStore.set([recent('/gone')]);
    await autoReopenLastProject();
    await autoReopenLastProject();
    expect(get(toasts).map((toast) => toast.title)).toEqual(['Last project not found: gone']);
    expect(fakeHost.argsOf('validate_folder_path')).toHaveLength(1);
    projectFlow.update((flow) => ({ ...flow, reopenTried: false }));
    recentProjectsStore.set([recent('/home/u/notes')]);
    await autoReopenLastProject();
    expect(get(rootPath)).toBe('/home/u/notes');
  });

  it('closing saves, resets and clears the root', async () => {
    serveProjects(new Set(['/home/u/notes']));
    await openProject('/home/u/notes');
    tabStore.openFile('a.md');
    await closeProject();
    expect(fakeHost.argsOf('clear_root_path')).toHaveLength(1);
    expect(get(workspaceStore).status).toBe('uninitialized');
    expect(get(fileTreeStore).status).toBe('uninitialized');
    expect(get(tabs)).toEqual([]);
    expect(get(graphIndex)).toBeNull();
  });

  it('the semantic index starts after the document scan, whatever its end, unless the project closed meanwhile', async () => {
    serveProjects(new Set(['/home/u/notes']));
    fakeHost.handle('ensure_model_available', null);
    fakeHost.handle('rebuild_semantic_index', null);
    const scan = fakeHost.defer('scan_and_cache_documents_with_status');
    await openProject('/home/u/notes');
    expect(fakeHost.argsOf('ensure_model_available')).toHaveLength(0);
    scan.reject('Scan failed');
    await flushPromises(50);
    expect(fakeHost.argsOf('rebuild_semantic_index')).toHaveLength(1);
    expect(get(semanticIndexStatus)).toBe('indexing');

    await openProject('/home/u/notes');
    await closeProject();
    expect(get(semanticIndexStatus)).toBe('not_available');
    scan.resolve([]);
    await flushPromises(50);
    expect(fakeHost.argsOf('ensure_model_available')).toHaveLength(1);
    expect(get(semanticIndexStatus)).toBe('not_available');
  });
});
