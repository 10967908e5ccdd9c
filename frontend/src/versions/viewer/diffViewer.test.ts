import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost, flushPromises, type Handler } from '../../app/testing/fakeHost';
import { serveDisk } from '../../app/testing/disk';
import { tabStore } from '../../app/tabs/tabStore';
import { computeLineDiff, rowsToUnifiedLines } from '../diff';
import { version } from '../testing';
import DiffViewer from './DiffViewer.svelte';
import SnapshotViewer from './SnapshotViewer.svelte';
import { matchTarget, searchedLines, searchMatches } from './diffSearch';
import type { DiffData, DiffViewMode } from './types';

const data = (oldContent: string, newContent: string, operation?: string): DiffData => ({
  oldContent,
  newContent,
  filePath: 'notes.md',
  operation,
});

function renderViewer(diff: DiffData, viewMode: DiffViewMode) {
  return render(DiffViewer, { data: diff, viewMode, wordWrap: true, showFormatting: false });
}

const ctrlF = () => fireEvent.keyDown(window, { key: 'f', ctrlKey: true });

describe('DiffViewer', () => {
  it.each<DiffViewMode>(['inline', 'side-by-side'])('shows "No differences" for equal texts in %s', (mode) => {
    renderViewer(data('same\n', 'same\n'), mode);
    expect(screen.getByText('No differences')).toBeTruthy();
    expect(screen.getByText('Version matches current file')).toBeTruthy();
  });

  it('still shows the previews of equal texts, without a find bar', async () => {
    renderViewer(data('same text\n', 'same text\n'), 'preview-old');
    expect((document.querySelector('textarea') as HTMLTextAreaElement).value).toBe('same text\n');
    await ctrlF();
    expect(document.querySelector('[role="search"]')).toBeNull();
  });

  it.each([
    ['create', 'preview-old', 'New file', 'No previous version exists'],
    ['delete', 'preview-new', 'File will be deleted', 'Switch to Inline or Side-by-Side to see content'],
  ] as const)('a proposal that %s a file shows its notice in %s', (operation, mode, title, text) => {
    renderViewer(data('a\n', 'b\n', operation), mode);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('draws word marks and the text of each line once', () => {
    renderViewer(data('the quick brown fox\n', 'the quick red fox\n'), 'side-by-side');
    expect(document.querySelector('.word-removed')?.textContent).toBe('brown');
    expect(document.querySelector('.word-added')?.textContent).toBe('red');
    const texts = [...document.querySelectorAll('td.text')].map((cell) => cell.textContent);
    expect(texts).toEqual(['the quick brown fox', 'the quick red fox']);
  });

  it('counts a match under word segments but does not draw it', async () => {
    renderViewer(data('the quick brown fox\nsame\n', 'the quick red fox\nsame\n'), 'inline');
    await ctrlF();
    await fireEvent.input(screen.getByLabelText('Search text'), { target: { value: 'quick' } });
    await flushPromises();
    expect(screen.getByText('1/2')).toBeTruthy();
    expect(document.querySelectorAll('mark')).toHaveLength(0);
  });

  it('"Match whole word" leaves out the query inside longer words', async () => {
    renderViewer(data('a cat\n', 'a cat, concatenated catalog\n'), 'inline');
    await ctrlF();
    await fireEvent.input(screen.getByLabelText('Search text'), { target: { value: 'cat' } });
    await flushPromises();
    expect(screen.getByText('1/4')).toBeTruthy();
    await fireEvent.click(screen.getByTitle('Match whole word'));
    await flushPromises();
    expect(screen.getByText('1/2')).toBeTruthy();
  });
});

describe('diff search', () => {
  it('finds overlapping matches, folding case', () => {
    expect(searchMatches(['aaa', 'AA'], 'aa', false)).toEqual([
      { lineIndex: 0, startIndex: 0, endIndex: 2 },
      { lineIndex: 0, startIndex: 1, endIndex: 3 },
      { lineIndex: 1, startIndex: 0, endIndex: 2 },
    ]);
    expect(searchMatches(['AA'], 'aa', true)).toEqual([]);
    expect(searchMatches(['aa'], '', false)).toEqual([]);
  });

  it('searches both columns side by side; entry 5 is the right side of row 2', () => {
    const rows = computeLineDiff('one\ntwo\nthree little pigs\n', 'one\ntwo\nthree little dogs\n');
    const lines = searchedLines('side-by-side', rowsToUnifiedLines(rows), rows);
    expect(lines).toEqual(['one', 'one', 'two', 'two', 'three little pigs', 'three little dogs']);
    const matches = searchMatches(lines, 'three', false);
    expect(matches.map((match) => match.lineIndex)).toEqual([4, 5]);
    expect(matchTarget('side-by-side', matches[1]!)).toBe(2);
  });
});

describe('SnapshotViewer', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    serveDisk({ 'notes.md': 'Now\n' });
    fakeHost.handle('get_named_versions', []);
    fakeHost.handle('get_version_content', 'Then\n');
    fakeHost.handle('get_version_before_content', 'Before\n');
  });

  async function open(versions = [version()]) {
    fakeHost.handle('get_file_versions', versions);
    const tabId = tabStore.openVersionDiff('notes.md', 'v1');
    render(SnapshotViewer, { tabId, filePath: 'notes.md', versionId: 'v1' });
    await flushPromises(50);
  }

  const buttons = () =>
    [...document.querySelectorAll('.diff-header .actions button')].map((button) => button.textContent?.trim());

  it('shows "Version not found" for a deleted version', async () => {
    await open([version({ version_id: 'other' })]);
    expect(screen.getByText('Version not found')).toBeTruthy();
    expect((screen.getByText('Restore to Snapshot') as HTMLButtonElement).disabled).toBe(true);
  });

  it('offers the buttons of each mode for a plain snapshot', async () => {
    await open();
    const text = (selector: string) => document.querySelector(selector)?.textContent?.trim();
    expect([text('.diff-header .title'), text('.diff-header .info')]).toEqual(['Snapshot', 'Snapshot']);
    expect(buttons()).toEqual(['Restore to Snapshot', 'Close']);
    await fireEvent.click(screen.getByTitle('Current preview'));
    expect(buttons()).toEqual(['Close']);
    await fireEvent.click(screen.getByTitle('Side-by-side diff'));
    expect(buttons()).toEqual(['Restore to Snapshot', 'Close']);
    expect(screen.getByText('Current')).toBeTruthy();
  });

  it('offers before and after for a proposal snapshot', async () => {
    await open([version({ before_content_hash: 'h0', trigger: 'proposal_accepted' })]);
    expect(document.querySelector('.diff-header .title')?.textContent?.trim()).toBe('Proposal Snapshot');
    expect(buttons()).toEqual(['Restore to Before', 'Close']);
    await fireEvent.click(screen.getByTitle('After preview'));
    expect(buttons()).toEqual(['Restore to After', 'Close']);
    await fireEvent.click(screen.getByTitle('Inline diff'));
    expect(buttons()).toEqual(['Restore to Before', 'Restore to After', 'Close']);
  });
});
