/**
 * Whether the assistant's MCP server program is running and fits this
 * version: the last compatibility verdict, and the dismissals of the two
 * banners that speak of it.
 *
 * The application root calls `check` once at start-up and on every polling
 * tick with a project open; nothing else changes the verdict except `clear`
 * (after which the server counts as not detected until the next check). The
 * dismissals of this run live only here; the connect banner's dismissal for
 * good mirrors the preference `onboarding_banner_dismissed`, set by the root
 * from the preferences and saved here the first time a server program is
 * seen.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke, type McpCompatibility } from '../../app/host';
import { savePreferences } from '../../settings/preferences';

interface McpState {
  /** Null until the first check. */
  verdict: McpCompatibility | null;
  warningDismissed: boolean;
  bannerDismissed: boolean;
  bannerDismissedForGood: boolean;
}

const INITIAL: McpState = { verdict: null, warningDismissed: false, bannerDismissed: false, bannerDismissedForGood: false };
const NOT_DETECTED: McpCompatibility = { type: 'NotDetected' };

const state = writable<McpState>({ ...INITIAL });

/** A server program answered at all (every verdict but "NotDetected"). */
const serverSeen = (verdict: McpCompatibility | null): boolean =>
  verdict !== null && verdict.type !== 'NotDetected';

async function check(): Promise<void> {
  let verdict: McpCompatibility;
  try {
    verdict = await invoke('check_mcp_compatibility');
  } catch (error) {
    console.error('Failed to check MCP compatibility:', error);
    verdict = NOT_DETECTED;
  }
  const firstSighting = serverSeen(verdict) && !get(state).bannerDismissedForGood;
  state.update((current) => ({ ...current, verdict, bannerDismissedForGood: current.bannerDismissedForGood || firstSighting }));
  if (firstSighting) {
    try {
      await savePreferences({ onboarding_banner_dismissed: true });
    } catch (error) {
      console.error('Failed to persist onboarding dismissal:', error);
    }
  }
}

async function clear(): Promise<void> {
  try {
    await invoke('clear_mcp_status');
  } catch (error) {
    console.error('Failed to clear MCP status:', error);
    return;
  }
  state.update((current) => ({ ...current, verdict: NOT_DETECTED, warningDismissed: false }));
}

export const mcpStatus = {
  subscribe: state.subscribe,
  check,
  clear,
  /** Hides the warning banner for the rest of this run (until `clear`). */
  dismiss: () => state.update((current) => ({ ...current, warningDismissed: true })),
  /** Hides the connect banner for the rest of this run. */
  dismissOnboarding: () => state.update((current) => ({ ...current, bannerDismissed: true })),
  /** The root's start-up step: the preference `onboarding_banner_dismissed`. */
  setBannerDismissedForGood: (dismissed: boolean) =>
    state.update((current) => ({ ...current, bannerDismissedForGood: dismissed })),
  /** Back to a fresh page (tests). */
  reset: () => state.set({ ...INITIAL }),
};

/** The server program's version while one is seen, else null. */
export const mcpVersion: Readable<string | null> = derived(state, ({ verdict }) =>
  serverSeen(verdict) ? (verdict?.mcp_version ?? null) : null,
);

export const showMcpWarning: Readable<boolean> = derived(
  state,
  ({ verdict, warningDismissed }) =>
    !warningDismissed && (verdict?.type === 'McpOutdated' || verdict?.type === 'DesktopOutdated'),
);

export interface McpWarningDetails {
  type: 'mcp_outdated' | 'desktop_outdated';
  message: string;
  hint: string;
}

export const mcpWarningDetails: Readable<McpWarningDetails | null> = derived(state, ({ verdict }): McpWarningDetails | null => {
  if (verdict?.type === 'McpOutdated') {
    return {
      type: 'mcp_outdated',
      message: 'Claude Extension needs updating.',
      hint: 'Click Update, then confirm in Claude Desktop.',
    };
  }
  if (verdict?.type === 'DesktopOutdated') {
    return {
      type: 'desktop_outdated',
      message: 'Tuvek Desktop needs updating.',
      hint: `Claude Extension v${verdict.mcp_version ?? ''} requires desktop v${verdict.min_required ?? ''} or newer.`,
    };
  }
  return null;
});

export const showOnboardingBanner: Readable<boolean> = derived(
  state,
  ({ verdict, bannerDismissed, bannerDismissedForGood }) =>
    !bannerDismissed && !bannerDismissedForGood && verdict?.type === 'NotDetected',
);

/** The connect banner is gone for good (the settings panel reads it when it opens). */
export const onboardingBannerDismissed: Readable<boolean> = derived(state, (current) => current.bannerDismissedForGood);

/** The status bar's "Claude not connected" item: no server program, and the connect banner not shown. */
export const showClaudeNotConnected: Readable<boolean> = derived(
  [state, showOnboardingBanner],
  ([current, banner]) => current.verdict?.type === 'NotDetected' && !banner,
);
