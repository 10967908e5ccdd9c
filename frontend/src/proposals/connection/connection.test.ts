import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../../app/testing/fakeHost';
import { defaultPreferences } from '../../app/testing/preferences';
import { getPreferences } from '../../settings/preferences';
import App from '../../root/App.svelte';
import {
  mcpStatus,
  mcpVersion,
  mcpWarningDetails,
  showClaudeNotConnected,
  showMcpWarning,
  showOnboardingBanner,
} from './mcpStatus';
import { desktopHeartbeat } from './desktopHeartbeat';
import McpWarningBanner from './McpWarningBanner.svelte';
import ConnectClaudeBanner from './ConnectClaudeBanner.svelte';
import ClaudeConnectionPopover from './ClaudeConnectionPopover.svelte';
import ClaudeIntegrationSection from './ClaudeIntegrationSection.svelte';
import type { McpCompatibility } from '../../app/host';

const verdict = (value: McpCompatibility) => fakeHost.handle('check_mcp_compatibility', value);

async function preferencesRead(): Promise<void> {
  fakeHost.handle('get_preferences', defaultPreferences());
  fakeHost.handle('save_preferences', null);
  await getPreferences();
}

describe('mcpStatus', () => {
  it('shows nothing before the first check; a failed check counts as not detected', async () => {
    expect([get(showOnboardingBanner), get(showMcpWarning), get(showClaudeNotConnected)]).toEqual([false, false, false]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('check_mcp_compatibility', 'broken');
    await mcpStatus.check();
    expect(console.error).toHaveBeenCalledWith('Failed to check MCP compatibility:', 'broken');
    expect(get(showOnboardingBanner)).toBe(true);
    expect(get(mcpVersion)).toBeNull();
  });

  it('a first sighting of the server hides the connect banner for good, saved once', async () => {
    await preferencesRead();
    verdict({ type: 'Compatible', mcp_version: '1.0.6' });
    await mcpStatus.check();
    await mcpStatus.check();
    expect(fakeHost.argsOf('save_preferences')).toEqual([{ preferences: { onboarding_banner_dismissed: true } }]);
    expect(get(mcpVersion)).toBe('1.0.6');
    verdict({ type: 'NotDetected' });
    await mcpStatus.check();
    expect(get(showOnboardingBanner)).toBe(false);
    // The server gone with the banner dismissed for good: the status bar speaks instead.
    expect(get(showClaudeNotConnected)).toBe(true);
  });

  it('the connect banner and "Claude not connected" never show together', async () => {
    verdict({ type: 'NotDetected' });
    await mcpStatus.check();
    expect([get(showOnboardingBanner), get(showClaudeNotConnected)]).toEqual([true, false]);
    mcpStatus.dismissOnboarding();
    expect([get(showOnboardingBanner), get(showClaudeNotConnected)]).toEqual([false, true]);
  });

  it.each([
    [{ type: 'DesktopOutdated', mcp_version: '1.0.7', min_required: '1.0.6' }, 'Claude Extension v1.0.7 requires desktop v1.0.6 or newer.'],
    [{ type: 'DesktopOutdated', mcp_version: '2.0.0', min_required: 'newer version' }, 'Claude Extension v2.0.0 requires desktop vnewer version or newer.'],
  ] as const)('a desktop-outdated verdict %o: its hint and the download link, no Update', async (answer, hint) => {
    vi.stubEnv('VITE_TUVEK_DOWNLOAD_URL', 'https://maker.example/download');
    fakeHost.handle('open_url', null);
    verdict(answer);
    await mcpStatus.check();
    render(McpWarningBanner);
    expect(screen.getByRole('alert').textContent).toContain(`Tuvek Desktop needs updating. ${hint}`);
    expect(screen.queryByRole('button', { name: 'Update' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Download update' }));
    expect(fakeHost.argsOf('open_url')).toEqual([{ url: 'https://maker.example/download' }]);
  });

  it('a dismissed warning stays hidden across verdicts until clear; Update reads "Updating…" after the click', async () => {
    verdict({ type: 'McpOutdated', mcp_version: '1.0.2', min_required: '1.0.4' });
    await mcpStatus.check();
    expect(get(mcpWarningDetails)).toMatchObject({ message: 'Claude Extension needs updating.' });
    render(McpWarningBanner);
    fakeHost.handle('install_extension', null);
    await fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await flushPromises();
    expect(screen.getByRole('button', { name: 'Updating…' })).toHaveProperty('disabled', true);
    mcpStatus.dismiss();
    verdict({ type: 'DesktopOutdated', mcp_version: '1.0.7', min_required: '1.0.6' });
    await mcpStatus.check();
    expect(get(showMcpWarning)).toBe(false);
    fakeHost.handle('clear_mcp_status', null);
    await mcpStatus.clear();
    await mcpStatus.check();
    expect(get(showMcpWarning)).toBe(true);
  });

  it('the heartbeat only logs a failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('write_desktop_status', 'no home');
    await expect(desktopHeartbeat.writeNow()).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith('Failed to write desktop heartbeat:', 'no home');
  });
});

describe('connection views', () => {
  it("no project, no banner whatever the verdict; the banner's tips and a failed install only logged", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.stubEnv('VITE_TUVEK_HELP_URL', 'https://maker.example/docs');
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
    fakeHost.handle('get_root_path', null);
    verdict({ type: 'NotDetected' });
    render(App);
    await screen.findByText('The AI-first document workspace.');
    await flushPromises();
    expect(get(showOnboardingBanner)).toBe(true);
    expect(document.querySelector('[data-tour="mcp-connect"]')).toBeNull();

    render(ConnectClaudeBanner);
    await fireEvent.click(screen.getByRole('button', { name: 'Having trouble?' }));
    const tips = [...document.querySelectorAll('.tips li')].map((item) => item.textContent?.replace(/\s+/g, ' ').trim());
    expect(tips).toEqual([
      '1. Make sure Claude Desktop is open and running.',
      '2. Click Install Extension above, then confirm the install in Claude Desktop when prompted.',
      '3. If Claude still can\'t see your files, try saying "Use Tuvek to..." at the start of your conversation.',
      'More help in our docs',
    ]);
    expect(screen.getByRole('button', { name: 'Hide tips' })).toBeTruthy();
    fakeHost.fail('install_extension', 'claude_not_installed');
    await fireEvent.click(screen.getByRole('button', { name: 'Install Extension' }));
    await flushPromises();
    expect(console.error).toHaveBeenCalledWith('Failed to install extension:', 'claude_not_installed');
  });

  it('the popover: the opening click does not close it, a later outside press and Escape do', async () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { unmount } = render(ClaudeConnectionPopover, { onClose });
    await fireEvent.mouseDown(document.body);
    expect(onClose).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    await fireEvent.mouseDown(screen.getByRole('dialog', { name: 'Claude connection details' }));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    unmount();
    expect(document.activeElement).toBe(opener);
    vi.useRealTimers();
    opener.remove();
  });

  it('the settings section: install clears the status first, and shows the error text; Show File its own', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const section = { id: 'claude_integration', title: 'Claude Integration', order: 30, settings: [] };
    render(ClaudeIntegrationSection, { section, preferences: {}, collapsed: false, onToggle: () => {}, onSettingChange: () => {} });
    fakeHost.handle('clear_mcp_status', null);
    fakeHost.fail('install_extension', 'claude_not_installed');
    await fireEvent.click(screen.getByRole('button', { name: 'Install Extension' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'claude_not_installed');
    expect(fakeHost.names().filter((name) => name !== 'plugin:window|set_title')).toEqual(['clear_mcp_status', 'install_extension']);
    expect(screen.getByRole('button', { name: 'Show File' }).title).toBe('Show extension file in file manager');
    fakeHost.fail('reveal_extension', 'Extension file not found');
    await fireEvent.click(screen.getByRole('button', { name: 'Show File' }));
    expect(await screen.findByText('Extension file not found')).toBeTruthy();
  });
});
