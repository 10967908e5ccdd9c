import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { tick } from 'svelte';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { EditorView } from '@codemirror/view';
import { EditorState } from '@codemirror/state';
import { serveDisk } from '../app/testing/disk';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { toasts } from '../app/toasts';
import { tabs, tabStore } from '../app/tabs/tabStore';
import { autoSave, linkAutoUpdate } from '../settings/preferences';
import type { LinkReplacement } from '../app/coreTypes';
import { linkUpdateRequest } from '../workspace/moveRequests';
import { fileTreeStore } from '../workspace/fileTree';
import { followTreeChanges } from '../workspace/treeChanges';
import { tabContentStore } from './tabContent';
import { pendingLineJump } from './seams';
import MarkdownPane from './MarkdownPane.svelte';
import EditorArea from '../root/EditorArea.svelte';
import EditorHeader from './EditorHeader.svelte';
import { stemError } from './fileNames';
import { caretRest, CARET_REST_MS } from './editor/caretRest';

afterEach(() => vi.useRealTimers());

async function open(path: string, preview = false): Promise<void> {
  tabStore.openFile(path, { preview });
  await tabContentStore.loadContent(`file:${path}`, path);
}

/** Types into the editor shown, as the user would (a change that is not a reload). */
function typeIntoEditor(text: string): void {
  const view = EditorView.findFromDOM(document.querySelector<HTMLElement>('.cm-editor')!)!;
  view.dispatch({ changes: { from: view.state.doc.length, insert: text }, userEvent: 'input.type' });
}

/** Waits for the editor, whose script is loaded the first time one is shown. */
async function editorShown(): Promise<void> {
  await vi.waitFor(() => expect(document.querySelector('.cm-editor')).not.toBeNull());
}

const saveButton = () => document.querySelector<HTMLButtonElement>('.save')!;

describe('MarkdownPane', () => {
  it('without a file tab: "No file selected" and "Select a file to edit"', () => {
    render(MarkdownPane);
    expect(screen.getByText('No file selected')).toBeTruthy();
    expect(screen.getByText('Select a file to edit')).toBeTruthy();
  });

  it('the first edit pins a preview tab; the text reaches the store; a text file has no mode switch', async () => {
    serveDisk({ 'notes.txt': 'hello' });
    await open('notes.txt', true);
    render(MarkdownPane);
    await tick();
    expect(document.querySelector('.cm-content')?.textContent).toBe('hello');
    typeIntoEditor(' world');
    expect(tabContentStore.getContent('file:notes.txt')?.content).toBe('hello world');
    expect(get(tabs)[0]?.pinState).toBe('pinned');
    await tick();
    expect(screen.queryByText('Styled')).toBeNull();
    expect(screen.getByTitle('Unsaved changes')).toBeTruthy();
  });

  it('a save done within 300 ms never shows "Saving...", then "Saved" for 2 s; Ctrl+S saves', async () => {
    vi.useFakeTimers();
    const disk = serveDisk({ 'a.md': 'a' });
    await open('a.md');
    autoSave.set(false);
    render(MarkdownPane);
    await tick();
    typeIntoEditor('!');
    await tick();
    expect(saveButton().classList.contains('btn-primary')).toBe(true);
    expect(saveButton().title).toBe('Save (Ctrl+S)');
    const labels: string[] = [];
    const watch = new MutationObserver(() => labels.push(saveButton().textContent!.trim()));
    watch.observe(saveButton(), { childList: true, subtree: true, characterData: true });
    await fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(disk['a.md']).toBe('a!');
    await vi.advanceTimersByTimeAsync(1999);
    expect(saveButton().textContent?.trim()).toBe('Saved');
    await vi.advanceTimersByTimeAsync(1);
    expect(saveButton().textContent?.trim()).toBe('Save');
    expect(labels).not.toContain('Saving...');
    watch.disconnect();
  });

  it('a slow save shows "Saving..." after 300 ms; a failed one never shows "Saved" and leaves the button idle', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    serveDisk({ 'a.md': 'a' });
    await open('a.md');
    autoSave.set(false);
    render(MarkdownPane);
    await tick();
    typeIntoEditor('!');
    const writes = fakeHost.defer('write_file');
    await fireEvent.click(saveButton());
    await vi.advanceTimersByTimeAsync(300);
    expect(saveButton().textContent?.trim()).toBe('Saving...');
    writes.reject('Failed to write file: Permission denied (os error 13)');
    await vi.advanceTimersByTimeAsync(0);
    expect(saveButton().textContent?.trim()).toBe('Save');
    await vi.advanceTimersByTimeAsync(3000);
    expect(saveButton().textContent?.trim()).toBe('Save');
    expect(saveButton().disabled).toBe(false); // the write failed: it can be saved again
    expect(console.error).toHaveBeenCalledWith('Failed to save:', 'Failed to write file: Permission denied (os error 13)');
  });

  it('rename from the header: unsaved text is saved first, a failed save stops it, then links wait for the dialog', async () => {
    const failing = new Set(['notes/Draft.md']);
    const disk = serveDisk({ 'notes/Draft.md': 'draft', 'a.md': '[[Draft]]' }, failing);
    fakeHost.handle('list_files', []);
    fakeHost.handle('rename_item', ({ oldPath, newPath }: Record<string, unknown>) => {
      disk[newPath as string] = disk[oldPath as string]!;
      delete disk[oldPath as string];
      return null;
    });
    const found: LinkReplacement[] = [
      { file_path: 'a.md', line: 0, old_link_text: 'Draft', new_link_text: 'Final', link_type: 'wiki_link' },
    ];
    fakeHost.handle('scan_rename_link_updates', found);
    linkAutoUpdate.set('auto_scan');
    autoSave.set(false);
    await open('notes/Draft.md');
    render(MarkdownPane);
    await tick();
    typeIntoEditor(', edited');

    const renameTo = async (stem: string) => {
      await fireEvent.dblClick(screen.getByText('Draft.md'));
      await fireEvent.input(screen.getByLabelText('New file name'), { target: { value: stem } });
      await fireEvent.keyDown(screen.getByLabelText('New file name'), { key: 'Enter' });
      await flushPromises(50);
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await renameTo('Final');
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not save changes before rename. Please save manually and try again.',
    );
    expect(fakeHost.names()).not.toContain('rename_item');
    expect(get(linkUpdateRequest)).toBeNull();

    failing.clear();
    await fireEvent.keyDown(screen.getByLabelText('New file name'), { key: 'Enter' });
    await flushPromises(50);
    const order = fakeHost.names().filter((name) => ['write_file', 'scan_rename_link_updates', 'rename_item'].includes(name));
    expect(order.slice(-3)).toEqual(['write_file', 'scan_rename_link_updates', 'rename_item']);
    expect(disk['notes/Final.md']).toBe('draft, edited');
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:notes/Final.md']);
    expect(screen.queryByLabelText('New file name')).toBeNull();
    expect(screen.getByText('Final.md')).toBeTruthy();
    expect(get(linkUpdateRequest)).toEqual(found);
  });

  it('a file that could not be read gets no editor (mend)', async () => {
    fakeHost.fail('read_file', 'Cannot open binary file as text');
    await open('data.md');
    render(MarkdownPane);
    await tick();
    expect(document.querySelector('.cm-editor')).toBeNull();
    expect(screen.getByText('Cannot open binary file as text')).toBeTruthy();
  });
});

describe('"Saved"', () => {
  const label = () => saveButton().textContent?.trim();

  it('switching between tabs of auto-saved documents shows none; a save that ends while a tab shows does', async () => {
    vi.useFakeTimers();
    serveDisk({ 'a.md': 'a', 'b.md': 'b' });
    render(EditorArea);
    for (const name of ['a', 'b']) {
      await open(`${name}.md`);
      await editorShown();
      typeIntoEditor('!');
      await vi.advanceTimersByTimeAsync(2000);
      expect(label()).toBe('Saved');
      await vi.advanceTimersByTimeAsync(2000);
      expect(label()).toBe('Save');
    }
    const labels: string[] = [];
    for (const tabId of ['file:a.md', 'file:b.md', 'file:a.md']) {
      tabStore.setActiveTab(tabId);
      await vi.advanceTimersByTimeAsync(0);
      labels.push(label()!);
      await vi.advanceTimersByTimeAsync(500);
      labels.push(label()!);
    }
    expect(labels).toEqual(Array(6).fill('Save'));
    expect(tabContentStore.getContent('file:a.md')?.lastAutoSavedAt).not.toBeNull();

    typeIntoEditor('?');
    await vi.advanceTimersByTimeAsync(2000);
    expect(label()).toBe('Saved');
  });
});

describe('EditorArea: a file changed by another program', () => {
  it('the notice offers Reload and Keep Mine; Save waits for the answer; a clean tab follows the disk when shown again', async () => {
    vi.useFakeTimers();
    const disk = serveDisk({ 'a.md': 'one\ntwo\nthree', 'b.md': 'b' });
    fakeHost.handle('create_file_version', null);
    autoSave.set(false);
    render(EditorArea);
    await open('b.md');
    await open('a.md');
    await tick();
    typeIntoEditor(' mine');
    disk['a.md'] = 'one\ntwo\nthree theirs';
    await fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await vi.advanceTimersByTimeAsync(0);
    const notice = screen.getByRole('alert');
    expect(notice.textContent).toContain('This file was changed by another program.');
    expect(notice.textContent).toContain('Reload discards your unsaved changes in this tab.');
    expect(saveButton().disabled).toBe(true);
    expect(fakeHost.argsOf('create_file_version')).toEqual([{ filePath: 'a.md', trigger: 'external_change', description: null }]);

    await fireEvent.click(within(notice).getByRole('button', { name: 'Keep Mine' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(disk['a.md']).toBe('one\ntwo\nthree mine');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(label()).toBe('Saved');

    typeIntoEditor('!');
    disk['a.md'] = 'theirs again';
    await fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await vi.advanceTimersByTimeAsync(0);
    await fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Reload' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('.cm-content')?.textContent).toBe('theirs again');
    expect(screen.queryByRole('alert')).toBeNull();

    // Clean now: shown again after another program's change, the tab takes the disk's text.
    tabStore.setActiveTab('file:b.md');
    await vi.advanceTimersByTimeAsync(0);
    disk['a.md'] = 'theirs, third time';
    tabStore.setActiveTab('file:a.md');
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('.cm-content')?.textContent).toBe('theirs, third time');
    expect(disk['a.md']).toBe('theirs, third time');
  });

  function label(): string | undefined {
    return saveButton().textContent?.trim();
  }
});

describe('a jump from the Links panel to a line', () => {
  it('lands once the note shows, however long it takes to open', async () => {
    const lines = Array.from({ length: 30 }, (_, index) => `line ${index}`).join('\n');
    const read = fakeHost.defer('read_file');
    fakeHost.handle('get_preferences', defaultPreferences());
    render(EditorArea);
    pendingLineJump.set({ filePath: 'ideas/plan.md', line: 11 });
    tabStore.openFile('ideas/plan.md');
    await new Promise((resolve) => setTimeout(resolve, 250));
    read.resolve(lines);
    await editorShown();
    const view = EditorView.findFromDOM(document.querySelector<HTMLElement>('.cm-editor')!)!;
    await vi.waitFor(() => expect(view.state.doc.lineAt(view.state.selection.main.head).number).toBe(12));
    expect(get(pendingLineJump)).toBeNull();
  });
});

describe('EditorArea: a file removed by another program', () => {
  it('unsaved text stays in view with the notice; closing asks; Save writes the file again', async () => {
    const disk = serveDisk({ 'a.md': 'one', 'b.md': 'b' });
    autoSave.set(false);
    render(EditorArea);
    await open('b.md');
    await open('a.md');
    await editorShown();
    typeIntoEditor(' two');
    delete disk['a.md'];
    delete disk['b.md'];
    await fireEvent.focus(window);
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toContain('This file was deleted by another program.');
    expect(document.querySelector('.cm-content')?.textContent).toBe('one two');
    expect(screen.queryByText('File Not Found')).toBeNull();

    await fireEvent.click(within(notice).getByRole('button', { name: 'Close Tab' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Do you want to save the changes you made to a.md?');
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Save' }));
    await flushPromises();
    expect(disk['a.md']).toBe('one two');
    expect(screen.queryByRole('alert')).toBeNull();

    // A clean tab of a removed file shows it gone, and follows the file back.
    tabStore.setActiveTab('file:b.md');
    expect(await screen.findByText('File Not Found')).toBeTruthy();
    disk['b.md'] = 'b again';
    await fireEvent.focus(window);
    await editorShown();
    expect(document.querySelector('.cm-content')?.textContent).toBe('b again');
  });
});

describe('EditorArea: with auto-save off, another program\'s change under unsaved text', () => {
  it('shows when the window gets the focus, or as soon as the tree shows the file gone, before any save', async () => {
    const disk = serveDisk({ 'a.md': 'one', 'b.md': 'b' });
    fakeHost.handle('create_file_version', null);
    fakeHost.handle('list_files_tree', () =>
      Object.keys(disk).map((path) => ({ path, name: path, is_directory: false, is_editable: true, is_viewable: true, children: [] })),
    );
    autoSave.set(false);
    await fileTreeStore.initialize();
    const stop = followTreeChanges();
    render(EditorArea);
    await open('b.md');
    await open('a.md');
    await editorShown();
    typeIntoEditor(' mine');
    disk['a.md'] = 'theirs';
    await fireEvent.focus(window);
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toContain('This file was changed by another program.');
    expect(fakeHost.argsOf('create_file_version')).toEqual([{ filePath: 'a.md', trigger: 'external_change', description: null }]);

    tabStore.setActiveTab('file:b.md');
    await flushPromises();
    typeIntoEditor(' typed');
    delete disk['b.md'];
    await fileTreeStore.refresh();
    expect((await screen.findByRole('alert')).textContent).toContain('This file was deleted by another program.');
    expect(document.querySelector('.cm-content')?.textContent).toBe('b typed');
    expect(fakeHost.argsOf('write_file')).toEqual([]);
    stop();
  });
});

describe('EditorArea: closing tabs', () => {
  it('a clean tab closes at once; a dirty one with auto-save on is saved and closed', async () => {
    const disk = serveDisk({ 'a.md': 'a', 'b.md': 'b' });
    render(EditorArea);
    await open('a.md');
    await open('b.md');
    tabContentStore.setContent('file:b.md', 'b2');
    await tick();
    const closeButtons = () => screen.getAllByRole('button', { name: 'Close tab' });
    await fireEvent.click(closeButtons()[0]!);
    await fireEvent.click(closeButtons()[0]!);
    await flushPromises();
    expect(get(tabs)).toEqual([]);
    expect(disk['b.md']).toBe('b2');
    expect(tabContentStore.getState().contents.size).toBe(0);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a dirty tab whose save fails: the toast and the dialog; "Don\'t Save" closes, and reopening reads the disk', async () => {
    serveDisk({ 'a.md': 'disk' }, new Set(['a.md']));
    render(EditorArea);
    await open('a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: 'Close tab' }));
    await flushPromises();
    expect(get(toasts).map((toast) => [toast.title, toast.type])).toEqual([['Auto-save failed. Choose how to proceed.', 'info']]);
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Do you want to save the changes you made to a.md?');
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await flushPromises();
    expect(get(toasts).at(-1)?.title).toBe('Failed to save file. Please try again or discard changes.');
    expect(screen.getByRole('dialog')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: "Don't Save" }));
    expect(get(tabs)).toEqual([]);
    await open('a.md');
    expect(tabContentStore.getContent('file:a.md')?.content).toBe('disk');
  });

  it('auto-save off: the dialog; Cancel keeps the tab dirty; Save writes and closes', async () => {
    const disk = serveDisk({ 'a.md': 'disk' });
    autoSave.set(false);
    render(EditorArea);
    await open('a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: 'Close tab' }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    expect(get(tabs)).toHaveLength(1);
    expect(tabContentStore.isDirty('file:a.md')).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Close tab' }));
    await fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Save' }));
    await flushPromises();
    expect(disk['a.md']).toBe('typed');
    expect(get(tabs)).toEqual([]);
  });

  it('shows the missing-file view, and "Can\'t show this file" for a kind without a viewer', async () => {
    serveDisk({});
    fakeHost.fail('open_with_default_app', 'No application is registered for this file');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(EditorArea);
    tabStore.openFile('gone.md');
    expect(await screen.findByText('File Not Found')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Close Tab' }));
    expect(get(tabs)).toEqual([]);
    tabStore.openFile('font.woff2');
    await fireEvent.click(await screen.findByRole('button', { name: 'Open in default application' }));
    await flushPromises();
    expect(fakeHost.argsOf('open_with_default_app')).toEqual([{ path: 'font.woff2' }]);
    expect(get(toasts).map((toast) => toast.subtitle)).toEqual(['No application is registered for this file']);
    expect(fakeHost.argsOf('read_file')).toEqual([{ path: 'gone.md' }]);
  });
});

describe('EditorHeader', () => {
  it.each([
    ['  ', 'Filename cannot be empty'],
    ['a/b', 'Filename cannot contain path separators'],
    ['a\\b', 'Filename cannot contain path separators'],
    ['a:b', 'Filename cannot contain colons'],
    ['a?b', 'Filename contains invalid characters'],
    ['a"b', 'Filename contains invalid characters'],
    ['x'.repeat(256), 'Filename is too long'],
    ['Plan v2', null],
  ])('stem %j: %s', (stem, error) => {
    expect(stemError(stem)).toBe(error);
  });

  it('renames with the extension kept; a refused stem shows its text; the same name does nothing', async () => {
    const onRename = vi.fn().mockResolvedValue(undefined);
    render(EditorHeader, { filePath: 'notes/plan.md', allowRename: true, onRename });
    await fireEvent.dblClick(screen.getByText('plan.md'));
    const input = screen.getByLabelText('New file name') as HTMLInputElement;
    expect(input.value).toBe('plan');
    await fireEvent.input(input, { target: { value: 'a:b' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe('Filename cannot contain colons');
    await fireEvent.input(input, { target: { value: 'plan' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onRename).not.toHaveBeenCalled();
    await fireEvent.dblClick(screen.getByText('plan.md'));
    await fireEvent.input(screen.getByLabelText('New file name'), { target: { value: ' Plan v2 ' } });
    await fireEvent.keyDown(screen.getByLabelText('New file name'), { key: 'Enter' });
    expect(onRename).toHaveBeenCalledWith('Plan v2.md');
  });

  it('the menu opens with the context-menu key, Escape closes it and focus returns; Copy Path toasts', async () => {
    render(EditorHeader, { filePath: './notes/plan.md', onRevealInTree: () => {} });
    const name = screen.getByText('plan.md');
    name.focus();
    await fireEvent.keyDown(name, { key: 'ContextMenu' });
    const items = screen.getAllByRole('menuitem').map((item) => item.textContent);
    expect(items).toEqual(['Reveal in File Tree', 'Copy Path']);
    expect(document.activeElement?.textContent).toBe('Reveal in File Tree');
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(name);
    await fireEvent.keyDown(name, { key: 'ContextMenu' });
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Copy Path' }));
    await flushPromises();
    expect(fakeHost.clipboard).toEqual(['notes/plan.md']);
    expect(get(toasts).map((toast) => [toast.title, toast.type])).toEqual([['Path copied to clipboard', 'success']]);
  });
});

describe('caret at rest', () => {
  it('stops blinking 10 s after the last input, blinks again with the next; destroying the editor leaves no timer', async () => {
    vi.useFakeTimers();
    const view = new EditorView({ parent: document.body, state: EditorState.create({ doc: 'Some text', extensions: [caretRest()] }) });
    const resting = () => view.dom.classList.contains('cm-caret-resting');
    vi.advanceTimersByTime(CARET_REST_MS - 1);
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(resting()).toBe(true);
    view.dispatch({ selection: { anchor: 2 } });
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(CARET_REST_MS - 1);
    view.dispatch({ changes: { from: 0, insert: 'x' } });
    vi.advanceTimersByTime(CARET_REST_MS - 1);
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(resting()).toBe(true);
    view.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });
});
