/**
 * The panel's part of proposal review: the prompts open on a card (unsaved
 * files, out of date, the reject form), the accepting and rejecting marks,
 * the expanded cards, and the cards decided here a moment ago. One flow per
 * mounted panel; `destroy` drops its timers.
 *
 * Accept goes through unsaved files first, then a staleness check, then the
 * store's accept and the after-accept display of the preference
 * `post_proposal_display`. Every accept, save-and-continue and reject holds a
 * pause of the polling scheduler, so no reload interleaves with it; so does
 * "Set Aside" of an accept that another computer or user began.
 */
import { get, writable } from 'svelte/store';
import type { Proposal } from '../app/host';
import { pollingScheduler } from '../app/polling';
import { activeTab, tabStore } from '../app/tabs/tabStore';
import { fileTabId } from '../app/tabs/tabIds';
import { postProposalDisplay } from '../settings/preferences';
import { tabContentStore } from '../documents/tabContent';
import { proposalsStore } from './proposalsStore';
import { showAcceptFailedNotice, showSetAsideFailedNotice, showSetAsideNotice } from './notices';
import { DECIDED_SHOWN_MS, finalPath, type Decision } from './cardModel';

export const STALE_REJECT_REASON = 'Document changed since proposal was created';

export interface FilesPrompt {
  proposalId: string;
  paths: string[];
}

export interface ReviewState {
  unsavedPrompt: FilesPrompt | null;
  stalePrompt: FilesPrompt | null;
  rejectForm: { proposalId: string; reason: string } | null;
  accepting: boolean;
  rejecting: boolean;
  /** The proposal whose interrupted accept is being set aside. */
  settingAside: string | null;
  expanded: ReadonlySet<string>;
  decided: ReadonlyMap<string, Decision>;
}

class SaveFailed extends Error {}

export function createReviewFlow() {
  const state = writable<ReviewState>({
    unsavedPrompt: null,
    stalePrompt: null,
    rejectForm: null,
    accepting: false,
    rejecting: false,
    settingAside: null,
    expanded: new Set(),
    decided: new Map(),
  });
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const patch = (change: Partial<ReviewState>) => state.update((current) => ({ ...current, ...change }));

  function markDecided(id: string, decision: Decision): void {
    state.update((current) => ({ ...current, decided: new Map(current.decided).set(id, decision) }));
    const timer = setTimeout(() => {
      timers.delete(timer);
      state.update((current) => {
        const decided = new Map(current.decided);
        decided.delete(id);
        return { ...current, decided };
      });
    }, DECIDED_SHOWN_MS);
    timers.add(timer);
  }

  /** Files of the proposal open in a tab with unsaved edits, in change order, each once. */
  function unsavedPaths(proposal: Proposal): string[] {
    return [...new Set(proposal.changes.map((change) => change.file_path))].filter(
      (path) => tabStore.hasTab(fileTabId(path)) && tabContentStore.isDirty(fileTabId(path)),
    );
  }

  /** The path the proposal's tab shows while it is the active tab. */
  function shownPath(proposalId: string): string | undefined {
    const tab = get(activeTab);
    return tab?.type === 'proposal-diff' && tab.proposalId === proposalId ? tab.filePath : undefined;
  }

  function showAfterAccept(proposal: Proposal, shown: string | undefined): void {
    const remaining = proposal.changes.filter((change) => change.operation !== 'delete');
    if (get(postProposalDisplay) !== 'all_modified' || proposal.changes.length === 0 || remaining.length === 0) {
      tabStore.closeProposalDiff(proposal.id, true);
      return;
    }
    tabStore.closeProposalDiff(proposal.id, false);
    for (const change of remaining) tabStore.openFile(finalPath(change), { activate: false });
    const target = remaining.find((change) => change.file_path === shown) ?? remaining[0]!;
    tabStore.openFile(finalPath(target));
  }

  async function accept(proposal: Proposal): Promise<void> {
    patch({ accepting: true });
    const release = pollingScheduler.pause();
    const shown = shownPath(proposal.id);
    try {
      await proposalsStore.accept(proposal.id);
      markDecided(proposal.id, 'accepted');
      showAfterAccept(proposal, shown);
    } catch (error) {
      console.error('Failed to accept proposal:', error);
      showAcceptFailedNotice(error);
    } finally {
      patch({ accepting: false });
      release();
    }
  }

  /**
   * Opens the stale prompt when the proposal is out of date; answers whether
   * it was. The check names a file once per stale change of it; the prompt
   * names it once.
   */
  async function openStaleIfStale(proposal: Proposal): Promise<boolean> {
    const check = await proposalsStore.checkStale(proposal.id);
    if (!check.is_stale) return false;
    patch({ stalePrompt: { proposalId: proposal.id, paths: [...new Set(check.stale_files)] } });
    return true;
  }

  async function startAccept(proposal: Proposal): Promise<void> {
    if (get(state).accepting) return;
    patch({ unsavedPrompt: null, stalePrompt: null });
    const unsaved = unsavedPaths(proposal);
    if (unsaved.length > 0) {
      patch({ unsavedPrompt: { proposalId: proposal.id, paths: unsaved } });
      return;
    }
    try {
      if (await openStaleIfStale(proposal)) return;
    } catch (error) {
      console.error('Failed to check if proposal is stale:', error);
    }
    await accept(proposal);
  }

  async function saveAndContinue(proposal: Proposal): Promise<void> {
    const prompt = get(state).unsavedPrompt;
    if (!prompt || prompt.proposalId !== proposal.id) return;
    const release = pollingScheduler.pause();
    try {
      let stale: boolean;
      try {
        for (const path of prompt.paths) {
          if (!(await tabContentStore.saveContent(fileTabId(path)))) throw new SaveFailed(`Could not save ${path}`);
        }
        patch({ unsavedPrompt: null });
        stale = await openStaleIfStale(proposal);
      } catch (error) {
        console.error('Failed to save files:', error);
        return;
      }
      if (!stale) await accept(proposal);
    } finally {
      release();
    }
  }

  async function dismissStale(proposal: Proposal): Promise<void> {
    const release = pollingScheduler.pause();
    try {
      await proposalsStore.reject(proposal.id, STALE_REJECT_REASON);
      markDecided(proposal.id, 'rejected');
      tabStore.closeProposalDiff(proposal.id, true);
    } catch (error) {
      console.error('Failed to reject stale proposal:', error);
    } finally {
      patch({ stalePrompt: null });
      release();
    }
  }

  async function confirmReject(proposal: Proposal): Promise<void> {
    const current = get(state);
    if (current.rejecting || current.rejectForm?.proposalId !== proposal.id) return;
    const reason = current.rejectForm.reason;
    patch({ rejecting: true });
    const release = pollingScheduler.pause();
    try {
      await proposalsStore.reject(proposal.id, reason === '' ? undefined : reason);
      markDecided(proposal.id, 'rejected');
      patch({ rejectForm: null });
      tabStore.closeProposalDiff(proposal.id, true);
    } catch (error) {
      console.error('Failed to reject proposal:', error);
    } finally {
      patch({ rejecting: false });
      release();
    }
  }

  async function setAside(proposalId: string): Promise<void> {
    if (get(state).settingAside !== null) return;
    patch({ settingAside: proposalId });
    const release = pollingScheduler.pause();
    try {
      showSetAsideNotice(await proposalsStore.setAsideInterrupted(proposalId));
    } catch (error) {
      console.error('Failed to set aside the interrupted accept:', error);
      showSetAsideFailedNotice(error);
    } finally {
      patch({ settingAside: null });
      release();
    }
  }

  return {
    subscribe: state.subscribe,
    startAccept,
    setAside,
    saveAndContinue,
    dismissStale,
    confirmReject,
    cancelUnsaved: () => patch({ unsavedPrompt: null }),
    cancelStale: () => patch({ stalePrompt: null }),
    openRejectForm: (proposalId: string) => patch({ rejectForm: { proposalId, reason: '' } }),
    setRejectReason: (reason: string) =>
      state.update((current) => (current.rejectForm ? { ...current, rejectForm: { ...current.rejectForm, reason } } : current)),
    cancelReject: () => patch({ rejectForm: null }),
    toggleExpanded: (proposalId: string) =>
      state.update((current) => {
        const expanded = new Set(current.expanded);
        if (!expanded.delete(proposalId)) expanded.add(proposalId);
        return { ...current, expanded };
      }),
    /** Opens (or activates) the proposal's tab on one of its files, by default the first change's. */
    openProposal: (proposal: Proposal, filePath?: string) => {
      tabStore.openProposalDiff(proposal.id, filePath ?? proposal.changes[0]?.file_path);
    },
    destroy: () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}

export type ReviewFlow = ReturnType<typeof createReviewFlow>;
