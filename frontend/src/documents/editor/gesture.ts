/**
 * When a click opens a link, and the hand pointer that says so. In an
 * editable editor Ctrl+click (Cmd+click on macOS) opens and a plain click
 * only moves the cursor; in a read-only editor a plain click opens.
 *
 * Each link extension adds its test to `clickableAt`; one plugin tracks the
 * pointer and the modifier keys and shows the hand while the click would open.
 */
import { Facet, type EditorState, type Extension } from '@codemirror/state';
import { EditorView, ViewPlugin } from '@codemirror/view';

/** Whether a click at a position would open something (a link extension's test). */
export const clickableAt = Facet.define<(state: EditorState, pos: number) => boolean>();

/** Whether the click opens rather than places the cursor. */
export const clickOpens = (event: MouseEvent | KeyboardEvent, readonly: boolean) =>
  readonly ? !(event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) : event.ctrlKey || event.metaKey;

const HAND = 'cm-link-pointer';

const linkPointer = ViewPlugin.fromClass(
  class {
    private last: { x: number; y: number } | null = null;

    constructor(private view: EditorView) {}

    refresh(event: MouseEvent | KeyboardEvent): void {
      const readonly = this.view.state.readOnly;
      let hand = false;
      if (this.last && clickOpens(event, readonly)) {
        const pos = this.view.posAtCoords(this.last);
        hand = pos !== null && this.view.state.facet(clickableAt).some((test) => test(this.view.state, pos));
      }
      this.view.contentDOM.classList.toggle(HAND, hand);
    }

    reset(): void {
      this.last = null;
      this.view.contentDOM.classList.remove(HAND);
    }

    track(event: MouseEvent): void {
      this.last = { x: event.clientX, y: event.clientY };
      this.refresh(event);
    }
  },
  {
    eventObservers: {
      mousemove(event) {
        this.track(event);
      },
      mouseleave() {
        this.reset();
      },
      keydown(event) {
        if (event.key === 'Control' || event.key === 'Meta') this.refresh(event);
      },
      keyup(event) {
        if (event.key === 'Control' || event.key === 'Meta') this.refresh(event);
      },
    },
  },
);

const linkPointerTheme = EditorView.baseTheme({
  [`.${HAND}, .${HAND} *`]: { cursor: 'pointer' },
});

/**
 * A kind of link that a click opens: `find` answers the link at a position
 * (null where there is none) and `open` follows it. Brings the hand pointer.
 */
export function openOnClick<Link>(
  readonly: boolean,
  find: (state: EditorState, pos: number) => Link | null,
  open: (link: Link) => void,
): Extension {
  return [
    clickableAt.of((state, pos) => find(state, pos) !== null),
    linkPointer,
    linkPointerTheme,
    EditorView.domEventHandlers({
      mousedown(event, view) {
        if (event.button !== 0 || !clickOpens(event, readonly)) return false;
        const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
        const link = pos === null ? null : find(view.state, pos);
        if (link === null) return false;
        event.preventDefault();
        open(link);
        return true;
      },
    }),
  ];
}
