/** Questions about the Markdown syntax tree that several extensions ask. */
import { syntaxTree } from '@codemirror/language';
import type { EditorState } from '@codemirror/state';
import type { SyntaxNode } from '@lezer/common';

const CODE = new Set(['FencedCode', 'CodeBlock', 'InlineCode']);

/**
 * Whether a position lies inside fenced code, indented code or inline code:
 * the character after it (side 1), or before it (side -1, for a cursor at the
 * end of what was typed).
 */
export function inCode(state: EditorState, pos: number, side: 1 | -1 = 1): boolean {
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(pos, side); node; node = node.parent) {
    if (CODE.has(node.name)) return true;
  }
  return false;
}

/** The visible ranges widened to whole lines, so patterns spanning a line are matched whole. */
export function visibleLines(view: { visibleRanges: readonly { from: number; to: number }[]; state: EditorState }) {
  return view.visibleRanges.map(({ from, to }) => ({
    from: view.state.doc.lineAt(from).from,
    to: view.state.doc.lineAt(to).to,
  }));
}

/**
 * The destination of a link, image or reference definition node as the
 * Markdown grammar reads it: written between angle brackets
 * (`[x](<a b.md>)`, the form that lets it hold spaces) it names what is
 * inside them. Null when the node has none (a reference link, a wiki link).
 */
export function destinationOf(state: EditorState, node: SyntaxNode): string | null {
  const url = node.getChild('URL');
  if (!url) return null;
  const written = state.sliceDoc(url.from, url.to);
  return written.length >= 2 && written.startsWith('<') && written.endsWith('>') ? written.slice(1, -1) : written;
}
