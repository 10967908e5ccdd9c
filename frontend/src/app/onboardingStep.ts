/**
 * The onboarding's active tooltip step (a number, or null while no tooltip
 * is shown). Views that must hold still during a step read it; the
 * onboarding sets it when it runs, and until then it stays null.
 */
import { writable } from 'svelte/store';

export const activeTooltipStep = writable<number | null>(null);
