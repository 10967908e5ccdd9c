import { describe, expect, it, vi } from 'vitest';
import { render, screen, fireEvent, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { activeTabId, tabStore } from '../app/tabs/tabStore';
import type { LinkReplacement } from '../app/coreTypes';
import { autoSave, linkAutoUpdate } from '../settings/preferences';
import { serveDisk } from '../app/testing/disk';
import { tabContentStore } from '../documents/tabContent';
import { linkUpdateRequest, renameFileAndAskAboutLinks } from '../workspace/itemMoves';
import App from './App.svelte';

describe('App', () => {
  it('without a project shows the welcome screen in the frame, and the theme of the system', async () => {
    fakeHost.handle('get_preferences', defaultPreferences({ theme: 'automatic', terms_accepted: true }));
    fakeHost.handle('get_root_path', null);
    fakeHost.setSystemDark(false);
    render(App);
    expect(await screen.findByText('The AI-first document workspace.')).toBeTruthy();
    expect(document.querySelector('.app-header')?.textContent).toBe('Tuvek');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.querySelector('.status-bar')).toBeNull();
  });

  it('with a project: left sidebar, the editor column and no right sidebar; the nested-project dialog on a marked folder', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
    fakeHost.handle('get_root_path', null);
    fakeHost.handle('plugin:dialog|open', '/home/u/notes');
    fakeHost.handle('scan_for_nested_projects', {
      found_projects: [{ path: 'old/book', marker_type: 'both' }],
      scan_stopped_early: true,
    });
    fakeHost.handle('set_root_path', null);
    fakeHost.handle('list_files', []);
    fakeHost.handle('list_files_tree', []);
    render(App);
    await fireEvent.click(await screen.findByRole('button', { name: 'Open Folder' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Project data and proposals');
    expect(dialog.textContent).toContain('Additional projects may exist deeper in the folder.');
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(document.activeElement?.textContent).toBe('Cancel');
    await fireEvent.click(screen.getByRole('button', { name: 'Continue Anyway' }));
    expect(await screen.findByText('No file open')).toBeTruthy();
    expect(document.querySelector('.sidebar-left')).not.toBeNull();
    expect(document.querySelector('.sidebar-right')).toBeNull();
    expect(document.querySelector('[data-tour="editor"]')).not.toBeNull();
    expect(document.querySelector('.status-bar')).not.toBeNull();
    expect(fakeHost.argsOf('set_root_path')).toEqual([{ path: '/home/u/notes' }]);
  });

  it('"Update Links" outlives the renamed tab\'s change of id but is closed and forgotten when another tab becomes active', async () => {
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
    fakeHost.handle('get_root_path', null);
    fakeHost.handle('read_file', '');
    fakeHost.handle('rename_item', null);
    fakeHost.handle('list_files', []);
    fakeHost.handle('list_files_tree', []);
    const found: LinkReplacement[] = [
      { file_path: 'a.md', line: 0, old_link_text: 'Draft', new_link_text: 'Final', link_type: 'wiki_link' },
    ];
    fakeHost.handle('scan_rename_link_updates', found);
    render(App);
    await screen.findByText('The AI-first document workspace.');
    linkAutoUpdate.set('auto_scan');
    tabStore.openFile('a.md');
    tabStore.openFile('b.md');
    tabStore.openFile('notes/Draft.md');
    const dialog = () => screen.queryByRole('dialog', { name: 'Update Links' });

    const rename = async (from: string, to: string) => {
      await renameFileAndAskAboutLinks(from, to);
      await flushPromises();
    };
    await rename('notes/Draft.md', 'notes/Final.md');
    expect(get(activeTabId)).toBe('file:notes/Final.md');
    expect(dialog()?.textContent).toContain('1 link in 1 file will be updated so they keep reaching their files.');
    tabStore.setActiveTab('file:notes/Final.md');
    await flushPromises();
    expect(dialog()).not.toBeNull();

    // The window's tab shortcut still reaches the tabs behind the dialog.
    await fireEvent.keyDown(window, { key: 'Tab', ctrlKey: true });
    await flushPromises();
    expect(get(activeTabId)).not.toBe('file:notes/Final.md');
    expect(dialog()).toBeNull();
    expect(get(linkUpdateRequest)).toBeNull();

    // Closing the active tab hands the focus to another one: the same.
    tabStore.setActiveTab('file:notes/Final.md');
    await rename('notes/Final.md', 'notes/Last.md');
    expect(dialog()).not.toBeNull();
    tabStore.closeTab('file:notes/Last.md');
    await flushPromises();
    expect(dialog()).toBeNull();
    expect(get(linkUpdateRequest)).toBeNull();
  });

  it.each(['Update All', 'Skip'])(
    'the notice of a text kept when its name was taken waits for "Update Links" to close (%s); its "Show" opens the snapshot',
    async (answer) => {
      const disk = serveDisk({ 'a.md': 'a', 'b.md': 'b', 'x.md': 'See [[b]].' });
      fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
      fakeHost.handle('get_root_path', null);
      fakeHost.handle('list_files', []);
      fakeHost.handle('list_files_tree', []);
      fakeHost.handle('rename_item', ({ oldPath, newPath }: Record<string, unknown>) => {
        disk[newPath as string] = disk[oldPath as string]!;
        delete disk[oldPath as string];
        return null;
      });
      fakeHost.handle('scan_rename_link_updates', [
        { file_path: 'x.md', line: 1, old_link_text: 'b', new_link_text: 'a', link_type: 'wiki_link' },
      ] satisfies LinkReplacement[]);
      fakeHost.handle('apply_rename_link_updates', ['x.md']);
      fakeHost.handle('get_graph_index', { files: {}, backlinks: {}, broken_links: [], tags: {}, updated_at: 't' });
      fakeHost.handle('create_file_version', { version_id: 'v7' });
      render(App);
      await screen.findByText('The AI-first document workspace.');
      linkAutoUpdate.set('auto_scan');
      autoSave.set(false);
      // Text typed in a.md, then a.md removed behind its tab; b.md open beside it.
      tabStore.openFile('a.md');
      await tabContentStore.loadContent('file:a.md', 'a.md');
      tabContentStore.setContent('file:a.md', 'a typed');
      delete disk['a.md'];
      await tabContentStore.followDisk('file:a.md');

      tabStore.openFile('b.md');
      await tabContentStore.loadContent('file:b.md', 'b.md');
      await renameFileAndAskAboutLinks('b.md', 'a.md');
      await flushPromises(100);
      expect(fakeHost.argsOf('create_file_version')).toHaveLength(1);
      const dialog = screen.getByRole('dialog', { name: 'Update Links' });
      const notice = 'Your unsaved text in a.md was kept in its History, because another file took its name.';
      expect(screen.queryByText(notice)).toBeNull();

      await fireEvent.click(within(dialog).getByRole('button', { name: answer }));
      await flushPromises(100);
      expect(screen.queryByRole('dialog', { name: 'Update Links' })).toBeNull();
      const toast = (await screen.findByText(notice)).closest<HTMLElement>('.toast')!;
      await fireEvent.click(within(toast).getByRole('button', { name: 'Show' }));
      expect(get(activeTabId)).toBe('version:a.md:v7');
    },
  );
});
