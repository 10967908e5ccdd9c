/**
 * The guided tour's tooltip step (7, 8, 9, or null while no tooltip is
 * shown), for the cards that must hold still during a step. The tour lies
 * above and answers with its own store.
 */
import type { Readable } from 'svelte/store';
import { handOff } from '../app/handOff';

export const tourTooltipStep = handOff<[], Readable<number | null>>();
