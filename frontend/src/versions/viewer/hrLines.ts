/** Every horizontal rule of a read-only preview gets the line class "cm-hr-line", drawn as a fading line. */
import { syntaxTree } from '@codemirror/language';
import type { Extension, Range } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';

const hrLine = Decoration.line({ class: 'cm-hr-line' });

function decorate(view: EditorView): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  for (const { from, to } of view.visibleRanges) {
    syntaxTree(view.state).iterate({
      from,
      to,
      enter: (node) => {
        if (node.name === 'HorizontalRule') ranges.push(hrLine.range(view.state.doc.lineAt(node.from).from));
      },
    });
  }
  return Decoration.set(ranges, true);
}

export function horizontalRuleLines(): Extension {
  return [
    ViewPlugin.fromClass(
      class {
        decorations: DecorationSet;
        constructor(view: EditorView) {
          this.decorations = decorate(view);
        }
        update(update: ViewUpdate) {
          if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state)) {
            this.decorations = decorate(update.view);
          }
        }
      },
      { decorations: (plugin) => plugin.decorations },
    ),
    EditorView.baseTheme({
      '.cm-hr-line': {
        color: 'transparent',
        background:
          'linear-gradient(to right, transparent, var(--tuvek-border-default) 20%, var(--tuvek-border-default) 80%, transparent) center / 100% 1px no-repeat',
      },
    }),
  ];
}
