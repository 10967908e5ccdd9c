/**
 * The proposals of the open project as the front end knows them: the list
 * last loaded from the core (with the local status of proposals decided
 * since), what the store is doing, the last error, and the panel's two
 * filters.
 *
 * The application root loads it after a project opens and on every polling
 * tick, sets the filters at start-up and clears it when the project closes;
 * the panel accepts and rejects through it. Every load, accept and reject
 * takes the next operation number, and an answer is taken only while its
 * number is still the current one: a later operation or `clear` makes older
 * answers void. The filters are saved as single preference keys.
 *
 * It also holds the proposals that an accept begun on another computer or by
 * another user holds back (its journal is in the project): the core names
 * them when the project opens, and an accept or reject refused for that
 * reason names its own. "Set Aside" (setAsideInterrupted) lets them go.
 */
import { derived, get, writable, type Readable } from 'svelte/store';
import {
  invoke,
  type FileChange,
  type Proposal,
  type ProposalPruneResult,
  type ProposalStats,
  type SetAsideAccept,
  type StaleCheck,
} from '../app/host';
import { tabStore } from '../app/tabs/tabStore';
import { fileTabId } from '../app/tabs/tabIds';
import { uniqueBy } from '../app/unique';
import { savePreferences } from '../settings/preferences';
import { dirtyTabs, tabContentStore } from '../documents/tabContent';
import { autoSaveController } from '../documents/autoSave';
import { queueSemanticUpdate } from '../documents/followUp';
import { graphIndexStore } from '../links/graphIndexStore';
import { searchProjectAgain } from '../search/projectSearch';
import { workspaceStore } from '../app/workspace';

export type ProposalsStatus = 'idle' | 'loading' | 'accepting' | 'rejecting';

export interface ProposalsState {
  status: ProposalsStatus;
  proposals: Proposal[];
  operationId: string | null;
  error: string | null;
  /** Why the last load failed (the file could not be read); null after one that worked. */
  loadError: string | null;
  showHistory: boolean;
  showCurrentFileOnly: boolean;
  /** Ids of proposals held back by an accept that another computer or user began. */
  interruptedElsewhere: string[];
}

/** The core's answer to an accept or reject of a proposal held back that way. */
export const INTERRUPTED_ELSEWHERE_REFUSAL = 'This proposal has an interrupted accept from another computer or user';

const initialState = (): ProposalsState => ({
  status: 'idle',
  proposals: [],
  operationId: null,
  error: null,
  loadError: null,
  showHistory: false,
  showCurrentFileOnly: false,
  interruptedElsewhere: [],
});

const state = writable<ProposalsState>(initialState());
let counter = 0;

function begin(status: ProposalsStatus): string {
  counter += 1;
  const operationId = String(counter);
  state.update((current) => ({ ...current, status, operationId, error: null }));
  return operationId;
}

/** Applies `change` only while `operationId` is still the store's current operation. */
function ifCurrent(operationId: string, change: (current: ProposalsState) => ProposalsState): void {
  state.update((current) => (current.operationId === operationId ? change(current) : current));
}

function failed(operationId: string, error: unknown): void {
  ifCurrent(operationId, (current) => ({ ...current, status: 'idle', operationId: null, error: String(error) }));
}

/** Remembers proposals held back by an accept begun elsewhere. */
function noteInterruptedElsewhere(ids: string[]): void {
  state.update((current) => {
    const added = ids.filter((id) => !current.interruptedElsewhere.includes(id));
    return added.length === 0 ? current : { ...current, interruptedElsewhere: [...current.interruptedElsewhere, ...added] };
  });
}

/** A refusal for that reason tells of it too (the open may have been before the page listened). */
function noteRefusal(id: string, error: unknown): void {
  if (String(error) === INTERRUPTED_ELSEWHERE_REFUSAL) noteInterruptedElsewhere([id]);
}

/**
 * Sets aside the interrupted accept holding `id` back: what it found; rethrows
 * a failure. `anyway` lets the earlier texts that have not arrived go.
 */
async function setAsideInterrupted(id: string, anyway = false): Promise<SetAsideAccept> {
  const found = await invoke('set_aside_interrupted_accept', anyway ? { id, anyway } : { id });
  state.update((current) => ({
    ...current,
    interruptedElsewhere: current.interruptedElsewhere.filter((each) => each !== id),
  }));
  return found;
}

function withStatus(proposals: Proposal[], id: string, change: Partial<Proposal>): Proposal[] {
  return proposals.map((proposal) => (proposal.id === id ? { ...proposal, ...change } : proposal));
}

/**
 * The list with one proposal per id. The file is the other program's, and two
 * of its entries can carry one id; accepting or rejecting that id acts on the
 * one the core reaches by it, so that one stands for them all (none when the
 * core reaches none), in the place of the first.
 */
async function oncePerId(list: Proposal[]): Promise<Proposal[]> {
  const seen = new Set<string>();
  const repeated = new Set<string>();
  for (const { id } of list) (seen.has(id) ? repeated : seen).add(id);
  if (repeated.size === 0) return list;
  const reached = new Map(
    await Promise.all([...repeated].map(async (id) => [id, await invoke('get_proposal', { id })] as const)),
  );
  return uniqueBy(list, (proposal) => proposal.id).flatMap((proposal) => {
    if (!repeated.has(proposal.id)) return [proposal];
    const one = reached.get(proposal.id);
    return one?.id === proposal.id ? [one] : [];
  });
}

async function loadAll(): Promise<void> {
  const operationId = begin('loading');
  try {
    const proposals = await oncePerId(await invoke('get_all_proposals'));
    ifCurrent(operationId, (current) => ({ ...current, proposals, status: 'idle', operationId: null, loadError: null }));
  } catch (error) {
    ifCurrent(operationId, (current) => ({
      ...current,
      status: 'idle',
      operationId: null,
      error: String(error),
      loadError: String(error),
    }));
  }
}

/** The link graph's and the semantic index's parts of an accept (tests watch them here). */
export const acceptFollowUps = {
  rebuildGraphIndex: (): Promise<void> => graphIndexStore.rebuildIndex(),
  queueSemanticUpdate,
};

const STRUCTURAL: ReadonlySet<FileChange['operation']> = new Set(['create', 'delete', 'move']);

/**
 * An open tab of a moved file follows it to its new path, as for a rename in
 * the file tree; otherwise it would stay on a path that no longer exists.
 * Only the moves the accept made: one it did not make (`notMade`, by change
 * index) leaves the tabs of both its paths as they are. A tab open at a
 * move's new path without a document moving there gives way to the file now
 * there, its typed text set aside first (tabContent.ts).
 */
function followMoves(changes: FileChange[], notMade: ReadonlySet<number>): string[] {
  const targets: string[] = [];
  changes.forEach((change, index) => {
    if (change.operation !== 'move' || !change.new_path || notMade.has(index)) return;
    tabContentStore.followRename(change.file_path, change.new_path, false);
    targets.push(change.new_path);
  });
  return targets;
}

/**
 * Accepts a proposal and brings its open tabs to the accepted text. The
 * review saved every edited tab of the proposal before, so a tab with unsaved
 * text now was typed in while the accept ran, on the text before it: it keeps
 * that text and asks (Reload or Keep Mine) rather than have its next save go
 * over the accepted change. No automatic save starts while the accept runs,
 * and the end of the program leaves the files it changes unwritten. The
 * saves of what its moves take away are held from before the accept (after
 * those running have ended) until the tabs have followed, as for a move in
 * the file tree: a save never brings an old name back.
 *
 * Answers the indexes of the moves the accept did not make.
 */
async function accept(id: string): Promise<ReadonlySet<number>> {
  const operationId = begin('accepting');
  const changes = get(state).proposals.find((proposal) => proposal.id === id)?.changes ?? [];
  const touched = changes.flatMap((change) => (change.new_path ? [change.file_path, change.new_path] : [change.file_path]));
  const releaseAutoSave = autoSaveController.pause(touched);
  const sources = changes.filter((change) => change.operation === 'move').map((change) => change.file_path);
  const hold = tabContentStore.holdSaves(sources.map((path) => ({ path, isDirectory: false })));
  try {
    await hold.settled;
    const reply = await invoke('accept_proposal', { id });
    const notMade: ReadonlySet<number> = new Set(reply?.moves_not_made ?? []);
    const made = changes.filter((_, index) => !notMade.has(index));
    const paths = made.map((change) => change.file_path);
    await workspaceStore.refresh();
    if (changes.some((change) => STRUCTURAL.has(change.operation))) await acceptFollowUps.rebuildGraphIndex();
    const moved = followMoves(changes, notMade);
    const queued = [...paths, ...moved];
    if (queued.length > 0) acceptFollowUps.queueSemanticUpdate(queued, 'structural');
    const reloads = [...new Set(queued)]
      .map(fileTabId)
      .filter((tabId) => tabStore.hasTab(tabId))
      .map((tabId) => tabContentStore.reloadContent(tabId, { askIfTyped: true }));
    await Promise.allSettled(reloads);
    ifCurrent(operationId, (current) => ({
      ...current,
      status: 'idle',
      operationId: null,
      proposals: withStatus(current.proposals, id, { status: 'accepted' }),
    }));
    if (moved.length > 0) searchProjectAgain();
    return notMade;
  } catch (error) {
    failed(operationId, error);
    noteRefusal(id, error);
    throw error;
  } finally {
    hold.release();
    releaseAutoSave();
    // Typing elsewhere meanwhile is saved as soon as it would have been.
    for (const tabId of get(dirtyTabs)) autoSaveController.notifyContentChange(tabId);
  }
}

async function reject(id: string, reason?: string): Promise<void> {
  const operationId = begin('rejecting');
  try {
    await invoke('reject_proposal', reason ? { id, reason } : { id });
    ifCurrent(operationId, (current) => ({
      ...current,
      status: 'idle',
      operationId: null,
      proposals: withStatus(current.proposals, id, { status: 'rejected', rejection_reason: reason || null }),
    }));
  } catch (error) {
    failed(operationId, error);
    noteRefusal(id, error);
    throw error;
  }
}

function checkStale(id: string): Promise<StaleCheck> {
  return invoke('check_proposal_stale', { id });
}

async function getStats(): Promise<ProposalStats | null> {
  try {
    return await invoke('get_proposal_stats');
  } catch (error) {
    console.error('Failed to get proposal stats:', error);
    return null;
  }
}

async function pruneManual(): Promise<ProposalPruneResult | null> {
  try {
    const result = await invoke('prune_proposals_manual');
    await loadAll();
    return result;
  } catch (error) {
    console.error('Failed to prune proposals:', error);
    return null;
  }
}

async function saveFilter(key: 'show_history' | 'show_current_file_only', value: boolean): Promise<void> {
  try {
    await savePreferences({ [key]: value });
  } catch (error) {
    console.error(`Failed to save ${key} preference:`, error);
  }
}

export const proposalsStore = {
  subscribe: state.subscribe,
  loadAll,
  accept,
  reject,
  checkStale,
  getStats,
  pruneManual,
  noteInterruptedElsewhere,
  setAsideInterrupted,
  initFilters(showHistory: boolean, showCurrentFileOnly: boolean): void {
    state.update((current) => ({ ...current, showHistory, showCurrentFileOnly }));
  },
  async setShowHistory(value: boolean): Promise<void> {
    state.update((current) => ({ ...current, showHistory: value }));
    await saveFilter('show_history', value);
  },
  async setShowCurrentFileOnly(value: boolean): Promise<void> {
    state.update((current) => ({ ...current, showCurrentFileOnly: value }));
    await saveFilter('show_current_file_only', value);
  },
  /** Voids every answer still on its way and forgets everything. */
  clear(): void {
    counter += 1;
    state.set(initialState());
  },
};

/** Newest first; proposals of the same instant keep their list order. */
export function newestFirst(list: Proposal[]): Proposal[] {
  return list
    .map((proposal, index) => ({ proposal, index, time: Date.parse(proposal.timestamp) }))
    .sort((a, b) => b.time - a.time || a.index - b.index)
    .map(({ proposal }) => proposal);
}

export const proposals: Readable<Proposal[]> = derived(state, (current) => current.proposals);
/** Why the proposals could not be loaded last time; null once a load worked. */
export const proposalsLoadError: Readable<string | null> = derived(state, (current) => current.loadError);
export const pendingProposals: Readable<Proposal[]> = derived(proposals, (list) =>
  list.filter((proposal) => proposal.status === 'pending'),
);
export const pendingCount: Readable<number> = derived(pendingProposals, (list) => list.length);
export const showHistory: Readable<boolean> = derived(state, (current) => current.showHistory);
export const showCurrentFileOnly: Readable<boolean> = derived(state, (current) => current.showCurrentFileOnly);
export const interruptedElsewhere: Readable<string[]> = derived(state, (current) => current.interruptedElsewhere);
export const filteredProposals: Readable<Proposal[]> = derived([state, pendingProposals], ([current, pending]) =>
  newestFirst(current.showHistory ? current.proposals : pending),
);
