/**
 * What moves the onboarding on: the application root's start call and its
 * links from the rest of the application to the onboarding store (the
 * assistant connecting, the first pending proposal, a proposal's diff
 * opening, a decision on a proposal, a project open while the tour is
 * pending), and the tour's own endings, which look at the assistant once
 * more.
 *
 * `startOnboardingTriggers` runs for the life of the root and returns the
 * function that removes every link and clears every timer.
 */
import { derived, get, type Readable } from 'svelte/store';
import type { Preferences } from '../app/coreTypes';
import { activeTabId, tabStore } from '../app/tabs/tabStore';
import { mcpStatus } from '../proposals/connection/mcpStatus';
import { pendingCount, proposalsStore } from '../proposals/proposalsStore';
import { hasProject } from '../app/workspace';
import { onboardingStore, tourPending } from './onboardingStore';

/** From a project open with the tour pending to the tour's first card. */
export const TOUR_START_DELAY_MS = 300;
/** From the end of an accept or reject to the walkthrough's reaction. */
export const DECISION_DELAY_MS = 2500;

/** The last assistant status says connected and compatible. */
export const mcpCompatible: Readable<boolean> = derived(mcpStatus, ({ verdict }) => verdict?.type === 'Compatible');

/** The last assistant status says a server program answered (compatible or not); the tour card counts that as connected. */
export const mcpDetected: Readable<boolean> = derived(
  mcpStatus,
  ({ verdict }) => verdict?.type === 'Compatible' || verdict?.type === 'McpOutdated' || verdict?.type === 'DesktopOutdated',
);

/** The start call: the preferences as read, and the assistant's status once it has been checked. */
export function initializeOnboarding(preferences: Preferences): void {
  onboardingStore.initialize({
    termsAccepted: preferences.terms_accepted,
    tourVersion: preferences.onboarding_tour_version,
    tourCompleted: preferences.onboarding_tour_completed,
    walkthroughCompleted: preferences.onboarding_walkthrough_completed,
    walkthroughStep: preferences.onboarding_walkthrough_step,
    mcpConnected: get(mcpCompatible),
  });
}

/** An assistant already connected when the tour ends starts the walkthrough's prompt at once. */
function afterTourEnd(): void {
  if (get(mcpCompatible)) onboardingStore.onMcpConnected();
}

/** The tour card's "Let's go" / "Next"; true when the tour ended. */
export function tourNext(mcpConnected: boolean): boolean {
  const ended = onboardingStore.nextTourStep(mcpConnected);
  if (ended) afterTourEnd();
  return ended;
}

/** The tour's skip ("Got it" on the skipped card, or a second Escape). */
export function tourSkip(): void {
  onboardingStore.skipTour();
  afterTourEnd();
}

/** The connect card: the assistant is connected, or the user goes on without it. */
export function tourConnectDone(): void {
  onboardingStore.completeTourStep6();
  afterTourEnd();
}

/** Calls `onChange(previous, value)` for each value after the current one. */
function onChange<T>(store: Readable<T>, handler: (previous: T, value: T) => void, initial?: { value: T }): () => void {
  let previous: { value: T } | undefined = initial;
  return store.subscribe((value) => {
    if (previous !== undefined && previous.value !== value) handler(previous.value, value);
    previous = { value };
  });
}

/** The links of the root; returns their stop. */
export function startOnboardingTriggers(): () => void {
  const stops: (() => void)[] = [];
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (delay: number, action: () => void): ReturnType<typeof setTimeout> => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      action();
    }, delay);
    timers.add(timer);
    return timer;
  };

  // A project open with the tour pending: the tour starts shortly after, once the window has settled.
  let tourTimer: ReturnType<typeof setTimeout> | undefined;
  const tourDue = derived([hasProject, tourPending], ([project, pending]) => project && pending);
  stops.push(
    tourDue.subscribe((due) => {
      if (tourTimer !== undefined) {
        clearTimeout(tourTimer);
        timers.delete(tourTimer);
        tourTimer = undefined;
      }
      if (due) tourTimer = later(TOUR_START_DELAY_MS, () => onboardingStore.startTour());
    }),
  );

  // The assistant turning compatible (a status that is not yet known changes nothing).
  let compatible = false;
  stops.push(
    mcpStatus.subscribe(({ verdict }) => {
      if (verdict === null) return;
      const now = verdict.type === 'Compatible';
      if (now && !compatible) onboardingStore.onMcpConnected();
      compatible = now;
    }),
  );

  // Pending proposals rising from none; proposals present at the first load count as arriving.
  stops.push(
    onChange(
      pendingCount,
      (previous, count) => {
        if (previous === 0 && count > 0) onboardingStore.onFirstProposal();
      },
      { value: 0 },
    ),
  );

  stops.push(
    onChange(activeTabId, (_previous, id) => {
      if (id !== null && tabStore.getTab(id)?.type === 'proposal-diff') onboardingStore.onDiffOpened();
    }),
  );

  // A decision counts once the store is idle again, even when the project
  // poll's reload took the store over meanwhile (accepting → loading → idle):
  // the accept or reject still happened, and waiting for a plain
  // accepting → idle would leave the walkthrough hanging.
  const decisionStatus = derived(proposalsStore, (current) => current.status);
  let deciding = false;
  stops.push(
    onChange(decisionStatus, (_previous, status) => {
      if (status === 'accepting' || status === 'rejecting') {
        deciding = true;
      } else if (status === 'idle' && deciding) {
        deciding = false;
        later(DECISION_DELAY_MS, () => onboardingStore.onProposalDecision());
      }
    }),
  );

  return () => {
    for (const stop of stops.splice(0)) stop();
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
  };
}
