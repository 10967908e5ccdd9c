import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { settingsSchema } from '../settings/schema';
import { mcpStatus } from '../proposals/connection/mcpStatus';
import AboutSection from './AboutSection.svelte';

// A small list in place of the generated one: one entry with a web address, one without.
vi.mock('./openSourceList.json', () => ({
  default: [
    { name: 'linked-lib', licence: 'MIT', address: 'https://linked.example/' },
    { name: 'bare-lib', licence: 'Apache-2.0/MIT', address: null },
  ],
}));

const section = settingsSchema.sections.find((each) => each.id === 'about')!;

function renderAbout(collapsed = false) {
  return render(AboutSection, { section, preferences: {}, collapsed, onToggle: () => {}, onSettingChange: () => {} });
}

const desktopRow = () => document.querySelector('.desktop-version')?.textContent;
const mcpRow = () => document.querySelector('.mcp-version')?.textContent;

afterEach(() => vi.unstubAllEnvs());

describe('AboutSection', () => {
  it('is the last section, collapsed at first', () => {
    const ordered = [...settingsSchema.sections].sort((a, b) => a.order - b.order);
    expect(ordered.at(-1)).toMatchObject({ id: 'about', title: 'About', order: 100, defaultCollapsed: true });
  });

  it('the desktop version once read; "Not detected" turns into the MCP version as soon as it is reported', async () => {
    fakeHost.handle('get_app_version', '1.0.5');
    fakeHost.handle('check_mcp_compatibility', { type: 'Compatible', mcp_version: '1.0.6' });
    mcpStatus.setBannerDismissedForGood(true);
    renderAbout();
    expect(desktopRow()).toBe('Loading...');
    expect(mcpRow()).toBe('Not detected');
    await flushPromises();
    expect(desktopRow()).toBe('v1.0.5');
    await mcpStatus.check();
    await flushPromises();
    expect(mcpRow()).toBe('v1.0.6');
  });

  it('a failing get_app_version reads "Unknown", logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('get_app_version', 'no version');
    renderAbout();
    await flushPromises();
    expect(desktopRow()).toBe('Unknown');
    expect(error).toHaveBeenCalledWith('Failed to load app version:', 'no version');
  });

  it('the list: a name with an address is a link to a new browsing context, one without is plain text', async () => {
    fakeHost.handle('get_app_version', '1.0.5');
    renderAbout();
    await fireEvent.click(screen.getByRole('button', { name: 'Open Source Licenses' }));
    expect(screen.getByText('Tuvek is built with these open source libraries:')).toBeTruthy();
    const link = screen.getByRole('link', { name: 'linked-lib' });
    expect([link.getAttribute('href'), link.getAttribute('target'), link.getAttribute('rel')]).toEqual([
      'https://linked.example/',
      '_blank',
      'noopener noreferrer',
    ]);
    expect(screen.queryByRole('link', { name: 'bare-lib' })).toBeNull();
    expect(screen.getByText('bare-lib').tagName).toBe('SPAN');
    expect(screen.getByText('Apache-2.0/MIT')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Open Source Licenses' }));
    expect(screen.queryByText('bare-lib')).toBeNull();
  });

  it('the licence dialog: loading, then the text; kept after closing, so reopening asks nothing', async () => {
    fakeHost.handle('get_app_version', '1.0.5');
    const license = fakeHost.defer('get_license_text');
    renderAbout();
    await fireEvent.click(screen.getByRole('button', { name: 'Open Source Licenses' }));
    await fireEvent.click(screen.getByRole('button', { name: 'View Full License Texts' }));
    const dialog = screen.getByRole('dialog', { name: 'Open Source Licenses' });
    expect(dialog.textContent).toContain('Loading licenses...');
    license.resolve('# Open-source licences\n\n  indented line');
    await flushPromises();
    expect(document.querySelector('pre.license-text')?.textContent).toBe('# Open-source licences\n\n  indented line');
    // Escape, the header's close button, the footer's "Close" and the backdrop each close it.
    await fireEvent.keyDown(screen.getByText('Close'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    for (const close of [() => screen.getByLabelText('Close'), () => screen.getByText('Close'), () => screen.getByRole('dialog')]) {
      await fireEvent.click(screen.getByRole('button', { name: 'View Full License Texts' }));
      expect(document.querySelector('pre.license-text')?.textContent).toContain('indented line');
      await fireEvent.click(close());
      expect(screen.queryByRole('dialog')).toBeNull();
    }
    expect(fakeHost.names().filter((name) => name === 'get_license_text')).toHaveLength(1);
  });

  it('a failing get_license_text shows "Failed to load license information." and is not asked again on reopening', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('get_app_version', '1.0.5');
    fakeHost.fail('get_license_text', 'Failed to read license file: not found');
    renderAbout();
    await fireEvent.click(screen.getByRole('button', { name: 'Open Source Licenses' }));
    await fireEvent.click(screen.getByRole('button', { name: 'View Full License Texts' }));
    await flushPromises();
    expect(screen.getByRole('dialog').textContent).toContain('Failed to load license information.');
    expect(error).toHaveBeenCalledWith('Failed to load license text:', 'Failed to read license file: not found');
    await fireEvent.click(screen.getByText('Close'));
    await fireEvent.click(screen.getByRole('button', { name: 'View Full License Texts' }));
    await flushPromises();
    expect(screen.getByRole('dialog').textContent).toContain('Failed to load license information.');
    expect(fakeHost.names().filter((name) => name === 'get_license_text')).toHaveLength(1);
  });

  it('"EULA" and "Privacy Policy" open the web site\'s pages, and are not shown without a site', async () => {
    fakeHost.handle('get_app_version', '1.0.5');
    const view = renderAbout();
    expect(screen.queryByRole('button', { name: 'EULA' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Privacy Policy' })).toBeNull();
    view.unmount();

    vi.stubEnv('VITE_TUVEK_WEBSITE_URL', 'https://maker.example/');
    fakeHost.handle('open_url', null);
    renderAbout();
    await fireEvent.click(screen.getByRole('button', { name: 'EULA' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Privacy Policy' }));
    expect(fakeHost.argsOf('open_url')).toEqual([{ url: 'https://maker.example/terms/' }, { url: 'https://maker.example/privacy' }]);
  });

  it('collapsed, no rows show; the list keeps its state across collapsing', async () => {
    fakeHost.handle('get_app_version', '1.0.5');
    const view = renderAbout();
    await fireEvent.click(screen.getByRole('button', { name: 'Open Source Licenses' }));
    await view.rerender({ collapsed: true });
    expect(screen.queryByText('Desktop App')).toBeNull();
    expect(screen.queryByText('bare-lib')).toBeNull();
    await view.rerender({ collapsed: false });
    expect(screen.getByText('bare-lib')).toBeTruthy();
  });
});
