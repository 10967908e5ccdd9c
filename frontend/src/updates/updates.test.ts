import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { semanticIndexStatus } from '../search/semanticIndexService';
import { defaultPreferences } from '../app/testing/preferences';
import { getPreferences } from '../settings/preferences';
import { settingsSchema } from '../settings/schema';
import { toasts } from '../app/toasts';
import { tabContentStore } from '../documents/tabContent';
import {
  CHECK_INTERVAL_MS,
  CHECK_WAIT_MS,
  FIRST_CHECK_DELAY_MS,
  UpdateChecker,
  latestVersion,
  releaseNotes,
  updateAvailable,
  updateDownloadProgress,
  updateErrorMessage,
  updateStatus,
} from './updateChecker';
import { progressText } from './format';
import { restartDialog, saveAndRestart } from './restart';
import UpdatesSection from './UpdatesSection.svelte';
import UpdateBanner from './UpdateBanner.svelte';
import UpdateDetailsPopover from './UpdateDetailsPopover.svelte';
import StatusBar from '../root/frame/StatusBar.svelte';
import GearMenu from '../root/frame/GearMenu.svelte';
import { gearUpdateEntry, statusBarUpdateItem, type MenuCheckState } from './labels';
import type { UpdateStatus } from './updateChecker';

const OFFER = { version: '1.0.6', body: 'Faster.' };
const METADATA = {
  update_available: true,
  current_version: '1.0.5',
  latest_version: '1.0.7',
  download_url: 'https://example.test/dl',
  download_size: 1000,
  release_notes: 'From the core.',
  release_notes_url: 'https://example.test/notes',
};

async function readyHost(): Promise<void> {
  fakeHost.handle('get_preferences', defaultPreferences());
  fakeHost.handle('save_preferences', null);
  fakeHost.handle('get_app_version', '1.0.5');
  fakeHost.handle('plugin:updater|check', null);
  fakeHost.handle('check_for_updates', METADATA);
  await getPreferences();
}

/** A download that sends these events and succeeds. */
function downloadSending(...events: unknown[]): void {
  fakeHost.handle('plugin:updater|download', () => {
    for (const event of events) fakeHost.emit('tuvek://updater-download', event as never);
    return null;
  });
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  UpdateChecker.resetForTests();
  vi.useRealTimers();
});

describe('UpdateChecker', () => {
  it.each([
    { updater: 'offers', core: 'answers', available: true, latest: '1.0.6', notes: 'Faster.', status: 'available' },
    { updater: 'offers', core: 'fails', available: true, latest: '1.0.6', notes: 'Faster.', status: 'available' },
    { updater: 'none', core: 'answers', available: false, latest: '1.0.7', notes: null, status: 'idle' },
    { updater: 'none', core: 'fails', available: false, latest: '1.0.5', notes: null, status: 'idle' },
    // Without the self-updater's answer nobody knows: the check fails, it never says "nothing new".
    { updater: 'fails', core: 'answers', available: undefined, latest: undefined, notes: undefined, status: 'error' },
    { updater: 'fails', core: 'fails', available: undefined, latest: undefined, notes: undefined, status: 'error' },
  ])('updater $updater × core $core → available $available, latest $latest, $status', async ({ updater, core, ...expected }) => {
    await readyHost();
    if (updater === 'offers') fakeHost.handle('plugin:updater|check', OFFER);
    if (updater === 'fails') fakeHost.fail('plugin:updater|check', 'Failed to check for updates: offline');
    if (core === 'fails') fakeHost.fail('check_for_updates', 'Failed to check for updates: offline');
    const result = await UpdateChecker.checkNow(true);
    expect(result?.update_available).toBe(expected.available);
    expect(result?.latest_version).toBe(expected.latest);
    expect(result?.release_notes).toBe(expected.notes);
    expect(get(updateStatus)).toBe(expected.status);
    expect(get(updateErrorMessage)).toBe(updater === 'fails' ? 'Failed to check for updates: offline' : null);
    // The check time is saved whatever the sources answered.
    expect(fakeHost.argsOf('save_preferences')).toHaveLength(1);
  });

  it('a background check that fails only logs it: the status and the last record stay', async () => {
    await readyHost();
    fakeHost.handle('plugin:updater|check', OFFER);
    const found = await UpdateChecker.checkNow(true);
    fakeHost.fail('plugin:updater|check', 'Failed to check for updates: offline');
    vi.useFakeTimers({ now: Date.now() + CHECK_WAIT_MS });
    expect(await UpdateChecker.checkNow(false)).toBeNull();
    expect([get(updateStatus), get(updateErrorMessage), get(latestVersion)]).toEqual(['available', null, found?.latest_version]);
  });

  it('notes: an empty body does not fall back; no body takes the core\'s; a failed version read is the error', async () => {
    await readyHost();
    fakeHost.handle('plugin:updater|check', { version: '1.0.6', body: '' });
    await UpdateChecker.checkNow(true);
    expect(get(releaseNotes)).toBe('');
    fakeHost.handle('plugin:updater|check', { version: '1.0.6', body: null });
    await UpdateChecker.checkNow(true);
    expect(get(releaseNotes)).toBe('From the core.');
    fakeHost.fail('get_app_version', new Error('no version'));
    expect(await UpdateChecker.checkNow(true)).toBeNull();
    expect([get(updateStatus), get(updateErrorMessage), get(latestVersion)]).toEqual(['error', 'no version', '1.0.6']);
  });

  it('the hour wait unless forced; no check while downloading', async () => {
    await readyHost();
    const first = await UpdateChecker.checkNow(false);
    expect(await UpdateChecker.checkNow(false)).toBe(first);
    expect(fakeHost.names().filter((name) => name === 'check_for_updates')).toHaveLength(1);
    await UpdateChecker.checkNow(true);
    expect(fakeHost.names().filter((name) => name === 'check_for_updates')).toHaveLength(2);

    fakeHost.handle('plugin:updater|check', OFFER);
    await UpdateChecker.checkNow(true);
    const download = fakeHost.defer('plugin:updater|download');
    const running = UpdateChecker.startDownload();
    await vi.waitFor(() => expect(download.waiting).toBe(1));
    await UpdateChecker.checkNow(true);
    expect(fakeHost.names().filter((name) => name === 'check_for_updates')).toHaveLength(3);
    download.resolve(null);
    await running;
    expect(get(updateStatus)).toBe('downloaded');
    // A check after the download drops it: the update is offered again.
    await UpdateChecker.checkNow(true);
    expect(get(updateStatus)).toBe('available');
  });

  it('progress: without a length 0 until "Finished"; 15,728,640 bytes read "0 / 15 MB", then "15 / 15 MB"', async () => {
    await readyHost();
    fakeHost.handle('plugin:updater|check', OFFER);
    await UpdateChecker.checkNow(true);
    const seen: string[] = [];
    const stop = updateDownloadProgress.subscribe((p) => seen.push(`${p.percent}:${p.currentBytes}/${p.totalBytes}`));
    downloadSending(
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 500 } },
      { event: 'Finished' },
    );
    await UpdateChecker.startDownload();
    expect(seen.slice(-3)).toEqual(['0:0/0', '0:500/0', '100:500/0']);

    downloadSending(
      { event: 'Started', data: { contentLength: 15_728_640 } },
      { event: 'Progress', data: { chunkLength: 15_728_640 } },
      { event: 'Finished' },
    );
    const texts: string[] = [];
    const stopTexts = updateDownloadProgress.subscribe((p) => texts.push(progressText(p.currentBytes, p.totalBytes)));
    await UpdateChecker.startDownload();
    stop();
    stopTexts();
    expect(texts).toContain('0 / 15 MB');
    expect(texts.at(-1)).toBe('15 / 15 MB');
    expect(get(updateDownloadProgress).percent).toBe(100);
  });

  it('a download without an offered update and an install without one are errors', async () => {
    await readyHost();
    await UpdateChecker.startDownload();
    expect(get(updateErrorMessage)).toBe('In-app download not available. Use "Download Manually" instead.');
    await expect(UpdateChecker.installAndRestart()).rejects.toThrow('Update object not available. Please restart the app and try again.');
    expect(get(updateStatus)).toBe('error');
  });

  it('auto-download: a found update downloads at once', async () => {
    await readyHost();
    fakeHost.handle('plugin:updater|check', OFFER);
    downloadSending({ event: 'Finished' });
    UpdateChecker.setAutoDownloadEnabled(true);
    await UpdateChecker.checkNow(true);
    await vi.waitFor(() => expect(get(updateStatus)).toBe('downloaded'));
  });

  it('start: never checked → a check at 2,000 ms; within the hour → none, but the 4 h interval runs', async () => {
    await readyHost();
    vi.useFakeTimers();
    UpdateChecker.start(true, 0);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(fakeHost.names()).not.toContain('check_for_updates');
    await vi.advanceTimersByTimeAsync(1);
    expect(fakeHost.names().filter((name) => name === 'check_for_updates')).toHaveLength(1);
    UpdateChecker.stop();

    UpdateChecker.resetForTests();
    UpdateChecker.start(true, Date.now() - 60_000);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(fakeHost.names().filter((name) => name === 'check_for_updates')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(fakeHost.names().filter((name) => name === 'check_for_updates')).toHaveLength(2);

    // Turned off: the interval ends.
    UpdateChecker.setAutoCheckEnabled(false);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(fakeHost.names().filter((name) => name === 'check_for_updates')).toHaveLength(2);
  });
});

describe('UpdatesSection', () => {
  const section = settingsSchema.sections.find((each) => each.id === 'updates')!;
  const props = { section, preferences: { auto_check_updates: true }, collapsed: false, onToggle: () => {}, onSettingChange: () => {} };

  it('the version, "Check for Update", then "Up to date!" for 3 s', async () => {
    await readyHost();
    fakeHost.handle('check_for_updates', { ...METADATA, latest_version: '1.0.5' });
    render(UpdatesSection, props);
    expect(await screen.findByText('v1.0.5')).toBeTruthy();
    vi.useFakeTimers();
    await fireEvent.click(screen.getByRole('button', { name: 'Check for Update' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText('✓ Up to date!')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(2999);
    expect(screen.queryByText('✓ Up to date!')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.getByRole('button', { name: 'Check for Update' })).toBeTruthy();
    // Two toggles while auto-check is on; "What's New" among them.
    expect(screen.getAllByRole('switch')).toHaveLength(3);
  });

  it('"Check for Update" when the self-updater cannot check: the reason, and no "Download Manually" without a page', async () => {
    await readyHost();
    fakeHost.fail('plugin:updater|check', 'Failed to check for updates: offline');
    fakeHost.fail('check_for_updates', 'Failed to check for updates: offline');
    render(UpdatesSection, props);
    await fireEvent.click(await screen.findByRole('button', { name: 'Check for Update' }));
    expect(await screen.findByText('Failed to check for updates: offline')).toBeTruthy();
    expect(screen.queryByText('✓ Up to date!')).toBeNull();
    // No check record names a page to open: only "Retry" is offered.
    expect(buttonNames(document.querySelector('.actions')!)).toEqual(['Retry']);
  });

  it('by status: available → "Install Update", downloading → progress, downloaded → "Restart to Update", error → "Retry"', async () => {
    await readyHost();
    fakeHost.handle('plugin:updater|check', OFFER);
    render(UpdatesSection, props);
    await UpdateChecker.checkNow(true);
    expect(await screen.findByRole('button', { name: 'Install Update' })).toBeTruthy();
    expect(screen.getByText('v1.0.6 available')).toBeTruthy();

    const download = fakeHost.defer('plugin:updater|download');
    await fireEvent.click(screen.getByRole('button', { name: 'Install Update' }));
    await vi.waitFor(() => expect(download.waiting).toBe(1));
    fakeHost.emit('tuvek://updater-download', { event: 'Started', data: { contentLength: 15_728_640 } } as never);
    expect(await screen.findByText('0 / 15 MB')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    download.resolve(null);
    expect(await screen.findByRole('button', { name: 'Restart to Update' })).toBeTruthy();
    expect(screen.getByText('Download complete')).toBeTruthy();

    const restart = vi.fn();
    window.addEventListener('tuvek-restart-to-update', restart);
    await fireEvent.click(screen.getByRole('button', { name: 'Restart to Update' }));
    window.removeEventListener('tuvek-restart-to-update', restart);
    expect(restart).toHaveBeenCalledTimes(1);

    fakeHost.fail('plugin:updater|download', new Error('Signature does not match'));
    await UpdateChecker.startDownload();
    expect(await screen.findByText('Signature does not match')).toBeTruthy();
    fakeHost.handle('open_url', null);
    await fireEvent.click(screen.getByRole('button', { name: 'Download Manually' }));
    expect(fakeHost.argsOf('open_url')).toEqual([{ url: 'https://example.test/notes' }]);
  });
});

describe('restart to update', () => {
  it('a tab left unsaved installs nothing: "Update failed" with "Some documents could not be saved."', async () => {
    await readyHost();
    fakeHost.handle('plugin:updater|check', OFFER);
    fakeHost.handle('plugin:updater|install', null);
    await UpdateChecker.checkNow(true);
    vi.spyOn(tabContentStore, 'saveAllDirty').mockResolvedValue(['file:notes.md']);
    const shown = vi.spyOn(toasts, 'show');
    restartDialog.set({ open: true, installing: false });
    await saveAndRestart();
    expect(fakeHost.names()).not.toContain('plugin:updater|install');
    expect(shown).toHaveBeenCalledWith({ title: 'Update failed', subtitle: 'Some documents could not be saved.', type: 'error', duration: 6000 });
    expect(get(restartDialog)).toEqual({ open: false, installing: false });

    // Everything saved: installed, then restarted.
    vi.spyOn(tabContentStore, 'saveAllDirty').mockResolvedValue([]);
    fakeHost.handle('plugin:process|restart', null);
    await saveAndRestart();
    expect(fakeHost.names().filter((name) => name.startsWith('plugin:updater|install') || name === 'plugin:process|restart')).toEqual([
      'plugin:updater|install',
      'plugin:process|restart',
    ]);
    expect(get(updateAvailable)).toBe(true);
  });
});

describe('restart dialog', () => {
  it('"Restart to update?" names the version; while installing both buttons are disabled and Escape does nothing', async () => {
    const { default: RestartDialog } = await import('./RestartDialog.svelte');
    await readyHost();
    fakeHost.handle('plugin:updater|check', OFFER);
    await UpdateChecker.checkNow(true);
    render(RestartDialog);
    restartDialog.set({ open: true, installing: false });
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Tuvek will save your work and restart to install v1.0.6.');
    restartDialog.set({ open: true, installing: true });
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Restarting...' })).toBeTruthy());
    expect((screen.getByRole('button', { name: 'Not Now' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(get(restartDialog).open).toBe(true);
    restartDialog.set({ open: true, installing: false });
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(get(restartDialog).open).toBe(false);
  });
});

/** Drives the real service into `status`: 1.0.6 offered, downloads and installs held where they must wait. */
async function driveTo(status: UpdateStatus): Promise<void> {
  await readyHost();
  if (status === 'checking') {
    fakeHost.defer('plugin:updater|check');
    void UpdateChecker.checkNow(true);
    return;
  }
  if (status !== 'idle') fakeHost.handle('plugin:updater|check', OFFER);
  await UpdateChecker.checkNow(true);
  if (status === 'downloading') {
    fakeHost.defer('plugin:updater|download');
    void UpdateChecker.startDownload();
    await vi.waitFor(() => expect(get(updateStatus)).toBe('downloading'));
    fakeHost.emit('tuvek://updater-download', { event: 'Started', data: { contentLength: 15_728_640 } } as never);
    fakeHost.emit('tuvek://updater-download', { event: 'Progress', data: { chunkLength: 7_340_032 } } as never);
  }
  if (status === 'downloaded' || status === 'installing') {
    fakeHost.handle('plugin:updater|download', null);
    await UpdateChecker.startDownload();
  }
  if (status === 'error') {
    fakeHost.fail('plugin:updater|download', new Error('Signature does not match'));
    await UpdateChecker.startDownload();
  }
  if (status === 'installing') {
    fakeHost.defer('plugin:updater|install');
    UpdateChecker.installAndRestart().catch(() => {});
  }
  expect(get(updateStatus)).toBe(status);
}

const buttonNames = (element: Element | null) =>
  [...(element?.querySelectorAll('button') ?? [])].map((each) => each.textContent!.trim()).filter(Boolean);

describe('update views', () => {
  it.each([
    // status, banner, status-bar item, popover's action area, gear entry
    ['idle', null, null, [], 'Check for updates'],
    ['checking', null, null, [], 'Check for updates'],
    ['available', null, 'v1.0.6 available', ['Download Update', 'Release Notes'], 'Install update'],
    ['downloading', null, 'Downloading... 47%', ['7 / 15 MB'], 'Downloading... 47%'],
    ['downloaded', 'Tuvek v1.0.6 is ready. Restart to complete the update.', 'Update ready', ['Restart to Update'], 'Restart to update'],
    ['installing', null, null, [], 'Install update'],
    ['error', null, 'Download failed', ['Retry', 'Download Manually'], 'Install update'],
  ] as const)('%s: banner %j, status item %j, popover %j, gear %j', async (status, banner, item, popover, gearLabel) => {
    await driveTo(status);
    render(UpdateBanner);
    render(StatusBar);
    await flushPromises();
    expect(screen.queryByRole('status')?.querySelector('.text')?.textContent ?? null).toBe(banner);
    const itemButton = screen.queryByRole('button', { name: /^Update status: / });
    expect(itemButton?.textContent?.trim() ?? null).toBe(item);
    if (itemButton) {
      // The press that opens the popover does not close it.
      await fireEvent.mouseDown(itemButton);
      await fireEvent.click(itemButton);
      await new Promise((resolve) => setTimeout(resolve, 0));
      const dialog = screen.getByRole('dialog', { name: 'Update details' });
      expect(dialog.querySelector('.versions')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('Current: v1.0.5 v1.0.6');
      const shown = status === 'downloading' ? [dialog.querySelector('.progress-line span:last-child')!.textContent] : buttonNames(dialog);
      expect(shown).toEqual(popover);
      if (status === 'error') expect(dialog.querySelector('.error')?.textContent).toBe('Signature does not match');
      await fireEvent.mouseDown(document.body);
      expect(screen.queryByRole('dialog')).toBeNull();
    }
    expect(gearUpdateEntry('idle', get(updateStatus), get(updateAvailable), get(updateDownloadProgress).percent).label).toBe(gearLabel);
  });

  it('the popover: notes as plain text, a download without a length in per cent, its buttons act', async () => {
    await readyHost();
    fakeHost.handle('plugin:updater|check', { version: '1.0.6', body: '<b>Faster</b> saves' });
    await UpdateChecker.checkNow(true);
    render(StatusBar);
    await fireEvent.click(screen.getByRole('button', { name: 'Update status: v1.0.6 available' }));
    const dialog = screen.getByRole('dialog', { name: 'Update details' });
    expect(dialog.querySelector('.notes')!.textContent).toBe('<b>Faster</b> saves');
    expect(dialog.querySelector('b')).toBeNull();
    fakeHost.handle('open_url', null);
    await fireEvent.click(screen.getByRole('button', { name: 'Release Notes' }));
    expect(fakeHost.argsOf('open_url')).toEqual([{ url: 'https://example.test/notes' }]);

    fakeHost.defer('plugin:updater|download');
    await fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    fakeHost.emit('tuvek://updater-download', { event: 'Started', data: {} } as never);
    fakeHost.emit('tuvek://updater-download', { event: 'Progress', data: { chunkLength: 100 } } as never);
    await flushPromises();
    expect(dialog.querySelector('.progress-line')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('Downloading... 0%');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    expect(screen.getByRole('button', { name: 'Update status: Downloading 0%' })).toBeTruthy();
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('the banner: hidden for an empty latest version; "Restart Now" asks for the restart; a dismissal holds for a later update', async () => {
    await readyHost();
    fakeHost.handle('plugin:updater|check', OFFER);
    fakeHost.handle('plugin:updater|download', null);
    await UpdateChecker.checkNow(true);
    // A later check without an offer keeps the update object but names no version.
    fakeHost.handle('plugin:updater|check', null);
    fakeHost.handle('check_for_updates', { ...METADATA, latest_version: '' });
    await UpdateChecker.checkNow(true);
    await UpdateChecker.startDownload();
    expect([get(updateStatus), get(latestVersion)]).toEqual(['downloaded', '']);
    render(UpdateBanner);
    expect(screen.queryByText(/is ready/)).toBeNull();

    fakeHost.handle('plugin:updater|check', OFFER);
    await UpdateChecker.checkNow(true);
    await UpdateChecker.startDownload();
    const banner = await screen.findByRole('status');
    const restart = vi.fn();
    window.addEventListener('tuvek-restart-to-update', restart);
    await fireEvent.click(screen.getByRole('button', { name: 'Restart Now' }));
    window.removeEventListener('tuvek-restart-to-update', restart);
    expect(restart).toHaveBeenCalledTimes(1);
    expect(banner.getAttribute('aria-live')).toBe('polite');

    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss update banner' }));
    expect(screen.queryByRole('status')).toBeNull();
    fakeHost.handle('plugin:updater|check', { version: '1.0.7', body: null });
    await UpdateChecker.checkNow(true);
    await UpdateChecker.startDownload();
    expect([get(updateStatus), get(latestVersion)]).toEqual(['downloaded', '1.0.7']);
    await flushPromises();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('the status item opens its popover and closes the details one', async () => {
    semanticIndexStatus.set('error');
    await driveTo('available');
    render(StatusBar);
    await fireEvent.click(screen.getByTitle('View status details'));
    expect(await screen.findByRole('dialog', { name: 'Status Details' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Update status: v1.0.6 available' }));
    expect(screen.queryByRole('dialog', { name: 'Status Details' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Update details' })).toBeTruthy();
  });

  it('labels: the status item and the gear entry in each state', () => {
    const items: [UpdateStatus, string | null, string | null][] = [
      ['available', 'v1.0.6 available', 'Update status: v1.0.6 available'],
      ['downloading', 'Downloading... 40%', 'Update status: Downloading 40%'],
      ['downloaded', 'Update ready', 'Update status: Update ready'],
      ['error', 'Download failed', 'Update status: Download failed'],
      ['idle', null, null],
      ['checking', null, null],
      ['installing', null, null],
    ];
    for (const [status, text, label] of items) {
      const item = statusBarUpdateItem(status, '1.0.6', 40);
      expect([item?.text ?? null, item?.label ?? null], status).toEqual([text, label]);
    }
    const entries: [MenuCheckState, UpdateStatus, boolean, string, string, boolean, boolean][] = [
      // check state, status, available → label, icon, dot, disabled
      ['checking', 'available', true, 'Checking...', 'download', false, true],
      ['up-to-date', 'idle', false, 'Up to date!', 'check', false, false],
      ['error', 'idle', false, 'Check failed', 'warning-triangle', false, false],
      ['idle', 'downloading', true, 'Downloading... 40%', 'download', true, false],
      ['idle', 'downloaded', true, 'Restart to update', 'download', true, false],
      ['idle', 'error', true, 'Install update', 'download', true, false],
      ['idle', 'idle', false, 'Check for updates', 'download', false, false],
    ];
    for (const [checkState, status, available, label, icon, dot, disabled] of entries) {
      const entry = gearUpdateEntry(checkState, status, available, 40);
      expect([entry.label, entry.icon, entry.dot, entry.disabled], `${checkState}/${status}`).toEqual([label, icon, dot, disabled]);
    }
  });
});

describe('gear menu update entry', () => {
  const entry = () => screen.getAllByRole('menuitem')[2]!;
  async function openMenu(): Promise<void> {
    await fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    await vi.advanceTimersByTimeAsync(0);
  }

  it.each([
    ['nothing new', 'answers', 'Up to date!', 2000],
    ['a failed check', 'fails', 'Check failed', 3000],
    ['a self-updater that cannot check', 'offline', 'Check failed', 3000],
  ] as const)('%s: "Checking...", then %s, the menu closes after its delay', async (_case, outcome, shown, delay) => {
    await readyHost();
    vi.useFakeTimers();
    if (outcome === 'fails') fakeHost.fail('get_app_version', 'no version');
    const check = fakeHost.defer('plugin:updater|check');
    render(GearMenu, { onShowWelcome: () => {} });
    await openMenu();
    await fireEvent.click(entry());
    expect(entry().textContent!.trim()).toBe('Checking...');
    expect((entry() as HTMLButtonElement).disabled).toBe(true);
    if (outcome === 'offline') check.reject('Failed to check for updates: offline');
    else check.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(entry().textContent!.trim()).toBe(shown);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(screen.queryByRole('menu')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.queryByRole('menu')).toBeNull();
    await openMenu();
    expect(entry().textContent!.trim()).toBe('Check for updates');
  });

  it('a check that finds an update keeps the menu open on "Install update"; then the entry acts on the update', async () => {
    await readyHost();
    vi.useFakeTimers();
    fakeHost.handle('plugin:updater|check', OFFER);
    render(GearMenu, { onShowWelcome: () => {} });
    expect(screen.getByRole('button', { name: 'Menu' }).title).toBe('Menu');
    await openMenu();
    await fireEvent.click(entry());
    await vi.advanceTimersByTimeAsync(5000);
    expect(entry().textContent!.trim()).toBe('Install update');
    expect(entry().querySelector('.dot')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Menu' }).title).toBe('Menu - Update available!');

    fakeHost.handle('plugin:updater|download', null);
    await fireEvent.click(entry());
    expect(screen.queryByRole('menu')).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(updateStatus)).toBe('downloaded');
    await openMenu();
    expect(entry().textContent!.trim()).toBe('Restart to update');
    const restart = vi.fn();
    window.addEventListener('tuvek-restart-to-update', restart);
    await fireEvent.click(entry());
    window.removeEventListener('tuvek-restart-to-update', restart);
    expect(restart).toHaveBeenCalledTimes(1);
  });
});

describe('a build without an update host', () => {
  const NOTE = 'Updates are not available in this build';
  const UPDATE_CALLS = ['plugin:updater|check', 'check_for_updates', 'save_preferences', 'plugin:updater|download'];
  const updateCalls = () => fakeHost.names().filter((name) => UPDATE_CALLS.includes(name));

  beforeEach(async () => {
    await readyHost();
    fakeHost.updates = false;
  });

  it('never checks: not at start, not on the interval, not when asked or turned on', async () => {
    vi.useFakeTimers();
    UpdateChecker.start(true, 0, true);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS + CHECK_INTERVAL_MS);
    expect(await UpdateChecker.checkNow(true)).toBeNull();
    UpdateChecker.setAutoCheckEnabled(true);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(updateCalls()).toEqual([]);
    expect([get(updateStatus), get(updateErrorMessage), get(updateAvailable)]).toEqual(['idle', null, false]);
  });

  it('Settings › Updates: the version and the note, no button, and only the setting that still applies', async () => {
    const section = settingsSchema.sections.find((each) => each.id === 'updates')!;
    render(UpdatesSection, { section, preferences: { auto_check_updates: true }, collapsed: false, onToggle: () => {}, onSettingChange: () => {} });
    expect(await screen.findByText('v1.0.5')).toBeTruthy();
    const note = screen.getByText(NOTE);
    expect(note.classList.contains('error')).toBe(false);
    expect(buttonNames(document.querySelector('.actions')!)).toEqual([]);
    expect(screen.getAllByRole('switch')).toHaveLength(1);
    expect(screen.getByText("Show 'What's New' after updates")).toBeTruthy();
  });

  it('the details popover: the running version and the note, nothing to press but Close', async () => {
    render(UpdateDetailsPopover, { onClose: () => {} });
    const dialog = screen.getByRole('dialog', { name: 'Update details' });
    await vi.waitFor(() => expect(dialog.querySelector('.versions')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('Current: v1.0.5'));
    expect(dialog.querySelector('.note')!.textContent).toBe(NOTE);
    expect([...dialog.querySelectorAll('button')].map((button) => button.getAttribute('aria-label') ?? button.textContent)).toEqual(['Close']);
  });

  it('the gear menu: the note with the version in place of the update entry; it does nothing and the keys pass it by', async () => {
    vi.useFakeTimers();
    render(GearMenu, { onShowWelcome: () => {} });
    await fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    await vi.advanceTimersByTimeAsync(0);
    const note = screen.getAllByRole('menuitem')[2]!;
    expect(note.getAttribute('aria-disabled')).toBe('true');
    expect(note.textContent!.replace(/\s+/g, ' ').trim()).toBe(`${NOTE} Tuvek v1.0.5`);
    await fireEvent.click(note);
    await vi.advanceTimersByTimeAsync(5000);
    expect(screen.queryByRole('menu')).not.toBeNull();
    expect(updateCalls()).toEqual([]);
    // From "Settings" the next key goes to "What's New".
    screen.getByRole('menuitem', { name: /Settings/ }).focus();
    await fireEvent.keyDown(screen.getByRole('menu'), { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain("What's New");
  });

  it('the status bar shows no update item', async () => {
    render(StatusBar);
    await flushPromises();
    expect(screen.queryByRole('button', { name: /^Update status: / })).toBeNull();
  });
});
