import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost } from '../app/testing/fakeHost';
import { toasts } from '../app/toasts';
import WelcomeScreen, { displayPath } from './WelcomeScreen.svelte';

const entry = (path: string, name: string) => ({ path, name, last_opened: new Date(Date.now() - 3 * 3600_000).toISOString() });

function props(recentProjects: ReturnType<typeof entry>[]) {
  return {
    recentProjects,
    autoReopenLastProject: false,
    isSelectingFolder: false,
    onOpenFolder: vi.fn(),
    onOpenProject: vi.fn(),
    onRemoveProject: vi.fn(),
    onClearAllProjects: vi.fn(),
    onToggleAutoReopen: vi.fn(),
  };
}

describe('WelcomeScreen', () => {
  it('shortens a path of 51 characters to "..." and its last 47', () => {
    const path = `/${'a'.repeat(50)}`;
    expect(displayPath(path)).toBe(`...${path.slice(-47)}`);
    expect(displayPath(path.slice(1))).toBe(path.slice(1));
  });

  it('a folder not found is marked, and clicking it toasts instead of opening; remove does not open', async () => {
    fakeHost.handle('validate_folder_path', ({ path }: Record<string, unknown>) => path === '/home/u/notes');
    const given = props([entry('/home/u/notes', 'notes'), entry('/home/u/gone', 'gone')]);
    render(WelcomeScreen, given);
    expect(await screen.findByText('(not found)')).toBeTruthy();
    expect(screen.getAllByText('3 hours ago')).toHaveLength(2);
    await fireEvent.click(screen.getByText('gone'));
    expect(get(toasts).map((toast) => toast.title)).toEqual(['Folder not found: gone']);
    expect(given.onOpenProject).not.toHaveBeenCalled();
    await fireEvent.click(screen.getAllByRole('button', { name: 'Remove from recents' })[0]!);
    expect(given.onRemoveProject).toHaveBeenCalledWith('/home/u/notes');
    expect(given.onOpenProject).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByText('notes'));
    expect(given.onOpenProject).toHaveBeenCalledWith('/home/u/notes');
  });

  it('the first run shows the taglines; "Selecting..." while the dialog is open', () => {
    render(WelcomeScreen, { ...props([]), isSelectingFolder: true });
    expect(screen.getByText('Stop delegating to AI. Start thinking with it.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Selecting...' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
