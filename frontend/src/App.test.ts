import { describe, expect, it, vi } from 'vitest';
import { render, screen, fireEvent } from '@testing-library/svelte';
import { fakeHost } from './app/testing/fakeHost';
import { defaultPreferences } from './app/testing/preferences';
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
});
