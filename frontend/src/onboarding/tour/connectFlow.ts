/**
 * The tour's last card, which hands the extension to the assistant's desktop
 * program and then waits for the connection. It holds the card's own
 * transient state: which of its states it shows, whether the trouble hint
 * and "Continue anyway" are due, and the three timeouts behind them.
 *
 * A hand-off that failed for any reason but a missing desktop program
 * ("failed") shows its error: nothing was handed over, so there is nothing
 * to wait for, and "Try Again" and "Continue anyway" are offered at once.
 * The card creates one flow, `enter`s it each time the step is shown and
 * `stop`s it when the step is left, the tour is skipped or the card goes.
 */
import { readonly, writable, type Readable } from 'svelte/store';
import { invoke } from '../../app/host';
import { errorMessage } from '../../app/errors/report';
import { assistantDownloadUrl } from '../../app/buildSettings';
import { openPage } from '../../proposals/connection/actions';

export type ConnectState = 'ready' | 'opening' | 'waiting' | 'not-installed' | 'failed';

export interface ConnectView {
  state: ConnectState;
  /** "Having trouble? …", due 30 s into waiting after a successful hand-off. */
  hintShown: boolean;
  /** "Continue anyway", due 10 s after the card is shown, and at once after a failed hand-off. */
  continueShown: boolean;
  /** The failure of the hand-off, in "failed". */
  error: string | null;
}

/** From a successful hand-off to "waiting". */
export const OPENING_MS = 2000;
/** From "waiting" to the trouble hint. */
export const HINT_MS = 30_000;
/** From the card being shown to "Continue anyway". */
export const CONTINUE_MS = 10_000;

/** The core's failure text when the assistant's desktop program is not installed. */
const NOT_INSTALLED = 'claude_not_installed';

export interface ConnectFlow extends Readable<ConnectView> {
  /** The card is shown: back to "ready", "Continue anyway" due again in 10 s. */
  enter(): void;
  /** "Connect Claude". */
  connect(): Promise<void>;
  /** "Retry" and "Try Again" (after "not installed" or a failed hand-off). */
  retry(): void;
  /** "Don't have Claude Desktop?". */
  notInstalled(): void;
  /** Clears every timeout and hides the hint and "Continue anyway". */
  stop(): void;
}

const initialView = (): ConnectView => ({ state: 'ready', hintShown: false, continueShown: false, error: null });

export function createConnectFlow(): ConnectFlow {
  const view = writable<ConnectView>(initialView());
  let timers: ReturnType<typeof setTimeout>[] = [];
  // A hand-off still under way when the timers are stopped must not move the card on.
  let generation = 0;

  const after = (ms: number, run: () => void) => {
    timers.push(setTimeout(run, ms));
  };
  const setState = (state: ConnectState) => view.update((current) => ({ ...current, state, error: null }));

  function stop(): void {
    for (const timer of timers) clearTimeout(timer);
    timers = [];
    generation += 1;
    view.update((current) => ({ ...current, hintShown: false, continueShown: false }));
  }

  return {
    subscribe: readonly(view).subscribe,
    enter() {
      stop();
      view.set(initialView());
      after(CONTINUE_MS, () => view.update((current) => ({ ...current, continueShown: true })));
    },
    async connect() {
      const run = generation;
      setState('opening');
      try {
        await invoke('install_extension');
        if (run !== generation) return;
        after(OPENING_MS, () => {
          setState('waiting');
          after(HINT_MS, () => view.update((current) => ({ ...current, hintShown: true })));
        });
      } catch (error) {
        if (run !== generation) return;
        if (errorMessage(error).includes(NOT_INSTALLED)) {
          setState('not-installed');
        } else {
          console.error('Failed to install extension:', error);
          view.update((current) => ({ ...current, state: 'failed', error: errorMessage(error), continueShown: true }));
        }
      }
    },
    retry() {
      stop();
      setState('ready');
    },
    notInstalled() {
      stop();
      setState('not-installed');
    },
    stop,
  };
}

/** "Download Claude Desktop": the vendor's page, when the build names one. */
export function openAssistantDownloadPage(): Promise<void> {
  return openPage(assistantDownloadUrl(), 'Failed to open download URL:');
}
