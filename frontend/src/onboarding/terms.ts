/**
 * Whether the terms dialog shows: the state the terms acceptance shares with
 * the start-up.
 */
import { writable } from 'svelte/store';

/** The terms dialog is to be shown: set at start while the terms are not accepted, cleared by the acceptance. */
export const showTerms = writable(false);

