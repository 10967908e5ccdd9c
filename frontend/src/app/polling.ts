/**
 * The polling scheduler: the front end's one periodic reader of project
 * state (files changed on disk, proposals, the assistant's status, the graph
 * index).
 *
 * Callbacks run one after another on a fixed interval, never two runs at
 * once. Any operation that changes project state takes a pause for its
 * duration (`withPause`), so a run never reads a half-finished change: a tick
 * that falls into a pause or into a run still going is skipped, and a pause
 * taken during a run stops it before its next callback. The application root
 * registers the project poll and starts and stops the one instance,
 * `pollingScheduler`; nothing is saved.
 */
import { get, writable, type Readable } from 'svelte/store';
import { handleUnhandledRejection } from './errors/reporter';

export interface PollingConfig {
  interval: number;
  enabled: boolean;
}

export type PollCallback = () => Promise<unknown> | unknown;
export type Release = () => void;

export class PollingScheduler {
  private readonly configStore = writable<PollingConfig>({ interval: 2000, enabled: true });
  private readonly pausedStore = writable(false);
  private readonly pollingStore = writable(false);
  private pauseCount = 0;
  private polling = false;
  private callbacks: PollCallback[] = [];
  private intervalId: ReturnType<typeof setInterval> | undefined;

  readonly config: Readable<PollingConfig> = { subscribe: this.configStore.subscribe };
  readonly isPaused: Readable<boolean> = { subscribe: this.pausedStore.subscribe };
  readonly isPolling: Readable<boolean> = { subscribe: this.pollingStore.subscribe };

  /** `onTickFailure` receives what a callback of a timed run threw. */
  constructor(private readonly onTickFailure: (error: unknown) => void = handleUnhandledRejection) {}

  register(callback: PollCallback): () => void {
    this.callbacks = [...this.callbacks, callback];
    return () => {
      this.callbacks = this.callbacks.filter((registered) => registered !== callback);
    };
  }

  start(): void {
    if (this.intervalId !== undefined) return;
    const { interval, enabled } = get(this.configStore);
    if (!enabled) return;
    this.intervalId = setInterval(() => {
      this.run().catch(this.onTickFailure);
    }, interval);
  }

  stop(): void {
    if (this.intervalId === undefined) return;
    clearInterval(this.intervalId);
    this.intervalId = undefined;
  }

  pause(): Release {
    this.pauseCount += 1;
    this.pausedStore.set(true);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.pauseCount -= 1;
      if (this.pauseCount === 0) this.pausedStore.set(false);
    };
  }

  async withPause<T>(action: () => Promise<T> | T): Promise<T> {
    const release = this.pause();
    try {
      return await action();
    } finally {
      release();
    }
  }

  setConfig(partial: Partial<PollingConfig>): void {
    this.configStore.update((config) => ({ ...config, ...partial }));
    if (this.intervalId !== undefined) {
      this.stop();
      this.start();
    }
  }

  /** One run now; rejects with a callback's failure. */
  pollNow(): Promise<void> {
    return this.run();
  }

  isPausedNow(): boolean {
    return this.pauseCount > 0;
  }

  private async run(): Promise<void> {
    if (this.pauseCount > 0 || this.polling) return;
    this.polling = true;
    this.pollingStore.set(true);
    try {
      for (const callback of this.callbacks) {
        if (this.pauseCount > 0) break;
        await callback();
      }
    } finally {
      this.polling = false;
      this.pollingStore.set(false);
    }
  }
}

export const pollingScheduler = new PollingScheduler();
