import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { holdWrites, serveDisk } from '../app/testing/disk';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { toasts } from '../app/toasts';
import { autoSave } from '../settings/preferences';
import { getViewerType, isEditable } from './fileTypes';
import { Text } from '@codemirror/state';
import { dirtyTabs, tabContentStore } from './tabContent';
import { autoSaveController } from './autoSave';
import { saveByUser } from './userSave';
import { proposalsStore, acceptFollowUps } from '../proposals/proposalsStore';
import { change, openTestProject, proposal } from '../proposals/testing';
import { tabStore } from '../app/tabs/tabStore';

const entry = (tabId: string) => tabContentStore.getContent(tabId);

describe('file kinds', () => {
  it.each([
    ['README', 'text'],
    ['a.TXT', 'text'],
    ['x.csv', 'text'],
    ['notes/plan.Markdown', 'markdown'],
    ['p.JPG', 'image'],
    ['f.woff2', 'unsupported'],
    ['i.svg', 'unsupported'],
    ['paper.pdf', 'pdf'],
    ['letter.docx', 'docx'],
    ['.hidden', 'text'],
  ])('%s is %s', (path, kind) => {
    expect(getViewerType(path)).toBe(kind);
  });

  it('a PDF tab is ready at once, without a read', async () => {
    await tabContentStore.loadContent('file:paper.pdf', 'paper.pdf');
    expect(entry('file:paper.pdf')).toMatchObject({ status: 'ready', content: '', loaded: false });
    expect(fakeHost.argsOf('read_file')).toEqual([]);
    expect(isEditable('paper.pdf')).toBe(false);
    expect(await tabContentStore.saveContent('file:paper.pdf')).toBe(false);
  });
});

describe('tabContentStore', () => {
  it('of two quick loads of a tab, the second lands', async () => {
    const answers: ((text: string) => void)[] = [];
    fakeHost.handle('read_file', () => new Promise((resolve) => answers.push(resolve)));
    const first = tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.removeContent('file:a.md');
    const second = tabContentStore.loadContent('file:a.md', 'a.md');
    answers[1]!('second text');
    answers[0]!('first text');
    await Promise.all([first, second]);
    // The reads answer out of order: the older answer is dropped.
    expect(entry('file:a.md')).toMatchObject({ status: 'ready', content: 'second text' });
  });

  it.each([
    ['Failed to read file: No such file or directory (os error 2)', 'not-found'],
    ['Path does not exist', 'not-found'],
    ['Cannot open binary file as text', 'error'],
  ])('a read failing with "%s" gives %s, and such a document is never written', async (error, status) => {
    fakeHost.fail('read_file', error);
    await tabContentStore.loadContent('file:a.md', 'a.md');
    expect(entry('file:a.md')).toMatchObject({ status, error, loaded: false });
    tabContentStore.setContent('file:a.md', 'x');
    expect(await tabContentStore.saveContent('file:a.md')).toBe(false);
    expect(await tabContentStore.saveAllDirty()).toEqual(['file:a.md']);
    expect(fakeHost.argsOf('write_file')).toEqual([]);
  });

  it('a clean save writes nothing; typing during a save stays dirty and the next save writes the newer text', async () => {
    const disk = serveDisk({ 'a.md': 'one' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    expect(await tabContentStore.saveContent('file:a.md')).toBe(true);
    expect(fakeHost.argsOf('write_file')).toEqual([]);

    tabContentStore.setContent('file:a.md', 'two');
    const writes = holdWrites(disk);
    const saving = tabContentStore.saveContent('file:a.md');
    expect(await tabContentStore.saveContent('file:a.md')).toBe(false); // a save runs
    tabContentStore.setContent('file:a.md', 'three');
    await flushPromises();
    writes.release();
    expect(await saving).toBe(true);
    expect(get(dirtyTabs).has('file:a.md')).toBe(true);
    serveDisk(disk);
    await tabContentStore.saveContent('file:a.md');
    expect(disk['a.md']).toBe('three');
    expect(get(dirtyTabs).size).toBe(0);
  });

  it('an editor document handed over unflattened: read on demand, once per edit, never stale', async () => {
    const disk = serveDisk({ 'a.md': 'ab' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    let flattened = 0;
    const doc = (text: string) => {
      const made = Text.of(text.split('\n'));
      const toString = made.toString.bind(made);
      return Object.assign(made, { toString: () => (flattened++, toString()) });
    };
    const edits = ['abc', 'ab\nc', 'xb', 'ab'];
    const dirtiness = edits.map((text) => {
      tabContentStore.setContent('file:a.md', doc(text));
      return get(dirtyTabs).has('file:a.md');
    });
    expect(dirtiness).toEqual([true, true, true, false]);
    // Only the equal-length texts had to be flattened to tell.
    expect(flattened).toBe(2);

    tabContentStore.setContent('file:a.md', doc('one\ntwo'));
    expect(entry('file:a.md')?.content).toBe('one\ntwo');
    expect(entry('file:a.md')?.content).toBe('one\ntwo');
    expect(flattened).toBe(3);
    expect(await tabContentStore.saveContent('file:a.md')).toBe(true);
    expect(disk['a.md']).toBe('one\ntwo');
    expect(flattened).toBe(3);
    tabContentStore.setContent('file:a.md', doc('one\ntwo!'));
    expect(tabContentStore.isDirty('file:a.md')).toBe(true);
    expect(entry('file:a.md')).toMatchObject({ content: 'one\ntwo!', originalContent: 'one\ntwo', status: 'ready' });
  });

  it('a document whose write failed can be saved again (mend)', async () => {
    const failing = new Set(['a/b.md']);
    const disk = serveDisk({ 'a/b.md': 'old' }, failing);
    await tabContentStore.loadContent('file:a/b.md', 'a/b.md');
    tabContentStore.setContent('file:a/b.md', 'new');
    expect(await tabContentStore.saveContent('file:a/b.md')).toBe(false);
    expect(entry('file:a/b.md')).toMatchObject({ status: 'error', content: 'new' });
    failing.clear();
    expect(await tabContentStore.saveContent('file:a/b.md')).toBe(true);
    expect(disk['a/b.md']).toBe('new');
  });

  it('saveAllDirty tries write-failed documents too and answers the tabs still unsaved (mend)', async () => {
    const failing = new Set(['b.md']);
    const disk = serveDisk({ 'a.md': 'a', 'b.md': 'b', 'c.md': 'c' }, failing);
    for (const name of ['a', 'b', 'c']) await tabContentStore.loadContent(`file:${name}.md`, `${name}.md`);
    tabContentStore.setContent('file:a.md', 'a2');
    tabContentStore.setContent('file:b.md', 'b2');
    expect(await tabContentStore.saveAllDirty()).toEqual(['file:b.md']);
    expect(entry('file:b.md')?.status).toBe('error');
    failing.clear();
    expect(await tabContentStore.saveAllDirty()).toEqual([]);
    expect([disk['a.md'], disk['b.md'], disk['c.md']]).toEqual(['a2', 'b2', 'c']);
  });

  it('a reload keeps unsaved typing unless the caller discards it (mend)', async () => {
    const disk = serveDisk({ 'a.md': 'disk one' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    disk['a.md'] = 'disk two';
    await tabContentStore.reloadContent('file:a.md');
    expect(entry('file:a.md')).toMatchObject({ content: 'typed', originalContent: 'disk two', status: 'ready' });
    await tabContentStore.reloadContent('file:a.md', { discard: true });
    expect(entry('file:a.md')).toMatchObject({ content: 'disk two', originalContent: 'disk two' });
  });

  it('a folder rename moves every entry below it, not those of a look-alike sibling', async () => {
    serveDisk({ 'a/b/c.md': 'c', 'ab/x.md': 'x' });
    await tabContentStore.loadContent('file:a/b/c.md', 'a/b/c.md');
    await tabContentStore.loadContent('file:ab/x.md', 'ab/x.md');
    tabContentStore.followRename('a', 'z', true);
    expect([...tabContentStore.getState().contents.keys()].sort()).toEqual(['file:ab/x.md', 'file:z/b/c.md']);
    expect(entry('file:z/b/c.md')?.filePath).toBe('z/b/c.md');
  });

  it('after a save: a version on every save when the preference asks for it', async () => {
    serveDisk({ 'notes/a.md': 'a' });
    fakeHost.handle('get_preferences', defaultPreferences({ auto_versioning: { on_every_save: true } }));
    fakeHost.handle('create_file_version', null);
    await tabContentStore.loadContent('file:notes/a.md', 'notes/a.md');
    tabContentStore.setContent('file:notes/a.md', 'b');
    const before = fakeHost.calls.length;
    await tabContentStore.saveContent('file:notes/a.md');
    await flushPromises();
    expect(fakeHost.names().slice(before)).toEqual([
      'read_file',
      'write_file',
      'get_graph_changes',
      'get_graph_index',
      'get_preferences',
      'create_file_version',
    ]);
    expect(fakeHost.argsOf('create_file_version')).toEqual([
      { filePath: 'notes/a.md', trigger: 'direct_edit', description: null },
    ]);
  });
});

/** The controller started on a fake clock for each test of the enclosing block. */
function withAutoSaveOnFakeClock(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    autoSaveController.start();
  });
  afterEach(() => {
    autoSaveController.stop();
    vi.useRealTimers();
  });
}

describe('autoSaveController', () => {
  withAutoSaveOnFakeClock();

  it('five edits 500 ms apart give one write 2,000 ms after the last', async () => {
    const disk = serveDisk({ 'a.md': '' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    for (let i = 1; i <= 5; i++) {
      tabContentStore.setContent('file:a.md', `text ${i}`);
      await vi.advanceTimersByTimeAsync(500);
    }
    await vi.advanceTimersByTimeAsync(1499);
    expect(fakeHost.argsOf('write_file')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fakeHost.argsOf('write_file')).toEqual([{ path: 'a.md', content: 'text 5' }]);
    expect(disk['a.md']).toBe('text 5');
    expect(entry('file:a.md')?.lastAutoSavedAt).not.toBeNull();
  });

  it('a debounce during a running save, automatic or by hand, retries 1,000 ms later with the newer text', async () => {
    const disk = serveDisk({ 'a.md': '' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    const writes = holdWrites(disk);
    tabContentStore.setContent('file:a.md', 'first');
    const manual = tabContentStore.saveContent('file:a.md'); // a save by hand runs
    tabContentStore.setContent('file:a.md', 'second');
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes.waiting).toBe(1);
    writes.release();
    await manual;
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes.waiting).toBe(1);
    writes.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(fakeHost.argsOf('write_file')).toEqual([
      { path: 'a.md', content: 'first' },
      { path: 'a.md', content: 'second' },
    ]);
    expect(get(toasts)).toEqual([]);
  });

  it('ten failing automatic saves within 30 s show one toast', async () => {
    serveDisk({ 'a.md': '' }, new Set(['a.md']));
    const shown = vi.spyOn(toasts, 'show');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    for (let i = 0; i < 10; i++) {
      tabContentStore.setContent('file:a.md', `text ${i}`);
      await vi.advanceTimersByTimeAsync(2500);
    }
    expect(fakeHost.argsOf('write_file')).toHaveLength(10);
    expect(shown.mock.calls).toEqual([
      [
        {
          title: 'Auto-save failed',
          subtitle: 'Failed to write file: Not a directory (os error 20). Your changes may not be saved. Try saving manually.',
          type: 'error',
          duration: 6000,
        },
      ],
    ]);
    // The sweep at 60 s fails again, past the 30 s since the first notice.
    await vi.advanceTimersByTimeAsync(40_000);
    expect(shown).toHaveBeenCalledTimes(2);
  });

  it('with auto-save off, neither the debounce nor the sweep writes', async () => {
    serveDisk({ 'a.md': '' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    autoSave.set(false);
    tabContentStore.setContent('file:a.md', 'typed');
    await vi.advanceTimersByTimeAsync(61_000);
    expect(fakeHost.argsOf('write_file')).toEqual([]);
    autoSave.set(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(fakeHost.argsOf('write_file')).toEqual([{ path: 'a.md', content: 'typed' }]);
  });
});

describe('saves and changes made by other programs', () => {
  withAutoSaveOnFakeClock();

  /** The disk behind the store, the external-change versions it records (made of the disk's text at the time). */
  function project(files: Record<string, string>) {
    const disk = serveDisk(files);
    const versions: string[] = [];
    fakeHost.handle('create_file_version', ({ filePath, trigger }: Record<string, unknown>) => {
      versions.push(`${String(trigger)}: ${disk[filePath as string]}`);
      return null;
    });
    return { disk, versions };
  }

  type Disk = 'same' | 'changed' | 'deleted' | 'accepted proposal';
  it.each<[boolean, Disk, 'auto' | 'manual', string | undefined, boolean, string[]]>([
    // dirty, the disk before the save, the save → the file after, the notice, the versions made
    [false, 'same', 'auto', 'mine', false, []],
    [false, 'same', 'manual', 'mine', false, []],
    [false, 'changed', 'auto', 'theirs', false, []],
    [false, 'changed', 'manual', 'theirs', false, []],
    [false, 'deleted', 'auto', undefined, false, []],
    [false, 'deleted', 'manual', undefined, false, []],
    [true, 'same', 'auto', 'mine typed', false, []],
    [true, 'same', 'manual', 'mine typed', false, []],
    [true, 'changed', 'auto', 'theirs', true, ['external_change: theirs']],
    [true, 'changed', 'manual', 'theirs', true, ['external_change: theirs']],
    [true, 'deleted', 'auto', undefined, false, []],
    [true, 'deleted', 'manual', undefined, false, []],
    // Typed in while the accept ran (the review saved the tab before it): asked, the accepted text kept.
    [true, 'accepted proposal', 'auto', 'accepted', true, []],
  ])('dirty %s, disk %s, %s save: file %j, notice %s, versions %j', async (dirty, before, save, after, notice, made) => {
    const { disk, versions } = project({ 'a.md': 'mine' });
    const tabId = 'file:a.md';
    tabStore.openFile('a.md');
    await tabContentStore.loadContent(tabId, 'a.md');
    if (dirty) tabContentStore.setContent(tabId, 'mine typed');
    if (before === 'changed') disk['a.md'] = 'theirs';
    if (before === 'deleted') delete disk['a.md'];
    if (before === 'accepted proposal') {
      await openTestProject();
      vi.spyOn(acceptFollowUps, 'queueSemanticUpdate').mockImplementation(() => {});
      fakeHost.handle('get_all_proposals', [proposal('p', [change('a.md')])]);
      await proposalsStore.loadAll();
      fakeHost.handle('accept_proposal', () => ((disk['a.md'] = 'accepted'), null));
      await proposalsStore.accept('p');
    }
    const writesBefore = fakeHost.argsOf('write_file').length;

    if (save === 'manual') await tabContentStore.saveContent(tabId);
    await vi.advanceTimersByTimeAsync(30_000); // the debounce, a save, the sweep

    expect(disk['a.md']).toBe(after);
    expect(fakeHost.argsOf('write_file').length - writesBefore).toBe(after === 'mine typed' ? 1 : 0);
    expect(entry(tabId)?.changedOnDisk !== null).toBe(notice);
    expect(versions).toEqual(made);
    // A removed file's unsaved text stays in the editor, waiting for the user's Save.
    expect(entry(tabId)).toMatchObject({ status: 'ready', deletedOnDisk: dirty && before === 'deleted' });
    expect(get(toasts)).toEqual([]);
  });

  it('typed in during an accept that made no snapshot: the accepted text is kept as a version before "Keep Mine" writes over it', async () => {
    const { disk, versions } = project({ 'a.md': 'mine' });
    await openTestProject();
    const preferences = defaultPreferences();
    fakeHost.handle('get_preferences', { ...preferences, auto_versioning: { ...preferences.auto_versioning, snapshot_on_proposal: false } });
    vi.spyOn(acceptFollowUps, 'queueSemanticUpdate').mockImplementation(() => {});
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    fakeHost.handle('get_all_proposals', [proposal('p', [change('a.md')])]);
    await proposalsStore.loadAll();
    fakeHost.handle('accept_proposal', () => {
      tabContentStore.setContent('file:a.md', 'mine typed');
      disk['a.md'] = 'accepted';
      return null;
    });
    await proposalsStore.accept('p');
    expect(entry('file:a.md')?.changedOnDisk).toBe('accepted');
    expect(await tabContentStore.keepMine('file:a.md')).toBe(true);
    expect(disk['a.md']).toBe('mine typed');
    expect(versions).toEqual(['proposal_accepted: accepted']);
  });

  it('"Keep Mine" writes the tab\'s text; "Reload" takes the disk\'s; another change meanwhile is caught again', async () => {
    const { disk, versions } = project({ 'a.md': 'one' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'one, mine');
    disk['a.md'] = 'two';
    expect(await tabContentStore.saveContent('file:a.md')).toBe(false);
    // The other program again, before the user answers: its newer text is kept too.
    disk['a.md'] = 'three';
    expect(await tabContentStore.keepMine('file:a.md')).toBe(false);
    expect(disk['a.md']).toBe('three');
    expect(entry('file:a.md')?.changedOnDisk).toBe('three');
    expect(await tabContentStore.keepMine('file:a.md')).toBe(true);
    expect(disk['a.md']).toBe('one, mine');
    expect(entry('file:a.md')).toMatchObject({ changedOnDisk: null, originalContent: 'one, mine' });

    tabContentStore.setContent('file:a.md', 'one, mine again');
    disk['a.md'] = 'four';
    await vi.advanceTimersByTimeAsync(2000);
    expect(entry('file:a.md')?.changedOnDisk).toBe('four');
    await tabContentStore.reloadContent('file:a.md', { discard: true });
    expect(entry('file:a.md')).toMatchObject({ content: 'four', originalContent: 'four', changedOnDisk: null });
    expect(versions).toEqual(['external_change: two', 'external_change: three', 'external_change: four']);
    expect(disk['a.md']).toBe('four');
  });

  it('auto-save waits for the answer in that tab only, without reading its file again', async () => {
    const { disk } = project({ 'a.md': 'a', 'b.md': 'b' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    await tabContentStore.loadContent('file:b.md', 'b.md');
    tabContentStore.setContent('file:a.md', 'a typed');
    disk['a.md'] = 'a theirs';
    await vi.advanceTimersByTimeAsync(2000);
    expect(entry('file:a.md')?.changedOnDisk).toBe('a theirs');
    const reads = fakeHost.argsOf('read_file').length;
    tabContentStore.setContent('file:a.md', 'a typed more');
    tabContentStore.setContent('file:b.md', 'b typed');
    await vi.advanceTimersByTimeAsync(61_000);
    expect(disk).toEqual({ 'a.md': 'a theirs', 'b.md': 'b typed' });
    expect(fakeHost.argsOf('read_file').slice(reads)).toEqual([{ path: 'b.md' }]);
    expect(await tabContentStore.saveAllDirty()).toEqual(['file:a.md']);
  });

  it('the save before opening another file leaves a changed file alone and asks', async () => {
    const { disk, versions } = project({ 'a.md': 'a' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'a typed');
    disk['a.md'] = 'a theirs';
    await tabContentStore.createSessionEndVersion('file:a.md');
    expect(disk['a.md']).toBe('a theirs');
    expect(versions).toEqual(['external_change: a theirs']);
    expect(entry('file:a.md')?.changedOnDisk).toBe('a theirs');
  });

  it('followed, a clean document takes its file; a dirty one gets the check of a save without the write; a gone file is "not-found"', async () => {
    autoSave.set(false);
    const { disk, versions } = project({ 'a.md': 'a', 'b.md': 'b', 'c.md': 'c', 'd.md': 'd', 'e.md': 'e' });
    for (const name of ['a', 'b', 'c', 'd', 'e']) await tabContentStore.loadContent(`file:${name}.md`, `${name}.md`);
    for (const name of ['b', 'd', 'e']) tabContentStore.setContent(`file:${name}.md`, `${name} typed`);
    disk['a.md'] = 'a theirs';
    disk['b.md'] = 'b theirs';
    delete disk['c.md'];
    delete disk['d.md'];
    // This program's own change of e.md (an accept's) is not another program's.
    const release = autoSaveController.pause(['e.md']);
    disk['e.md'] = 'e accepted';
    for (const name of ['a', 'b', 'c', 'd', 'e']) await tabContentStore.followDisk(`file:${name}.md`);
    release();
    expect(entry('file:a.md')).toMatchObject({ content: 'a theirs', originalContent: 'a theirs', status: 'ready' });
    expect(entry('file:b.md')).toMatchObject({ content: 'b typed', originalContent: 'b', changedOnDisk: 'b theirs' });
    expect(entry('file:c.md')?.status).toBe('not-found');
    expect(entry('file:d.md')).toMatchObject({ content: 'd typed', status: 'ready', deletedOnDisk: true });
    expect(entry('file:e.md')).toMatchObject({ content: 'e typed', originalContent: 'e', changedOnDisk: null });
    expect(versions).toEqual(['external_change: b theirs']);

    // Typing while the file is read: the typing wins, the next save decides.
    const reads = fakeHost.defer('read_file');
    disk['a.md'] = 'a theirs again';
    const following = tabContentStore.followDisk('file:a.md');
    tabContentStore.setContent('file:a.md', 'a theirs, typed');
    reads.resolve('a theirs again');
    await following;
    expect(entry('file:a.md')).toMatchObject({ content: 'a theirs, typed', originalContent: 'a theirs' });
    expect(fakeHost.argsOf('write_file')).toEqual([]);
  });
});

describe('a file removed behind a tab', () => {
  withAutoSaveOnFakeClock();

  it('unsaved text stays and is never written by auto-save; Save makes the file again; a clean tab shows the file gone and back', async () => {
    const disk = serveDisk({ 'a.md': 'mine', 'b.md': 'b' });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    await tabContentStore.loadContent('file:b.md', 'b.md');
    tabContentStore.setContent('file:a.md', 'mine typed');
    delete disk['a.md'];
    delete disk['b.md'];
    await tabContentStore.followDisk('file:b.md');
    await vi.advanceTimersByTimeAsync(40_000); // the debounce and a sweep
    expect(entry('file:a.md')).toMatchObject({ status: 'ready', content: 'mine typed', deletedOnDisk: true });
    expect(entry('file:b.md')).toMatchObject({ status: 'not-found' });
    expect(fakeHost.argsOf('write_file')).toEqual([]);
    expect(get(toasts)).toEqual([]);
    expect(await tabContentStore.saveContent('file:a.md')).toBe(false);

    expect(await tabContentStore.saveAgain('file:a.md')).toBe(true);
    expect(disk['a.md']).toBe('mine typed');
    expect(entry('file:a.md')).toMatchObject({ deletedOnDisk: false, originalContent: 'mine typed' });

    disk['b.md'] = 'b is back';
    await tabContentStore.followDisk('file:b.md');
    expect(entry('file:b.md')).toMatchObject({ status: 'ready', content: 'b is back', loaded: true });
  });

  it('unsaved text whose file comes back with another text is asked about; with the same text it simply saves again', async () => {
    const disk = serveDisk({ 'a.md': 'one', 'b.md': 'two' });
    fakeHost.handle('create_file_version', null);
    for (const path of ['a.md', 'b.md']) {
      await tabContentStore.loadContent(`file:${path}`, path);
      tabContentStore.setContent(`file:${path}`, 'typed');
      delete disk[path];
      await tabContentStore.followDisk(`file:${path}`);
    }
    disk['a.md'] = 'one';
    disk['b.md'] = 'theirs';
    await tabContentStore.followDisk('file:a.md');
    await tabContentStore.followDisk('file:b.md');
    expect(entry('file:a.md')).toMatchObject({ deletedOnDisk: false, changedOnDisk: null });
    expect(entry('file:b.md')).toMatchObject({ deletedOnDisk: false, changedOnDisk: 'theirs', content: 'typed' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(disk).toEqual({ 'a.md': 'typed', 'b.md': 'theirs' });
  });
});

describe('typing while an accept of a proposal runs', () => {
  withAutoSaveOnFakeClock();

  it('the typed tab keeps its baseline and is asked; no save goes over the accepted text', async () => {
    const disk = serveDisk({ 'a.md': 'mine' });
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    await openTestProject();
    vi.spyOn(acceptFollowUps, 'queueSemanticUpdate').mockImplementation(() => {});
    fakeHost.handle('get_all_proposals', [proposal('p', [change('a.md')])]);
    await proposalsStore.loadAll();
    const accepting = fakeHost.defer('accept_proposal');
    const accepted = proposalsStore.accept('p');
    tabContentStore.setContent('file:a.md', 'mine, typed meanwhile');
    await vi.advanceTimersByTimeAsync(2500); // a debounce falls inside the accept
    disk['a.md'] = 'accepted';
    accepting.resolve(null);
    await accepted;
    await vi.advanceTimersByTimeAsync(40_000);
    expect(disk['a.md']).toBe('accepted');
    expect(entry('file:a.md')).toMatchObject({
      content: 'mine, typed meanwhile',
      originalContent: 'mine',
      changedOnDisk: 'accepted',
    });
    expect(fakeHost.argsOf('write_file')).toEqual([]);
  });
});

describe('a failed save says why', () => {
  withAutoSaveOnFakeClock();
  const DENIED = 'Failed to open file for writing: Permission denied (os error 13)';
  const IMMUTABLE = 'Failed to write file: Operation not permitted (os error 1)';

  it('automatic saves: one notice in 30 s with the reason, a new reason at once; the tab stays unsaved', async () => {
    serveDisk({ 'a.md': '' });
    let reason = DENIED;
    fakeHost.handle('write_file', () => {
      throw reason;
    });
    await tabContentStore.loadContent('file:a.md', 'a.md');
    for (const text of ['one', 'two']) {
      tabContentStore.setContent('file:a.md', text);
      await vi.advanceTimersByTimeAsync(2500);
    }
    reason = IMMUTABLE;
    tabContentStore.setContent('file:a.md', 'three');
    await vi.advanceTimersByTimeAsync(2500);
    expect(get(toasts).map((toast) => [toast.title, toast.subtitle])).toEqual([
      ['Auto-save failed', `${DENIED}. Your changes may not be saved. Try saving manually.`],
      ['Auto-save failed', `${IMMUTABLE}. Your changes may not be saved. Try saving manually.`],
    ]);
    expect(tabContentStore.isDirty('file:a.md')).toBe(true);
  });

  it('a save the user asks for shows the reason every time', async () => {
    serveDisk({ 'a.md': '' });
    fakeHost.fail('write_file', DENIED);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    autoSave.set(false);
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    expect(await saveByUser('file:a.md')).toBe(false);
    expect(await saveByUser('file:a.md')).toBe(false);
    expect(get(toasts).map((toast) => [toast.title, toast.subtitle, toast.type])).toEqual([
      ['Save failed', DENIED, 'error'],
      ['Save failed', DENIED, 'error'],
    ]);
    expect(entry('file:a.md')).toMatchObject({ content: 'typed', status: 'error' });
  });
});

describe('a preview tab replaced by the next single click', () => {
  withAutoSaveOnFakeClock();

  it('lets go of its text, unsaved text once auto-save has written it, unless the file is shown again meanwhile', async () => {
    const disk = serveDisk({ 'a.md': 'a', 'b.md': 'b', 'c.md': 'c', 'd.md': 'd' });
    for (const path of ['a.md', 'b.md']) {
      tabStore.openFile(path, { preview: true });
      await tabContentStore.loadContent(`file:${path}`, path);
    }
    expect(entry('file:a.md')).toBeNull();
    tabContentStore.setContent('file:b.md', 'b typed');
    tabStore.openFile('c.md', { preview: true });
    expect(entry('file:b.md')?.content).toBe('b typed');
    expect([...tabContentStore.getState().contents.keys()]).toEqual(['file:b.md']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(disk['b.md']).toBe('b typed');
    expect(entry('file:b.md')).toBeNull();

    // Replaced with unsaved text, then opened again before the save: the tab keeps its document.
    await tabContentStore.loadContent('file:c.md', 'c.md');
    tabContentStore.setContent('file:c.md', 'c typed');
    tabStore.openFile('d.md', { preview: true });
    tabStore.openFile('c.md');
    await vi.advanceTimersByTimeAsync(2000);
    expect(disk['c.md']).toBe('c typed');
    expect(entry('file:c.md')?.content).toBe('c typed');
  });
});
