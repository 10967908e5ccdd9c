/**
 * The front end's one update service. Every check asks two sources: the
 * shell's self-updater, which alone decides whether an update is offered
 * and is the only way to download and install it, and the core's
 * `check_for_updates`, which adds the download link, size and release-notes
 * link (and notes when the self-updater has none). The service owns the
 * update state that the views show; the root starts and stops it.
 */
import { derived, writable, type Readable } from 'svelte/store';
import { invoke, shell, updater, updatesBuiltIn, type OfferedUpdate, type UpdaterDownloadEvent } from '../app/host';
import type { UpdateCheckResult } from '../app/coreTypes';
import { savePreferences } from '../settings/preferences';

export const CHECK_WAIT_MS = 3_600_000;
export const CHECK_INTERVAL_MS = 14_400_000;
export const FIRST_CHECK_DELAY_MS = 2_000;

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'downloaded' | 'installing' | 'error';

export interface DownloadProgress {
  percent: number;
  currentBytes: number;
  totalBytes: number;
}

const NO_PROGRESS: DownloadProgress = { percent: 0, currentBytes: 0, totalBytes: 0 };
const TAG = '[UpdateChecker]';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

class UpdateCheckerService {
  private lastCheckResult = writable<UpdateCheckResult | null>(null);
  private status = writable<UpdateStatus>('idle');
  private progress = writable<DownloadProgress>(NO_PROGRESS);
  private errorMessage = writable<string | null>(null);
  private lastCheckTime = 0;
  private currentStatus: UpdateStatus = 'idle';
  private currentResult: UpdateCheckResult | null = null;
  private pendingUpdate: OfferedUpdate | null = null;
  private autoCheckEnabled = true;
  private autoDownloadEnabled = false;
  private interval: ReturnType<typeof setInterval> | undefined;

  readonly updateStatus: Readable<UpdateStatus> = { subscribe: this.status.subscribe };
  readonly updateAvailable = derived(this.lastCheckResult, (result) => result?.update_available ?? false);
  readonly latestVersion = derived(this.lastCheckResult, (result) => result?.latest_version ?? null);
  readonly currentVersion = derived(this.lastCheckResult, (result) => result?.current_version ?? null);
  readonly releaseNotes = derived(this.lastCheckResult, (result) => result?.release_notes ?? null);
  readonly releaseNotesUrl = derived(this.lastCheckResult, (result) => result?.release_notes_url ?? null);
  readonly updateDownloadProgress: Readable<DownloadProgress> = { subscribe: this.progress.subscribe };
  readonly updateErrorMessage: Readable<string | null> = { subscribe: this.errorMessage.subscribe };
  readonly isChecking = derived(this.status, (status) => status === 'checking');
  /** Whether "Download Manually" has a page to open (fallbackToDownloadPage). */
  readonly hasDownloadPage = derived(this.lastCheckResult, (result) => !!(result?.release_notes_url || result?.download_url));

  private setStatus(status: UpdateStatus): void {
    this.currentStatus = status;
    this.status.set(status);
  }

  private fail(message: string): void {
    this.errorMessage.set(message);
    this.setStatus('error');
  }

  private setResult(result: UpdateCheckResult): void {
    this.currentResult = result;
    this.lastCheckResult.set(result);
  }

  /**
   * A check. Only the self-updater can say whether an update is offered, so
   * when its check fails (offline, or a build without updates) the check
   * fails: null, never a record that says there is nothing new. A check the
   * user asked for (`force`) then shows the failure (status "error" with the
   * reason); a background check only logs it and leaves the status as it was.
   */
  async checkNow(force = false): Promise<UpdateCheckResult | null> {
    // A build without an update host has nothing to ask: no check, no failure.
    if (!updatesBuiltIn()) return this.currentResult;
    const now = Date.now();
    if (!force && now - this.lastCheckTime < CHECK_WAIT_MS) return this.currentResult;
    if (['checking', 'downloading', 'installing'].includes(this.currentStatus)) return this.currentResult;
    const before = this.currentStatus;
    this.setStatus('checking');
    this.errorMessage.set(null);

    let offered: OfferedUpdate | null = null;
    let updaterFailure: { error: unknown } | null = null;
    try {
      offered = await updater.check();
    } catch (error) {
      console.warn(`${TAG} Self-updater check failed:`, error);
      updaterFailure = { error };
    }
    let metadata: UpdateCheckResult | null = null;
    try {
      metadata = await invoke('check_for_updates');
    } catch (error) {
      console.warn(`${TAG} Update metadata check failed:`, error);
    }
    this.lastCheckTime = now;
    savePreferences({ update_check_last_time: now }).catch((error: unknown) =>
      console.warn(`${TAG} Failed to save the check time:`, error),
    );

    if (updaterFailure) {
      if (force) this.fail(messageOf(updaterFailure.error));
      else this.setStatus(before);
      return null;
    }

    try {
      const version = await invoke('get_app_version');
      if (offered) {
        this.pendingUpdate = offered;
        const result: UpdateCheckResult = {
          update_available: true,
          current_version: version,
          latest_version: offered.version || 'unknown',
          download_url: metadata?.download_url ?? null,
          download_size: metadata?.download_size ?? null,
          release_notes: offered.body ?? metadata?.release_notes ?? null,
          release_notes_url: metadata?.release_notes_url ?? null,
        };
        this.setResult(result);
        this.setStatus('available');
        if (this.autoDownloadEnabled) void this.startDownload();
        return result;
      }
      const result: UpdateCheckResult = {
        update_available: false,
        current_version: version,
        latest_version: metadata ? metadata.latest_version : version,
        download_url: metadata?.download_url ?? null,
        download_size: null,
        release_notes: null,
        release_notes_url: metadata?.release_notes_url ?? null,
      };
      this.setResult(result);
      this.setStatus('idle');
      return result;
    } catch (error) {
      console.error(`${TAG} Check failed:`, error);
      this.fail(messageOf(error));
      return null;
    }
  }

  async startDownload(): Promise<void> {
    if (!this.pendingUpdate) {
      this.fail('In-app download not available. Use "Download Manually" instead.');
      return;
    }
    this.setStatus('downloading');
    this.errorMessage.set(null);
    this.progress.set(NO_PROGRESS);
    let total = 0;
    let current = 0;
    const onEvent = (event: UpdaterDownloadEvent) => {
      if (event.event === 'Started') {
        total = event.data.contentLength ?? 0;
        this.progress.set({ percent: 0, currentBytes: current, totalBytes: total });
      } else if (event.event === 'Progress') {
        current += event.data.chunkLength ?? 0;
        this.progress.set({
          percent: total > 0 ? Math.round((current / total) * 100) : 0,
          currentBytes: current,
          totalBytes: total,
        });
      } else {
        this.progress.update((progress) => ({ ...progress, percent: 100 }));
      }
    };
    try {
      await updater.download(onEvent);
      this.setStatus('downloaded');
    } catch (error) {
      console.error(`${TAG} Download failed:`, error);
      this.fail(messageOf(error));
    }
  }

  async installAndRestart(): Promise<void> {
    if (!this.pendingUpdate) {
      const message = 'Update object not available. Please restart the app and try again.';
      this.fail(message);
      throw new Error(message);
    }
    this.setStatus('installing');
    this.errorMessage.set(null);
    try {
      await updater.install();
      await shell.restart();
    } catch (error) {
      console.error(`${TAG} Install failed:`, error);
      this.fail(messageOf(error));
      throw error;
    }
  }

  async fallbackToDownloadPage(): Promise<void> {
    const url = this.currentResult?.release_notes_url || this.currentResult?.download_url;
    if (!url) {
      console.warn(`${TAG} No download page to open`);
      return;
    }
    try {
      await invoke('open_url', { url });
    } catch (error) {
      console.error(`${TAG} Failed to open the download page:`, error);
    }
  }

  openDownloadPage(): Promise<void> {
    return this.fallbackToDownloadPage();
  }

  private startInterval(): void {
    clearInterval(this.interval);
    this.interval = setInterval(() => {
      if (this.autoCheckEnabled) void this.checkNow(false);
    }, CHECK_INTERVAL_MS);
  }

  start(enabled: boolean, savedLastCheckTime: number, autoDownload = false): void {
    this.autoCheckEnabled = enabled;
    this.autoDownloadEnabled = autoDownload;
    this.lastCheckTime = savedLastCheckTime;
    if (!enabled || !updatesBuiltIn()) return;
    if (Date.now() - savedLastCheckTime >= CHECK_WAIT_MS) {
      setTimeout(() => {
        if (this.autoCheckEnabled) void this.checkNow(false);
      }, FIRST_CHECK_DELAY_MS);
    }
    this.startInterval();
  }

  stop(): void {
    clearInterval(this.interval);
    this.interval = undefined;
  }

  setAutoCheckEnabled(enabled: boolean): void {
    this.autoCheckEnabled = enabled;
    if (!enabled || !updatesBuiltIn()) {
      this.stop();
      return;
    }
    if (this.interval === undefined) this.startInterval();
    if (Date.now() - this.lastCheckTime >= CHECK_WAIT_MS) void this.checkNow(false);
  }

  setAutoDownloadEnabled(enabled: boolean): void {
    this.autoDownloadEnabled = enabled;
  }

  resetCheckStatus(): void {
    this.setStatus('idle');
    this.errorMessage.set(null);
  }

  /** Back to a fresh page (tests). */
  resetForTests(): void {
    this.stop();
    this.currentResult = null;
    this.lastCheckResult.set(null);
    this.progress.set(NO_PROGRESS);
    this.resetCheckStatus();
    this.lastCheckTime = 0;
    this.pendingUpdate = null;
    this.autoCheckEnabled = true;
    this.autoDownloadEnabled = false;
  }
}

export const UpdateChecker = new UpdateCheckerService();
export const {
  updateStatus,
  updateAvailable,
  latestVersion,
  currentVersion,
  releaseNotes,
  releaseNotesUrl,
  updateDownloadProgress,
  updateErrorMessage,
  isChecking,
  hasDownloadPage,
} = UpdateChecker;
