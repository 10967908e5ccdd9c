/**
 * Markdown images shown as pictures in a block above their line, loaded
 * from the address the caller's resolver gives a picture's absolute path; a
 * picture that cannot be shown hides its block.
 *
 * Block widgets change the layout, so they live in a state field over the
 * whole document. To keep typing cheap in long documents the field keeps the
 * positions of every "![" (updated only on the lines an edit touched) and
 * checks those against the syntax tree whenever the text or the tree change.
 */
import { RangeSetBuilder, StateField, type EditorState, type Extension } from '@codemirror/state';
import { syntaxTree } from '@codemirror/language';
import { Decoration, EditorView, WidgetType, type DecorationSet } from '@codemirror/view';
import type { SyntaxNode } from '@lezer/common';
import { imageSource } from './addresses';
import { carries, linkData, setBrokenImages, setFileDir } from './linkData';
import { destinationOf } from './syntax';
import { mapMarks, scanMarks } from './textMarks';

const IMAGE_START = '![';

/** Tallest picture shown, in pixels: a photo never pushes its text off the screen. */
export const IMAGE_HEIGHT_CAP = 400;

/** A picture from the first of its addresses that loads (a decoded file name, then the name as written). */
class ImageWidget extends WidgetType {
  constructor(
    readonly sources: readonly string[],
    readonly alt: string,
  ) {
    super();
  }

  override eq(other: ImageWidget): boolean {
    return other.sources.length === this.sources.length && other.sources.every((src, i) => src === this.sources[i]);
  }

  override toDOM(view: EditorView): HTMLElement {
    const container = document.createElement('div');
    container.className = 'cm-image-container';
    container.setAttribute('aria-hidden', 'true');
    const backdrop = container.appendChild(document.createElement('div'));
    backdrop.className = 'cm-image-backdrop';
    const figure = backdrop.appendChild(document.createElement('figure'));
    figure.className = 'cm-image-figure';
    const image = figure.appendChild(document.createElement('img'));
    image.className = 'cm-image-img';
    if (this.alt) image.alt = this.alt;
    image.addEventListener('load', () => view.requestMeasure());
    let next = 0;
    image.addEventListener('error', () => {
      if (next < this.sources.length) {
        image.src = this.sources[next++]!;
        return;
      }
      container.style.display = 'none';
      view.requestMeasure();
    });
    image.src = this.sources[next++]!;
    return container;
  }

  override get estimatedHeight(): number {
    return 120;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

function imageNodeAt(state: EditorState, pos: number): SyntaxNode | null {
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(pos, 1); node; node = node.parent) {
    if (node.name === 'Image') return node.from === pos ? node : null;
  }
  return null;
}

/** The text between an image's "![" and its "]". */
function altText(state: EditorState, node: SyntaxNode): string {
  const [open, close] = node.getChildren('LinkMark');
  return open && close ? state.sliceDoc(open.to, close.from) : '';
}

type Resolve = (absolutePath: string) => string | null;

function decorate(state: EditorState, marks: readonly number[], resolve: Resolve): DecorationSet {
  const { fileDir, brokenImages } = state.field(linkData);
  const builder = new RangeSetBuilder<Decoration>();
  const brokenMarks: { from: number; to: number }[] = [];
  for (const mark of marks) {
    const node = imageNodeAt(state, mark);
    if (!node) continue;
    const url = destinationOf(state, node);
    if (url === null) continue;
    if (brokenImages.has(url)) {
      brokenMarks.push({ from: node.from, to: node.to });
      continue;
    }
    const source = imageSource(url, fileDir);
    const sources =
      'url' in source ? [source.url] : source.paths.map(resolve).filter((src): src is string => src !== null);
    if (sources.length === 0) continue;
    const lineStart = state.doc.lineAt(node.from).from;
    builder.add(lineStart, lineStart, Decoration.widget({ widget: new ImageWidget(sources, altText(state, node)), block: true, side: -1 }));
  }
  const widgets = builder.finish();
  if (brokenMarks.length === 0) return widgets;
  const broken = Decoration.mark({ class: 'cm-wikilink-broken' });
  return widgets.update({ add: brokenMarks.map(({ from, to }) => broken.range(from, to)), sort: true });
}

interface Images {
  marks: number[];
  decorations: DecorationSet;
}

/** `resolve` turns the absolute path of a picture into the address it loads from, or null to hide it. */
export function inlineImageExtension(resolve: Resolve): Extension {
  const field = StateField.define<Images>({
    create(state) {
      const marks: number[] = [];
      scanMarks(state.doc, 0, state.doc.length, IMAGE_START, marks);
      return { marks, decorations: decorate(state, marks, resolve) };
    },
    update(images, transaction) {
      const treeMoved = syntaxTree(transaction.startState) !== syntaxTree(transaction.state);
      const dataMoved = carries([transaction], setFileDir, setBrokenImages);
      if (!transaction.docChanged && !treeMoved && !dataMoved) return images;
      const marks = transaction.docChanged ? mapMarks(images.marks, transaction.changes, transaction.state.doc, IMAGE_START) : images.marks;
      return { marks, decorations: decorate(transaction.state, marks, resolve) };
    },
    provide: (images) => EditorView.decorations.from(images, (value) => value.decorations),
  });
  return [
    field,
    EditorView.baseTheme({
      '.cm-image-container': { padding: '0.5rem 0' },
      '.cm-image-backdrop': {
        display: 'flex',
        justifyContent: 'center',
        maxWidth: '100%',
        overflow: 'hidden',
        borderRadius: '6px',
      },
      '.cm-image-figure': { margin: '0' },
      '.cm-image-img': { display: 'block', maxWidth: '100%', maxHeight: `${IMAGE_HEIGHT_CAP}px` },
    }),
  ];
}
