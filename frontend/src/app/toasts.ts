/**
 * Transient notifications ("toasts"), shown at the top centre by
 * `ToastContainer`.
 *
 * Holds the list of toasts in the order shown, oldest first. Any part of the
 * front end calls `toasts.show`; a toast dismisses itself after its duration
 * (4,000 ms unless given), and `dismiss` marks it as leaving and drops it
 * 200 ms later, the length of its exit animation. A toast may carry one
 * button (`action`), which dismisses it. Nothing is saved. The timers
 * live in this store; `reset` (tests) cancels them.
 */
import { writable, type Readable } from 'svelte/store';

export type ToastType = 'info' | 'success' | 'error';

/** A button on a toast: it runs `run` and dismisses the toast. */
export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: string;
  title: string;
  subtitle?: string;
  action?: ToastAction;
  /** "info", "success" or "error"; any other text is shown like "info". */
  type: string;
  duration: number;
  removing: boolean;
}

export interface ToastOptions {
  title?: string;
  subtitle?: string;
  action?: ToastAction;
  type?: ToastType | string;
  duration?: number;
}

export const DEFAULT_TOAST_DURATION = 4000;
export const TOAST_EXIT_MS = 200;

const list = writable<Toast[]>([]);
const timers = new Set<ReturnType<typeof setTimeout>>();

function later(ms: number, action: () => void): void {
  const timer = setTimeout(() => {
    timers.delete(timer);
    action();
  }, ms);
  timers.add(timer);
}

function show(title: string, duration?: number): void;
function show(options: ToastOptions): void;
function show(first: string | ToastOptions, duration?: number): void {
  const options: ToastOptions = typeof first === 'string' ? { title: first, duration } : first;
  const toast: Toast = {
    id: crypto.randomUUID(),
    title: options.title ?? '',
    type: options.type ?? 'info',
    duration: options.duration ?? DEFAULT_TOAST_DURATION,
    removing: false,
  };
  if (typeof first !== 'string') {
    toast.subtitle = options.subtitle;
    if (options.action) toast.action = options.action;
  }
  list.update((current) => [...current, toast]);
  later(toast.duration, () => dismiss(toast.id));
}

function dismiss(id: string): void {
  list.update((current) => current.map((toast) => (toast.id === id ? { ...toast, removing: true } : toast)));
  later(TOAST_EXIT_MS, () => list.update((current) => current.filter((toast) => toast.id !== id)));
}

function reset(): void {
  for (const timer of timers) clearTimeout(timer);
  timers.clear();
  list.set([]);
}

export const toasts: Readable<Toast[]> & {
  show: typeof show;
  dismiss: typeof dismiss;
  reset: typeof reset;
} = { subscribe: list.subscribe, show, dismiss, reset };
