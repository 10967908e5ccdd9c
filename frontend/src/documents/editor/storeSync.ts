/**
 * Keeps an editor's document and its tab's text in step without flattening a
 * long note on every key: each edit's (immutable) document is handed over as
 * it is, and the tab content store flattens it once, when someone reads it.
 * Used by both the styled and the plain editor.
 */
import { Annotation, type Extension } from '@codemirror/state';
import { EditorView, type ViewUpdate } from '@codemirror/view';
import { flatText, type LazyText } from '../tabContent';

export interface StoreSync {
  /** The text to make the editor with; it counts as the editor's own from then on. */
  initialDoc(content: string | LazyText): string;
  /** Hands each edit of the user's to the callback given to `storeSync`. */
  readonly extension: Extension;
  /** Puts `content` into the view, unless it is the text the view already shows. */
  show(view: EditorView, content: string | LazyText): void;
}

/** `onChange` gets each edit's new document, unflattened. */
export function storeSync(onChange: (text: LazyText) => void): StoreSync {
  // Text put in from outside (a reload from disk) is not an edit of the user.
  const fromOutside = Annotation.define<boolean>();
  /** The last text handed to `onChange`, or the one the editor was made with. */
  let lastSent: string | LazyText | null = null;

  const listener = (update: ViewUpdate) => {
    if (!update.docChanged) return;
    if (update.transactions.some((transaction) => transaction.annotation(fromOutside))) return;
    lastSent = update.state.doc;
    onChange(lastSent);
  };

  return {
    initialDoc(content) {
      lastSent = content;
      return flatText(content);
    },
    extension: EditorView.updateListener.of(listener),
    show(view, text) {
      // The text this editor has just handed out (or was made with) comes back
      // as the same object, so no need to flatten a long document to see that.
      if (text === lastSent || text === view.state.doc) return;
      // A save hands the text back as the string it was flattened to once: the
      // same string object, so this comparison is cheap too.
      const flat = flatText(text);
      if (flatText(view.state.doc) === flat) return;
      // The cursor keeps its line and column, and the view its scroll
      // position, as far as the new text reaches: a file that changed on disk
      // is read again without losing the user's place.
      const head = view.state.selection.main.head;
      const line = view.state.doc.lineAt(head);
      const top = view.scrollDOM.scrollTop;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: flat }, annotations: fromOutside.of(true) });
      const kept = view.state.doc.line(Math.min(line.number, view.state.doc.lines));
      view.dispatch({ selection: { anchor: Math.min(kept.from + (head - line.from), kept.to) } });
      view.scrollDOM.scrollTop = top;
    },
  };
}
