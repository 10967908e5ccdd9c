import { describe, expect, it } from 'vitest';
import { changeViewLabels, decisionWord, folderLine, tabFolder } from './cardModel';
import { change } from './testing';

describe('proposal tab texts', () => {
  it.each([
    ['pending', ['Current', 'Proposed'], null],
    ['unknown', ['Current', 'Proposed'], 'Withdrawn'],
    ['accepted', ['Before', 'After'], 'Accepted'],
    ['rejected', ['Before', 'Rejected'], 'Rejected'],
    ['withdrawn', ['Before', 'Withdrawn'], 'Withdrawn'],
  ])('%s: columns %j, decision %s', (status, [left, right], word) => {
    expect(changeViewLabels(status)).toEqual({ columnLeft: left, columnRight: right, previewOldLabel: left, previewNewLabel: right });
    expect(decisionWord(status)).toBe(word);
  });

  it('a missing proposal counts as pending', () => {
    expect(changeViewLabels(undefined).columnRight).toBe('Proposed');
  });

  it.each([
    [change('a.md'), null],
    [change('notes/a.md'), 'notes'],
    [change('a.md', 'move', { new_path: 'notes/a.md' }), '/ → notes'],
    [change('notes/a.md', 'move', { new_path: 'b.md' }), 'notes → /'],
    [change('notes/a.md', 'move', { new_path: 'notes/b.md' }), 'notes'],
  ])('the tab folder of %j is %s', (each, folder) => expect(tabFolder(each)).toBe(folder));

  it.each([
    ['/home/u/Field Notes', change('a.md'), 'Field Notes/'],
    ['/home/u/Field Notes', change('a/b/c.md'), 'Field Notes/a/b/'],
    [null, change('a.md'), '/'],
    [null, change('a/c.md'), 'a/'],
    ['/p', change('a.md', 'move', { new_path: 'n/a.md' }), 'p/ → p/n/'],
  ])('in root %s the row of %j reads %s', (root, each, line) => expect(folderLine(each, root)).toBe(line));
});
