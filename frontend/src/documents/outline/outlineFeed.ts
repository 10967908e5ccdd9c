/**
 * How the Markdown editor keeps the outline up to date: the headings of the
 * text shown (at once for a new document, after a short pause in typing
 * otherwise, so a long document is not parsed on every key), and the
 * headings on screen after scrolling stops.
 */
import type { EditorView } from '@codemirror/view';
import { flatText, knownSame, type LazyText } from '../tabContent';
import { flattenHeadings, parseHeadings, type HeadingNode } from './parseHeadings';
import { outlineStore } from './outlineStore';

/** Quiet time after typing before the headings are parsed again. */
export const OUTLINE_PAUSE_MS = 150;

let timer: ReturnType<typeof setTimeout> | undefined;
let lastTab: string | null = null;
let lastText: string | LazyText | null = null;

/** `text` may be an editor's document: it is flattened only when parsed. */
export function feedOutline(tabId: string, text: string | LazyText): void {
  if (tabId === lastTab && lastText !== null && knownSame(text, lastText)) return;
  clearTimeout(timer);
  const apply = () => {
    lastTab = tabId;
    lastText = text;
    outlineStore.setHeadings(tabId, parseHeadings(flatText(text)));
  };
  if (tabId !== lastTab || !outlineStore.get(tabId)) apply();
  else timer = setTimeout(apply, OUTLINE_PAUSE_MS);
}

export function resetOutlineFeed(): void {
  clearTimeout(timer);
  lastTab = null;
  lastText = null;
}

/** Margin around the scroller within which a heading still counts as on screen. */
const MARGIN = 20;

/**
 * Of `tree`, the headings whose top edge lies on screen (with a small
 * margin), and the last one above the top: the section being read.
 */
export function visibleHeadingIds(view: EditorView, tree: readonly HeadingNode[]): string[] {
  const box = view.scrollDOM.getBoundingClientRect();
  const ids: string[] = [];
  let above: string | null = null;
  for (const heading of flattenHeadings(tree)) {
    if (heading.position > view.state.doc.length) break;
    const top = view.documentTop + view.lineBlockAt(heading.position).top;
    if (top >= box.top - MARGIN && top <= box.bottom + MARGIN) ids.push(heading.id);
    if (top < box.top) above = heading.id;
  }
  if (above !== null && !ids.includes(above)) ids.unshift(above);
  return ids;
}
