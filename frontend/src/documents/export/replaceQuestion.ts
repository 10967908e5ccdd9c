/**
 * The question the DOCX export asks before it replaces an existing document;
 * the editor area shows it and answers. Kept apart from the export itself,
 * whose DOCX writer is loaded only when a document is exported.
 *
 * One question shows at a time: an export that asks while another question
 * waits gets its own once that one is answered, so every export hears back.
 */
import { writable } from 'svelte/store';

export const replaceQuestion = writable<{ name: string; answer: (replace: boolean) => void } | null>(null);

let asked: Promise<unknown> = Promise.resolve();

/** Asks whether `name` may be replaced; true for "Replace". */
export function askReplace(name: string): Promise<boolean> {
  const answered = asked.then(
    () =>
      new Promise<boolean>((resolve) => {
        replaceQuestion.set({
          name,
          answer: (replace) => {
            replaceQuestion.set(null);
            resolve(replace);
          },
        });
      }),
  );
  asked = answered;
  return answered;
}

/** Back to a fresh page (tests). */
export function resetReplaceQuestion(): void {
  asked = Promise.resolve();
  replaceQuestion.set(null);
}
