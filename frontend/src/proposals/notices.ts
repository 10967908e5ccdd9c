/** The proposals' notices that the page shows as toasts. */
import type { SetAsideAccept, SetAsideHere } from '../app/host';
import { toasts } from '../app/toasts';
import { showHistoryOf } from '../versions/historyActions';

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

/**
 * What "Set Aside" says once it is done: how many files keep the interrupted
 * accept's text with their earlier texts in their History, how many it
 * created, and how many earlier texts were let go.
 */
export function setAsideText(found: SetAsideAccept): string {
  const changed = new Set(found.changed_files).size;
  const created = new Set(found.created_files).size;
  let text = 'Set aside.';
  if (changed === 1) text += ' 1 file keeps the suggested text; its earlier text is in its History.';
  if (changed > 1) text += ` ${changed} files keep the suggested text; their earlier texts are in their History.`;
  if (created === 1) text += ' The file the suggestion created stays.';
  if (created > 1) text += ` The ${created} files the suggestion created stay.`;
  if (found.not_kept === 1) text += ' 1 earlier text had not arrived on this computer and was not kept.';
  if (found.not_kept > 1) text += ` ${found.not_kept} earlier texts had not arrived on this computer and were not kept.`;
  return text;
}

/** "Set Aside" of an interrupted accept is done. */
export function showSetAsideNotice(found: SetAsideAccept): void {
  toasts.show({ title: setAsideText(found), type: 'info', duration: 8000 });
}

/** What the computer where an accept was interrupted says when it learns it was set aside elsewhere. */
export const SET_ASIDE_ELSEWHERE_TEXT =
  'An accept of a proposal that was interrupted here was set aside on another computer. The files keep the texts they have now.';

/** The same, once earlier texts of the files went to their History. */
export const SET_ASIDE_ELSEWHERE_KEPT_TEXT =
  'An accept of a proposal that was interrupted here was set aside on another computer. The files keep the texts they have now; their earlier texts are in their History.';

/**
 * Opening the project found an accept begun here set aside elsewhere. When it
 * kept earlier texts, it says so and "Show" opens the first file's History.
 */
export function showSetAsideElsewhereNotice(setAside: SetAsideHere): void {
  const first = setAside.paths[0];
  toasts.show({
    title: first === undefined ? SET_ASIDE_ELSEWHERE_TEXT : SET_ASIDE_ELSEWHERE_KEPT_TEXT,
    type: 'info',
    duration: 15_000,
    ...(first === undefined ? {} : { action: { label: 'Show', run: () => showHistoryOf(first) } }),
  });
}
