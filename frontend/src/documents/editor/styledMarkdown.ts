/**
 * Live Markdown styling: the grammar (GFM, and no setext headings, so a line
 * of "=" or "-" under text stays text), the look of each syntax element,
 * line classes for headings, quotes, code blocks and horizontal rules, and
 * the editor's frame in the light or dark appearance.
 */
import { commonmarkLanguage, markdown } from '@codemirror/lang-markdown';
import { GFM } from '@lezer/markdown';
import { HighlightStyle, syntaxHighlighting, syntaxTree } from '@codemirror/language';
import type { Extension, Range } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { visibleLines } from './syntax';

/** The Markdown grammar of the styled editor. */
export function markdownGrammar(): Extension {
  return markdown({ base: commonmarkLanguage, extensions: [GFM, { remove: ['SetextHeading'] }], completeHTMLTags: false });
}

const highlight = HighlightStyle.define([
  { tag: tags.heading1, fontSize: '1.6em', fontWeight: '700' },
  { tag: tags.heading2, fontSize: '1.35em', fontWeight: '700' },
  { tag: tags.heading3, fontSize: '1.2em', fontWeight: '650' },
  { tag: tags.heading4, fontSize: '1.05em', fontWeight: '650' },
  { tag: [tags.heading5, tags.heading6], fontWeight: '650' },
  { tag: tags.strong, fontWeight: '700' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strikethrough, textDecoration: 'line-through' },
  { tag: tags.link, color: 'var(--tuvek-wikilink)' },
  { tag: tags.url, color: 'var(--tuvek-text-muted)' },
  { tag: tags.monospace, fontFamily: 'var(--tuvek-mono-font)', fontSize: '0.9em' },
  { tag: tags.quote, color: 'var(--tuvek-text-secondary)' },
  { tag: [tags.processingInstruction, tags.contentSeparator, tags.labelName], color: 'var(--tuvek-text-faint)' },
  { tag: tags.list, color: 'var(--tuvek-text-secondary)' },
  { tag: tags.atom, color: 'var(--tuvek-text-muted)' },
]);

const LINE_CLASSES: Record<string, string> = {
  ATXHeading1: 'cm-heading-line cm-heading-1',
  ATXHeading2: 'cm-heading-line cm-heading-2',
  ATXHeading3: 'cm-heading-line cm-heading-3',
  ATXHeading4: 'cm-heading-line cm-heading-4',
  ATXHeading5: 'cm-heading-line cm-heading-5',
  ATXHeading6: 'cm-heading-line cm-heading-6',
  Blockquote: 'cm-blockquote-line',
  FencedCode: 'cm-codeblock-line',
  CodeBlock: 'cm-codeblock-line',
  HorizontalRule: 'cm-hr-line',
};

const lineDecorations = new Map(Object.entries(LINE_CLASSES).map(([name, className]) => [name, Decoration.line({ class: className })]));

function decorateLines(view: EditorView): DecorationSet {
  const { doc } = view.state;
  const lines: Range<Decoration>[] = [];
  for (const { from, to } of visibleLines(view)) {
    syntaxTree(view.state).iterate({
      from,
      to,
      enter: (node) => {
        const decoration = lineDecorations.get(node.name);
        if (!decoration) return;
        const first = Math.max(doc.lineAt(node.from).number, doc.lineAt(from).number);
        const last = Math.min(doc.lineAt(node.to).number, doc.lineAt(to).number);
        for (let number = first; number <= last; number++) lines.push(decoration.range(doc.line(number).from));
      },
    });
  }
  return Decoration.set(lines, true);
}

const lineClasses = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = decorateLines(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state)) {
        this.decorations = decorateLines(update.view);
      }
    }
  },
  { decorations: (value) => value.decorations },
);

/** Line classes and the look of the syntax elements. */
export function markdownStyling(): Extension {
  return [syntaxHighlighting(highlight), lineClasses];
}

/** The editor's frame; `dark` tells the framework's own defaults which appearance is on. */
export function styledTheme(dark: boolean): Extension {
  return EditorView.theme(
    {
      '&': { height: '100%', fontSize: 'var(--tuvek-text-size)', backgroundColor: 'transparent' },
      '.cm-scroller': { fontFamily: 'var(--tuvek-font-family)', lineHeight: 'var(--tuvek-line-height)' },
      '.cm-content': { caretColor: 'var(--tuvek-text-primary)', padding: '1.5rem 0 40vh', maxWidth: '52rem', margin: '0 auto' },
      '.cm-line': { padding: '0 2rem' },
      '&.cm-focused': { outline: 'none' },
      '.cm-cursor': { borderLeftColor: 'var(--tuvek-text-primary)' },
      '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground': {
        backgroundColor: 'var(--tuvek-selection-strong)',
      },
      '.cm-gutters': { backgroundColor: 'transparent', border: 'none', color: 'var(--tuvek-text-faint)' },
      '.cm-heading-line': { lineHeight: '1.4', paddingTop: '0.35em' },
      '.cm-blockquote-line': { borderLeft: '3px solid var(--tuvek-border-subtle)', paddingLeft: 'calc(2rem - 3px)' },
      '.cm-codeblock-line': { fontFamily: 'var(--tuvek-mono-font)', fontSize: '0.9em', backgroundColor: 'var(--tuvek-bg-inset)' },
      '.cm-hr-line': { color: 'var(--tuvek-text-faint)' },
      '.cm-tooltip-autocomplete': { fontFamily: 'var(--tuvek-font-family)' },
    },
    { dark },
  );
}
