/**
 * The global reporter of unexpected errors: uncaught errors, unhandled
 * rejections and failed poll ticks become "Unexpected error" toasts. The
 * browser's two resize-observer notices are no errors and are ignored.
 *
 * At most three toasts in a fixed window of 5 s that opens with its first
 * error; beyond that one "Multiple errors occurred" summary, and nothing more
 * until the summary's own 5 s have passed. The toast store is loaded on
 * demand, so the reporter works even when the module graph around the
 * notifications is broken.
 */
import { errorMessage } from './report';

const WINDOW_MS = 5000;
const MAX_TOASTS_PER_WINDOW = 3;

let errorCount = 0;
let windowTimer: ReturnType<typeof setTimeout> | undefined;
let summaryShown = false;
let summaryTimer: ReturnType<typeof setTimeout> | undefined;

const loadToasts = () => import('../toasts').then((module) => module.toasts);

export function reportUnexpectedError(text: string): void {
  errorCount += 1;
  if (windowTimer === undefined) {
    windowTimer = setTimeout(() => {
      errorCount = 0;
      windowTimer = undefined;
    }, WINDOW_MS);
  }
  if (errorCount <= MAX_TOASTS_PER_WINDOW) {
    loadToasts()
      .then((toasts) => toasts.show({ title: 'Unexpected error', subtitle: text, type: 'error', duration: 6000 }))
      .catch(() => console.error('Toast system unavailable for error:', text));
    return;
  }
  if (summaryShown) return;
  summaryShown = true;
  summaryTimer = setTimeout(() => {
    summaryShown = false;
    summaryTimer = undefined;
  }, WINDOW_MS);
  loadToasts()
    .then((toasts) =>
      toasts.show({
        title: 'Multiple errors occurred',
        subtitle: 'Reload the app if something seems wrong',
        type: 'error',
        duration: 8000,
      }),
    )
    .catch(() => {});
}

/** What the page does with a rejection nobody handled. */
export function handleUnhandledRejection(reason: unknown): void {
  console.error('Unhandled rejection:', reason);
  reportUnexpectedError(errorMessage(reason));
}

/**
 * What the browser reports when a resize observer's callback changed the
 * layout it was observing and the rest of the notifications wait for the
 * next frame: a notice, not a fault, and common on every window resize.
 */
const BENIGN_NOTICES = new Set([
  'ResizeObserver loop completed with undelivered notifications.',
  'ResizeObserver loop limit exceeded',
]);

/** The page's handler of uncaught errors: reports each, except the benign notices. */
function handleUncaughtError(message: Event | string, error: unknown): boolean {
  const own = (error as { message?: unknown } | null | undefined)?.message;
  const text = typeof own === 'string' ? own : String(message);
  if (BENIGN_NOTICES.has(text)) return false;
  console.error('Uncaught error:', error ?? message);
  reportUnexpectedError(text);
  return false;
}

/** Installs the page's handlers for uncaught errors and unhandled rejections. */
export function installGlobalHandlers(): void {
  window.onerror = (message, _source, _line, _column, error) => handleUncaughtError(message, error);
  window.addEventListener('unhandledrejection', (event) => handleUnhandledRejection(event.reason));
}

/** Back to a fresh page's state (tests). */
export function resetErrorReporter(): void {
  clearTimeout(windowTimer);
  clearTimeout(summaryTimer);
  windowTimer = summaryTimer = undefined;
  errorCount = 0;
  summaryShown = false;
}
