/**
 * The notice of a link update cut short (the program killed or crashed while
 * it rewrote the links to a moved item): opening the project again removed
 * what it left, but the notes it had not reached yet still link to the old
 * place, and nothing else would say so.
 */
import { toasts } from '../app/toasts';

export const LINK_UPDATES_INTERRUPTED_TEXT =
  "A link update was cut short. Some notes may still link to the old place; each note's Links panel shows its broken links.";

export function showLinkUpdatesInterruptedNotice(): void {
  toasts.show({ title: LINK_UPDATES_INTERRUPTED_TEXT, type: 'info', duration: 15_000 });
}
