import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { tabStore } from '../app/tabs/tabStore';
import type { Preferences } from '../app/coreTypes';
import EditorArea from '../root/EditorArea.svelte';
import SettingsPanel from './SettingsPanel.svelte';
import { getByPath, orderedSections, setByPath } from './schema';
import { settingsServices } from './services';
import { settingsPanelMemory } from './settingsEditor';
import { parseSettingNumber } from './controls';
import { lineHeight, savePreferences, tabSize, textSize, themePreference, usePreferenceDefaults } from './preferences';

/** The preferences file as the core keeps it: reads give a copy, saves merge the keys sent. */
function servePreferences(overrides: Partial<Preferences> = {}): () => Preferences {
  let record = defaultPreferences(overrides);
  fakeHost.handle('get_preferences', () => structuredClone(record));
  fakeHost.handle('save_preferences', ({ preferences }: Record<string, unknown>) => {
    record = { ...record, ...structuredClone(preferences as Partial<Preferences>) };
    return null;
  });
  return () => record;
}

const saves = () => fakeHost.argsOf('save_preferences').map((args) => (args as { preferences: object }).preferences);
const settle = () => vi.advanceTimersByTimeAsync(0);

async function openPanel(): Promise<{ unmount: () => void }> {
  const view = render(SettingsPanel);
  await settle();
  return view;
}

async function expand(title: string): Promise<void> {
  await fireEvent.click(screen.getByRole('button', { name: title }));
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('settings schema', () => {
  it('lists the sections in order; getByPath and setByPath walk dotted keys', () => {
    expect(orderedSections().map((section) => section.title)).toEqual([
      'Startup',
      'Appearance',
      'Editor',
      'Internal Links',
      'File Tree',
      'Snapshots',
      'Proposal Storage',
      'Updates',
      'Claude Integration',
      'Onboarding',
      'About',
    ]);
    const record: Record<string, unknown> = { a: { b: 1 }, n: null };
    expect(getByPath(record, 'a.b')).toBe(1);
    expect(getByPath(record, 'n.x')).toBeUndefined();
    expect(getByPath(record, 'missing.x')).toBeUndefined();
    setByPath(record, 'n.x.y', 2);
    setByPath(record, 'a.c', 3);
    expect(record).toEqual({ a: { b: 1, c: 3 }, n: { x: { y: 2 } } });
  });

  it.each([
    ['12', 8],
    ['3', 3],
    ['4.7', 4],
    ['1', 2],
    ['  6x', 6],
    ['', null],
    ['ab', null],
    ['x5', null],
  ])('the number control reads %j as %j (limits 2 to 8)', (text, expected) => {
    expect(parseSettingNumber(text, 2, 8)).toBe(expected);
  });
});

describe('SettingsPanel', () => {
  it('shows "Loading settings..." until the read returns; a failed read leaves the header only', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reply = fakeHost.defer('get_preferences');
    render(SettingsPanel);
    await settle();
    expect(screen.getByText('Loading settings...')).toBeTruthy();
    reply.reject('Failed to read preferences: denied');
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to load preferences:', 'Failed to read preferences: denied');
    expect(screen.queryByText('Loading settings...')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeTruthy();
    expect(screen.queryAllByRole('button')).toEqual([]);
  });

  it('after a failed start-up read the panel edits the defaults, and its save goes out', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('get_preferences', 'Failed to read preferences: Permission denied (os error 13)');
    fakeHost.handle('save_preferences', null);
    usePreferenceDefaults();
    await openPanel();
    await expand('Editor');
    expect(screen.getByRole('switch', { name: 'Auto-save' }).getAttribute('aria-checked')).toBe('true');
    await expand('Snapshots');
    expect(screen.getByRole('switch', { name: 'Snapshot on proposal acceptance' }).getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(screen.getByRole('switch', { name: 'Auto-save' }));
    await vi.advanceTimersByTimeAsync(300);
    expect(saves()).toEqual([{ auto_save: false }]);
  });

  it('three changes within 300 ms: the stores follow at once, one save carries exactly those three keys', async () => {
    servePreferences();
    await openPanel();
    await expand('Editor');
    await fireEvent.input(screen.getByRole('slider', { name: 'Text size' }), { target: { value: '16' } });
    expect(get(textSize)).toBe(16);
    await vi.advanceTimersByTimeAsync(200);
    await fireEvent.input(screen.getByRole('slider', { name: 'Text size' }), { target: { value: '18' } });
    await fireEvent.click(screen.getByRole('switch', { name: 'Spell check' }));
    await vi.advanceTimersByTimeAsync(200);
    await expand('Appearance');
    await fireEvent.change(screen.getByRole('combobox', { name: 'Theme' }), { target: { value: 'light' } });
    expect(get(themePreference)).toBe('light');
    await vi.advanceTimersByTimeAsync(299);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toEqual([{ text_size: 18, spell_check: false, theme: 'light' }]);
  });

  it('closing the settings tab within 300 ms of a change still saves it', async () => {
    const file = servePreferences();
    render(EditorArea);
    tabStore.openSettings();
    await settle();
    await expand('Editor');
    await fireEvent.click(screen.getByRole('switch', { name: 'Auto-save' }));
    tabStore.closeTab('settings');
    await settle();
    expect(screen.queryByRole('heading', { name: 'Settings' })).toBeNull();
    await vi.advanceTimersByTimeAsync(300);
    expect(saves()).toEqual([{ auto_save: false }]);
    expect(file().auto_save).toBe(false);
  });

  it('line spacing: a stored 2 shows "Relaxed" and choosing it stores the number; an unknown theme shows no choice and is kept', async () => {
    const file = servePreferences({ line_height: 2, theme: 'auto' });
    await openPanel();
    await expand('Appearance');
    await expand('Editor');
    const spacing = screen.getByRole<HTMLSelectElement>('combobox', { name: 'Line spacing' });
    expect(spacing.selectedOptions[0]?.textContent).toBe('Relaxed');
    expect(screen.getByRole<HTMLSelectElement>('combobox', { name: 'Theme' }).selectedIndex).toBe(-1);
    await fireEvent.change(spacing, { target: { value: '1.4' } });
    await fireEvent.change(spacing, { target: { value: '2.0' } });
    expect(get(lineHeight)).toBe(2);
    await vi.advanceTimersByTimeAsync(300);
    expect(saves()).toEqual([{ line_height: 2 }]);
    expect(file().theme).toBe('auto');
  });

  it('Tab size commits on blur and Enter: 12 → 8, 3 → 3, 4.7 → 4; empty and letters change nothing', async () => {
    servePreferences();
    await openPanel();
    await expand('Editor');
    const field = screen.getByRole<HTMLInputElement>('spinbutton', { name: 'Tab size' });
    const commits: [string, 'blur' | 'enter', number][] = [
      ['12', 'blur', 8],
      ['3', 'enter', 3],
      ['4.7', 'blur', 4],
      ['', 'blur', 4],
      ['ab', 'enter', 4],
    ];
    for (const [text, how, stored] of commits) {
      field.value = text;
      if (how === 'blur') await fireEvent.blur(field);
      else await fireEvent.keyDown(field, { key: 'Enter' });
      expect([text, get(tabSize), field.value]).toEqual([text, stored, String(stored)]);
    }
    await vi.advanceTimersByTimeAsync(300);
    expect(saves()).toEqual([{ tab_size: 4 }]);
  });

  it('"Interval" shows only while "Auto-snapshot every" is on; "15 minutes" stores 15 and reaches the scheduler with the group', async () => {
    servePreferences({ auto_versioning: { interval_enabled: false, interval_minutes: 5, on_every_save: false } });
    const scheduler = vi.fn();
    settingsServices.updateAutoVersioning = scheduler;
    await openPanel();
    await expand('Snapshots');
    expect(screen.queryByRole('combobox', { name: 'Interval' })).toBeNull();
    await fireEvent.click(screen.getByRole('switch', { name: 'Auto-snapshot every' }));
    const interval = screen.getByRole<HTMLSelectElement>('combobox', { name: 'Interval' });
    expect(interval.selectedOptions[0]?.textContent).toBe('5 minutes');
    await fireEvent.change(interval, { target: { value: '15' } });
    expect(scheduler).toHaveBeenLastCalledWith({ interval_enabled: true, interval_minutes: 15, on_every_save: false });
    await vi.advanceTimersByTimeAsync(300);
    expect(saves()).toEqual([{ auto_versioning: { interval_enabled: true, interval_minutes: 15, on_every_save: false } }]);
  });

  it('the update switches reach the update checker', async () => {
    servePreferences();
    const check = vi.fn();
    const download = vi.fn();
    Object.assign(settingsServices, { setAutoCheckEnabled: check, setAutoDownloadEnabled: download });
    await openPanel();
    await expand('Updates');
    await fireEvent.click(screen.getByRole('switch', { name: 'Automatically download updates' }));
    await fireEvent.click(screen.getByRole('switch', { name: 'Automatically check for updates' }));
    expect(download).toHaveBeenCalledWith(true);
    expect(check).toHaveBeenCalledWith(false);
    expect(screen.queryByRole('switch', { name: 'Automatically download updates' })).toBeNull();
  });

  it('a key saved elsewhere while the panel is open survives its save; a failed save goes out again with the next', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const file = servePreferences();
    await openPanel();
    await expand('Editor');
    await expect(savePreferences({ left_pane_width: 300, onboarding_tour_version: null, recent_projects: [] })).resolves.toBe(true);
    const layout = { ...file().panel_layout, leftDividers: [30] };
    await savePreferences({ panel_layout: layout });

    fakeHost.fail('save_preferences', 'Failed to write preferences: disk full');
    await fireEvent.click(screen.getByRole('switch', { name: 'Spell check' }));
    await vi.advanceTimersByTimeAsync(300);
    expect(error).toHaveBeenCalledWith('Failed to save preferences:', 'Failed to write preferences: disk full');

    const disk = servePreferences(file());
    await fireEvent.click(screen.getByRole('switch', { name: 'Formatting toolbar' }));
    await vi.advanceTimersByTimeAsync(300);
    expect(saves().at(-1)).toEqual({ show_toolbar: false, spell_check: false });
    expect(disk()).toMatchObject({ left_pane_width: 300, panel_layout: layout, spell_check: false, show_toolbar: false });
  });

  describe('collapsed sections', () => {
    const openSections = () =>
      screen
        .queryAllByRole('button', { expanded: true })
        .map((button) => button.textContent?.trim());

    it('with the banner not dismissed every opening shows "Claude Integration" and "Onboarding" open, the rest collapsed', async () => {
      servePreferences();
      const first = await openPanel();
      expect(openSections()).toEqual(['Claude Integration', 'Onboarding']);
      await expand('Editor');
      first.unmount();
      await openPanel();
      expect(openSections()).toEqual(['Claude Integration', 'Onboarding']);
    });

    it('with the banner dismissed the first opening collapses every section; later openings restore the state and the scroll position', async () => {
      servePreferences();
      settingsServices.bannerDismissed = () => true;
      const first = await openPanel();
      expect(openSections()).toEqual([]);
      await expand('Editor');
      await expand('About');
      document.querySelector('.settings-panel')!.scrollTop = 120;
      first.unmount();
      expect(settingsPanelMemory).toMatchObject({ scrollTop: 120, initialized: true });

      // A section the memory does not know takes its default.
      settingsPanelMemory.knownSectionIds!.delete('onboarding');
      await openPanel();
      expect(openSections()).toEqual(['Editor', 'Onboarding', 'About']);
      await vi.advanceTimersByTimeAsync(20);
      expect(document.querySelector('.settings-panel')!.scrollTop).toBe(120);
    });

    it('the first collapse of "Claude Integration" saves claude_integration_dismissed true, a later one nothing more', async () => {
      servePreferences();
      await openPanel();
      await expand('Claude Integration');
      await vi.advanceTimersByTimeAsync(300);
      expect(saves()).toEqual([{ claude_integration_dismissed: true }]);
      await expand('Claude Integration');
      await expand('Claude Integration');
      await vi.advanceTimersByTimeAsync(300);
      expect(saves()).toHaveLength(1);
    });
  });
});
