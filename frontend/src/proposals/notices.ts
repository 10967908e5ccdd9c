/** The proposals' notices that the page shows as toasts. */
import { toasts } from '../app/toasts';

/** The core set aside a proposals file that did not parse, keeping a copy beside it. */
export function showProposalsSetAsideNotice(): void {
  toasts.show({ title: 'The proposals file could not be read; a copy was kept.', type: 'error', duration: 8000 });
}
