import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { tick } from 'svelte';
import { fakeHost, flushPromises } from '../../app/testing/fakeHost';
import { activeTabId } from '../../app/tabs/tabStore';
import { leftPanels, panelLayoutStore, rightPanels } from '../../app/layout/panelLayout';
import { onWindowEvent } from '../../app/events';
import type { PanelConfig } from '../../app/coreTypes';
import GearMenu from './GearMenu.svelte';

const ids = (panels: PanelConfig[]) => panels.map((panel) => panel.id);
const leftGroup = () => screen.getByRole('region', { name: 'Left sidebar panels' });
const rightGroup = () => screen.getByRole('region', { name: 'Right sidebar panels' });
const button = (label: string) => screen.getByRole('button', { name: label });
const gear = () => screen.getByRole('button', { name: 'Menu' });

/**
 * Boxes for the bar, which jsdom does not lay out: the left group from y 0
 * to 200, the right one from 300 to 500, and in each the buttons 40 px high
 * every 44 px from 10 px down (middles at 30, 74, 118, … within the group).
 */
function layOut(): void {
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const group = this.closest('[role="region"]');
    const top = group?.getAttribute('aria-label') === 'Left sidebar panels' ? 0 : 300;
    if (this === group) return new DOMRect(0, top, 48, 200);
    if (group && this.matches('[data-panel-icon]')) {
      const index = [...group.querySelectorAll('[data-panel-icon]')].indexOf(this);
      return new DOMRect(4, top + 10 + index * 44, 40, 40);
    }
    return new DOMRect();
  });
}

/** A press on a panel's button, moves through the window, the release and the click that follows it. */
async function dragButton(label: string, moves: [number, number][], clickAfter = true): Promise<void> {
  const target = button(label);
  const box = target.closest('[data-panel-icon]')!.getBoundingClientRect();
  const start = { clientX: 24, clientY: box.top + 20 };
  await fireEvent.mouseDown(target, { button: 0, ...start });
  let last = start;
  for (const [clientX, clientY] of moves) {
    last = { clientX, clientY };
    await fireEvent.mouseMove(window, last);
  }
  await fireEvent.mouseUp(window, last);
  if (clickAfter) await fireEvent.click(target);
  await tick();
}

function renderBar(props: Partial<{ onShowWelcome: () => void; proposalsBadge: number }> = {}) {
  return render(GearMenu, { onShowWelcome: () => {}, ...props });
}

describe('activity bar', () => {
  it('one button per panel in two groups, hidden panels included, with their shortcut numbers and the proposals badge', () => {
    renderBar({ proposalsBadge: 3 });
    const titles = (group: HTMLElement) =>
      within(group)
        .getAllByRole('button')
        .map((each) => [each.title, each.getAttribute('aria-pressed')]);
    expect(titles(leftGroup())).toEqual([
      ['Files (Ctrl+1)', 'true'],
      ['Proposals (Ctrl+2)', 'true'],
      ['Project Search (Ctrl+3)', 'false'],
    ]);
    expect(titles(rightGroup())).toEqual([
      ['Outline (Ctrl+4)', 'false'],
      ['History (Ctrl+5)', 'false'],
      ['Links (Ctrl+6)', 'false'],
    ]);
    expect([...document.querySelectorAll('[data-panel-icon]')].map((slot) => slot.getAttribute('data-panel-icon'))).toEqual(
      ['files', 'proposals', 'search', 'toc', 'history', 'links'],
    );
    expect(button('Proposals').textContent?.trim()).toBe('3');
    expect(button('Files').textContent?.trim()).toBe('');
    expect(gear().dataset.tour).toBe('settings-gear');
    expect(gear().title).toBe('Menu');
  });

  it('with two left panels the third right one is numbered 5; macOS shows the command sign', async () => {
    panelLayoutStore.movePanel('search', 'right', 0);
    fakeHost.setPlatform('MacIntel');
    renderBar();
    expect(within(rightGroup()).getAllByRole('button')[2]!.title).toBe('History (⌘5)');
    expect(button('Files').title).toBe('Files (⌘1)');
  });

  it.each([
    ['above "files"', [24, 15], ['proposals', 'files', 'search']],
    ['below "search"', [24, 150], ['files', 'search', 'proposals']],
    ['below "files" (beside itself)', [24, 50], ['files', 'proposals', 'search']],
    ['outside both groups', [24, 250], ['files', 'proposals', 'search']],
  ] as const)('dragging "proposals" %s gives %j', async (_where, [x, y], order) => {
    layOut();
    renderBar();
    await dragButton('Proposals', [[24, 90], [x, y]]);
    expect(ids(get(leftPanels))).toEqual(order);
    expect(panelLayoutStore.getPanelConfig('proposals')?.visible).toBe(true);
  });

  it('into an empty right group: the placeholder and the captions while dragging, then position 0 there', async () => {
    panelLayoutStore.initialize({
      panels: ['files', 'proposals', 'search', 'toc', 'history', 'links'].map((id, order) => ({
        id,
        side: 'left',
        order,
        visible: true,
      })),
    });
    layOut();
    renderBar();
    expect(ids(get(rightPanels))).toEqual([]);
    expect(document.querySelector('[data-placeholder]')).toBeNull();
    const target = button('Outline');
    await fireEvent.mouseDown(target, { button: 0, clientX: 24, clientY: 150 });
    await fireEvent.mouseMove(window, { clientX: 24, clientY: 153 });
    expect(document.querySelector('.caption')).toBeNull();
    await fireEvent.mouseMove(window, { clientX: 24, clientY: 320 });
    expect(document.querySelector('[data-placeholder="right"]')).not.toBeNull();
    expect([...document.querySelectorAll('.caption')].map((caption) => caption.textContent)).toEqual(['Left', 'Right']);
    expect(rightGroup().classList.contains('targeted')).toBe(true);
    expect(document.querySelector<HTMLElement>('.drag-ghost')!.style.left).toBe('32px');
    await fireEvent.mouseUp(window, { clientX: 24, clientY: 320 });
    expect(ids(get(rightPanels))).toEqual(['toc']);
    expect(document.querySelector('[data-placeholder]')).toBeNull();
  });

  it('the drop bar shows in the target gap, but not beside the dragged button on its own side', async () => {
    layOut();
    renderBar();
    await fireEvent.mouseDown(button('Proposals'), { button: 0, clientX: 24, clientY: 74 });
    await fireEvent.mouseMove(window, { clientX: 24, clientY: 50 });
    expect(document.querySelectorAll('.drop-bar')).toHaveLength(0);
    await fireEvent.mouseMove(window, { clientX: 24, clientY: 15 });
    expect(document.querySelector('[data-panel-icon="files"] .drop-bar.above')).not.toBeNull();
    await fireEvent.mouseMove(window, { clientX: 24, clientY: 190 });
    expect(document.querySelector('[data-panel-icon="search"] .drop-bar.below')).not.toBeNull();
    expect(document.querySelectorAll('.drop-bar')).toHaveLength(1);
    await fireEvent.mouseUp(window, { clientX: 24, clientY: 190 });
    expect(document.querySelectorAll('.drop-bar')).toHaveLength(0);
  });

  it('a press that moves under 5 px toggles its panel; a drag that ends on its own button does not', async () => {
    layOut();
    renderBar();
    await dragButton('Files', [[27, 33]]);
    expect(panelLayoutStore.getPanelConfig('files')?.visible).toBe(false);
    await dragButton('Files', [[24, 90], [24, 30]]);
    expect(panelLayoutStore.getPanelConfig('files')?.visible).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await fireEvent.click(button('Files'));
    expect(panelLayoutStore.getPanelConfig('files')?.visible).toBe(true);
  });
});

describe('gear menu', () => {
  async function openMenu(): Promise<HTMLElement> {
    await fireEvent.click(gear());
    await new Promise((resolve) => setTimeout(resolve, 0));
    return screen.getByRole('menu');
  }

  const entries = () =>
    screen.getAllByRole('menuitem').map((item) => [item.querySelector('.menu-label')?.textContent, item.querySelector('kbd')?.textContent]);

  it('opens with its entries and hints; addresses that are empty are not shown', async () => {
    renderBar();
    expect(gear().getAttribute('aria-expanded')).toBe('false');
    await openMenu();
    expect(gear().getAttribute('aria-expanded')).toBe('true');
    expect(entries()).toEqual([
      ['Change Project', undefined],
      ['Settings', 'Ctrl+,'],
      ['Check for updates', undefined],
      ["What's New", undefined],
      ['Keyboard Shortcuts', 'Ctrl+/'],
    ]);
  });

  it('with the build\'s addresses, "Help & Docs" and "Submit Bug/Feedback" open them; a failure is logged', async () => {
    vi.stubEnv('VITE_TUVEK_HELP_URL', 'https://help.example/docs');
    vi.stubEnv('VITE_TUVEK_FEEDBACK_URL', 'https://help.example/feedback');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('open_url', null);
    renderBar();
    await openMenu();
    expect(entries().slice(-2).map(([label]) => label)).toEqual(['Help & Docs', 'Submit Bug/Feedback']);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Help & Docs' }));
    expect(screen.queryByRole('menu')).toBeNull();
    fakeHost.fail('open_url', 'Failed to open URL: no browser');
    await openMenu();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Submit Bug/Feedback' }));
    await flushPromises();
    expect(fakeHost.argsOf('open_url')).toEqual([{ url: 'https://help.example/docs' }, { url: 'https://help.example/feedback' }]);
    expect(error).toHaveBeenCalledWith('Failed to open URL:', 'Failed to open URL: no browser');
    vi.unstubAllEnvs();
  });

  it('each entry closes the menu and acts: change project, settings, What\'s New, keyboard shortcuts', async () => {
    const onShowWelcome = vi.fn();
    const changelog = vi.fn();
    const shortcuts = vi.fn();
    const stops = [onWindowEvent('tuvek-show-changelog', changelog), onWindowEvent('tuvek-show-keyboard-shortcuts', shortcuts)];
    renderBar({ onShowWelcome });
    for (const name of ['Change Project', 'Settings', "What's New", 'Keyboard Shortcuts']) {
      await openMenu();
      await fireEvent.click(screen.getByRole('menuitem', { name }));
      expect(screen.queryByRole('menu')).toBeNull();
    }
    expect(onShowWelcome).toHaveBeenCalledTimes(1);
    expect(get(activeTabId)).toBe('settings');
    expect(changelog).toHaveBeenCalledTimes(1);
    expect(shortcuts).toHaveBeenCalledTimes(1);
    stops.forEach((stop) => stop());
  });

  it('a press outside closes it, a click inside or on the gear does not leave it open twice; Escape returns the focus to the gear', async () => {
    renderBar();
    const menu = await openMenu();
    await fireEvent.mouseDown(menu);
    await fireEvent.click(menu);
    expect(screen.queryByRole('menu')).not.toBeNull();
    await fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();

    await openMenu();
    await fireEvent.mouseDown(gear());
    await fireEvent.click(gear());
    expect(screen.queryByRole('menu')).toBeNull();

    await openMenu();
    const items = screen.getAllByRole('menuitem');
    items[0]!.focus();
    await fireEvent.keyDown(items[0]!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items[1]);
    await fireEvent.keyDown(items[1]!, { key: 'ArrowUp' });
    await fireEvent.keyDown(items[0]!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(items[items.length - 1]);
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(gear());
  });
});
