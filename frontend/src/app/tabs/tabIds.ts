/**
 * Tab records and their identifiers: "file:" + path, "settings",
 * "proposal:" + proposal id, "version:" + path + ":" + version id.
 */
export type TabType = 'file' | 'settings' | 'proposal-diff' | 'version-diff';
export type PinState = 'pinned' | 'preview';
export type EditorMode = 'styled' | 'plain';
export type PdfFitMode = 'width' | 'page' | 'custom';

interface TabBase {
  id: string;
  pinState: PinState;
}

export interface FileTab extends TabBase {
  type: 'file';
  filePath: string;
  scrollPosition: number;
  editorMode?: EditorMode;
  pdfScale?: number;
  pdfFitMode?: PdfFitMode;
}

export interface SettingsTab extends TabBase {
  type: 'settings';
}

export interface ProposalDiffTab extends TabBase {
  type: 'proposal-diff';
  proposalId: string;
  filePath?: string;
  scrollPosition: number;
  previousActiveTabId?: string;
}

export interface VersionDiffTab extends TabBase {
  type: 'version-diff';
  filePath: string;
  versionId: string;
  scrollPosition: number;
  previousActiveTabId?: string;
}

export type Tab = FileTab | SettingsTab | ProposalDiffTab | VersionDiffTab;

export type ParsedTabId =
  | { type: 'file'; filePath: string }
  | { type: 'settings' }
  | { type: 'proposal-diff'; proposalId: string }
  | { type: 'version-diff'; filePath: string; versionId: string };

export const SETTINGS_TAB_ID = 'settings';

export const fileTabId = (path: string): string => `file:${path}`;
export const settingsTabId = (): string => SETTINGS_TAB_ID;
export const proposalTabId = (proposalId: string): string => `proposal:${proposalId}`;
export const versionTabId = (path: string, versionId: string): string => `version:${path}:${versionId}`;

export function parseTabId(id: string): ParsedTabId | null {
  if (id === SETTINGS_TAB_ID) return { type: 'settings' };
  if (id.startsWith('file:')) {
    const filePath = id.slice('file:'.length);
    return filePath ? { type: 'file', filePath } : null;
  }
  if (id.startsWith('proposal:')) {
    const proposalId = id.slice('proposal:'.length);
    return proposalId ? { type: 'proposal-diff', proposalId } : null;
  }
  if (id.startsWith('version:')) {
    const rest = id.slice('version:'.length);
    const colon = rest.lastIndexOf(':');
    if (colon < 0) return null;
    const filePath = rest.slice(0, colon);
    const versionId = rest.slice(colon + 1);
    return filePath && versionId ? { type: 'version-diff', filePath, versionId } : null;
  }
  return null;
}

export const isFileTab = (tab: Tab): tab is FileTab => tab.type === 'file';
export const isSettingsTab = (tab: Tab): tab is SettingsTab => tab.type === 'settings';
export const isProposalDiffTab = (tab: Tab): tab is ProposalDiffTab => tab.type === 'proposal-diff';
export const isVersionDiffTab = (tab: Tab): tab is VersionDiffTab => tab.type === 'version-diff';

/** The path a file or version-diff identifier names, else null. */
function pathOfId(id: string): { filePath: string; rebuild: (path: string) => string } | null {
  const parsed = parseTabId(id);
  if (parsed?.type === 'file') return { filePath: parsed.filePath, rebuild: fileTabId };
  if (parsed?.type === 'version-diff') {
    return { filePath: parsed.filePath, rebuild: (path) => versionTabId(path, parsed.versionId) };
  }
  return null;
}

/** The identifier after `oldPath` became `newPath`; unchanged when it names another file. */
export function renameTabId(id: string, oldPath: string, newPath: string): string {
  const named = pathOfId(id);
  return named && named.filePath === oldPath ? named.rebuild(newPath) : id;
}

/** The identifier after the folder `oldDir` became `newDir`. */
export function renameTabIdForDirectory(id: string, oldDir: string, newDir: string): string {
  const named = pathOfId(id);
  const prefix = `${oldDir}/`;
  if (!named || !named.filePath.startsWith(prefix)) return id;
  return named.rebuild(newDir + named.filePath.slice(oldDir.length));
}

/** True for a file or version-diff tab of exactly this path. */
export function tabMatchesFile(tab: Tab, path: string): boolean {
  return (isFileTab(tab) || isVersionDiffTab(tab)) && tab.filePath === path && pathOfId(tab.id) !== null;
}
