/**
 * The caret blinks while the user works in the editor and holds still after
 * ten seconds without typing, moving the caret or refocusing, as the
 * desktop's own text fields do (GTK's cursor blink timeout). Every blink has
 * the web view draw the whole window again, which without a GPU costs a
 * steady share of a core for as long as a note merely has the focus.
 */
import { StateEffect, StateField, type Extension } from '@codemirror/state';
import { EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view';

export const CARET_REST_MS = 10_000;

const setResting = StateEffect.define<boolean>();

const resting = StateField.define<boolean>({
  create: () => false,
  update(value, transaction) {
    for (const effect of transaction.effects) if (effect.is(setResting)) return effect.value;
    return transaction.docChanged || transaction.selection ? false : value;
  },
  provide: (field) =>
    EditorView.editorAttributes.from(field, (rest): Record<string, string> => (rest ? { class: 'cm-caret-resting' } : {})),
});

const restTimer = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | undefined;

    constructor(private view: EditorView) {
      this.restart();
    }

    update(update: ViewUpdate): void {
      if (update.docChanged || update.selectionSet || update.focusChanged) this.restart();
    }

    restart(): void {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.view.dispatch({ effects: setResting.of(true) }), CARET_REST_MS);
    }

    destroy(): void {
      clearTimeout(this.timer);
    }
  },
);

const restingTheme = EditorView.baseTheme({
  // The drawn caret stays shown, without its blink animation.
  '&.cm-caret-resting .cm-cursorLayer': { animation: 'none !important' },
});

/** The caret stops blinking after a while without input, and blinks again with the next. */
export function caretRest(): Extension {
  return [
    resting,
    restTimer,
    restingTheme,
    EditorView.focusChangeEffect.of((_state, focusing) => (focusing ? setResting.of(false) : null)),
  ];
}
