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
 * "Set Aside" of an accept that another computer or user began. A "Set
 * Aside" refused because some of its earlier texts have not reached this
 * computer yet marks the proposal, whose notice then offers "Set Aside
 * Anyway".
 */
import { get, writable } from 'svelte/store';
import type { Proposal } from '../app/host';
import { pollingScheduler } from '../app/polling';
import { activeTab, tabStore } from '../app/tabs/tabStore';
import { fileTabId } from '../app/tabs/tabIds';
import { postProposalDisplay } from '../settings/preferences';
import type { FileVersion } from '../app/versionTypes';
import { errorMessage } from '../app/errors/report';
import { awaitsUser, tabContentStore } from '../documents/tabContent';
import { saveFailureReason } from '../documents/userSave';
import { showTypedTextKeptNotice } from '../versions/keptSnapshots';
import { proposalsStore } from './proposalsStore';
import { showAcceptFailedNotice, showSetAsideFailedNotice, showSetAsideNotice } from './notices';
import { DECIDED_SHOWN_MS, SET_ASIDE_NOT_ARRIVED_TEXT, finalPath, type Decision } from './cardModel';

export const STALE_REJECT_REASON = 'Document changed since proposal was created';

export interface FilesPrompt {
  proposalId: string;
  paths: string[];
}

export interface UnsavedPrompt extends FilesPrompt {
  /** Why "Save & Continue" stopped: "Could not save {path}: {reason}". */
  error?: string;
}

export interface ReviewState {
  unsavedPrompt: UnsavedPrompt | null;
  stalePrompt: FilesPrompt | null;
  rejectForm: { proposalId: string; reason: string } | null;
  accepting: boolean;
  rejecting: boolean;
  /** The proposal whose interrupted accept is being set aside. */
  settingAside: string | null;
  /** Proposals whose "Set Aside" found earlier texts that have not reached this computer. */
  notArrived: ReadonlySet<string>;
  expanded: ReadonlySet<string>;
  decided: ReadonlyMap<string, Decision>;
}

class SaveFailed extends Error {
  constructor(path: string, reason: string | null) {
    super(reason === null ? `Could not save ${path}` : `Could not save ${path}: ${reason}`);
  }
}

const waitsForUser = (tabId: string) => {
  const entry = tabContentStore.getContent(tabId);
  return !!entry && awaitsUser(entry);
};

/**
 * "Save & Continue" for one listed file: its tab saved; or, when it waits
 * for the user (its file changed by another program, or gone), its typed
 * text kept in its History and dropped from the tab, so that the accept
 * goes on and its reload does not ask again. Throws `SaveFailed`.
 */
async function saveListed(path: string): Promise<void> {
  const tabId = fileTabId(path);
  await tabContentStore.whenSaved(tabId);
  if (!waitsForUser(tabId) && (await tabContentStore.saveContent(tabId))) return;
  // The save itself may have found the file changed or gone.
  if (!waitsForUser(tabId)) throw new SaveFailed(path, saveFailureReason(tabContentStore.getContent(tabId)));
  let version: FileVersion | null;
  try {
    version = await tabContentStore.keepTypingAsVersion(tabId);
  } catch (error) {
    throw new SaveFailed(path, errorMessage(error));
  }
  if (version) showTypedTextKeptNotice(path, version.version_id);
}

export function createReviewFlow() {
  const state = writable<ReviewState>({
    unsavedPrompt: null,
    stalePrompt: null,
    rejectForm: null,
    accepting: false,
    rejecting: false,
    settingAside: null,
    notArrived: new Set(),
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

  /** Opens what the accept left, by `post_proposal_display`; a move it did not make (`notMade`) opens nothing. */
  function showAfterAccept(proposal: Proposal, shown: string | undefined, notMade: ReadonlySet<number>): void {
    const remaining = proposal.changes.filter((change, index) => change.operation !== 'delete' && !notMade.has(index));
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
      const notMade = await proposalsStore.accept(proposal.id);
      markDecided(proposal.id, 'accepted');
      showAfterAccept(proposal, shown, notMade);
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
        for (const path of prompt.paths) await saveListed(path);
        patch({ unsavedPrompt: null });
        stale = await openStaleIfStale(proposal);
      } catch (error) {
        console.error('Failed to save files:', error);
        if (error instanceof SaveFailed && get(state).unsavedPrompt === prompt) {
          patch({ unsavedPrompt: { ...prompt, error: error.message } });
        }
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

  function markNotArrived(proposalId: string, notArrived: boolean): void {
    state.update((current) => {
      const marked = new Set(current.notArrived);
      if (notArrived) marked.add(proposalId);
      else marked.delete(proposalId);
      return { ...current, notArrived: marked };
    });
  }

  /** "Set Aside", or with 'anyway' "Set Aside Anyway", which lets the earlier texts that have not arrived go. */
  async function setAside(proposalId: string, anyway?: 'anyway'): Promise<void> {
    if (get(state).settingAside !== null) return;
    patch({ settingAside: proposalId });
    const release = pollingScheduler.pause();
    try {
      const found = await proposalsStore.setAsideInterrupted(proposalId, anyway === 'anyway');
      markNotArrived(proposalId, false);
      showSetAsideNotice(found);
    } catch (error) {
      if (String(error) === SET_ASIDE_NOT_ARRIVED_TEXT) {
        markNotArrived(proposalId, true);
        return;
      }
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
