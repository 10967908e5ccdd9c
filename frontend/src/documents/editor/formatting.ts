/**
 * The formatting toolbar's edits. Inline marks wrap the selection (an empty
 * pair at the cursor) and unwrap it when it is already wrapped; line marks
 * toggle on every selected line; headings cycle "#" to "######" and back to
 * none; a code block fences the selected lines.
 */
import { EditorSelection, type ChangeSpec, type EditorState, type SelectionRange, type TransactionSpec } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';

export type InlineMark = '**' | '*' | '`';

function dispatch(view: EditorView, spec: TransactionSpec): void {
  view.dispatch({ ...spec, scrollIntoView: true, userEvent: 'input.format' });
  view.focus();
}

/** Whether the mark around `from`..`to` is exactly `mark` (not part of a longer run of the same character). */
function wrappedBy(state: EditorState, from: number, to: number, mark: string): boolean {
  if (from < mark.length) return false;
  if (state.sliceDoc(from - mark.length, from) !== mark || state.sliceDoc(to, to + mark.length) !== mark) return false;
  if (mark !== '*') return true;
  // "*" next to another "*" belongs to a bold mark.
  return state.sliceDoc(from - 2, from - 1) !== '*' || state.sliceDoc(to + 1, to + 2) !== '*';
}

export function toggleInline(view: EditorView, mark: InlineMark): void {
  const size = mark.length;
  dispatch(
    view,
    view.state.changeByRange((range: SelectionRange) => {
      const { from, to } = range;
      if (wrappedBy(view.state, from, to, mark)) {
        return {
          changes: [
            { from: from - size, to: from },
            { from: to, to: to + size },
          ],
          range: EditorSelection.range(from - size, to - size),
        };
      }
      const inner = view.state.sliceDoc(from, to);
      if (inner.length >= 2 * size && inner.startsWith(mark) && inner.endsWith(mark)) {
        return {
          changes: { from, to, insert: inner.slice(size, -size) },
          range: EditorSelection.range(from, to - 2 * size),
        };
      }
      return {
        changes: [
          { from, insert: mark },
          { from: to, insert: mark },
        ],
        range: EditorSelection.range(from + size, to + size),
      };
    }),
  );
}

/** The lines the selection touches, each once. */
function selectedLines(state: EditorState): { from: number; text: string }[] {
  const seen = new Set<number>();
  const lines: { from: number; text: string }[] = [];
  for (const range of state.selection.ranges) {
    for (let number = state.doc.lineAt(range.from).number; number <= state.doc.lineAt(range.to).number; number++) {
      if (seen.has(number)) continue;
      seen.add(number);
      const line = state.doc.line(number);
      lines.push({ from: line.from, text: line.text });
    }
  }
  return lines.sort((a, b) => a.from - b.from);
}

export type LinePrefix = '> ' | '- ' | '1. ' | '- [ ] ';

const PREFIX_FORMS: Record<LinePrefix, RegExp> = {
  '> ': /^> ?/,
  '- ': /^[-*+] (?!\[[ xX]\] )/,
  '1. ': /^\d+[.)] /,
  '- [ ] ': /^[-*+] \[[ xX]\] /,
};

/** Adds the prefix to every selected line, or removes it when all of them have it. */
export function toggleLinePrefix(view: EditorView, prefix: LinePrefix): void {
  const lines = selectedLines(view.state);
  const form = PREFIX_FORMS[prefix];
  const allHave = lines.every((line) => form.test(line.text));
  const changes = lines.flatMap((line): ChangeSpec[] => {
    const present = form.exec(line.text);
    if (allHave) return present ? [{ from: line.from, to: line.from + present[0].length }] : [];
    return present ? [] : [{ from: line.from, insert: prefix }];
  });
  dispatch(view, { changes });
}

/** "#" → "##" → … → "######" → no heading, on every selected line. */
export function cycleHeading(view: EditorView): void {
  const changes = selectedLines(view.state).map((line) => {
    const level = /^(#{1,6}) /.exec(line.text)?.[1]?.length ?? 0;
    const current = level === 0 ? 0 : level + 1;
    if (level === 6) return { from: line.from, to: line.from + current };
    return { from: line.from, to: line.from + current, insert: '#'.repeat(level + 1) + ' ' };
  });
  dispatch(view, { changes });
}

/** Fences the selected lines with "```" lines above and below. */
export function fenceCodeBlock(view: EditorView): void {
  const { state } = view;
  const main = state.selection.main;
  const first = state.doc.lineAt(main.from);
  const last = state.doc.lineAt(main.to);
  dispatch(view, {
    changes: [
      { from: first.from, insert: '```\n' },
      { from: last.to, insert: '\n```' },
    ],
    selection: main.empty ? EditorSelection.cursor(main.from + 4) : EditorSelection.range(first.from + 4, last.to + 4),
  });
}
