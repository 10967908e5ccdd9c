/**
 * The pure rules of the proposals panel and the proposal tab: which cards
 * show, their empty state, and the texts of a card and its change rows.
 */
import type { FileChange, Proposal } from '../app/host';
import { isFileTab, type Tab } from '../app/tabs/tabIds';
import { newestFirst } from './proposalsStore';

/** How long a card decided in the panel stays listed, marked with its decision. */
export const DECIDED_SHOWN_MS = 2300;

export type Decision = 'accepted' | 'rejected';

/** What a proposal held back by an accept begun elsewhere shows, with "Set Aside". */
export const INTERRUPTED_ELSEWHERE_TEXT =
  'An accept of this proposal was interrupted on another computer or by another user. Open the project there to finish or undo it. Set Aside leaves the files as they are now and keeps their earlier texts in their History.';

/** The core's answer to "Set Aside" while earlier texts of the accept have not reached this computer. */
export const SET_ASIDE_NOT_ARRIVED_TEXT =
  'The earlier texts of this accept have not all arrived on this computer yet. Try again once the project has synced.';

/** The held-back proposals that have no card in the list: each gets a notice of its own. */
export function idsWithoutCard(interrupted: readonly string[], cards: readonly Proposal[]): string[] {
  const carded = new Set(cards.map((proposal) => proposal.id));
  return interrupted.filter((id) => !carded.has(id));
}

/**
 * The cards in display order: the filtered list, narrowed to the active file
 * when asked (only while a file tab is active), plus the cards decided in the
 * panel a moment ago that the filters would hide.
 */
export function visibleCards(
  filtered: Proposal[],
  all: Proposal[],
  currentFileOnly: boolean,
  active: Tab | null,
  decided: ReadonlyMap<string, Decision>,
): Proposal[] {
  let list = filtered;
  if (currentFileOnly && active && isFileTab(active)) {
    list = list.filter((proposal) => proposal.changes.some((change) => change.file_path === active.filePath));
  }
  const listed = new Set(list.map((proposal) => proposal.id));
  const kept = all.filter((proposal) => decided.has(proposal.id) && !listed.has(proposal.id));
  return kept.length > 0 ? newestFirst([...list, ...kept]) : list;
}

export function emptyStateFor(
  currentFileOnly: boolean,
  active: Tab | null,
  history: boolean,
): { title: string; description: string } {
  if (currentFileOnly && active && isFileTab(active)) {
    return { title: 'No proposals for this file', description: 'No proposals affect the currently open file' };
  }
  if (history) return { title: 'No proposals yet', description: "Claude hasn't suggested any changes yet" };
  return { title: 'No pending proposals', description: 'All proposals have been resolved' };
}

export const fileCountTitle = (count: number): string => `${count} ${count > 1 ? 'files' : 'file'}`;

export const SOURCE_PREFIX: Readonly<Record<string, string>> = { ai: 'AI: ', user: 'User: ', collaborator: 'Collaborator: ' };

export const sourceTitle = (proposal: Proposal): string =>
  `${SOURCE_PREFIX[proposal.source.type] ?? ''}${proposal.source.identifier}`;

export type BadgeTone = 'success' | 'danger' | 'warning' | 'info' | 'muted';

/** The status badge: none for pending; the status's own text otherwise, coloured by kind. */
export function statusBadge(status: string): { text: string; tone: BadgeTone } | null {
  if (status === 'pending') return null;
  if (status === 'accepted') return { text: status, tone: 'success' };
  if (status === 'rejected') return { text: status, tone: 'danger' };
  return { text: status, tone: 'muted' };
}

const lastSegment = (path: string): string => path.slice(path.lastIndexOf('/') + 1);
/** The folder part of a path, "" at the root. */
const folderOf = (path: string): string => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

const isMove = (change: FileChange): change is FileChange & { new_path: string } =>
  change.operation === 'move' && !!change.new_path;

/** Where a change leaves the file: a move's target, else its own path. */
export const finalPath = (change: FileChange): string => (isMove(change) ? change.new_path : change.file_path);

/** The file name of a change; "old → new" for a move. */
export function changeName(change: FileChange): string {
  return isMove(change) ? `${lastSegment(change.file_path)} → ${lastSegment(change.new_path)}` : lastSegment(change.file_path);
}

/** The folder line of a change row: "{project}/{folder}/", and both lines for a move into another folder. */
export function folderLine(change: FileChange, rootPath: string | null): string {
  const project = rootPath ? lastSegment(rootPath.replace(/\/+$/, '')) : '';
  const line = (path: string) => {
    const folder = folderOf(path);
    if (project) return folder ? `${project}/${folder}/` : `${project}/`;
    return folder ? `${folder}/` : '/';
  };
  const from = line(change.file_path);
  if (isMove(change) && folderOf(change.new_path) !== folderOf(change.file_path)) {
    return `${from} → ${line(change.new_path)}`;
  }
  return from;
}

/** The folder of the proposal tab's info line ("/" for the root), or null when there is none to show. */
export function tabFolder(change: FileChange): string | null {
  const from = folderOf(change.file_path);
  const named = (folder: string) => folder || '/';
  if (isMove(change) && folderOf(change.new_path) !== from) return `${named(from)} → ${named(folderOf(change.new_path))}`;
  return from ? from : null;
}

const OPERATION_TONE: Readonly<Record<string, BadgeTone>> = {
  create: 'success',
  delete: 'danger',
  move: 'warning',
  edit: 'info',
};

/** The badge of a change's operation: create, edit, move, delete. */
export const operationBadge = (operation: string): { text: string; tone: BadgeTone } => ({
  text: operation,
  tone: OPERATION_TONE[operation] ?? 'info',
});

/** Change rows sorted by path in the user's locale order. */
export const sortedChanges = (changes: FileChange[]): FileChange[] =>
  [...changes].sort((a, b) => a.file_path.localeCompare(b.file_path));

export interface ChangeViewLabels {
  columnLeft: string;
  columnRight: string;
  previewOldLabel: string;
  previewNewLabel: string;
}

/** The diff labels of a proposal tab by the proposal's status; a missing proposal counts as pending. */
export function changeViewLabels(status: string | undefined): ChangeViewLabels {
  const pair = (left: string, right: string): ChangeViewLabels => ({
    columnLeft: left,
    columnRight: right,
    previewOldLabel: left,
    previewNewLabel: right,
  });
  if (status === 'accepted') return pair('Before', 'After');
  if (status === 'rejected') return pair('Before', 'Rejected');
  if (status === 'withdrawn') return pair('Before', 'Withdrawn');
  return pair('Current', 'Proposed');
}

/** The decision word of the proposal tab's info line: none while pending, "Withdrawn" for any status it does not name. */
export function decisionWord(status: string): string | null {
  if (status === 'pending') return null;
  if (status === 'accepted') return 'Accepted';
  if (status === 'rejected') return 'Rejected';
  return 'Withdrawn';
}

/** The change a proposal tab shows: the one at the tab's remembered path, else the proposal's first. */
export const tabChange = (proposal: Proposal | null, filePath: string | undefined): FileChange | null =>
  proposal?.changes.find((each) => each.file_path === filePath) ?? proposal?.changes[0] ?? null;
