import { describe, expect, it, vi } from 'vitest';
import { createRawSnippet, tick } from 'svelte';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import Dialog from './Dialog.svelte';
import SegmentedControl from './SegmentedControl.svelte';
import PanelHeader from './PanelHeader.svelte';
import { applyThemeAttribute, resolvedTheme, themeSetting, watchSystemColorScheme } from '../theme';
import { fakeHost } from '../testing/fakeHost';

const markup = (html: string) => createRawSnippet(() => ({ render: () => html }));
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

/** Presses a key on an element; true when its default action was prevented. */
function press(target: Element, key: string, shiftKey = false): boolean {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('Dialog and focusTrap', () => {
  it('keeps focus on a lone confirm button on Tab and Shift+Tab', async () => {
    render(Dialog, { open: true, title: 'Delete?', onConfirm: () => {} });
    await nextFrame();
    const confirm = screen.getByRole('button', { name: 'Confirm' });
    expect(document.activeElement).toBe(confirm);
    for (const shiftKey of [false, true]) {
      expect(press(confirm, 'Tab', shiftKey)).toBe(true);
      expect(document.activeElement).toBe(confirm);
    }
  });

  it('focuses the data-autofocus element on the next frame, even after a button', async () => {
    render(Dialog, {
      open: true,
      title: 'Rename',
      body: markup('<div><button type="button">Help</button><input data-autofocus aria-label="Name" /></div>'),
      onCancel: () => {},
    });
    expect(document.activeElement).toBe(document.body);
    await nextFrame();
    expect(document.activeElement).toBe(screen.getByLabelText('Name'));
  });

  it('cancels on a backdrop click and Escape, not on a click inside the card; labels itself by title and description', async () => {
    const onCancel = vi.fn();
    render(Dialog, { open: true, title: 'Save?', description: 'Changes are kept', variant: 'danger', onCancel });
    const backdrop = screen.getByRole('alertdialog');
    expect(document.getElementById(backdrop.getAttribute('aria-labelledby')!)?.textContent).toBe('Save?');
    expect(document.getElementById(backdrop.getAttribute('aria-describedby')!)?.textContent).toBe('Changes are kept');
    await fireEvent.click(screen.getByText('Save?'));
    expect(onCancel).not.toHaveBeenCalled();
    await fireEvent.click(backdrop);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(press(screen.getByRole('button', { name: 'Cancel' }), 'Escape')).toBe(true);
    expect(onCancel).toHaveBeenCalledTimes(2);
  });

  it('without onCancel, Escape and backdrop clicks do nothing and Escape goes on', async () => {
    render(Dialog, { open: true, title: 'Info', onConfirm: () => {} });
    const backdrop = screen.getByRole('dialog');
    await fireEvent.click(backdrop);
    expect(press(backdrop, 'Escape')).toBe(false);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('shows buttons for the actions it has, in the order cancel, secondary, confirm', () => {
    render(Dialog, {
      open: true,
      title: 'Save changes?',
      cancelLabel: '',
      confirmLabel: 'Save',
      secondaryLabel: "Don't Save",
      onConfirm: () => {},
      onCancel: () => {},
      onSecondary: () => {},
    });
    expect(screen.getAllByRole('button').map((button) => button.textContent?.trim())).toEqual([
      'Cancel',
      "Don't Save",
      'Save',
    ]);
  });
});

describe('SegmentedControl and PanelHeader', () => {
  it('calls onchange only for an option that is not selected', async () => {
    const onchange = vi.fn();
    render(SegmentedControl, {
      options: [
        { value: 'styled', label: 'Styled' },
        { value: 'plain', label: 'Plain' },
      ],
      selected: 'styled',
      onchange,
    });
    await fireEvent.click(screen.getByText('Styled'));
    expect(onchange).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByText('Plain'));
    expect(onchange).toHaveBeenCalledWith('plain');
  });

  it.each([
    [0, 'Files'],
    [3, 'Files(3)'],
  ])('badge %i shows %s', (badge, text) => {
    render(PanelHeader, { title: 'Files', badge });
    expect(document.querySelector('.panel-header')?.textContent?.replace(/\s/g, '')).toBe(text);
  });
});

describe('theme', () => {
  it.each([
    ['automatic', false, 'light'],
    ['automatic', true, 'dark'],
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['auto', false, 'auto'],
  ])('setting %s with a dark system %s gives data-theme %s', async (setting, dark, expected) => {
    fakeHost.setSystemDark(dark);
    const stopWatching = watchSystemColorScheme();
    const stopTheme = applyThemeAttribute();
    themeSetting.set(setting);
    expect(document.documentElement.getAttribute('data-theme')).toBe(expected);
    stopTheme();
    stopWatching();
  });

  it('follows the system while automatic, without a reload', async () => {
    fakeHost.setSystemDark(false);
    const stopWatching = watchSystemColorScheme();
    const stopTheme = applyThemeAttribute();
    expect(get(resolvedTheme)).toBe('light');
    fakeHost.setSystemDark(true);
    await tick();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    themeSetting.set('dark');
    fakeHost.setSystemDark(false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    stopTheme();
    stopWatching();
  });
});
