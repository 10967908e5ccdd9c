import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import type { McpCompatibility, Preferences } from '../app/coreTypes';
import { startApplication } from '../root/startup';
import { tabStore } from '../app/tabs/tabStore';
import { mcpStatus } from '../proposals/connection/mcpStatus';
import { proposalsStore } from '../proposals/proposalsStore';
import { change, openTestProject, proposal } from '../proposals/testing';
import { onboardingWalkthroughStep } from '../settings/preferences';
import { workspaceStore } from '../app/workspace';
import { onboardingStore, type OnboardingStart } from './onboardingStore';
import { startOnboardingTriggers, tourConnectDone, tourNext, tourSkip } from './triggers';

let stop: (() => void) | undefined;
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
});

const verdict = async (type: McpCompatibility['type']): Promise<void> => {
  fakeHost.handle('check_mcp_compatibility', { type });
  await mcpStatus.check();
};

function initialize(start: Partial<OnboardingStart> = {}): void {
  const flags = {
    termsAccepted: true,
    tourVersion: '1',
    tourCompleted: true,
    walkthroughCompleted: false,
    walkthroughStep: null,
    mcpConnected: false,
    ...start,
  };
  onboardingWalkthroughStep.set(flags.walkthroughStep);
  onboardingStore.initialize(flags);
}

describe('onboarding at start', () => {
  it.each<{ name: string; preferences: Partial<Preferences> | null; status: McpCompatibility['type']; record: object }>([
    { name: 'terms not accepted', preferences: {}, status: 'Compatible', record: { initialized: true, phase: 'inactive', tourPending: false } },
    { name: 'tour never seen', preferences: { terms_accepted: true }, status: 'NotDetected', record: { initialized: true, tourPending: true } },
    {
      name: 'walkthrough with the assistant connected: the prompt',
      preferences: { terms_accepted: true, onboarding_tour_version: '1' },
      status: 'Compatible',
      record: { initialized: true, phase: 'walkthrough', step6Visible: true },
    },
    { name: 'preferences unreadable: not started', preferences: null, status: 'Compatible', record: { initialized: false } },
  ])('$name', async ({ preferences, status, record }) => {
    if (preferences) fakeHost.handle('get_preferences', defaultPreferences(preferences));
    else fakeHost.fail('get_preferences', 'Failed to parse preferences');
    fakeHost.handle('save_preferences', null);
    fakeHost.handle('get_root_path', null);
    fakeHost.handle('check_mcp_compatibility', { type: status });
    stop = startApplication().stop;
    await flushPromises(50);
    expect(get(onboardingStore)).toMatchObject(record);
  });
});

describe('onboarding triggers', () => {
  it('the tour starts 300 ms after a project is open while pending; a replay with a project open starts it again', async () => {
    vi.useFakeTimers();
    stop = startOnboardingTriggers();
    initialize({ tourVersion: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(get(onboardingStore).phase).toBe('inactive');
    await openTestProject();
    await vi.advanceTimersByTimeAsync(299);
    expect(get(onboardingStore).tourPending).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(onboardingStore)).toMatchObject({ phase: 'tour', tourStep: 0, tourPending: false });

    onboardingStore.restartTour();
    await vi.advanceTimersByTimeAsync(300);
    expect(get(onboardingStore)).toMatchObject({ phase: 'tour', tourStep: 0 });

    // Closed before the delay ran out: no tour over the welcome screen.
    onboardingStore.restartTour();
    workspaceStore.clear();
    await vi.advanceTimersByTimeAsync(1000);
    expect(get(onboardingStore)).toMatchObject({ phase: 'inactive', tourPending: true });
  });

  it('each rise of the assistant status to Compatible tells the store once', async () => {
    stop = startOnboardingTriggers();
    const connected = vi.spyOn(onboardingStore, 'onMcpConnected');
    for (const type of ['NotDetected', 'Compatible', 'Compatible', 'McpOutdated', 'Compatible'] as const) await verdict(type);
    expect(connected).toHaveBeenCalledTimes(2);
  });

  it('pending proposals rising from none, counting those present at the first load', async () => {
    await openTestProject();
    stop = startOnboardingTriggers();
    const arrived = vi.spyOn(onboardingStore, 'onFirstProposal');
    const load = async (ids: string[]) => {
      fakeHost.handle('get_all_proposals', ids.map((id) => proposal(id, [change('a.md')])));
      await proposalsStore.loadAll();
    };
    await load(['p']);
    await load(['p', 'q']);
    expect(arrived).toHaveBeenCalledTimes(1);
    await load([]);
    await load(['r']);
    expect(arrived).toHaveBeenCalledTimes(2);
  });

  it('a proposal diff tab turning active tells the store; other tabs do not', async () => {
    stop = startOnboardingTriggers();
    const opened = vi.spyOn(onboardingStore, 'onDiffOpened');
    const diff = tabStore.openProposalDiff('p');
    tabStore.openFile('a.md', { preview: false });
    expect(opened).toHaveBeenCalledTimes(1);
    tabStore.setActiveTab(diff);
    expect(opened).toHaveBeenCalledTimes(2);
  });

  it('a decision reaches the store 2,500 ms after the store is idle again; stopping drops it', async () => {
    vi.useFakeTimers();
    await openTestProject();
    fakeHost.handle('get_all_proposals', [proposal('p', [change('a.md')]), proposal('q', [change('b.md')])]);
    await proposalsStore.loadAll();
    stop = startOnboardingTriggers();
    const decided = vi.spyOn(onboardingStore, 'onProposalDecision');
    fakeHost.handle('reject_proposal', null);
    await proposalsStore.reject('p');
    await vi.advanceTimersByTimeAsync(2499);
    expect(decided).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(decided).toHaveBeenCalledTimes(1);

    await proposalsStore.reject('q');
    stop();
    stop = undefined;
    await vi.advanceTimersByTimeAsync(5000);
    expect(decided).toHaveBeenCalledTimes(1);
  });

  it('a decision overtaken by the poll reload still counts once the store is idle', async () => {
    vi.useFakeTimers();
    await openTestProject();
    fakeHost.handle('get_all_proposals', [proposal('p', [change('a.md')])]);
    await proposalsStore.loadAll();
    stop = startOnboardingTriggers();
    const decided = vi.spyOn(onboardingStore, 'onProposalDecision');
    let finish: () => void = () => {};
    fakeHost.handle('accept_proposal', () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    const accepting = proposalsStore.accept('p');
    await flushPromises();
    expect(get(proposalsStore).status).toBe('accepting');
    await proposalsStore.loadAll();
    finish();
    await accepting;
    expect(get(proposalsStore).status).toBe('idle');
    await vi.advanceTimersByTimeAsync(2500);
    expect(decided).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'Next ending the tour', end: () => tourNext(true), record: { phase: 'walkthrough', step6Visible: true } },
    { name: 'the connect card', end: tourConnectDone, record: { phase: 'walkthrough', step6Visible: true } },
    { name: 'skipping', end: tourSkip, record: { phase: 'inactive', step6Visible: false } },
  ])('a connected assistant after $name: the walkthrough prompt at once when one follows', async ({ end, record }) => {
    fakeHost.handle('get_preferences', defaultPreferences());
    fakeHost.handle('save_preferences', null);
    await verdict('Compatible');
    initialize({ tourVersion: null });
    onboardingStore.startTour();
    for (let step = 0; step < 5; step += 1) tourNext(false);
    end();
    expect(get(onboardingStore)).toMatchObject({ ...record, tourStep: null });
  });
});
