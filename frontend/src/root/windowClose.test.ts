// Closing the window and the end of the process: the page acknowledges the
// shell's request at once, makes the saves auto-save would make, asks about
// what stays unsaved when the user is there, and then ends the program.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { serveDisk } from '../app/testing/disk';
import { toasts } from '../app/toasts';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { tabStore } from '../app/tabs/tabStore';
import { autoSave } from '../settings/preferences';
import { autoSaveController } from '../documents/autoSave';
import { tabContentStore } from '../documents/tabContent';
import { proposalsStore } from '../proposals/proposalsStore';
import { change, proposal } from '../proposals/testing';
import { startApplication } from './startup';
import EditorArea from './EditorArea.svelte';
import WindowCloseQuestion from './WindowCloseQuestion.svelte';
import App from './App.svelte';

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
});

/** The page started with a project's files on disk, `typed` into their open tabs. */
async function typedInto(files: Record<string, string>, typed: Record<string, string>, autoSaveOn: boolean) {
  const disk = serveDisk(files);
  fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true, auto_save: autoSaveOn }));
  fakeHost.handle('get_root_path', null);
  stop = startApplication().stop;
  await flushPromises(50);
  autoSave.set(autoSaveOn);
  render(EditorArea);
  render(WindowCloseQuestion);
  for (const path of Object.keys(files)) {
    tabStore.openFile(path);
    await tabContentStore.loadContent(`file:${path}`, path);
  }
  for (const [path, text] of Object.entries(typed)) tabContentStore.setContent(`file:${path}`, text);
  return disk;
}

const exits = () => fakeHost.argsOf('plugin:process|exit');

describe('closing the window', () => {
  it('with auto-save on, typing not yet saved is written at once and the program ends, without a question', async () => {
    const disk = await typedInto({ 'a.md': 'a' }, { 'a.md': 'a, typed just now' }, true);
    fakeHost.emit('close-requested', { ask: true });
    expect(fakeHost.names()).toContain('plugin:app|acknowledge_close');
    await flushPromises(50);
    expect(disk['a.md']).toBe('a, typed just now');
    expect(exits()).toEqual([{ code: 0 }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('with auto-save off: the question; Cancel keeps everything; a second request brings it back; Save writes, then the program ends', async () => {
    const disk = await typedInto({ 'a.md': 'a' }, { 'a.md': 'a typed' }, false);
    fakeHost.emit('close-requested', { ask: true });
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Do you want to save the changes you made to a.md?');
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(exits()).toEqual([]);
    expect(tabContentStore.isDirty('file:a.md')).toBe(true);

    fakeHost.emit('close-requested', { ask: true });
    fakeHost.emit('close-requested', { ask: true });
    await flushPromises(20);
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(fakeHost.argsOf('plugin:app|acknowledge_close')).toHaveLength(3);
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Save' }));
    await flushPromises(20);
    expect(disk['a.md']).toBe('a typed');
    expect(exits()).toEqual([{ code: 0 }]);
  });

  it('several files: all named, by their path where two share a name; "Don\'t Save" ends the program and leaves the disk as it was', async () => {
    const files = { 'a.md': 'a', 'notes/b.md': 'b', 'c.md': 'c', 'b.md': 'top b' };
    const disk = await typedInto(files, { 'a.md': 'a2', 'notes/b.md': 'b2', 'b.md': 'top b2' }, false);
    fakeHost.emit('close-requested', { ask: true });
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Do you want to save the changes you made to these 3 files?');
    expect([...dialog.querySelectorAll('li')].map((item) => item.textContent)).toEqual(['a.md', 'notes/b.md', 'b.md']);
    await fireEvent.click(within(dialog).getByRole('button', { name: "Don't Save" }));
    await flushPromises(20);
    expect(exits()).toEqual([{ code: 0 }]);
    expect(disk).toEqual(files);
  });

  it('a failed save in the question: the reason shows, the question stays, the program goes on', async () => {
    const disk = await typedInto({ 'a.md': 'a' }, { 'a.md': 'a typed' }, true);
    fakeHost.fail('write_file', 'Failed to open file for writing: Permission denied (os error 13)');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.emit('close-requested', { ask: true });
    const dialog = await screen.findByRole('dialog');
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await flushPromises(20);
    expect(get(toasts).map((toast) => toast.subtitle)).toContain('Failed to open file for writing: Permission denied (os error 13)');
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(exits()).toEqual([]);
    expect(disk['a.md']).toBe('a');
  });
});

describe('closing the window over the application-level fallback', () => {
  it('the question shows above it; "Save" writes and the program ends', async () => {
    const disk = serveDisk({ 'a.md': 'a', 'b.md': 'b' });
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true, auto_save: false }));
    fakeHost.handle('get_root_path', '/home/u/notes');
    fakeHost.handle('list_files', []);
    fakeHost.handle('list_files_tree', []);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(App);
    await screen.findByText('No file open');
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'a typed');
    // A fault while the frame redraws, outside the content's own boundary.
    const draw = window.requestAnimationFrame;
    window.requestAnimationFrame = () => {
      window.requestAnimationFrame = draw;
      throw new Error('Drawing the tab bar failed');
    };
    tabStore.openFile('b.md');
    await screen.findByText('Something went wrong');
    window.requestAnimationFrame = draw;
    expect(document.querySelector('.editor-area')).toBeNull();

    fakeHost.emit('close-requested', { ask: true });
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Do you want to save the changes you made to a.md?');
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await flushPromises(20);
    expect(disk['a.md']).toBe('a typed');
    expect(exits()).toEqual([{ code: 0 }]);
  });
});

describe('the end of the process (a logout, a kill)', () => {
  it.each([
    [true, 'a typed', {}],
    [false, 'a', { 'a.md': 'a typed' }],
  ])('auto-save %s: the saves it would make, the rest kept outside the file, no question, then the end', async (on, after, kept) => {
    const disk = await typedInto({ 'a.md': 'a' }, { 'a.md': 'a typed' }, on);
    fakeHost.emit('close-requested', { ask: false });
    await flushPromises(50);
    expect(disk['a.md']).toBe(after);
    expect(Object.fromEntries(fakeHost.keptTexts)).toEqual(kept);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(exits()).toEqual([{ code: 0 }]);
  });

  it('during an accept, auto-save on: every tab the accept does not change is written; its own are kept outside the file', async () => {
    const disk = await typedInto(
      { 'a.md': 'a', 'b.md': 'b', 'c.md': 'c' },
      { 'a.md': 'a typed', 'b.md': 'b typed', 'c.md': 'c typed' },
      true,
    );
    fakeHost.handle('get_all_proposals', [proposal('p', [change('b.md'), change('old.md', 'move', { new_path: 'c.md' })])]);
    await proposalsStore.loadAll();
    const accept = fakeHost.defer('accept_proposal');
    void proposalsStore.accept('p').catch(() => {});
    await flushPromises();
    expect(accept.waiting).toBe(1);

    fakeHost.emit('close-requested', { ask: false });
    await flushPromises(50);
    expect(disk).toEqual({ 'a.md': 'a typed', 'b.md': 'b', 'c.md': 'c' });
    expect(Object.fromEntries(fakeHost.keptTexts)).toEqual({ 'b.md': 'b typed', 'c.md': 'c typed' });
    expect(exits()).toEqual([{ code: 0 }]);
  });

  it('a save that hangs does not keep the program: it ends 2 s later', async () => {
    await typedInto({ 'a.md': 'a' }, { 'a.md': 'a typed' }, true);
    vi.useFakeTimers();
    fakeHost.defer('write_file');
    fakeHost.emit('close-requested', { ask: false });
    await vi.advanceTimersByTimeAsync(1900);
    expect(exits()).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(exits()).toEqual([{ code: 0 }]);
    autoSaveController.stop();
  });
});

describe('text that auto-save does not write, kept outside the file', () => {
  const kept = () => Object.fromEntries(fakeHost.keptTexts);

  it('auto-save off: handed to the core 2 s after the last change, never to the file; a save removes it', async () => {
    const disk = await typedInto({ 'a.md': 'a', 'b.md': 'b' }, {}, false);
    vi.useFakeTimers();
    tabContentStore.setContent('file:a.md', 'a typed');
    await vi.advanceTimersByTimeAsync(1500);
    tabContentStore.setContent('file:a.md', 'a typed more');
    await vi.advanceTimersByTimeAsync(1900);
    expect(kept()).toEqual({});
    await vi.advanceTimersByTimeAsync(200);
    expect(kept()).toEqual({ 'a.md': 'a typed more' });
    expect(disk['a.md']).toBe('a');

    expect(await tabContentStore.saveContent('file:a.md')).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(kept()).toEqual({});
    expect(disk['a.md']).toBe('a typed more');
    expect(fakeHost.argsOf('keep_unsaved_text')).toHaveLength(2);
  });

  it.each([
    ['its file deleted by another program', (disk: Record<string, string>) => delete disk['a.md']],
    [
      'its save failing',
      (disk: Record<string, string>) =>
        fakeHost.handle('write_file', ({ path, content }: Record<string, unknown>) => {
          if (path === 'a.md') throw 'Failed to write file: No space left on device (os error 28)';
          disk[path as string] = content as string;
          return null;
        }),
    ],
  ])('auto-save on, %s: kept on the debounce', async (_, fault) => {
    const disk = await typedInto({ 'a.md': 'a', 'b.md': 'b' }, {}, true);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.useFakeTimers();
    fault(disk);
    tabContentStore.setContent('file:a.md', 'a typed');
    tabContentStore.setContent('file:b.md', 'b typed');
    await vi.advanceTimersByTimeAsync(2100);
    expect(tabContentStore.isDirty('file:a.md')).toBe(true);
    await vi.advanceTimersByTimeAsync(2100);
    expect(kept()['a.md']).toBe('a typed');
    // A tab that auto-save writes is not kept.
    expect(kept()['b.md']).toBeUndefined();
  });

  it.each([
    ['"Reload"', () => tabContentStore.reloadContent('file:a.md', { discard: true })],
    ['closing its tab with "Don\'t Save"', () => tabContentStore.removeContent('file:a.md')],
  ])('removed by %s', async (_, discard) => {
    await typedInto({ 'a.md': 'a' }, {}, false);
    vi.useFakeTimers();
    tabContentStore.setContent('file:a.md', 'a typed');
    await vi.advanceTimersByTimeAsync(2100);
    expect(kept()).toEqual({ 'a.md': 'a typed' });
    await discard();
    await vi.advanceTimersByTimeAsync(0);
    expect(kept()).toEqual({});
  });

  it('"Don\'t Save" when the window closes removes every kept text before the end', async () => {
    const disk = await typedInto({ 'a.md': 'a', 'b.md': 'b' }, {}, false);
    vi.useFakeTimers();
    tabContentStore.setContent('file:a.md', 'a typed');
    tabContentStore.setContent('file:b.md', 'b typed');
    await vi.advanceTimersByTimeAsync(2100);
    vi.useRealTimers();
    expect(kept()).toEqual({ 'a.md': 'a typed', 'b.md': 'b typed' });
    fakeHost.emit('close-requested', { ask: true });
    await fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: "Don't Save" }));
    await flushPromises(20);
    expect(kept()).toEqual({});
    expect(disk).toEqual({ 'a.md': 'a', 'b.md': 'b' });
    expect(exits()).toEqual([{ code: 0 }]);
  });
});
