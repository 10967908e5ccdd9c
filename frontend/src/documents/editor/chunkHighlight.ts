/**
 * The lines of a passage found by meaning, marked for a while when the
 * search opens it ("cm-semantic-chunk-highlight"). The pane sets and clears
 * the mark; edits move it.
 */
import { StateEffect, StateField, type Extension } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';

/** How long the mark stays, in milliseconds. */
export const CHUNK_HIGHLIGHT_MS = 4700;

/** 1-based first and last line, or null to clear. */
export const setChunkHighlight = StateEffect.define<{ fromLine: number; toLine: number } | null>();

const LINE = Decoration.line({ class: 'cm-semantic-chunk-highlight' });

const chunkField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, transaction) {
    let next = marks.map(transaction.changes);
    for (const effect of transaction.effects) {
      if (!effect.is(setChunkHighlight)) continue;
      if (!effect.value) {
        next = Decoration.none;
        continue;
      }
      const { doc } = transaction.state;
      const first = Math.min(Math.max(1, effect.value.fromLine), doc.lines);
      const last = Math.min(Math.max(first, effect.value.toLine), doc.lines);
      const lines = [];
      for (let number = first; number <= last; number++) lines.push(LINE.range(doc.line(number).from));
      next = Decoration.set(lines);
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

export function chunkHighlight(): Extension {
  return [
    chunkField,
    EditorView.baseTheme({ '.cm-semantic-chunk-highlight': { backgroundColor: 'var(--tuvek-semantic-highlight)' } }),
  ];
}

/** Whether an editor shows the mark now. */
export const hasChunkHighlight = (view: EditorView) => (view.state.field(chunkField, false)?.size ?? 0) > 0;
