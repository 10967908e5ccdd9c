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
