import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { getPreferences } from '../settings/preferences';
import { settingsSchema } from '../settings/schema';
import { toasts } from '../app/toasts';
import { tabContentStore } from '../documents/tabContent';
import {
  CHECK_INTERVAL_MS,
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
    { updater: 'fails', core: 'answers', available: false, latest: '1.0.7', notes: null, status: 'idle' },
    { updater: 'none', core: 'fails', available: false, latest: '1.0.5', notes: null, status: 'idle' },
    { updater: 'fails', core: 'fails', available: false, latest: '1.0.5', notes: null, status: 'idle' },
  ])('updater $updater × core $core → available $available, latest $latest, $status', async ({ updater, core, ...expected }) => {
    await readyHost();
    if (updater === 'offers') fakeHost.handle('plugin:updater|check', OFFER);
    if (updater === 'fails') fakeHost.fail('plugin:updater|check', 'offline');
    if (core === 'fails') fakeHost.fail('check_for_updates', 'Failed to check for updates: offline');
    const result = await UpdateChecker.checkNow(true);
    expect(result?.update_available).toBe(expected.available);
    expect(result?.latest_version).toBe(expected.latest);
    expect(result?.release_notes).toBe(expected.notes);
    expect(get(updateStatus)).toBe(expected.status);
    // The check time is saved whatever the sources answered.
    expect(fakeHost.argsOf('save_preferences')).toHaveLength(1);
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
