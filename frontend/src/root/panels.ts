/**
 * The six side panels: their labels and icons (`PANEL_INFO`, read by the
 * activity bar), their names in error messages, and the component mounted
 * for each (`PANEL_COMPONENTS`; each panel's issue adds its row). The panels
 * an opened project shows at first are part of the page; the others are
 * loaded the first time they are shown (app/lazy.ts).
 */
import type { Component } from 'svelte';
import type { IconName } from '../app/components/icons';
import { lazyComponent, type LazyComponent, type NoProps } from '../app/lazy';
import FileTreePanel from '../workspace/FileTreePanel.svelte';
import ProposalsPanel from '../proposals/ProposalsPanel.svelte';

const LinksPanel = lazyComponent(() => import('../links/LinksPanel.svelte'));
const ProjectSearchPanel = lazyComponent(() => import('../search/ProjectSearchPanel.svelte'));
const SnapshotHistoryPanel = lazyComponent(() => import('../versions/history/SnapshotHistoryPanel.svelte'));
const OutlinePanel = lazyComponent(() => import('../documents/outline/OutlinePanel.svelte'));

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
export const PANEL_COMPONENTS: Readonly<Record<string, Component | LazyComponent<NoProps>>> = {
  files: FileTreePanel,
  links: LinksPanel,
  search: ProjectSearchPanel,
  history: SnapshotHistoryPanel,
  toc: OutlinePanel,
  proposals: ProposalsPanel,
};
