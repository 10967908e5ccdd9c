/**
 * The two questions the move and rename flows put to the user, as stores the
 * dialogs show: the links to rewrite after a rename or move, and the unsaved
 * documents a drag would move. Each is null while its dialog is closed.
 */
import { writable } from 'svelte/store';
import type { LinkReplacement } from '../app/host';

export const linkUpdateRequest = writable<LinkReplacement[] | null>(null);

export interface UnsavedMove {
  paths: string[];
  target: string;
  unsavedPaths: string[];
}

export const unsavedMoveRequest = writable<UnsavedMove | null>(null);
