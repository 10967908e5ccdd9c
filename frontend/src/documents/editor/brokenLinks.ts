/**
 * Markdown links whose file the link graph reports missing, marked broken.
 * Links to the web and to data are never checked.
 */
import type { Extension, Range } from '@codemirror/state';
import { syntaxTree } from '@codemirror/language';
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from '@codemirror/view';
import { carries, linkData, setBrokenMarkdownLinks } from './linkData';
import { destinationOf, visibleLines } from './syntax';

const NOT_CHECKED = /^(https?:|ftp:|mailto:|data:)/i;

/** Whether a link's address is in the broken set: its path, or "#" + anchor for the document itself. */
export function isMarkdownLinkBroken(address: string, broken: ReadonlySet<string>): boolean {
  if (NOT_CHECKED.test(address)) return false;
  const hash = address.indexOf('#');
  const path = hash < 0 ? address : address.slice(0, hash);
  if (path !== '') return broken.has(path);
  return hash >= 0 && hash < address.length - 1 && broken.has(address.slice(hash));
}

const BROKEN = Decoration.mark({ class: 'cm-wikilink-broken' });

function decorate(view: EditorView): DecorationSet {
  const broken = view.state.field(linkData).brokenMarkdownLinks;
  if (broken.size === 0) return Decoration.none;
  const marks: Range<Decoration>[] = [];
  for (const { from, to } of visibleLines(view)) {
    syntaxTree(view.state).iterate({
      from,
      to,
      enter: (node) => {
        if (node.name !== 'Link') return;
        const url = destinationOf(view.state, node.node);
        if (url !== null && isMarkdownLinkBroken(url, broken)) marks.push(BROKEN.range(node.from, node.to));
      },
    });
  }
  return Decoration.set(marks, true);
}

export function brokenLinkExtension(): Extension {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = decorate(view);
      }
      update(update: ViewUpdate) {
        if (
          update.docChanged ||
          update.viewportChanged ||
          syntaxTree(update.startState) !== syntaxTree(update.state) ||
          carries(update.transactions, setBrokenMarkdownLinks)
        ) {
          this.decorations = decorate(update.view);
        }
      }
    },
    { decorations: (value) => value.decorations },
  );
}
