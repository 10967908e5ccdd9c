/**
 * Following links out of the editor: external addresses open in the system,
 * project files open in a pinned tab with the jump recorded for back and
 * forward, and an anchor scrolls to its heading, in this document at once or
 * in the document navigated to once its styled editor exists.
 */
import { get } from 'svelte/store';
import { EditorView } from '@codemirror/view';
import { invoke } from '../../app/host';
import { navigationHistory } from '../../app/tabs/navigationHistory';
import { fileTabId, type FileTab } from '../../app/tabs/tabIds';
import { tabStore } from '../../app/tabs/tabStore';
import { flattenHeadings, parseHeadings } from '../outline/parseHeadings';
import { scrollRatio } from '../scroll';
import { graphIndex } from '../seams';
import { folderOf, normaliseSegments, percentDecode, slug } from './addresses';
import { targetForms } from '../../links/targetForms';

export interface NavigationContext {
  /** The file tab shown. */
  tab(): FileTab | null;
  /** The editor of the current mode, when there is one. */
  view(): EditorView | undefined;
}

/** The heading to scroll to once the document navigated to is shown in the styled editor. */
let pendingAnchor: { path: string; anchor: string } | null = null;

/** Takes the pending anchor when it belongs to `path` (dropping any other). */
export function takePendingAnchor(path: string): string | null {
  const taken = pendingAnchor?.path === path ? pendingAnchor.anchor : null;
  pendingAnchor = null;
  return taken;
}

export const resetNavigation = () => (pendingAnchor = null);

export async function openUrl(url: string): Promise<void> {
  try {
    await invoke('open_url', { url });
  } catch (error) {
    console.error('Failed to open URL:', error);
  }
}

/** Offset of the first heading whose text (or, with `bySlug`, its slug) matches the anchor, ignoring case. */
export function headingOffset(text: string, anchor: string, bySlug: boolean): number | null {
  const wanted = anchor.toLowerCase();
  const found = flattenHeadings(parseHeadings(text))
    .sort((a, b) => a.position - b.position)
    .find((heading) => heading.text.toLowerCase() === wanted || (bySlug && slug(heading.text) === wanted));
  return found ? found.position : null;
}

/** Puts the cursor at `pos` and scrolls it to the top of the view. */
export function scrollToTop(view: EditorView, pos: number): void {
  view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: 'start' }) });
}

const currentPlace = (context: NavigationContext) => {
  const tab = context.tab();
  const view = context.view();
  return tab ? { tabId: tab.id, scrollPosition: view ? scrollRatio(view.scrollDOM) : tab.scrollPosition } : null;
};

function openFileAt(context: NavigationContext, path: string, anchor: string | undefined): void {
  const from = currentPlace(context);
  if (from && context.tab()?.filePath === path) {
    if (anchor) scrollToOwnHeading(context, anchor, false);
    return;
  }
  if (from) navigationHistory.recordNavigation(from, { tabId: fileTabId(path), scrollPosition: 0 });
  pendingAnchor = anchor ? { path, anchor } : null;
  tabStore.openFile(path);
}

/** A heading of the document shown: cursor on it, scrolled to the top, the jump recorded. */
export function scrollToOwnHeading(context: NavigationContext, anchor: string, bySlug = true): void {
  requestAnimationFrame(() => {
    const view = context.view();
    const before = currentPlace(context);
    if (!view || !before) return;
    const offset = headingOffset(view.state.doc.toString(), anchor, bySlug);
    if (offset === null) return;
    scrollToTop(view, offset);
    requestAnimationFrame(() => scrollToTop(view, offset));
    setTimeout(() => {
      const after = currentPlace(context);
      if (after) navigationHistory.recordNavigation(before, after);
    }, 50);
  });
}

/**
 * A relative address of a Markdown link: a file of the project, perhaps with
 * a heading. The file is the one the link graph finds: by the decoded path
 * when the graph has it, else as written when the graph has that, else the
 * decoded path; an address whose escapes name nothing opens nothing.
 */
export function navigateInternal(context: NavigationContext, url: string): void {
  const tab = context.tab();
  if (!tab) return;
  const hash = url.indexOf('#');
  const target = hash < 0 ? url : url.slice(0, hash);
  const anchor = hash < 0 ? undefined : percentDecode(url.slice(hash + 1)) || undefined;
  if (target === '') {
    if (anchor) scrollToOwnHeading(context, anchor);
    return;
  }
  const folder = folderOf(tab.filePath);
  const paths = targetForms(target).forms.map((form) => normaliseSegments(folder ? `${folder}/${form}` : form).join('/'));
  if (paths.length === 0) return;
  const indexed = get(graphIndex)?.files ?? {};
  openFileAt(context, paths.find((path) => Object.hasOwn(indexed, path)) ?? paths[0]!, anchor);
}

/**
 * A wiki link: the file the link graph resolves its target to from the file
 * shown, as its backlinks do; nothing when none.
 */
export async function navigateWiki(context: NavigationContext, target: string, anchor: string | undefined): Promise<void> {
  if (target === '') {
    if (anchor) scrollToOwnHeading(context, anchor);
    return;
  }
  const sourcePath = context.tab()?.filePath;
  let path: string | null;
  try {
    path = await invoke('resolve_wiki_link_command', sourcePath === undefined ? { target } : { target, sourcePath });
  } catch (error) {
    console.error('Failed to resolve wiki-link:', error);
    return;
  }
  if (path !== null) openFileAt(context, path, anchor);
}
