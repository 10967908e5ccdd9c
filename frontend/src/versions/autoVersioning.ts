/**
 * The automatic snapshots: at a fixed interval, every changed or new
 * Markdown file gets a snapshot with the trigger "auto_interval".
 *
 * The application root hands it the loaded `auto_versioning` preference
 * group at start-up and stops it on teardown; the settings panel hands it
 * the group after every change of one of its keys. Only `interval_enabled`
 * and `interval_minutes` matter here. The store tells whether the timer is
 * set, when the last run ended, when the first run after the last start is
 * due, and how many snapshots all runs made since the page loaded.
 */
import { get, writable, type Readable } from 'svelte/store';
import { invoke } from '../app/host';

export interface AutoVersioningState {
  isRunning: boolean;
  lastRun: Date | null;
  nextRun: Date | null;
  filesVersioned: number;
}

export interface AutoVersioningSettings {
  interval_enabled?: unknown;
  interval_minutes?: unknown;
  [key: string]: unknown;
}

const DEFAULT_MINUTES = 5;

/**
 * The interval in whole minutes: a text is read as a base-10 integer, and
 * anything below 1 or not a number counts as 5, so a 0 in the preferences
 * file cannot set a timer that fires without pause.
 */
export function intervalMinutes(value: unknown): number {
  const minutes = typeof value === 'string' ? Number.parseInt(value, 10) : typeof value === 'number' ? value : NaN;
  return Number.isFinite(minutes) && minutes >= 1 ? minutes : DEFAULT_MINUTES;
}

/**
 * Whether snapshots are taken without the user asking: on every save or on
 * the timer (the defaults take neither). It follows the group the scheduler
 * is handed; the history panel's empty state says how to get one.
 */
const automatic = writable(false);
export const automaticSnapshots: Readable<boolean> = { subscribe: automatic.subscribe };

function createScheduler() {
  const state = writable<AutoVersioningState>({ isRunning: false, lastRun: null, nextRun: null, filesVersioned: 0 });
  let timer: ReturnType<typeof setInterval> | null = null;
  let remembered: AutoVersioningSettings | null = null;
  let running = false;

  /** One run: a snapshot of every file that needs one, each failure only warned about. */
  async function run(): Promise<void> {
    let files: string[];
    try {
      files = await invoke('get_files_needing_versioning');
    } catch (error) {
      console.error('Auto-versioning failed:', error);
      return;
    }
    let created = 0;
    for (const filePath of files) {
      try {
        await invoke('create_file_version', { filePath, trigger: 'auto_interval', description: null });
        created++;
      } catch (error) {
        console.warn(`Failed to create auto-version for ${filePath}:`, error);
      }
    }
    state.update((current) => ({ ...current, lastRun: new Date(), filesVersioned: current.filesVersioned + created }));
    if (created > 0) console.log(`Auto-versioning: created ${created} version(s)`);
  }

  /** A tick while the previous run still works is skipped: two runs at once would snapshot the same text twice. */
  async function tick(): Promise<void> {
    if (running) return;
    running = true;
    try {
      await run();
    } finally {
      running = false;
    }
  }

  function clearTimer(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function stop(): void {
    clearTimer();
    remembered = null;
    state.update((current) => ({ ...current, isRunning: false, nextRun: null }));
  }

  function start(settings: AutoVersioningSettings): void {
    stop();
    if (settings.interval_enabled !== true) return;
    remembered = { ...settings };
    const minutes = intervalMinutes(settings.interval_minutes);
    const period = minutes * 60_000;
    timer = setInterval(() => void tick(), period);
    state.update((current) => ({ ...current, isRunning: true, nextRun: new Date(Date.now() + period) }));
    console.log(`Auto-versioning started: every ${minutes} minute(s)`);
  }

  function updateSettings(settings: AutoVersioningSettings): void {
    automatic.set(settings.on_every_save === true || settings.interval_enabled === true);
    const changed =
      remembered === null ||
      settings.interval_enabled !== remembered.interval_enabled ||
      settings.interval_minutes !== remembered.interval_minutes;
    if (!changed) return;
    if (settings.interval_enabled === true) start(settings);
    else if (timer !== null) stop();
  }

  return {
    subscribe: state.subscribe,
    start,
    stop,
    updateSettings,
    getState: () => get(state),
    triggerNow: () => tick(),
    /** Back to the state of a fresh page (tests). */
    reset: () => {
      stop();
      running = false;
      automatic.set(false);
      state.set({ isRunning: false, lastRun: null, nextRun: null, filesVersioned: 0 });
    },
  };
}

export const autoVersioningScheduler = createScheduler();
