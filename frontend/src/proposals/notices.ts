/** The proposals' notices that the page shows as toasts. */
import { toasts } from '../app/toasts';

/** The core set aside a proposals file that did not parse, keeping a copy beside it. */
export function showProposalsSetAsideNotice(): void {
  toasts.show({ title: 'The proposals file could not be read; a copy was kept.', type: 'error', duration: 8000 });
}

/** An accept failed; its card stays pending. */
export function showAcceptFailedNotice(error: unknown): void {
  toasts.show({ title: 'Failed to accept the proposal', subtitle: String(error), type: 'error', duration: 8000 });
}

/** "Set Aside" of an interrupted accept failed; the proposal stays held back. */
export function showSetAsideFailedNotice(error: unknown): void {
  toasts.show({ title: 'Failed to set aside the interrupted accept', subtitle: String(error), type: 'error', duration: 8000 });
}

/** Opening the project finished or undid an accept that a crash had cut short. */
export function showAcceptRecoveredNotice(outcome: 'rolled_back' | 'completed'): void {
  toasts.show({
    title:
      outcome === 'rolled_back'
        ? 'An interrupted change from the assistant was rolled back.'
        : 'An interrupted change from the assistant was completed.',
    type: 'info',
    duration: 8000,
  });
}
