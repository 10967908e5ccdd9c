/**
 * The Markdown pane's find and replace: the bar's state, the count over the
 * document's text, the marks in the editor of the current mode, moving
 * between matches, and replacing one or all of them as ordinary edits (they
 * reach the document store and auto-save like typing).
 */
import { get, writable, type Readable } from 'svelte/store';
import { EditorView } from '@codemirror/view';
import { findMatches, lineStartOffset, nearestMatch, nonOverlapping } from './findMatches';
import { setSearchMarks } from './searchHighlight';

export interface SearchState {
  open: boolean;
  query: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  currentMatchIndex: number;
  totalMatches: number;
  showReplace: boolean;
  replaceText: string;
}

const closed = (): SearchState => ({
  open: false,
  query: '',
  caseSensitive: false,
  wholeWord: false,
  currentMatchIndex: 0,
  totalMatches: 0,
  showReplace: false,
  replaceText: '',
});

export interface SearchHost {
  /** The document's text in the store. */
  content(): string;
  /** The editor of the current mode. */
  view(): EditorView | undefined;
  /** Puts the focus back in the find field. */
  focusFind(): void;
}

export interface EditorSearch extends Readable<SearchState> {
  open(showReplace?: boolean): void;
  openWith(options: { query: string; caseSensitive: boolean; wholeWord: boolean; lineHint?: number }): void;
  setQuery(query: string): void;
  setCaseSensitive(value: boolean): void;
  setWholeWord(value: boolean): void;
  setShowReplace(value: boolean): void;
  setReplaceText(text: string): void;
  next(): void;
  previous(): void;
  replace(): void;
  replaceAll(): void;
  close(): void;
  /** Counts again and redraws the marks (the text or the editor changed). */
  refresh(): void;
  isOpen(): boolean;
}

export function createEditorSearch(host: SearchHost): EditorSearch {
  const state = writable<SearchState>(closed());
  let frame = 0;

  const matchesIn = (text: string, current: SearchState) =>
    findMatches(text, current.query, current.caseSensitive, current.wholeWord);

  function mark(): void {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      const view = host.view();
      if (!view) return;
      const current = get(state);
      const matches = current.open && current.query !== '' ? matchesIn(view.state.doc.toString(), current) : [];
      const focus = matches[current.currentMatchIndex];
      view.dispatch({
        effects: [
          setSearchMarks.of({ matches, current: current.currentMatchIndex }),
          ...(focus ? [EditorView.scrollIntoView(focus.index, { y: 'center' })] : []),
        ],
      });
    });
  }

  function refresh(): void {
    state.update((current) => {
      const totalMatches = current.open ? matchesIn(host.content(), current).length : 0;
      const currentMatchIndex = current.currentMatchIndex < totalMatches ? current.currentMatchIndex : 0;
      return { ...current, totalMatches, currentMatchIndex };
    });
    mark();
  }

  const restart = (change: Partial<SearchState>) => {
    state.update((current) => ({ ...current, ...change, currentMatchIndex: 0 }));
    refresh();
  };

  function step(by: 1 | -1): void {
    const { totalMatches, currentMatchIndex } = get(state);
    if (totalMatches === 0) return;
    state.update((current) => ({ ...current, currentMatchIndex: (currentMatchIndex + by + totalMatches) % totalMatches }));
    refresh();
  }

  function edit(changes: { from: number; to: number; insert: string }[], after: (current: SearchState) => Partial<SearchState>) {
    const view = host.view();
    if (!view || changes.length === 0) return;
    view.dispatch({ changes, userEvent: 'input.replace' });
    requestAnimationFrame(() => {
      state.update((current) => ({ ...current, ...after(current) }));
      refresh();
      host.focusFind();
    });
  }

  return {
    subscribe: state.subscribe,
    open(showReplace = false) {
      state.update((current) => ({ ...current, open: true, showReplace: current.showReplace || showReplace }));
      if (get(state).query !== '') refresh();
    },
    openWith({ query, caseSensitive, wholeWord, lineHint }) {
      state.update((current) => ({ ...current, open: true, query, caseSensitive, wholeWord }));
      const text = host.content();
      const matches = matchesIn(text, get(state));
      const offset = lineHint === undefined ? 0 : lineStartOffset(text, lineHint);
      state.update((current) => ({ ...current, currentMatchIndex: matches.length > 0 ? nearestMatch(matches, offset) : 0 }));
      refresh();
    },
    setQuery: (query) => restart({ query }),
    setCaseSensitive: (caseSensitive) => restart({ caseSensitive }),
    setWholeWord: (wholeWord) => restart({ wholeWord }),
    setShowReplace: (showReplace) => state.update((current) => ({ ...current, showReplace })),
    setReplaceText: (replaceText) => state.update((current) => ({ ...current, replaceText })),
    next: () => step(1),
    previous: () => step(-1),
    replace() {
      const view = host.view();
      const current = get(state);
      if (!view || current.totalMatches === 0) return;
      const match = matchesIn(view.state.doc.toString(), current)[current.currentMatchIndex];
      if (!match) return;
      edit([{ from: match.index, to: match.index + match.length, insert: current.replaceText }], () => ({}));
    },
    replaceAll() {
      const view = host.view();
      const current = get(state);
      if (!view || current.totalMatches === 0) return;
      // Overlapping matches cannot all be replaced: each starts after the one before ended.
      const matches = nonOverlapping(matchesIn(view.state.doc.toString(), current));
      edit(
        matches.map((match) => ({ from: match.index, to: match.index + match.length, insert: current.replaceText })),
        () => ({ currentMatchIndex: 0 }),
      );
    },
    close() {
      state.set(closed());
      mark();
    },
    refresh,
    isOpen: () => get(state).open,
  };
}
