/**
 * The two questions the move and rename flows put to the user, as stores the
 * dialogs show: the links to rewrite after a rename or move, and the unsaved
 * documents a drag would move. Each is null while its dialog is closed.
 *
 * What must wait until a move's links are settled (the search, whose lines
 * the rewrite changes; a notice that the open dialog would cover) waits
 * through `afterLinksSettle`.
 */
import { derived, get, writable } from 'svelte/store';
import type { LinkReplacement } from '../app/host';

export const linkUpdateRequest = writable<LinkReplacement[] | null>(null);

export interface UnsavedMove {
  paths: string[];
  target: string;
  unsavedPaths: string[];
}

export const unsavedMoveRequest = writable<UnsavedMove | null>(null);

/** How many moves and renames of the program are running. */
const movesRunning = writable(0);

/**
 * Counts `work` as a move of the program until it ends. A flow that may ask
 * about links counts until it has asked, so nothing waiting slips in
 * between its end and the question.
 */
export async function asMove<T>(work: () => Promise<T>): Promise<T> {
  movesRunning.update((running) => running + 1);
  try {
    return await work();
  } finally {
    movesRunning.update((running) => running - 1);
  }
}

const linksSettled = derived(
  [movesRunning, linkUpdateRequest],
  ([running, question]) => running === 0 && question === null,
);

/**
 * Runs `work` once the links of the program's moves are settled: at once
 * when no move runs and no link question is open; else when the last move
 * has ended and its question was answered ("Update All" has written or
 * failed, "Skip") or dropped.
 */
export function afterLinksSettle(work: () => void): void {
  let done = false;
  let stop: (() => void) | undefined;
  stop = linksSettled.subscribe((settled) => {
    if (!settled || done) return;
    done = true;
    stop?.();
    work();
  });
  if (done) stop();
}

/** No move running and no question open (tests). */
export function resetMoveRequestsForTests(): void {
  movesRunning.set(0);
  linkUpdateRequest.set(null);
  unsavedMoveRequest.set(null);
}
