import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises, type Handler } from '../../app/testing/fakeHost';
import { serveDisk } from '../../app/testing/disk';
import { activeTab, tabStore } from '../../app/tabs/tabStore';
import { tabContentStore } from '../../documents/tabContent';
import { toasts } from '../../app/toasts';
import { version } from '../testing';
import { linePieces } from './pieces';
import { placeMarks, scrollTargetFor, type RulerMark } from './ruler';
import { diffTexts, loadSnapshot, restoreSnapshot, type LoadedSnapshot } from './snapshotActions';

describe('overview ruler', () => {
  it('merges sixty added lines of 600 on a 300-pixel ruler into one 30-pixel mark', () => {
    const marks: RulerMark[] = Array.from({ length: 60 }, (_, k) => ({ index: 100 + k, type: 'added' }));
    expect(placeMarks(marks, 600, 300)).toEqual([{ index: 100, type: 'added', top: 50, height: 30 }]);
  });

  it('gives neighbouring added and removed lines 3-pixel marks, the upper one moved up', () => {
    const placed = placeMarks(
      [
        { index: 11, type: 'added' },
        { index: 10, type: 'removed' },
      ],
      600,
      300,
    );
    expect(placed.map((mark) => [mark.type, mark.top, mark.height])).toEqual([
      ['removed', 2.5, 3],
      ['added', 5.5, 3],
    ]);
  });

  it('keeps the last mark inside the ruler and draws nothing without lines, height or marks', () => {
    expect(placeMarks([{ index: 599, type: 'removed' }], 600, 300)).toEqual([
      { index: 599, type: 'removed', top: 297, height: 3 },
    ]);
    expect(placeMarks([{ index: 1, type: 'added' }], 0, 300)).toEqual([]);
    expect(placeMarks([{ index: 1, type: 'added' }], 10, 0)).toEqual([]);
  });

  it('centres a clicked line, clamped to the scroll range', () => {
    expect(scrollTargetFor(300, 600, 12_000, 400)).toBe(5800);
    expect(scrollTargetFor(0, 600, 12_000, 400)).toBe(0);
    expect(scrollTargetFor(600, 600, 12_000, 400)).toBe(11_600);
  });
});

describe('line pieces', () => {
  it('shows the text once even where matches overlap', () => {
    const first = { lineIndex: 0, startIndex: 0, endIndex: 2 };
    const second = { lineIndex: 0, startIndex: 1, endIndex: 3 };
    const pieces = linePieces('aaab', [first, second], second);
    expect(pieces.map((piece) => piece.text).join('')).toBe('aaab');
    expect(pieces.map((piece) => piece.kind)).toEqual(['match', 'current', 'plain']);
  });
});

describe('snapshot loading and restoring', () => {
  let disk: Record<string, string>;
  const snapshotText = 'Snapshot text\n';

  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    disk = serveDisk({ 'notes.md': 'Current text\n' });
    fakeHost.handle('get_file_versions', [version({ version_id: 'v2' }), version({ version_id: 'v1' })]);
    fakeHost.handle('get_named_versions', []);
    fakeHost.handle('get_version_content', (({ versionId }) => (versionId === 'v2' ? 'Current text\n' : snapshotText)) as Handler);
    fakeHost.handle('restore_file_to_version', (() => {
      disk['notes.md'] = snapshotText;
      return version({ version_id: 'v3', trigger: 'restore' });
    }) as Handler);
  });

  async function loaded(versionId = 'v1'): Promise<LoadedSnapshot> {
    const result = await loadSnapshot('notes.md', versionId);
    if (!('snapshot' in result)) throw new Error(result.error);
    return result.snapshot;
  }

  it('loads the snapshot against the file now, and says when the version is gone', async () => {
    const snapshot = await loaded();
    expect(diffTexts(snapshot)).toEqual({ oldContent: snapshotText, newContent: 'Current text\n' });
    expect(await loadSnapshot('notes.md', 'gone')).toEqual({ error: 'Version not found' });
    fakeHost.fail('read_file', 'No such file or directory (os error 2)');
    expect((await loaded()).current).toBe('');
  });

  it('compares a proposal snapshot before against after, and falls back without a before-text', async () => {
    fakeHost.handle('get_file_versions', [version({ version_id: 'v1', before_content_hash: 'h0' })]);
    fakeHost.handle('get_version_before_content', 'Before\n');
    expect(diffTexts(await loaded())).toEqual({ oldContent: 'Before\n', newContent: snapshotText });
    fakeHost.fail('get_version_before_content', 'Content not found');
    expect(diffTexts(await loaded())).toEqual({ oldContent: snapshotText, newContent: 'Current text\n' });
  });

  it('only says so when the file already holds the snapshot', async () => {
    disk['notes.md'] = snapshotText;
    const show = vi.spyOn(toasts, 'show');
    expect(await restoreSnapshot('notes.md', await loaded(), 'after', () => {})).toBeNull();
    expect(show).toHaveBeenCalledWith('File is already in this state');
    expect(fakeHost.names()).not.toContain('plugin:dialog|confirm');
  });

  it('asks about unsaved typing first, and "Keep Editing" changes nothing', async () => {
    tabStore.openFile('notes.md');
    await tabContentStore.loadContent('file:notes.md', 'notes.md');
    tabContentStore.setContent('file:notes.md', 'typed\n');
    tabStore.openVersionDiff('notes.md', 'v1');
    const start = vi.fn();
    expect(await restoreSnapshot('notes.md', await loaded(), 'after', start)).toBeNull();
    expect(fakeHost.argsOf('plugin:dialog|confirm')).toEqual([
      expect.objectContaining({
        message: 'You have unsaved changes in the editor. Discard changes and restore?',
        title: 'Unsaved Changes',
        okLabel: 'Discard & Restore',
        cancelLabel: 'Keep Editing',
      }),
    ]);
    expect(start).not.toHaveBeenCalled();
    expect(fakeHost.names()).not.toContain('restore_file_to_version');
    expect(get(activeTab)?.id).toBe('version:notes.md:v1');
    expect(tabContentStore.getContent('file:notes.md')?.content).toBe('typed\n');
  });

  it.each([
    ['the file differs from its newest snapshot', 'Edited since\n', 'Unversioned Changes', 'Restore Anyway'],
    ['the file equals its newest snapshot', 'Current text\n', 'Restore Snapshot', 'Restore'],
  ])('asks "%s" with its own title', async (_, onDisk, title, okLabel) => {
    disk['notes.md'] = onDisk;
    await restoreSnapshot('notes.md', await loaded(), 'after', () => {});
    expect(fakeHost.argsOf('plugin:dialog|confirm')).toEqual([expect.objectContaining({ title, okLabel })]);
  });

  it('restores when confirmed: the snapshot tab gives way to the file, read again with the typing dropped', async () => {
    fakeHost.handle('plugin:dialog|confirm', true);
    tabStore.openFile('notes.md');
    await tabContentStore.loadContent('file:notes.md', 'notes.md');
    tabStore.openVersionDiff('notes.md', 'v1');
    expect(await restoreSnapshot('notes.md', await loaded(), 'after', () => {})).toBeNull();
    await flushPromises();
    expect(disk['notes.md']).toBe(snapshotText);
    expect(get(activeTab)).toMatchObject({ id: 'file:notes.md', pinState: 'pinned' });
    expect(tabStore.getTab('version:notes.md:v1')).toBeFalsy();
    expect(tabContentStore.getContent('file:notes.md')?.content).toBe(snapshotText);
  });

  it('keeps the tab and answers an error when the core refuses the restore', async () => {
    fakeHost.handle('plugin:dialog|confirm', true);
    fakeHost.fail('restore_file_to_version', 'Failed to write file: Permission denied');
    tabStore.openVersionDiff('notes.md', 'v1');
    expect(await restoreSnapshot('notes.md', await loaded(), 'after', () => {})).toBe('Failed to restore version');
    expect(get(activeTab)?.id).toBe('version:notes.md:v1');
  });
});
