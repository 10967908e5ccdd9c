/**
 * The find bar's marks in an editor: every match with "cm-search-highlight",
 * the current one with "cm-search-highlight-current". The pane sets them
 * after each count; edits move them until the next count.
 */
import { StateEffect, StateField, type Extension } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';
import type { Match } from './findMatches';

export const setSearchMarks = StateEffect.define<{ matches: readonly Match[]; current: number }>();

const MATCH = Decoration.mark({ class: 'cm-search-highlight' });
const CURRENT = Decoration.mark({ class: 'cm-search-highlight-current' });

export const searchMarks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, transaction) {
    let next = marks.map(transaction.changes);
    for (const effect of transaction.effects) {
      if (!effect.is(setSearchMarks)) continue;
      const length = transaction.state.doc.length;
      const ranges = effect.value.matches
        .map((match, index) => ({ match, index }))
        .filter(({ match }) => match.length > 0 && match.index + match.length <= length)
        .map(({ match, index }) => (index === effect.value.current ? CURRENT : MATCH).range(match.index, match.index + match.length));
      next = Decoration.set(ranges, true);
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/** The marks and their colours; `plain` draws the current match as the plain editor does. */
export function searchHighlight(plain = false): Extension {
  return [
    searchMarks,
    EditorView.theme({
      '.cm-search-highlight': { backgroundColor: 'var(--tuvek-search-match-bg)' },
      '.cm-search-highlight-current': plain
        ? {
            backgroundColor: 'color-mix(in srgb, var(--tuvek-search-match-current-bg) 50%, transparent)',
            outline: '1.5px solid var(--tuvek-search-match-current-bg)',
          }
        : {
            backgroundColor: 'var(--tuvek-search-match-current-bg)',
            color: 'var(--tuvek-search-match-current-text)',
          },
    }),
  ];
}
