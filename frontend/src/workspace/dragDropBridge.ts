/**
 * The bridge between the window's native drags of files from outside the
 * page and the file tree, and the mark of a drag inside the tree.
 *
 * The application root calls `listenToDragDrop` once at start; the file tree
 * adds its listeners with `onDragEnter`, `onDragOver`, `onDragLeave` and
 * `onDrop` while it is shown. The tree's own row drag marks itself with
 * `setInternalDragPaths`, so that a drop the shell reports during it is taken
 * for the end of that drag, not for an import.
 */
import { get } from 'svelte/store';
import { onDragDropEvent, type DragDropEvent } from '../app/host';
import { isMac } from '../app/platform';
import { fileTabId } from '../app/tabs/tabIds';
import { tabContentStore } from '../documents/tabContent';
import { fileTreeNodes, findNode, type FileTreeNode } from './fileTree';

export interface DropPosition {
  x: number;
  y: number;
}

export type PathsListener = (paths: string[], position: DropPosition) => void;
export type LeaveListener = () => void;

/** The macOS window's title bar is part of the view's coordinates there. */
const MAC_TITLE_BAR_PX = 28;

const enterListeners = new Set<PathsListener>();
const overListeners = new Set<PathsListener>();
const leaveListeners = new Set<LeaveListener>();
const dropListeners = new Set<PathsListener>();

let outsidePaths: string[] = [];
let internalPaths: string[] | null = null;
let listening = false;

function adding<L>(set: Set<L>, listener: L): () => void {
  set.add(listener);
  return () => set.delete(listener);
}

export const onDragEnter = (listener: PathsListener) => adding(enterListeners, listener);
export const onDragOver = (listener: PathsListener) => adding(overListeners, listener);
export const onDragLeave = (listener: LeaveListener) => adding(leaveListeners, listener);
export const onDrop = (listener: PathsListener) => adding(dropListeners, listener);

export function setInternalDragPaths(paths: string[] | null): void {
  internalPaths = paths;
}

export function getInternalDragPaths(): string[] | null {
  return internalPaths;
}

function positionOf(event: DragDropEvent): DropPosition {
  const { x, y } = 'position' in event ? event.position : { x: 0, y: 0 };
  return isMac() ? { x, y: y - MAC_TITLE_BAR_PX } : { x, y };
}

/** One host event, dispatched to the listeners of its kind. */
export function handleDragDropEvent(event: DragDropEvent): void {
  const position = positionOf(event);
  switch (event.type) {
    case 'enter':
    case 'drop': {
      outsidePaths = event.paths;
      const listeners = event.type === 'enter' ? enterListeners : dropListeners;
      for (const listener of [...listeners]) listener(outsidePaths, position);
      break;
    }
    case 'over':
      for (const listener of [...overListeners]) listener(outsidePaths, position);
      break;
    case 'leave':
      outsidePaths = [];
      for (const listener of [...leaveListeners]) listener();
      break;
  }
}

/** Registers with the window's drag-and-drop events, once; returns the stop. */
export function listenToDragDrop(): () => void {
  if (listening) return () => {};
  listening = true;
  let stopped = false;
  let unlisten: (() => void) | undefined;
  onDragDropEvent(handleDragDropEvent).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (error: unknown) => console.error('Failed to listen to drag and drop:', error),
  );
  return () => {
    stopped = true;
    listening = false;
    unlisten?.();
  };
}

/** The files a list of tree paths stands for: a folder gives the files among its loaded descendants. */
function filesUnder(node: FileTreeNode | null, path: string): string[] {
  if (!node || !node.is_directory) return [path];
  return (node.children ?? []).flatMap((child) => filesUnder(child, child.path));
}

/** Which of the files behind `paths` have unsaved text in their tabs. */
export function findUnsavedPaths(paths: string[]): { hasUnsaved: boolean; unsavedPaths: string[] } {
  const nodes = get(fileTreeNodes);
  const files = paths.flatMap((path) => filesUnder(findNode(nodes, path), path));
  const unsavedPaths = [...new Set(files)].filter((path) => tabContentStore.isDirty(fileTabId(path)));
  return { hasUnsaved: unsavedPaths.length > 0, unsavedPaths };
}

/** Forgets listeners and paths (tests). */
export function resetDragDropBridge(): void {
  enterListeners.clear();
  overListeners.clear();
  leaveListeners.clear();
  dropListeners.clear();
  outsidePaths = [];
  internalPaths = null;
}
