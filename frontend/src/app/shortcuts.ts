/**
 * The application-wide keys and the pointer's back and forward buttons.
 *
 * `handleGlobalKeydown` tries its rules in a fixed order; the first that
 * matches acts, ends the handling and prevents the key's default action
 * (except Mod+"/" inside the code editor, which reaches the editor). Mod is
 * Command on macOS and Control elsewhere, decided at every press. Keys that
 * belong to one view (save, find, the file tree's arrows) are that view's.
 *
 * The document operations come from the caller (the application root), so
 * this module depends on no area of the interface.
 */
import { get, writable, type Readable } from 'svelte/store';
import { emitWindowEvent } from './events';
import { isMac } from './platform';
import { activeTabId, tabStore } from './tabs/tabStore';
import { navigationHistory } from './tabs/navigationHistory';
import { panelLayoutStore } from './layout/panelLayout';

/** Shows the keyboard-shortcuts modal. */
export const showKeyboardShortcuts = writable(false);

/** How long back and forward keep the history from recording the jump they make. */
export const NAVIGATION_SUPPRESS_MS = 50;

export interface DocumentOperations {
  dirtyTabs: Readable<Set<string>>;
  removeContent(tabId: string): void;
  /**
   * The editor area's close request, as the tab's close button makes it:
   * saves a dirty tab when auto-save may, and asks "Save changes?" otherwise.
   */
  requestClose(tabId: string): void;
}

/** Closes the active tab: a clean one at once, a dirty one as its close button does. */
function closeActiveTab(documents: DocumentOperations): void {
  const id = get(activeTabId);
  if (id === null) return;
  if (get(documents.dirtyTabs).has(id)) {
    documents.requestClose(id);
    return;
  }
  tabStore.closeTab(id);
  documents.removeContent(id);
}

/** Every panel, visible or hidden: the left side in order, then the right side. */
function panelAtPosition(position: number): string | null {
  const panels = panelLayoutStore.getLayout().panels;
  const side = (name: string) => panels.filter((panel) => panel.side === name).sort((a, b) => a.order - b.order);
  return [...side('left'), ...side('right')][position]?.id ?? null;
}

/** Back or forward: activates the entry's tab if it is still open and restores its scroll position. */
export function navigate(direction: 'back' | 'forward'): void {
  const entry = direction === 'back' ? navigationHistory.goBack() : navigationHistory.goForward();
  if (!entry || !tabStore.hasTab(entry.tabId)) return;
  navigationHistory.setSuppressed(true);
  tabStore.setActiveTab(entry.tabId);
  requestAnimationFrame(() => {
    emitWindowEvent('nav-restore-scroll', { scrollPosition: entry.scrollPosition });
    setTimeout(() => navigationHistory.setSuppressed(false), NAVIGATION_SUPPRESS_MS);
  });
}

function insideCodeEditor(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('.cm-editor') !== null;
}

/** The rule that matches a key press, as the action to run, or null. */
function ruleFor(event: KeyboardEvent, documents: DocumentOperations): (() => void) | null {
  const mac = isMac();
  const mod = mac ? event.metaKey : event.ctrlKey;
  const { key } = event;
  if (mod && key === 'w') return () => closeActiveTab(documents);
  if (mod && key === 'Tab' && !event.shiftKey) return () => tabStore.nextTab();
  if (mod && key === 'Tab' && event.shiftKey) return () => tabStore.previousTab();
  if (mod && key === ',') return () => tabStore.openSettings();
  if (mod && event.shiftKey && (key === 'f' || key === 'F')) {
    return () => {
      panelLayoutStore.togglePanel('search');
      requestAnimationFrame(() => emitWindowEvent('search-panel-focus'));
    };
  }
  if (mod && key.length === 1 && key >= '1' && key <= '9') {
    return () => {
      const id = panelAtPosition(Number(key) - 1);
      if (id !== null) panelLayoutStore.togglePanel(id);
    };
  }
  if (mac && event.metaKey && key === '[') return () => navigate('back');
  if (mac && event.metaKey && key === ']') return () => navigate('forward');
  if (!mac && event.altKey && key === 'ArrowLeft') return () => navigate('back');
  if (!mac && event.altKey && key === 'ArrowRight') return () => navigate('forward');
  if (mod && key === '/') return () => showKeyboardShortcuts.update((shown) => !shown);
  return null;
}

/** The window's key listener. */
export function handleGlobalKeydown(event: KeyboardEvent, documents: DocumentOperations): void {
  const rule = ruleFor(event, documents);
  if (!rule) return;
  const mod = isMac() ? event.metaKey : event.ctrlKey;
  // Mod+"/" typed in the code editor is the editor's own key.
  if (mod && event.key === '/' && insideCodeEditor(event.target)) return;
  event.preventDefault();
  rule();
}

/** The window's mouse-press listener: the pointer's back (3) and forward (4) buttons. */
export function handleNavigationMouseButtons(event: MouseEvent): void {
  if (event.button !== 3 && event.button !== 4) return;
  event.preventDefault();
  navigate(event.button === 3 ? 'back' : 'forward');
}
