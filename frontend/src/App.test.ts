import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/svelte';
import { fakeHost } from './app/testing/fakeHost';
import App from './App.svelte';

describe('App', () => {
  it('shows the version that the core reports and the theme of the system', async () => {
    fakeHost.handle('get_app_version', '1.0.5');
    fakeHost.setSystemDark(false);
    render(App);
    expect(await screen.findByText('Version 1.0.5')).toBeTruthy();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it('keeps the frame and logs when the version cannot be read', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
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
