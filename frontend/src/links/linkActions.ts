/**
 * What the Links panel does with a row: jumping to a backlink's source at
 * its line, to a broken link in the open file, to a related file, and
 * creating the missing file of a broken link. Each jump to another file is
 * recorded in the navigation history first.
 */
import { get, writable } from 'svelte/store';
import { invoke, type BacklinkEntry, type BrokenLink } from '../app/host';
import { emitWindowEvent } from '../app/events';
import { activeTab, tabStore } from '../app/tabs/tabStore';
import { fileTabId } from '../app/tabs/tabIds';
import { navigationHistory } from '../app/tabs/navigationHistory';
import { statusOfReadError } from '../app/errors/readError';
import { saveUnsavedText } from './saveUnsavedText';
import { targetForms } from './targetForms';
import { graphIndexStore } from './graphIndexStore';

/**
 * A line to show in a file once its editor shows it: the jump to a
 * backlink's source. The editor of that file takes it when it is ready,
 * however long the file takes to open.
 */
export const pendingLineJump = writable<{ filePath: string; line: number } | null>(null);

const MARKDOWN_END = /\.(md|markdown)$/;

/**
 * The file a broken link asks for: ".md" added unless present; a bare name
 * sits in the source's folder. A Markdown link's target names its file
 * decoded, as the link graph reads it.
 */
export function brokenLinkFilePath(link: Pick<BrokenLink, 'target' | 'source' | 'link_type'>): string {
  const target = link.link_type === 'markdown_link' ? targetForms(link.target).forms[0]! : link.target;
  const path = MARKDOWN_END.test(target) ? target : `${target}.md`;
  if (target.includes('/') || !link.source.includes('/')) return path;
  return `${link.source.slice(0, link.source.lastIndexOf('/'))}/${path}`;
}

/** The heading of a new file: its name without the Markdown extension. */
export function titleForPath(path: string): string {
  const stem = path.replace(MARKDOWN_END, '');
  return stem.slice(stem.lastIndexOf('/') + 1);
}

/** Anchors inside the file, missing images and links whose escapes name no file get no "Create file". */
export const offersCreateFile = (link: BrokenLink) =>
  !link.target.startsWith('#') &&
  link.link_type !== 'image_ref' &&
  !(link.link_type === 'markdown_link' && targetForms(link.target).refused);

/** Records a step from the active tab (at its scroll position) to the file's tab at the top. */
function recordJumpTo(path: string): void {
  const from = get(activeTab);
  if (!from) return;
  navigationHistory.recordNavigation(
    { tabId: from.id, scrollPosition: 'scrollPosition' in from ? (from.scrollPosition ?? 0) : 0 },
    { tabId: fileTabId(path), scrollPosition: 0 },
  );
}

export function openBacklink(entry: BacklinkEntry): void {
  recordJumpTo(entry.source);
  pendingLineJump.set({ filePath: entry.source, line: entry.line });
  tabStore.openFile(entry.source);
}

export function goToBrokenLink(link: BrokenLink): void {
  emitWindowEvent('toc-navigate', { line: link.line });
}

export function openRelatedFile(path: string): void {
  recordJumpTo(path);
  tabStore.openFile(path);
}

/** Whether a file is at the path: only "not found" counts as absent; any other failure is thrown. */
async function fileExists(path: string): Promise<boolean> {
  try {
    await invoke('read_file', { path });
    return true;
  } catch (error) {
    if (statusOfReadError(String(error instanceof Error ? error.message : error)) === 'not-found') return false;
    throw error;
  }
}

/**
 * Creates the file a broken link asks for, holding its title as a heading,
 * and opens it. A file already at that path is opened, never written.
 * Failures are only logged. Resolves to the path when it opened one.
 */
export async function createFileForBrokenLink(link: BrokenLink): Promise<string | null> {
  try {
    const path = brokenLinkFilePath(link);
    await saveUnsavedText(fileTabId(link.source));
    if (!(await fileExists(path))) {
      await invoke('write_file', { path, content: `# ${titleForPath(path)}\n` });
    }
    await graphIndexStore.loadIndex();
    recordJumpTo(path);
    tabStore.openFile(path);
    return path;
  } catch (error) {
    console.error('Failed to create file:', error);
    return null;
  }
}
