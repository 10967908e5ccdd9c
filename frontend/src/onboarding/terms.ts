/**
 * The state the terms acceptance shares with the start-up: whether the
 * dialog shows, and the onboarding's reaction to the acceptance.
 */
import { writable } from 'svelte/store';

/** The terms dialog is to be shown: set at start while the terms are not accepted, cleared by the acceptance. */
export const showTerms = writable(false);

/**
 * What the onboarding does once the terms are accepted (marks the tour as
 * pending); the onboarding store puts its own step here.
 */
export const termsHooks: { onTermsAccepted: () => void } = { onTermsAccepted: () => {} };
