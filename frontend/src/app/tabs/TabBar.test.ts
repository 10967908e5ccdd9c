import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { tick } from 'svelte';
import TabBar from './TabBar.svelte';
import FileNotFoundView from './FileNotFoundView.svelte';
import { activeTabId, tabs, tabStore } from './tabStore';

const tabElement = (id: string) => document.querySelector<HTMLElement>(`[data-tab-id="${id}"]`)!;

describe('TabBar', () => {
  it('is absent without tabs; shows labels, the preview in italics, the active tab selected, a dot for unsaved changes', async () => {
    const { rerender } = render(TabBar, { dirtyTabIds: new Set(['file:notes/a.md']) });
    expect(screen.queryByRole('tablist')).toBeNull();
    tabStore.openFile('notes/a.md');
    tabStore.openFile('b.pdf', { preview: true });
    tabStore.openProposalDiff('p1');
    await rerender({ proposalById: new Map([['p1', { status: 'accepted', changes: [{ file_path: 'x/plan.md' }] }]]) });
    expect(screen.getAllByRole('tab').map((tab) => [tab.title, tab.getAttribute('aria-selected')])).toEqual([
      ['a.md', 'false'],
      ['b.pdf', 'false'],
      ['Prop: plan.md', 'true'],
    ]);
    expect(tabElement('file:b.pdf').classList.contains('preview')).toBe(true);
    expect(tabElement('file:notes/a.md').querySelector('.dot')).not.toBeNull();
    expect(tabElement('file:b.pdf').querySelector('.dot')).toBeNull();
  });

  it('activates on click and Enter, pins a preview on double-click, closes on the middle button and the close button', async () => {
    const onCloseRequest = vi.fn();
    render(TabBar, { onCloseRequest });
    tabStore.openFile('a.md');
    tabStore.openFile('b.md', { preview: true });
    await tick();
    await fireEvent.click(tabElement('file:a.md'));
    expect(get(activeTabId)).toBe('file:a.md');
    await fireEvent.keyDown(tabElement('file:b.md'), { key: 'Enter' });
    expect(get(activeTabId)).toBe('file:b.md');
    await fireEvent.dblClick(tabElement('file:b.md'));
    expect(tabStore.getTab('file:b.md')?.pinState).toBe('pinned');
    await fireEvent.mouseDown(tabElement('file:a.md'), { button: 1 });
    await fireEvent.click(tabElement('file:b.md').querySelector('button')!);
    expect(onCloseRequest.mock.calls).toEqual([['file:a.md'], ['file:b.md']]);
    expect(get(activeTabId)).toBe('file:b.md');
  });

  it('without a close handler the bar closes the tab itself', async () => {
    render(TabBar);
    tabStore.openFile('a.md');
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: 'Close tab' }));
    expect(get(tabs)).toEqual([]);
  });

  it('more than five tabs offer the list of all tabs; choosing one activates it and closes the list', async () => {
    render(TabBar);
    for (const name of ['a', 'b', 'c', 'd', 'e', 'f']) tabStore.openFile(`${name}.md`);
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: 'Show all tabs' }));
    const options = screen.getAllByRole('option');
    expect(options.map((option) => option.textContent?.trim())).toEqual(['a.md', 'b.md', 'c.md', 'd.md', 'e.md', 'f.md']);
    await fireEvent.click(options[1]!);
    expect(get(activeTabId)).toBe('file:b.md');
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('FileNotFoundView', () => {
  it('names the file and closes its tab', async () => {
    const onClose = vi.fn();
    render(FileNotFoundView, { filePath: 'notes/gone.md', tabId: 'file:notes/gone.md', onClose });
    expect(document.body.textContent).toContain('The file gone.md could not be found.');
    expect(screen.getByText('notes/gone.md')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Close Tab' }));
    expect(onClose).toHaveBeenCalledWith('file:notes/gone.md');
  });
});
