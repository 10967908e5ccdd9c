/**
 * Core events and window events.
 *
 * `onCoreEvent` is the one way the page listens to the core: it returns a stop
 * function at once, even though the shell's `listen` answers later, so a
 * component or store can stop listening in its own synchronous teardown. A
 * stop called before `listen` answered releases the listener as soon as it
 * arrives, and no payload reaches the handler after the stop.
 *
 * Window events are the page's own notices between parts of the interface
 * ("nav-restore-scroll", "search-panel-focus", …), sent as DOM custom events
 * on `window`.
 */
import { listen, type Events } from './host';

export type Stop = () => void;

/** A core listener's stop, with `ready`: settles (never rejects) once the shell has answered the listen. */
export type CoreListener = Stop & { ready: Promise<void> };

/** `failureText` is the console line when the shell refuses the listener. */
export function onCoreEvent<E extends keyof Events>(
  name: E,
  handler: (payload: Events[E]) => void,
  failureText = `Failed to listen to ${name}:`,
): CoreListener {
  let stopped = false;
  let unlisten: (() => void) | undefined;
  const ready = listen(name, (payload) => {
    if (!stopped) handler(payload);
  }).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (error: unknown) => console.error(failureText, error),
  );
  const stop = () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
  };
  return Object.assign(stop, { ready });
}

/** Window events and their detail. */
export interface WindowEvents {
  'nav-restore-scroll': { scrollPosition?: number };
  /** Move the shown document to a heading or line (0-based); `position` wins over `line`. */
  'toc-navigate': { headingId?: string; line: number; position?: number };
  'search-panel-focus': undefined;
  'tuvek-restart-to-update': undefined;
  'tuvek-show-changelog': undefined;
  'tuvek-show-keyboard-shortcuts': undefined;
}

export function emitWindowEvent<E extends keyof WindowEvents>(
  name: E,
  ...detail: WindowEvents[E] extends undefined ? [] : [WindowEvents[E]]
): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

export function onWindowEvent<E extends keyof WindowEvents>(
  name: E,
  handler: (detail: WindowEvents[E]) => void,
): Stop {
  const listener = (event: Event) => handler((event as CustomEvent<WindowEvents[E]>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
