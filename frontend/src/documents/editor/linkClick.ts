/**
 * Markdown links, images, autolinks and reference links as clickable
 * addresses: external ones (http, https, mailto, tel) open in the system,
 * relative ones open the project file. Addresses of other schemes are left
 * alone.
 */
import { StateField, type EditorState, type Extension, type Range } from '@codemirror/state';
import { syntaxTree } from '@codemirror/language';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import type { SyntaxNode, Tree } from '@lezer/common';
import { addressKind, normaliseLabel, type AddressKind } from './addresses';
import { openOnClick } from './gesture';
import { destinationOf, visibleLines } from './syntax';
import { mapMarks, scanMarks } from './textMarks';

const LINK_NODES = new Set(['Link', 'Image', 'Autolink', 'LinkReference']);
/** Blocks that may hold a link reference definition. */
const CONTAINERS = new Set(['Document', 'Blockquote', 'BulletList', 'OrderedList', 'ListItem']);

const definitionCache = new WeakMap<Tree, Map<string, string>>();

/**
 * Where "]:" occurs: every reference definition holds one. Wiki links parse
 * as reference links too, so finding their definitions is asked on every
 * keystroke; a note without "]:" has none, and its syntax tree (one node per
 * block of a long note) need not be walked to tell.
 */
const DEFINITION_MARK = ']:';
const definitionMarks = StateField.define<number[]>({
  create(state) {
    const marks: number[] = [];
    scanMarks(state.doc, 0, state.doc.length, DEFINITION_MARK, marks);
    return marks;
  },
  update: (marks, transaction) =>
    transaction.docChanged ? mapMarks(marks, transaction.changes, transaction.state.doc, DEFINITION_MARK) : marks,
});

const NO_DEFINITIONS: ReadonlyMap<string, string> = new Map();

/** Label → address of the document's reference definitions; the first definition of a label wins. */
export function referenceDefinitions(state: EditorState): ReadonlyMap<string, string> {
  if (state.field(definitionMarks, false)?.length === 0) return NO_DEFINITIONS;
  const tree = syntaxTree(state);
  const cached = definitionCache.get(tree);
  if (cached) return cached;
  const definitions = new Map<string, string>();
  const visit = (parent: SyntaxNode) => {
    for (let child = parent.firstChild; child; child = child.nextSibling) {
      if (child.name === 'LinkReference') {
        const label = child.getChild('LinkLabel');
        const address = destinationOf(state, child);
        if (!label || address === null) continue;
        const key = normaliseLabel(state.sliceDoc(label.from, label.to));
        if (!definitions.has(key)) definitions.set(key, address);
      } else if (CONTAINERS.has(child.name)) {
        visit(child);
      }
    }
  };
  visit(tree.topNode);
  definitionCache.set(tree, definitions);
  return definitions;
}

const usable = (address: string | undefined): { address: string; kind: AddressKind } | null => {
  if (address === undefined) return null;
  const kind = addressKind(address);
  return kind ? { address, kind } : null;
};

/** The address a link node yields, when it is external or internal. */
function nodeAddress(state: EditorState, node: SyntaxNode): { address: string; kind: AddressKind } | null {
  const address = destinationOf(state, node);
  if (address !== null) return usable(address);
  if (node.name !== 'Link') return null;
  // A reference link: its explicit label, else its text between the first two bracket marks.
  const explicit = node.getChild('LinkLabel');
  let label = explicit ? normaliseLabel(state.sliceDoc(explicit.from, explicit.to)) : '';
  if (label === '') {
    const marks = node.getChildren('LinkMark');
    if (marks.length < 2) return null;
    label = normaliseLabel(state.sliceDoc(marks[0]!.to, marks[1]!.from));
  }
  return usable(referenceDefinitions(state).get(label));
}

/** The address of the innermost link covering `pos` that yields one. */
export function linkAt(state: EditorState, pos: number): { address: string; kind: AddressKind } | null {
  for (const side of [1, -1] as const) {
    for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(pos, side); node; node = node.parent) {
      if (!LINK_NODES.has(node.name)) continue;
      const found = nodeAddress(state, node);
      if (found) return found;
    }
  }
  return null;
}

function decorate(view: EditorView, readonly: boolean): DecorationSet {
  const marker = Decoration.mark({ class: readonly ? 'cm-link-clickable' : 'cm-link-clickable-mod' });
  const marks: Range<Decoration>[] = [];
  for (const { from, to } of visibleLines(view)) {
    syntaxTree(view.state).iterate({
      from,
      to,
      enter: (node) => {
        if (!LINK_NODES.has(node.name)) return;
        if (node.from < node.to && nodeAddress(view.state, node.node)) marks.push(marker.range(node.from, node.to));
      },
    });
  }
  return Decoration.set(marks, true);
}

export interface LinkClickOptions {
  readonly: boolean;
  onOpenUrl: (url: string) => void;
  onNavigateInternal?: (url: string) => void;
}

export function linkClickExtension({ readonly, onOpenUrl, onNavigateInternal }: LinkClickOptions): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = decorate(view, readonly);
      }
      update(update: ViewUpdate) {
        if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state)) {
          this.decorations = decorate(update.view, readonly);
        }
      }
    },
    { decorations: (value) => value.decorations },
  );
  return [
    definitionMarks,
    plugin,
    openOnClick(readonly, linkAt, (link) => {
      if (link.kind === 'external') onOpenUrl(link.address);
      else onNavigateInternal?.(link.address);
    }),
    EditorView.baseTheme({
      '.cm-link-clickable-mod': { textDecoration: 'underline dotted', textUnderlineOffset: '2px' },
    }),
  ];
}

