/**
 * What the history panel and its cards do, apart from drawing: taking and
 * deleting snapshots, and the rules of the note and tag editors.
 */
import { get } from 'svelte/store';
import { shell } from '../app/host';
import { pollingScheduler } from '../app/polling';
import { activeTab, tabStore } from '../app/tabs/tabStore';
import { panelLayoutStore } from '../app/layout/panelLayout';
import type { Tab } from '../app/tabs/tabIds';
import { autoSave } from '../settings/preferences';
import { tabContentStore } from '../documents/tabContent';
import { versionsStore } from './versionsStore';
import type { NamedVersion } from '../app/versionTypes';
import { DEFAULT_TAG_COLOR } from './format';

/** The file whose history the panel shows: that of a file tab or of a snapshot tab. */
export function historyFileOf(tab: Tab | null): string | null {
  return tab && (tab.type === 'file' || tab.type === 'version-diff') ? tab.filePath : null;
}

/** Shows the History panel on `filePath`: on one of its snapshots when given, else on the file. */
export function showHistoryOf(filePath: string, versionId?: string): void {
  panelLayoutStore.showPanel('history');
  if (versionId) tabStore.openVersionDiff(filePath, versionId);
  else tabStore.openFile(filePath);
}

/** Takes a snapshot of `filePath` by hand; the active file tab is saved first when auto-save is on. */
export async function createSnapshot(filePath: string): Promise<void> {
  const release = pollingScheduler.pause();
  try {
    const tab = get(activeTab);
    if (tab?.type === 'file' && get(autoSave)) await tabContentStore.saveContent(tab.id);
    await versionsStore.createVersion(filePath, 'direct_edit');
  } catch (error) {
    console.error('Failed to create snapshot:', error);
  } finally {
    release();
  }
}

/** Asks before a snapshot is deleted; true when the user confirmed. */
export function confirmDeleteSnapshot(): Promise<boolean> {
  return shell
    .confirm('Delete this snapshot? This cannot be undone.', {
      title: 'Delete Snapshot',
      kind: 'warning',
      okLabel: 'Delete',
      cancelLabel: 'Keep',
    })
    .catch((error: unknown) => {
      console.error('Failed to show the confirmation dialog:', error);
      return false;
    });
}

/** Deletes a snapshot; its tab, when it is the active one, is closed first. */
export async function deleteSnapshot(filePath: string, versionId: string): Promise<void> {
  const release = pollingScheduler.pause();
  try {
    const tab = get(activeTab);
    if (tab?.type === 'version-diff' && tab.filePath === filePath && tab.versionId === versionId) {
      tabStore.closeVersionDiff(filePath, versionId);
    }
    await versionsStore.deleteVersion(filePath, versionId);
  } catch (error) {
    console.error('Failed to delete version:', error);
  } finally {
    release();
  }
}

/**
 * The description to send for a typed note, or undefined when nothing
 * changed. The note is trimmed; an empty one means no description.
 */
export function noteChange(current: string | null, typed: string): string | null | undefined {
  const next = typed.trim() || null;
  return next === (current || null) ? undefined : next;
}

export type TagSubmission =
  | { kind: 'create'; name: string; color: string }
  | { kind: 'update'; id: string; name: string; color: string }
  | { kind: 'cancel' };

/**
 * What submitting the tag editor means: an update only when the name is not
 * empty and the name or colour changed since it opened, a creation only with
 * a name; everything else cancels (an emptied name never deletes).
 */
export function tagSubmission(editTag: NamedVersion | null, name: string, color: string): TagSubmission {
  const trimmed = name.trim();
  if (!trimmed) return { kind: 'cancel' };
  if (!editTag) return { kind: 'create', name: trimmed, color };
  if (trimmed === editTag.name && color === initialTagColor(editTag)) return { kind: 'cancel' };
  return { kind: 'update', id: editTag.id, name: trimmed, color };
}

/** The colour the editor starts with: the tag's own, blue for a new tag or one without. */
export function initialTagColor(editTag: NamedVersion | null): string {
  return editTag?.color ?? DEFAULT_TAG_COLOR;
}

/** Where the tag editor opens: under the element's right edge, or above it when it would leave the window. */
export function tagEditorPlacement(anchor: DOMRect, windowHeight: number): { top: number; left: number } {
  const left = Math.max(4, anchor.right - 180);
  let top = anchor.bottom + 4;
  if (top + 150 > windowHeight - 4) top = anchor.top - 150 - 4;
  return { top, left };
}
