/**
 * Dragging rows inside the file tree: a press prepares the drag, a move of
 * 5 px starts it, the folder under the pointer becomes the highlighted
 * target, a closed folder held under the pointer opens, the tree scrolls near
 * its edges, and a release on a valid target moves the items.
 *
 * The file tree panel makes one controller and gives it its tree area; the
 * rows read `highlightedDropTargetStore`, the panel `dragPreview`. Drags from
 * outside the window light their target through `externalDropTargetStore`.
 */
import { get, writable } from 'svelte/store';
import { fileTreeExpandedPaths, fileTreeNodes, fileTreeStore, findNode } from './fileTree';
import { setInternalDragPaths } from './dragDropBridge';
import { baseName, dropTargetAt, isValidDropTarget, topLevelPaths } from './itemMoves';

export const DRAG_THRESHOLD_PX = 5;
export const HOVER_EXPAND_MS = 600;
export const EDGE_ZONE_PX = 40;
export const EDGE_SCROLL_PX = 8;
const PREVIEW_OFFSET_PX = 12;

/** The target folder of the drag inside the tree ("" is the root), or null. */
export const highlightedDropTargetStore = writable<string | null>(null);
/** The target folder of a drag from outside the window, or null. */
export const externalDropTargetStore = writable<string | null>(null);

export interface DragPreview {
  x: number;
  y: number;
  icon: 'stack' | 'folder' | 'file';
  label: string;
}

/** The image that follows the pointer while rows are dragged. */
export const dragPreview = writable<DragPreview | null>(null);

/** Pixels to scroll the tree this frame: up (negative) near the top edge, down near the bottom. */
export function edgeScrollStep(pointerY: number, top: number, bottom: number): number {
  if (pointerY - top < EDGE_ZONE_PX) return -EDGE_SCROLL_PX * (1 - Math.max(0, pointerY - top) / EDGE_ZONE_PX);
  if (bottom - pointerY < EDGE_ZONE_PX) return EDGE_SCROLL_PX * (1 - Math.max(0, bottom - pointerY) / EDGE_ZONE_PX);
  return 0;
}

export interface TreeDragOptions {
  /** The scrolling tree area. */
  scroller: () => HTMLElement | undefined;
  /** The selected rows when the press comes. */
  selectedPaths: () => ReadonlySet<string>;
  /** A release on a valid target. */
  onDrop: (paths: string[], target: string) => void;
}

export interface TreeDrag {
  /** A press on a row. */
  press(event: MouseEvent, path: string): void;
  /** True from the start of a drag until just after the event that ends it. */
  isDragging(): boolean;
  /** The paths being dragged, while a drag runs. */
  draggedPaths(): string[] | null;
  /** Ends the drag at a point: the drop a window event reports during it. */
  finishAt(x: number, y: number): void;
  cancel(): void;
}

export function createTreeDrag(options: TreeDragOptions): TreeDrag {
  let paths: string[] = [];
  let start: { x: number; y: number } | null = null;
  let started = false;
  /** Set from the end of a drag until the events of that moment have passed. */
  let justEnded = false;
  let pointer = { x: 0, y: 0 };
  let target: string | null = null;
  let hoverTimer: ReturnType<typeof setTimeout> | null = null;
  let frame: number | null = null;

  const listeners: [string, EventListener][] = [
    ['mousemove', ((event: MouseEvent) => move(event)) as EventListener],
    ['mouseup', ((event: MouseEvent) => release(event)) as EventListener],
    ['keydown', ((event: KeyboardEvent) => {
      if (event.key === 'Escape') end();
    }) as EventListener],
    // The window's own blur, not an element's: the capture phase hears those
    // too, and the press itself takes the focus from a field.
    ['blur', ((event: FocusEvent) => {
      if (!(event.target instanceof Node)) end();
    }) as EventListener],
  ];

  function setTarget(next: string | null): void {
    if (next === target) return;
    target = next;
    highlightedDropTargetStore.set(next);
    if (hoverTimer !== null) clearTimeout(hoverTimer);
    hoverTimer = null;
    if (next === null || next === '') return;
    const node = findNode(get(fileTreeNodes), next);
    if (node?.is_directory && !get(fileTreeExpandedPaths).has(next)) {
      hoverTimer = setTimeout(() => {
        hoverTimer = null;
        void fileTreeStore.expandFolder(next);
      }, HOVER_EXPAND_MS);
    }
  }

  function scrollFrame(): void {
    frame = null;
    if (!started) return;
    const area = options.scroller();
    if (area) {
      const box = area.getBoundingClientRect();
      const step = edgeScrollStep(pointer.y, box.top, box.bottom);
      if (step !== 0) area.scrollTop += step;
    }
    frame = requestAnimationFrame(scrollFrame);
  }

  function begin(): void {
    started = true;
    setInternalDragPaths(paths);
    document.body.classList.add('custom-dragging');
    const single = paths.length === 1 ? findNode(get(fileTreeNodes), paths[0]!) : null;
    dragPreview.set({
      x: pointer.x + PREVIEW_OFFSET_PX,
      y: pointer.y - PREVIEW_OFFSET_PX,
      icon: paths.length > 1 ? 'stack' : single?.is_directory ? 'folder' : 'file',
      label: paths.length > 1 ? `${paths.length} items` : baseName(paths[0]!),
    });
    frame = requestAnimationFrame(scrollFrame);
  }

  function track(x: number, y: number): void {
    pointer = { x, y };
    dragPreview.update((preview) => preview && { ...preview, x: x + PREVIEW_OFFSET_PX, y: y - PREVIEW_OFFSET_PX });
    const under = dropTargetAt(x, y);
    setTarget(isValidDropTarget(under, paths) ? under : null);
  }

  function move(event: MouseEvent): void {
    if (!start) return;
    pointer = { x: event.clientX, y: event.clientY };
    if (!started) {
      const far = Math.abs(event.clientX - start.x) >= DRAG_THRESHOLD_PX || Math.abs(event.clientY - start.y) >= DRAG_THRESHOLD_PX;
      if (!far) return;
      begin();
    }
    event.preventDefault();
    track(event.clientX, event.clientY);
  }

  function end(): void {
    for (const [name, listener] of listeners) window.removeEventListener(name, listener, true);
    if (hoverTimer !== null) clearTimeout(hoverTimer);
    if (frame !== null) cancelAnimationFrame(frame);
    hoverTimer = null;
    frame = null;
    start = null;
    target = null;
    highlightedDropTargetStore.set(null);
    dragPreview.set(null);
    setInternalDragPaths(null);
    document.body.classList.remove('custom-dragging');
    // The click that ends a drag must not open the row under the pointer.
    if (started) {
      justEnded = true;
      setTimeout(() => (justEnded = false), 0);
    }
    started = false;
  }

  function finishAt(x: number, y: number): void {
    if (!started) return;
    track(x, y);
    const dropOn = target;
    const dragged = topLevelPaths(paths);
    end();
    if (dropOn !== null) options.onDrop(dragged, dropOn);
  }

  function release(event: MouseEvent): void {
    if (event.button !== 0) return;
    if (started) finishAt(event.clientX, event.clientY);
    else end();
  }

  return {
    press(event, path) {
      if (event.button !== 0 || start) return;
      const selected = options.selectedPaths();
      paths = selected.size > 1 && selected.has(path) ? [...selected] : [path];
      start = { x: event.clientX, y: event.clientY };
      pointer = { ...start };
      for (const [name, listener] of listeners) window.addEventListener(name, listener, true);
    },
    isDragging: () => started || justEnded,
    draggedPaths: () => (started ? paths : null),
    finishAt,
    cancel: end,
  };
}
