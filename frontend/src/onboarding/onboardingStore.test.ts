import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import {
  getPreferences,
  onboardingTourCompleted,
  onboardingTourVersion,
  onboardingWalkthroughCompleted,
  onboardingWalkthroughStep,
} from '../settings/preferences';
import { onboardingStore, type OnboardingRecord, type OnboardingStart } from './onboardingStore';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A page whose preferences were read (saves go through), with the copies the root fills, then `initialize`. */
async function started(start: Partial<OnboardingStart> = {}): Promise<void> {
  const flags: OnboardingStart = {
    termsAccepted: true,
    tourVersion: null,
    tourCompleted: false,
    walkthroughCompleted: false,
    walkthroughStep: null,
    mcpConnected: false,
    ...start,
  };
  fakeHost.handle('get_preferences', defaultPreferences());
  fakeHost.handle('save_preferences', null);
  await getPreferences();
  onboardingTourVersion.set(flags.tourVersion);
  onboardingTourCompleted.set(flags.tourCompleted);
  onboardingWalkthroughCompleted.set(flags.walkthroughCompleted);
  onboardingWalkthroughStep.set(flags.walkthroughStep);
  onboardingStore.initialize(flags);
}

const saves = () => fakeHost.argsOf('save_preferences').map((args) => (args as { preferences: unknown }).preferences);
const copies = () => ({
  version: get(onboardingTourVersion),
  tourCompleted: get(onboardingTourCompleted),
  walkthroughCompleted: get(onboardingWalkthroughCompleted),
  step: get(onboardingWalkthroughStep),
});

const INITIAL: OnboardingRecord = {
  phase: 'inactive',
  tourStep: null,
  step6Visible: false,
  tooltipStep: null,
  showCompletionToast: false,
  initialized: true,
  tourPending: false,
};

/** Operations with their arguments, as the cases below spell them. */
type Step = 'startTour' | 'next' | 'next+' | 'prev' | 'skip' | 'connectDone' | 'mcp' | 'dismiss6' | 'proposal' | 'diff' | 'dismissTip' | 'decision' | 'complete' | 'restart' | 'terms';

function run(step: Step): void {
  const operations: Record<Step, () => unknown> = {
    startTour: onboardingStore.startTour,
    next: () => onboardingStore.nextTourStep(false),
    'next+': () => onboardingStore.nextTourStep(true),
    prev: onboardingStore.prevTourStep,
    skip: onboardingStore.skipTour,
    connectDone: onboardingStore.completeTourStep6,
    mcp: onboardingStore.onMcpConnected,
    dismiss6: onboardingStore.dismissStep6,
    proposal: onboardingStore.onFirstProposal,
    diff: onboardingStore.onDiffOpened,
    dismissTip: onboardingStore.dismissTooltip,
    decision: onboardingStore.onProposalDecision,
    complete: onboardingStore.completeOnboarding,
    restart: onboardingStore.restartTour,
    terms: onboardingStore.onTermsAccepted,
  };
  operations[step]();
}

/** Into the tour at a given card. */
const tourAt = (card: number): Step[] => ['startTour', ...Array<Step>(card).fill('next')];

describe('onboarding store: initialize', () => {
  it.each([
    // start flags → record, saved walkthrough step
    { name: 'terms not accepted', start: { termsAccepted: false }, record: {}, saved: [] },
    { name: 'no tour version', start: {}, record: { tourPending: true }, saved: [] },
    { name: 'an older tour version', start: { tourVersion: '0' }, record: { tourPending: true }, saved: [] },
    { name: 'tour completed counts for nothing', start: { tourCompleted: true }, record: { tourPending: true }, saved: [] },
    {
      name: 'walkthrough open, assistant connected: the prompt, step 6 saved',
      start: { tourVersion: '1', mcpConnected: true },
      record: { phase: 'walkthrough', step6Visible: true },
      saved: [{ onboarding_walkthrough_step: 6 }],
    },
    {
      name: 'walkthrough open, not connected',
      start: { tourVersion: '1' },
      record: { phase: 'walkthrough' },
      saved: [],
    },
    {
      name: 'walkthrough at step 8 resumes with nothing shown',
      start: { tourVersion: '1', walkthroughStep: 8, mcpConnected: true },
      record: { phase: 'walkthrough' },
      saved: [],
    },
    {
      name: 'a stored step out of range counts as none',
      start: { tourVersion: '1', walkthroughStep: 11, mcpConnected: true },
      record: { phase: 'walkthrough', step6Visible: true },
      saved: [{ onboarding_walkthrough_step: 6 }],
    },
    { name: 'all done', start: { tourVersion: '1', walkthroughCompleted: true, mcpConnected: true }, record: {}, saved: [] },
  ])('$name', async ({ start, record, saved }) => {
    await started(start);
    await flush();
    expect(get(onboardingStore)).toEqual({ ...INITIAL, ...record });
    expect(saves()).toEqual(saved);
  });
});

describe('onboarding store: operations', () => {
  it.each<{ name: string; start?: Partial<OnboardingStart>; steps: Step[]; record: Partial<OnboardingRecord>; saved?: unknown[] }>([
    { name: 'terms not accepted: no tour even when asked', start: { termsAccepted: false }, steps: ['startTour'], record: {} },
    {
      name: 'terms accepted later: pending, then the welcome card',
      start: { termsAccepted: false },
      steps: ['terms', 'startTour'],
      record: { phase: 'tour', tourStep: 0 },
    },
    {
      name: 'terms accepted with the tour already seen: nothing pending',
      start: { termsAccepted: false, tourVersion: '1' },
      steps: ['terms'],
      record: {},
    },
    { name: 'Back on card 1 stays on 1', steps: [...tourAt(1), 'prev'], record: { phase: 'tour', tourStep: 1 } },
    { name: 'Back on card 3 gives 2', steps: [...tourAt(3), 'prev'], record: { phase: 'tour', tourStep: 2 } },
    { name: 'Next on 5, not connected: the connect card', steps: tourAt(6), record: { phase: 'tour', tourStep: 6 } },
    {
      name: 'Next on 5, connected: the tour ends without the connect card',
      steps: [...tourAt(5), 'next+'],
      record: { phase: 'walkthrough' },
      saved: [{ onboarding_tour_version: '1', onboarding_tour_completed: true }],
    },
    {
      name: 'Next on 6 ends the tour',
      steps: tourAt(7),
      record: { phase: 'walkthrough' },
      saved: [{ onboarding_tour_version: '1', onboarding_tour_completed: true }],
    },
    { name: 'Next outside the tour does nothing', start: { tourVersion: '1' }, steps: ['next'], record: { phase: 'walkthrough' } },
    {
      name: 'skip: all four stored in one call, no walkthrough follows',
      steps: [...tourAt(2), 'skip', 'mcp', 'proposal'],
      record: {},
      saved: [
        {
          onboarding_tour_version: '1',
          onboarding_tour_completed: true,
          onboarding_walkthrough_completed: true,
          onboarding_walkthrough_step: null,
        },
      ],
    },
    {
      name: 'connect card done without a connection: tour ended, step 6 due, no prompt yet',
      steps: [...tourAt(6), 'connectDone'],
      record: { phase: 'walkthrough' },
      saved: [{ onboarding_tour_version: '1', onboarding_tour_completed: true }, { onboarding_walkthrough_step: 6 }],
    },
    {
      name: 'connect card done, then the assistant connects: the prompt, once',
      steps: [...tourAt(6), 'connectDone', 'mcp'],
      record: { phase: 'walkthrough', step6Visible: true },
      saved: [
        { onboarding_tour_version: '1', onboarding_tour_completed: true },
        { onboarding_walkthrough_step: 6 },
        { onboarding_walkthrough_step: 6 },
      ],
    },
    {
      name: 'prompt shown, first proposal: step 7 saved, tooltip 7',
      start: { tourVersion: '1', mcpConnected: true },
      steps: ['proposal'],
      record: { phase: 'walkthrough', tooltipStep: 7 },
      saved: [{ onboarding_walkthrough_step: 6 }, { onboarding_walkthrough_step: 7 }],
    },
    {
      name: 'prompt closed: step 7; a proposal then shows tooltip 7 without a save',
      start: { tourVersion: '1', mcpConnected: true },
      steps: ['dismiss6', 'proposal'],
      record: { phase: 'walkthrough', tooltipStep: 7 },
      saved: [{ onboarding_walkthrough_step: 6 }, { onboarding_walkthrough_step: 7 }],
    },
    {
      name: 'tooltip 7 dismissed keeps step 7 and comes back with the next proposal',
      start: { tourVersion: '1', walkthroughStep: 7 },
      steps: ['proposal', 'dismissTip', 'proposal'],
      record: { phase: 'walkthrough', tooltipStep: 7 },
      saved: [],
    },
    {
      name: 'no step yet: a proposal shows nothing',
      start: { tourVersion: '1' },
      steps: ['proposal'],
      record: { phase: 'walkthrough' },
    },
    {
      name: 'diff at step 7 → 8, dismissed → 9, dismissed → 10',
      start: { tourVersion: '1', walkthroughStep: 7 },
      steps: ['diff', 'dismissTip', 'dismissTip'],
      record: { phase: 'walkthrough' },
      saved: [{ onboarding_walkthrough_step: 8 }, { onboarding_walkthrough_step: 9 }, { onboarding_walkthrough_step: 10 }],
    },
    {
      name: 'resumed at step 8: the next diff shows tooltip 8',
      start: { tourVersion: '1', walkthroughStep: 8 },
      steps: ['diff'],
      record: { phase: 'walkthrough', tooltipStep: 8 },
      saved: [{ onboarding_walkthrough_step: 8 }],
    },
    {
      name: 'a diff past step 8 changes nothing',
      start: { tourVersion: '1', walkthroughStep: 9 },
      steps: ['diff'],
      record: { phase: 'walkthrough' },
    },
    {
      name: 'assistant connecting past step 6 changes nothing',
      start: { tourVersion: '1', walkthroughStep: 7 },
      steps: ['mcp'],
      record: { phase: 'walkthrough' },
    },
    {
      name: 'assistant connecting in the walkthrough: step 6, the prompt',
      start: { tourVersion: '1' },
      steps: ['mcp'],
      record: { phase: 'walkthrough', step6Visible: true },
      saved: [{ onboarding_walkthrough_step: 6 }],
    },
    {
      name: 'a decision at step 9 without a tooltip shows tooltip 9',
      start: { tourVersion: '1', walkthroughStep: 9 },
      steps: ['decision'],
      record: { phase: 'walkthrough', tooltipStep: 9 },
    },
    {
      name: 'a decision while tooltip 9 shows: the summary card; "Got it" ends the walkthrough',
      start: { tourVersion: '1', walkthroughStep: 8 },
      steps: ['diff', 'dismissTip', 'decision', 'complete'],
      record: {},
      saved: [
        { onboarding_walkthrough_step: 8 },
        { onboarding_walkthrough_step: 9 },
        { onboarding_walkthrough_completed: true, onboarding_walkthrough_step: null },
      ],
    },
    {
      name: 'a decision with the walkthrough completed does nothing',
      start: { tourVersion: '1', walkthroughCompleted: true },
      steps: ['decision', 'diff'],
      record: {},
    },
    {
      name: 'restart from the walkthrough: four values cleared in one call, tour pending',
      start: { tourVersion: '1', walkthroughStep: 8 },
      steps: ['diff', 'restart'],
      record: { tourPending: true },
      saved: [
        { onboarding_walkthrough_step: 8 },
        {
          onboarding_tour_version: null,
          onboarding_tour_completed: false,
          onboarding_walkthrough_completed: false,
          onboarding_walkthrough_step: null,
        },
      ],
    },
  ])('$name', async ({ start, steps, record, saved = [] }) => {
    await started(start);
    for (const step of steps) run(step);
    await flush();
    expect(get(onboardingStore)).toEqual({ ...INITIAL, ...record });
    expect(saves()).toEqual(saved);
  });

  it('keeps the preference copies in step with what it saves', async () => {
    await started({ tourVersion: '1', walkthroughStep: 9 });
    run('restart');
    expect(copies()).toEqual({ version: null, tourCompleted: false, walkthroughCompleted: false, step: null });
    for (const step of [...tourAt(6), 'connectDone'] as Step[]) run(step);
    expect(copies()).toEqual({ version: '1', tourCompleted: true, walkthroughCompleted: false, step: 6 });
    run('skip');
    expect(copies()).toEqual({ version: '1', tourCompleted: true, walkthroughCompleted: true, step: null });
  });

  it('a failed save is logged; the record and the copies move on', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await started({ tourVersion: '1', walkthroughStep: 8 });
    fakeHost.fail('save_preferences', 'disk full');
    run('diff');
    expect(get(onboardingStore).tooltipStep).toBe(8);
    expect(get(onboardingWalkthroughStep)).toBe(8);
    await flush();
    expect(error).toHaveBeenCalledWith('Failed to save onboarding preferences:', 'disk full');
  });
});
