/**
 * The onboarding's state machine: which stage runs (the guided tour, then
 * the walkthrough of the first collaboration), the tour card shown, and the
 * walkthrough's prompt, tooltip and summary card.
 *
 * The application root initialises it once the preferences and the
 * assistant's first status are read, and feeds it the events of the rest of
 * the application (onboarding/triggers.ts); the tour's cards and the
 * settings section call its operations. Every operation is synchronous and
 * changes the record at once. Progress that must survive a restart lives in
 * four preferences: each change is written into the preference store the
 * root filled at start and saved with `save_preferences` in the background
 * (a failed save is only logged; the next start resumes from what was
 * stored last).
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import type { PreferencesUpdate } from '../app/coreTypes';
import {
  onboardingTourCompleted,
  onboardingTourVersion,
  onboardingWalkthroughCompleted,
  onboardingWalkthroughStep,
  savePreferences,
} from '../settings/preferences';

/** The tour of this version; a stored version that differs (or none) means it is still to be shown. */
export const TOUR_VERSION = '1';

export type OnboardingPhase = 'inactive' | 'tour' | 'walkthrough';
export type TooltipStep = 7 | 8 | 9;

export interface OnboardingRecord {
  phase: OnboardingPhase;
  /** The tour card shown, 0 (welcome) to 6 (connect the assistant). */
  tourStep: number | null;
  /** The first-collaboration prompt (walkthrough step 6) is shown. */
  step6Visible: boolean;
  tooltipStep: TooltipStep | null;
  showCompletionToast: boolean;
  initialized: boolean;
  /** The tour starts as soon as a project is open. */
  tourPending: boolean;
}

/** What the root read from the preferences and the assistant's status at start. */
export interface OnboardingStart {
  termsAccepted: boolean;
  tourVersion: string | null;
  tourCompleted: boolean;
  walkthroughCompleted: boolean;
  walkthroughStep: number | null;
  mcpConnected: boolean;
}

const INITIAL: OnboardingRecord = {
  phase: 'inactive',
  tourStep: null,
  step6Visible: false,
  tooltipStep: null,
  showCompletionToast: false,
  initialized: false,
  tourPending: false,
};

/** Nothing of the walkthrough on screen. */
const NOTHING_SHOWN = { tourStep: null, step6Visible: false, tooltipStep: null, showCompletionToast: false } as const;

const state = writable<OnboardingRecord>({ ...INITIAL });

type OnboardingPreferences = Pick<
  PreferencesUpdate,
  'onboarding_tour_version' | 'onboarding_tour_completed' | 'onboarding_walkthrough_completed' | 'onboarding_walkthrough_step'
>;

/**
 * Saves the changed onboarding preferences in one call. Callers do not wait:
 * the in-memory state has already moved on, whatever the outcome.
 */
export async function saveOnboardingPreferences(partial: OnboardingPreferences): Promise<void> {
  try {
    await savePreferences(partial);
  } catch (error) {
    console.error('Failed to save onboarding preferences:', error);
  }
}

/** Writes the values into the root's preference stores and saves them. */
function persist(partial: OnboardingPreferences): void {
  if (partial.onboarding_tour_version !== undefined) onboardingTourVersion.set(partial.onboarding_tour_version);
  if (partial.onboarding_tour_completed !== undefined) onboardingTourCompleted.set(partial.onboarding_tour_completed);
  if (partial.onboarding_walkthrough_completed !== undefined) {
    onboardingWalkthroughCompleted.set(partial.onboarding_walkthrough_completed);
  }
  if (partial.onboarding_walkthrough_step !== undefined) onboardingWalkthroughStep.set(partial.onboarding_walkthrough_step);
  void saveOnboardingPreferences(partial);
}

const walkthroughStep = (): number | null => get(onboardingWalkthroughStep);
const patch = (changes: Partial<OnboardingRecord>): void => state.update((current) => ({ ...current, ...changes }));
const inWalkthrough = (): boolean => get(state).phase === 'walkthrough';

function initialize(start: OnboardingStart): void {
  if (!start.termsAccepted) {
    state.set({ ...INITIAL, initialized: true });
    return;
  }
  if (start.tourVersion !== TOUR_VERSION) {
    state.set({ ...INITIAL, initialized: true, tourPending: true });
    return;
  }
  if (!start.walkthroughCompleted) {
    const step = start.walkthroughStep;
    if (step !== null && step >= 6 && step <= 10) {
      // Resumed by the events that follow; what was open is not shown again.
      state.set({ ...INITIAL, phase: 'walkthrough', initialized: true });
      return;
    }
    state.set({ ...INITIAL, phase: 'walkthrough', step6Visible: start.mcpConnected, initialized: true });
    if (start.mcpConnected) persist({ onboarding_walkthrough_step: 6 });
    return;
  }
  state.set({ ...INITIAL, initialized: true });
}

function onTermsAccepted(): void {
  const current = get(state);
  if (current.initialized && current.phase === 'inactive' && get(onboardingTourVersion) !== TOUR_VERSION) {
    patch({ tourPending: true });
  }
}

function startTour(): void {
  if (get(state).tourPending) patch({ phase: 'tour', tourStep: 0, tourPending: false });
}

function restartTour(): void {
  persist({
    onboarding_tour_version: null,
    onboarding_tour_completed: false,
    onboarding_walkthrough_completed: false,
    onboarding_walkthrough_step: null,
  });
  state.set({ ...INITIAL, initialized: true, tourPending: true });
}

function prevTourStep(): void {
  const { phase, tourStep } = get(state);
  if (phase === 'tour' && tourStep !== null && tourStep > 1) patch({ tourStep: tourStep - 1 });
}

function finishTour(): void {
  persist({ onboarding_tour_version: TOUR_VERSION, onboarding_tour_completed: true });
  patch({ phase: 'walkthrough', ...NOTHING_SHOWN });
}

/** Moves the tour on; true when it ended (a connected assistant skips the connect card). */
function nextTourStep(mcpConnected: boolean): boolean {
  const { phase, tourStep } = get(state);
  if (phase !== 'tour' || tourStep === null) return false;
  const next = tourStep + 1;
  if ((next === 6 && mcpConnected) || next > 6) {
    finishTour();
    return true;
  }
  patch({ tourStep: next });
  return false;
}

/** Skipping the tour ends the walkthrough as well. */
function skipTour(): void {
  persist({
    onboarding_tour_version: TOUR_VERSION,
    onboarding_tour_completed: true,
    onboarding_walkthrough_completed: true,
    onboarding_walkthrough_step: null,
  });
  patch({ phase: 'inactive', ...NOTHING_SHOWN });
}

/**
 * The connect card is done: the assistant connected, or the user went on
 * without it. The prompt (step 6) is due from now on, but it asks the user to
 * paste into an assistant that may not be connected: it is shown by
 * `onMcpConnected` once the assistant's status is "Compatible" (at once
 * when it already is, through the root's call after this one).
 */
function completeTourStep6(): void {
  finishTour();
  persist({ onboarding_walkthrough_step: 6 });
}

function onMcpConnected(): void {
  if (!inWalkthrough()) return;
  const step = walkthroughStep();
  if (step !== null && step > 6) return;
  persist({ onboarding_walkthrough_step: 6 });
  patch({ step6Visible: true });
}

function dismissStep6(): void {
  if (!get(state).step6Visible) return;
  persist({ onboarding_walkthrough_step: 7 });
  patch({ step6Visible: false });
}

function onFirstProposal(): void {
  const step = walkthroughStep();
  if (!inWalkthrough() || step === null || step > 7) return;
  if (get(state).step6Visible) {
    persist({ onboarding_walkthrough_step: 7 });
    patch({ step6Visible: false, tooltipStep: 7 });
  } else if (step === 7) {
    patch({ tooltipStep: 7 });
  }
}

function onDiffOpened(): void {
  const step = walkthroughStep();
  if (!inWalkthrough() || step === null || step > 8) return;
  persist({ onboarding_walkthrough_step: 8 });
  patch({ tooltipStep: 8 });
}

function dismissTooltip(): void {
  switch (get(state).tooltipStep) {
    case 7:
      // The step stays 7: the tooltip comes back the next time proposals arrive.
      patch({ tooltipStep: null });
      break;
    case 8:
      persist({ onboarding_walkthrough_step: 9 });
      patch({ tooltipStep: 9 });
      break;
    case 9:
      persist({ onboarding_walkthrough_step: 10 });
      patch({ tooltipStep: null });
      break;
    case null:
      break;
  }
}

function onProposalDecision(): void {
  if (!inWalkthrough() || get(onboardingWalkthroughCompleted)) return;
  if (walkthroughStep() === 9 && get(state).tooltipStep === null) patch({ tooltipStep: 9 });
  else patch({ tooltipStep: null, showCompletionToast: true });
}

function completeOnboarding(): void {
  persist({ onboarding_walkthrough_completed: true, onboarding_walkthrough_step: null });
  patch({ phase: 'inactive', showCompletionToast: false });
}

export const onboardingStore = {
  subscribe: state.subscribe,
  initialize,
  onTermsAccepted,
  startTour,
  restartTour,
  prevTourStep,
  nextTourStep,
  skipTour,
  completeTourStep6,
  onMcpConnected,
  dismissStep6,
  onFirstProposal,
  onDiffOpened,
  dismissTooltip,
  onProposalDecision,
  completeOnboarding,
  /** Back to a fresh page (tests). */
  reset: () => state.set({ ...INITIAL }),
};

export const onboardingPhase: Readable<OnboardingPhase> = derived(state, (current) => current.phase);
export const currentTourStep: Readable<number | null> = derived(state, (current) => current.tourStep);
export const step6Visible: Readable<boolean> = derived(state, (current) => current.step6Visible);
export const activeTooltipStep: Readable<TooltipStep | null> = derived(state, (current) => current.tooltipStep);
export const showCompletionToast: Readable<boolean> = derived(state, (current) => current.showCompletionToast);
export const onboardingInitialized: Readable<boolean> = derived(state, (current) => current.initialized);
export const tourPending: Readable<boolean> = derived(state, (current) => current.tourPending);
