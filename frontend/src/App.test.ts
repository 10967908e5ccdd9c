import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';

const invoke = vi.fn();
vi.mock('./app/host', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import App from './App.svelte';

afterEach(() => {
  cleanup();
  invoke.mockReset();
  vi.restoreAllMocks();
});

describe('App', () => {
  it('shows the version that the core reports', async () => {
    invoke.mockResolvedValue('1.0.5');
    render(App);
    expect(await screen.findByText('Version 1.0.5')).toBeTruthy();
    expect(invoke).toHaveBeenCalledWith('get_app_version');
  });

  it('keeps the frame and logs when the version cannot be read', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockRejectedValue('Command get_app_version not found');
    render(App);
    await vi.waitFor(() =>
      expect(logged).toHaveBeenCalledWith(
        'Failed to read the application version:',
        'Command get_app_version not found',
      ),
    );
    expect(screen.getByText('Tuvek')).toBeTruthy();
    expect(screen.queryByTestId('app-version')).toBeNull();
  });
});
