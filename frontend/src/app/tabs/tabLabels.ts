/**
 * What a tab shows of itself: its label and its icon.
 */
import type { IconName } from '../components/icons';
import { hasPdfExtension } from '../fileKind';
import type { Tab } from './tabIds';

/** What the tab bar needs of a proposal (the proposals area gives more). */
export interface TabProposal {
  status: string;
  changes: { file_path: string }[];
}

export type IconTone = 'muted' | 'proposal' | 'success' | 'danger' | 'version' | 'pdf' | 'default';

export interface TabIcon {
  /** "pdf" is drawn as a document outline with a bold letter P. */
  name: IconName | 'pdf';
  tone: IconTone;
}

export const PROPOSAL_STATUS_ICONS: Record<string, TabIcon> = {
  pending: { name: 'clipboard', tone: 'proposal' },
  accepted: { name: 'check-circle', tone: 'success' },
  rejected: { name: 'x-circle', tone: 'danger' },
  withdrawn: { name: 'minus-circle', tone: 'muted' },
  unknown: { name: 'clipboard', tone: 'muted' },
};

export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function proposalTabLabel(tab: Tab, proposal: TabProposal | undefined): string {
  const path =
    tab.type === 'proposal-diff' && tab.filePath !== undefined ? tab.filePath : proposal?.changes[0]?.file_path;
  if (path === undefined) return 'Proposal';
  return `Prop: ${lastSegment(path) || 'Proposal'}`;
}

export function tabLabel(tab: Tab, proposal?: TabProposal): string {
  switch (tab.type) {
    case 'file':
      return lastSegment(tab.filePath) || 'File';
    case 'settings':
      return 'Settings';
    case 'proposal-diff':
      return proposalTabLabel(tab, proposal);
    case 'version-diff':
      return `${lastSegment(tab.filePath) || 'File'} (history)`;
    default:
      return 'Tab';
  }
}

export function proposalStatusIcon(proposal: TabProposal | undefined): TabIcon {
  return (proposal && PROPOSAL_STATUS_ICONS[proposal.status]) ?? PROPOSAL_STATUS_ICONS.unknown!;
}

/** The icon of a tab; `withPdf` false for the list of all tabs, which draws PDFs like other files. */
export function tabIcon(tab: Tab, proposal: TabProposal | undefined, withPdf = true): TabIcon {
  switch (tab.type) {
    case 'settings':
      return { name: 'gear', tone: 'muted' };
    case 'proposal-diff':
      return proposalStatusIcon(proposal);
    case 'version-diff':
      return { name: 'clock', tone: 'version' };
    case 'file':
      if (withPdf && hasPdfExtension(tab.filePath)) return { name: 'pdf', tone: 'pdf' };
      return { name: 'file-text', tone: 'default' };
    default:
      return { name: 'file-text', tone: 'default' };
  }
}
