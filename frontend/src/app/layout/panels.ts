/**
 * The six side panels: their labels and icons (`PANEL_INFO`, read by the
 * activity bar), their names in error messages, and the component mounted
 * for each (`PANEL_COMPONENTS`; each panel's issue adds its row).
 */
import type { Component } from 'svelte';
import type { IconName } from '../components/icons';
import FileTreePanel from '../../workspace/FileTreePanel.svelte';
import LinksPanel from '../../links/LinksPanel.svelte';
import ProjectSearchPanel from '../../search/ProjectSearchPanel.svelte';
import SnapshotHistoryPanel from '../../versions/history/SnapshotHistoryPanel.svelte';
import OutlinePanel from '../../documents/outline/OutlinePanel.svelte';
import ProposalsPanel from '../../proposals/ProposalsPanel.svelte';

export interface PanelInfo {
  id: string;
  label: string;
  icon: IconName;
}

export const PANEL_INFO: readonly PanelInfo[] = [
  { id: 'files', label: 'Files', icon: 'folder' },
  { id: 'proposals', label: 'Proposals', icon: 'bell' },
  { id: 'history', label: 'History', icon: 'clock' },
  { id: 'toc', label: 'Outline', icon: 'outline' },
  { id: 'links', label: 'Links', icon: 'link' },
  { id: 'search', label: 'Project Search', icon: 'search' },
];

/** The row of a panel; an unknown id shows itself as its label and has no icon. */
export function getPanelInfo(id: string): { id: string; label: string; icon: IconName | null } {
  return PANEL_INFO.find((info) => info.id === id) ?? { id, label: id, icon: null };
}

/** The panel names that the panel-level error boundary shows. */
export const PANEL_ERROR_NAMES: Readonly<Record<string, string>> = {
  files: 'Files',
  proposals: 'Proposals',
  history: 'History',
  toc: 'Outline',
  links: 'Links',
  search: 'Search',
};

/** The component mounted for each panel id; a panel without one shows an empty wrapper. */
export const PANEL_COMPONENTS: Readonly<Record<string, Component>> = {
  files: FileTreePanel,
  links: LinksPanel,
  search: ProjectSearchPanel,
  history: SnapshotHistoryPanel,
  toc: OutlinePanel,
  proposals: ProposalsPanel,
};
