import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get, writable } from 'svelte/store';
import { fakeHost } from './testing/fakeHost';
import { serveDisk } from './testing/disk';
import { activeTabId, tabs, tabStore } from './tabs/tabStore';
import { navigationHistory } from './tabs/navigationHistory';
import { panelLayoutStore } from './layout/panelLayout';
import { onWindowEvent } from './events';
import { startApplication } from '../root/startup';
import {
  handleGlobalKeydown,
  handleNavigationMouseButtons,
  showKeyboardShortcuts,
  type DocumentOperations,
} from './shortcuts';
import KeyboardShortcutsModal from './KeyboardShortcutsModal.svelte';
import { dirtyTabs, tabContentStore } from '../documents/tabContent';
import { requestClose, saveDialog } from '../documents/closeFlow';

const autoSaveOn = writable(true);
// The editor area's close request, as the tab bar's close button makes it.
const documents: DocumentOperations = {
  dirtyTabs,
  removeContent: tabContentStore.removeContent,
  requestClose: (tabId) => void requestClose(tabId, get(autoSaveOn)),
};

const listen = (event: KeyboardEvent) => handleGlobalKeydown(event, documents);

beforeEach(() => {
  vi.useFakeTimers();
  autoSaveOn.set(true);
  window.addEventListener('keydown', listen);
  window.addEventListener('mousedown', handleNavigationMouseButtons);
});

afterEach(() => {
  window.removeEventListener('keydown', listen);
  window.removeEventListener('mousedown', handleNavigationMouseButtons);
  document.body.innerHTML = '';
  vi.useRealTimers();
});

/** Presses keys on a target (the page's body unless given); answers whether the default action was prevented. */
function press(init: KeyboardEventInit, target: Element = document.body): boolean {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

/** An open document tab; `typed` makes it dirty. */
async function openDocument(path: string, typed?: string): Promise<string> {
  const id = tabStore.openFile(path);
  await tabContentStore.loadContent(id, path);
  if (typed !== undefined) tabContentStore.setContent(id, typed);
  return id;
}

function openThree(active: string): void {
  for (const path of ['a.md', 'b.md', 'c.md']) tabStore.openFile(path);
  tabStore.setActiveTab(active);
}

/** Presses a mouse button; answers whether the default action was prevented. */
function mouseButton(button: number): boolean {
  const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button });
  document.body.dispatchEvent(event);
  return event.defaultPrevented;
}

const visible = (id: string) => panelLayoutStore.getPanelConfig(id)?.visible;
const openIds = () => get(tabs).map((tab) => tab.id);

interface Row {
  name: string;
  mac?: boolean;
  keys: KeyboardEventInit;
  inCodeEditor?: boolean;
  setup?: () => Promise<void> | void;
  check: () => Promise<void> | void;
  prevented: boolean;
}

const rows: Row[] = [
  { name: 'Ctrl+W without a tab does nothing', keys: { key: 'w', ctrlKey: true }, check: () => expect(openIds()).toEqual([]), prevented: true },
  {
    name: 'Ctrl+W closes a clean tab and drops its document',
    keys: { key: 'w', ctrlKey: true },
    setup: async () => {
      serveDisk({ 'a.md': 'one', 'b.md': 'two' });
      await openDocument('a.md');
      await openDocument('b.md');
    },
    check: () => {
      expect(openIds()).toEqual(['file:a.md']);
      expect(tabContentStore.getContent('file:b.md')).toBeNull();
    },
    prevented: true,
  },
  {
    name: 'Ctrl+W on a dirty tab with auto-save closes it after a good save',
    keys: { key: 'w', ctrlKey: true },
    setup: async () => {
      serveDisk({ 'a.md': 'one' });
      await openDocument('a.md', 'typed');
    },
    check: () => {
      expect(fakeHost.argsOf('write_file')).toEqual([{ path: 'a.md', content: 'typed' }]);
      expect(openIds()).toEqual([]);
    },
    prevented: true,
  },
  {
    name: 'Ctrl+W on a dirty tab with auto-save whose save fails asks "Save changes?"',
    keys: { key: 'w', ctrlKey: true },
    setup: async () => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      serveDisk({ 'a.md': 'one' }, new Set(['a.md']));
      await openDocument('a.md', 'typed');
    },
    check: () => {
      expect(openIds()).toEqual(['file:a.md']);
      expect(get(dirtyTabs).has('file:a.md')).toBe(true);
      expect(get(saveDialog)).toBe('file:a.md');
    },
    prevented: true,
  },
  ...(
    [
      ['deleted', (disk: Record<string, string>) => delete disk['a.md']],
      ['changed', (disk: Record<string, string>) => (disk['a.md'] = 'theirs')],
    ] as const
  ).map(
    ([how, change]): Row => ({
      name: `Ctrl+W on a dirty tab with auto-save whose file another program ${how} asks "Save changes?" and writes nothing`,
      keys: { key: 'w', ctrlKey: true },
      setup: async () => {
        fakeHost.handle('create_file_version', null);
        const disk = serveDisk({ 'a.md': 'one' });
        await openDocument('a.md', 'typed');
        change(disk);
        expect(await tabContentStore.saveContent('file:a.md')).toBe(false);
        expect(tabContentStore.getContent('file:a.md')).toMatchObject(
          how === 'deleted' ? { deletedOnDisk: true } : { changedOnDisk: 'theirs' },
        );
      },
      check: () => {
        expect(openIds()).toEqual(['file:a.md']);
        expect(get(saveDialog)).toBe('file:a.md');
        expect(fakeHost.argsOf('write_file')).toEqual([]);
      },
      prevented: true,
    }),
  ),
  {
    name: 'Ctrl+W on a dirty tab with auto-save off asks "Save changes?"',
    keys: { key: 'w', ctrlKey: true },
    setup: async () => {
      autoSaveOn.set(false);
      serveDisk({ 'a.md': 'one' });
      await openDocument('a.md', 'typed');
    },
    check: () => {
      expect(get(saveDialog)).toBe('file:a.md');
      expect(openIds()).toEqual(['file:a.md']);
      expect(fakeHost.argsOf('write_file')).toEqual([]);
    },
    prevented: true,
  },
  {
    name: 'Ctrl+Shift+W is not the close key',
    keys: { key: 'W', ctrlKey: true, shiftKey: true },
    setup: () => void tabStore.openFile('a.md'),
    check: () => expect(openIds()).toEqual(['file:a.md']),
    prevented: false,
  },
  {
    name: 'Ctrl+Tab goes to the next tab',
    keys: { key: 'Tab', ctrlKey: true },
    setup: () => openThree('file:a.md'),
    check: () => expect(get(activeTabId)).toBe('file:b.md'),
    prevented: true,
  },
  {
    name: 'Ctrl+Shift+Tab goes to the previous tab',
    keys: { key: 'Tab', ctrlKey: true, shiftKey: true },
    setup: () => openThree('file:b.md'),
    check: () => expect(get(activeTabId)).toBe('file:a.md'),
    prevented: true,
  },
  {
    name: 'Ctrl+, opens the settings',
    keys: { key: ',', ctrlKey: true },
    check: () => expect(get(activeTabId)).toBe('settings'),
    prevented: true,
  },
  {
    name: 'Cmd+, opens the settings on macOS',
    mac: true,
    keys: { key: ',', metaKey: true },
    check: () => expect(get(activeTabId)).toBe('settings'),
    prevented: true,
  },
  {
    name: 'Ctrl+, on macOS is not the settings key',
    mac: true,
    keys: { key: ',', ctrlKey: true },
    check: () => expect(get(activeTabId)).toBeNull(),
    prevented: false,
  },
  {
    name: 'Ctrl+2 toggles "proposals" even while it is hidden',
    keys: { key: '2', ctrlKey: true },
    setup: () => panelLayoutStore.hidePanel('proposals'),
    check: () => expect(visible('proposals')).toBe(true),
    prevented: true,
  },
  {
    name: 'Ctrl+4 counts the hidden panels of the left side first: the right side\'s first panel',
    keys: { key: '4', ctrlKey: true },
    check: () => expect(visible('toc')).toBe(true),
    prevented: true,
  },
  {
    name: 'Ctrl+9 with six panels does nothing',
    keys: { key: '9', ctrlKey: true },
    check: () => expect(panelLayoutStore.getLayout().panels.filter((panel) => panel.visible).map((panel) => panel.id)).toEqual(['files', 'proposals']),
    prevented: true,
  },
  {
    name: 'Ctrl+/ outside the code editor shows the shortcuts',
    keys: { key: '/', ctrlKey: true },
    check: () => expect(get(showKeyboardShortcuts)).toBe(true),
    prevented: true,
  },
  {
    name: 'Ctrl+/ again hides them',
    keys: { key: '/', ctrlKey: true },
    setup: () => showKeyboardShortcuts.set(true),
    check: () => expect(get(showKeyboardShortcuts)).toBe(false),
    prevented: true,
  },
  {
    name: 'Ctrl+/ inside the code editor reaches the editor',
    keys: { key: '/', ctrlKey: true },
    inCodeEditor: true,
    check: () => expect(get(showKeyboardShortcuts)).toBe(false),
    prevented: false,
  },
  {
    name: 'Ctrl+[ off macOS is not a navigation key',
    keys: { key: '[', ctrlKey: true },
    check: () => expect(navigationHistory.isSuppressed()).toBe(false),
    prevented: false,
  },
  {
    name: 'Alt+ArrowLeft on macOS is not a navigation key',
    mac: true,
    keys: { key: 'ArrowLeft', altKey: true },
    check: () => expect(navigationHistory.isSuppressed()).toBe(false),
    prevented: false,
  },
];

describe('handleGlobalKeydown', () => {
  it.each(rows)('$name', async ({ mac, keys, inCodeEditor, setup, check, prevented }) => {
    fakeHost.setPlatform(mac ? 'MacIntel' : 'Linux x86_64');
    await setup?.();
    let target: Element = document.body;
    if (inCodeEditor) {
      document.body.innerHTML = '<div class="cm-editor"><div class="cm-content" contenteditable="true"></div></div>';
      target = document.querySelector('.cm-content')!;
    }
    expect(press(keys, target)).toBe(prevented);
    await vi.advanceTimersByTimeAsync(0);
    await check();
  });

  it('Ctrl+Shift+F toggles "search" and asks the search panel for focus on the next frame, both ways', async () => {
    const focusRequests = vi.fn();
    const stop = onWindowEvent('search-panel-focus', focusRequests);
    expect(press({ key: 'F', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(visible('search')).toBe(true);
    expect(focusRequests).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(20);
    expect(focusRequests).toHaveBeenCalledTimes(1);
    press({ key: 'f', ctrlKey: true, shiftKey: true });
    await vi.advanceTimersByTimeAsync(20);
    expect(visible('search')).toBe(false);
    expect(focusRequests).toHaveBeenCalledTimes(2);
    stop();
  });
});

describe('back and forward', () => {
  function history(): void {
    for (const path of ['a.md', 'b.md', 'c.md']) tabStore.openFile(path);
    navigationHistory.recordNavigation({ tabId: 'file:a.md', scrollPosition: 0.2 }, { tabId: 'file:b.md', scrollPosition: 0.6 });
    navigationHistory.recordNavigation({ tabId: 'file:b.md', scrollPosition: 0.6 }, { tabId: 'file:c.md', scrollPosition: 0 });
  }

  it.each([
    ['Alt+ArrowLeft off macOS', false, () => press({ key: 'ArrowLeft', altKey: true })],
    ['Cmd+[ on macOS', true, () => press({ key: '[', metaKey: true })],
    ['the pointer\'s back button', false, () => mouseButton(3)],
  ])('%s goes back: the tab first, its scroll position on the next frame, recording off for 50 ms more', async (_name, mac, goBack) => {
    fakeHost.setPlatform(mac ? 'MacIntel' : 'Linux x86_64');
    history();
    const restored = vi.fn();
    const stop = onWindowEvent('nav-restore-scroll', restored);
    expect(goBack()).toBe(true);
    expect(get(activeTabId)).toBe('file:b.md');
    expect(navigationHistory.isSuppressed()).toBe(true);
    expect(restored).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(16);
    expect(restored).toHaveBeenCalledWith({ scrollPosition: 0.6 });
    await vi.advanceTimersByTimeAsync(49);
    expect(navigationHistory.isSuppressed()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(navigationHistory.isSuppressed()).toBe(false);
    stop();
  });

  it('forward by Alt+ArrowRight and the pointer\'s forward button; a closed tab changes no tab but moves the history', async () => {
    history();
    press({ key: 'ArrowLeft', altKey: true });
    press({ key: 'ArrowLeft', altKey: true });
    await vi.advanceTimersByTimeAsync(100);
    expect(get(activeTabId)).toBe('file:a.md');
    expect(press({ key: 'ArrowRight', altKey: true })).toBe(true);
    expect(get(activeTabId)).toBe('file:b.md');

    tabStore.closeTab('file:c.md');
    tabStore.setActiveTab('file:a.md');
    const before = get(navigationHistory).currentIndex;
    expect(mouseButton(4)).toBe(true);
    expect(get(activeTabId)).toBe('file:a.md');
    expect(get(navigationHistory).currentIndex).toBe(before + 1);
    expect(mouseButton(0)).toBe(false);
  });
});

describe('KeyboardShortcutsModal', () => {
  it.each([
    [false, ['Ctrl', 'Shift', 'Alt'], ['⌘', '⇧', '⌥'], ['Alt', '←']],
    [true, ['⌘', '⇧', '⌥'], ['Ctrl', 'Shift', 'Alt'], ['⌘', '[']],
  ])('macOS %s: shows %j and never %j; "Navigate back" is %j', (mac, shown, absent, back) => {
    fakeHost.setPlatform(mac ? 'MacIntel' : 'Linux x86_64');
    render(KeyboardShortcutsModal, { onDismiss: () => {} });
    const caps = [...document.querySelectorAll('kbd')].map((cap) => cap.textContent);
    for (const label of shown) expect(caps).toContain(label);
    for (const label of absent) expect(caps).not.toContain(label);
    const row = screen.getByText('Navigate back').closest('.row')!;
    expect([...row.querySelectorAll('kbd')].map((cap) => cap.textContent)).toEqual(back);
    const panels = screen.getByText('Toggle panel by position').closest('.row')!;
    expect([...panels.querySelector('.keys')!.children].map((part) => part.textContent).join(' ')).toBe(
      mac ? '⌘ 1 / ⌘ 2 / ...' : 'Ctrl 1 / Ctrl 2 / ...',
    );
    expect([...document.querySelectorAll('.group-title')].map((title) => title.textContent)).toEqual([
      'Navigation',
      'File',
      'Editor',
      'Search',
      'Panels',
      'Document Viewer',
      'File Tree',
    ]);
  });

  it('"Done" has the focus on the next frame; Escape, the backdrop, the close button and "Done" dismiss; the card does not', async () => {
    const onDismiss = vi.fn();
    render(KeyboardShortcutsModal, { onDismiss });
    const dialog = screen.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    await vi.advanceTimersByTimeAsync(20);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Done' }));

    await fireEvent.click(dialog);
    expect(onDismiss).not.toHaveBeenCalled();
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await fireEvent.click(dialog.parentElement!);
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onDismiss).toHaveBeenCalledTimes(4);
  });

  it('the root shows it on "tuvek-show-keyboard-shortcuts" and listens to the keys until it stops', async () => {
    fakeHost.handle('get_preferences', () => new Promise(() => {}));
    fakeHost.handle('get_root_path', null);
    window.removeEventListener('keydown', listen);
    const { stop } = startApplication(documents);
    window.dispatchEvent(new CustomEvent('tuvek-show-keyboard-shortcuts'));
    expect(get(showKeyboardShortcuts)).toBe(true);
    press({ key: '/', ctrlKey: true });
    expect(get(showKeyboardShortcuts)).toBe(false);
    stop();
    press({ key: '/', ctrlKey: true });
    window.dispatchEvent(new CustomEvent('tuvek-show-keyboard-shortcuts'));
    expect(get(showKeyboardShortcuts)).toBe(false);
  });
});
