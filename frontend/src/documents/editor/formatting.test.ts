import { describe, expect, it } from 'vitest';
import { EditorSelection, EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { cycleHeading, fenceCodeBlock, toggleInline, toggleLinePrefix, type InlineMark, type LinePrefix } from './formatting';

/** An editor over `marked`, where "«" and "»" mark the selection (one "|" marks a cursor); the result marked the same way. */
function run(marked: string, edit: (view: EditorView) => void): string {
  const cursor = marked.indexOf('|');
  const from = cursor >= 0 ? cursor : marked.indexOf('«');
  const to = cursor >= 0 ? cursor : marked.indexOf('»') - 1;
  const doc = marked.replace(/[«»|]/g, '');
  const view = new EditorView({ parent: document.body, state: EditorState.create({ doc, selection: EditorSelection.range(from, to) }) });
  edit(view);
  const { state } = view;
  const range = state.selection.main;
  const text = state.doc.toString();
  view.destroy();
  return range.empty ? `${text.slice(0, range.from)}|${text.slice(range.from)}` : `${text.slice(0, range.from)}«${text.slice(range.from, range.to)}»${text.slice(range.to)}`;
}

describe('toolbar formatting', () => {
  it.each<[string, InlineMark, string]>([
    ['«word»', '**', '**«word»**'],
    ['**«word»**', '**', '«word»'],
    ['«**word**»', '**', '«word»'],
    ['a | b', '*', 'a *|* b'],
    ['«word»', '*', '*«word»*'],
    // Italic does not take the inner star of a bold mark for its own.
    ['**«word»**', '*', '***«word»***'],
    ['«x»', '`', '`«x»`'],
    ['`«x»`', '`', '«x»'],
  ])('%s with %s → %s', (before, mark, after) => {
    expect(run(before, (view) => toggleInline(view, mark))).toBe(after);
  });

  it.each<[string, LinePrefix, string]>([
    ['a\nb', '> ', '> a\n> b'],
    ['> a\n> b', '> ', 'a\nb'],
    ['- a\nb', '- ', '- a\n- b'],
    ['a', '1. ', '1. a'],
    ['2. a', '1. ', 'a'],
    ['- a', '- [ ] ', '- [ ] - a'],
    ['- [x] a', '- [ ] ', 'a'],
    // A task item is not a bullet item to the bullet button.
    ['- [ ] a', '- ', '- - [ ] a'],
  ])('%j with %j → %j', (before, prefix, after) => {
    expect(run(`«${before}»`, (view) => toggleLinePrefix(view, prefix)).replace(/[«»|]/g, '')).toBe(after);
  });

  it('Heading cycles "#" to "######", then none; Code block fences the selected lines', () => {
    let text = 'Title|';
    const seen: string[] = [];
    for (let step = 0; step < 7; step++) {
      text = run(text, cycleHeading);
      seen.push(text.replace('|', ''));
    }
    expect(seen).toEqual(['# Title', '## Title', '### Title', '#### Title', '##### Title', '###### Title', 'Title']);
    expect(run('x\n«a\nb»\ny', fenceCodeBlock)).toBe('x\n```\n«a\nb»\n```\ny');
    expect(run('|', fenceCodeBlock)).toBe('```\n|\n```');
  });
});
