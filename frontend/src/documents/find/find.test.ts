import { describe, expect, it } from 'vitest';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { findMatches, lineStartOffset, nearestMatch, nonOverlapping } from './findMatches';
import { createEditorSearch } from './editorSearch';
import { searchHighlight } from './searchHighlight';

const starts = (text: string, query: string, caseSensitive = false, wholeWord = false) =>
  findMatches(text, query, caseSensitive, wholeWord).map((match) => match.index);

describe('findMatches', () => {
  it.each([
    ['overlapping runs', 'aaaa', 'aa', false, false, [0, 1, 2]],
    ['empty query', 'abc', '', false, false, []],
    ['whole word before a full stop and a space', 'cat. cat ', 'cat', false, true, [0, 5]],
    ['whole word: not inside or before _ or a digit', 'concat cat_ cat1', 'cat', false, true, []],
    ['case off finds a capital', 'The Cat', 'cat', false, false, [4]],
    ['case on does not', 'The Cat', 'cat', true, false, []],
    // "İ" lower-cases to two code units: offsets after it still count the original text.
    ['offsets after a character whose lower case is longer', 'İx cat', 'cat', false, false, [3]],
    ['that character itself is compared as written', 'İİ', 'İ', false, false, [0, 1]],
  ])('%s', (_name, text, query, caseSensitive, wholeWord, expected) => {
    expect(starts(text, query, caseSensitive, wholeWord)).toEqual(expected);
    for (const match of findMatches(text, query, caseSensitive, wholeWord)) expect(match.length).toBe(query.length);
  });

  it('replace all takes matches left to right without overlaps; the nearest match wins with the earlier on ties', () => {
    expect(nonOverlapping(findMatches('aaa', 'aa', false)).map((match) => match.index)).toEqual([0]);
    expect(nonOverlapping(findMatches('aaaa', 'aa', false)).map((match) => match.index)).toEqual([0, 2]);
    expect(lineStartOffset('ab\ncd\nef', 2)).toBe(6);
    const matches = findMatches('x..x..x', 'x', true);
    expect(nearestMatch(matches, 4)).toBe(1);
    expect(nearestMatch(matches, 1.5)).toBe(0);
  });
});

describe('the pane search', () => {
  function setup(text: string) {
    let content = text;
    const view = new EditorView({
      parent: document.body,
      state: EditorState.create({
        doc: text,
        extensions: [searchHighlight(), EditorView.updateListener.of((update) => (content = update.state.doc.toString()))],
      }),
    });
    const search = createEditorSearch({ content: () => content, view: () => view, focusFind: () => {} });
    let state = { totalMatches: 0, currentMatchIndex: 0 };
    search.subscribe((value) => (state = value));
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    return { view, search, state: () => state, content: () => content, frame };
  }

  it('replacing the second of three leaves two with the former third current; replace all with "" deletes every match', async () => {
    const { search, state, content, frame, view } = setup('cat dog cat dog cat');
    search.open(true);
    search.setQuery('cat');
    search.next();
    expect(state()).toMatchObject({ totalMatches: 3, currentMatchIndex: 1 });
    search.setReplaceText('bird');
    search.replace();
    await frame();
    expect(content()).toBe('cat dog bird dog cat');
    expect(state()).toMatchObject({ totalMatches: 2, currentMatchIndex: 1 });
    await frame();
    expect(view.dom.querySelector('.cm-search-highlight-current')?.textContent).toBe('cat');
    expect(view.state.doc.sliceString(view.state.doc.length - 3)).toBe('cat');

    search.setReplaceText('');
    search.replaceAll();
    await frame();
    expect(content()).toBe(' dog bird dog ');
    expect(state()).toMatchObject({ totalMatches: 0, currentMatchIndex: 0 });
    view.destroy();
  });

  it('opened from a search result on line 40, the match nearest that line is current; closing removes every mark', async () => {
    const lines = Array.from({ length: 60 }, (_, n) => (n % 10 === 5 ? `line ${n} with a term` : `line ${n}`));
    const { search, state, frame, view } = setup(lines.join('\n'));
    search.openWith({ query: 'term', caseSensitive: false, wholeWord: false, lineHint: 40 });
    // Matches on lines 5, 15, 25, 35, 45, 55: line 35 is nearer to line 40's start than line 45.
    expect(state()).toMatchObject({ totalMatches: 6, currentMatchIndex: 3 });
    await frame();
    expect(view.dom.querySelectorAll('.cm-search-highlight, .cm-search-highlight-current').length).toBeGreaterThan(0);
    search.close();
    await frame();
    expect(view.dom.querySelector('.cm-search-highlight, .cm-search-highlight-current')).toBeNull();
    view.destroy();
  });
});
