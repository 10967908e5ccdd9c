import { afterEach, describe, expect, it, vi } from 'vitest';
import { get, type Readable } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { FONT_STACKS, preferencesLoaded, showTerms, startApplication, windowTitle } from './startup';
import { toasts } from '../app/toasts';
import { themeSetting } from '../app/theme';
import { panelLayoutStore } from '../app/layout/panelLayout';
import { sidebarWidths } from '../app/layout/sidebarWidths';
import * as preferences from '../settings/preferences';
import { projectMissing } from '../workspace/projectLifecycle';
import { workspaceStore } from '../app/workspace';
import { activeTab } from '../app/tabs/tabStore';
import ToastContainer from '../app/ToastContainer.svelte';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { interruptedElsewhere } from '../proposals/proposalsStore';

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  stop = undefined;
});

function start(): void {
  stop = startApplication().stop;
}

async function settle(): Promise<void> {
  await flushPromises(50);
}

describe('start-up', () => {
  it('sends get_preferences before get_root_path, and neither chain waits for the other', async () => {
    const reply = fakeHost.defer('get_preferences');
    fakeHost.handle('get_root_path', null);
    start();
    await settle();
    expect(fakeHost.names().slice(0, 2)).toEqual(['get_preferences', 'get_root_path']);
    expect(get(workspaceStore).status).toBe('ready');
    expect(get(preferencesLoaded)).toBe(false);
    reply.resolve(defaultPreferences());
    await settle();
    expect(get(preferencesLoaded)).toBe(true);
  });

  it('a failed get_preferences: the defaults in use, no terms, one notice once the save kept a copy, later saves go out', async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fakeHost.fail('get_preferences', 'Failed to parse preferences: expected value');
    fakeHost.handle('get_root_path', null);
    fakeHost.handle('get_startup_stale_locks', []);
    fakeHost.handle('save_preferences', null);
    preferences.themePreference.set('light');
    start();
    await vi.advanceTimersByTimeAsync(0);
    expect(error).toHaveBeenCalledWith('Failed to load preferences:', 'Failed to parse preferences: expected value');
    expect(get(showTerms)).toBe(false);
    expect(get(preferencesLoaded)).toBe(true);
    // The core's defaults, the same record its next save writes.
    expect([get(preferences.themePreference), get(themeSetting), get(preferences.defaultDiffViewMode)]).toEqual(['dark', 'dark', 'inline']);
    expect(fakeHost.argsOf('save_preferences')[0]).toMatchObject({ preferences: { session_count: 1 } });
    expect(get(toasts).map(({ title, type }) => [title, type])).toEqual([
      ['Your preferences could not be read, so the defaults are in use. A copy of the old file was kept.', 'warning'],
    ]);
    preferences.showFormattingStore.set(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(fakeHost.argsOf('save_preferences').map((args) => Object.keys((args as { preferences: object }).preferences))).toContainEqual(
      expect.arrayContaining(['show_formatting']),
    );
    expect(get(toasts)).toHaveLength(1);
    vi.useRealTimers();
  });

  it('a failed get_preferences whose file the core cannot copy: the notice says it was left as it is', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refused = 'Preferences not saved: Failed to read preferences: Permission denied (os error 13); no copy';
    fakeHost.fail('get_preferences', 'Failed to read preferences: Permission denied (os error 13)');
    fakeHost.handle('get_root_path', null);
    fakeHost.handle('get_startup_stale_locks', []);
    fakeHost.fail('save_preferences', refused);
    start();
    await settle();
    expect(get(toasts).map(({ title, subtitle }) => [title, subtitle])).toEqual([
      [
        'Your preferences could not be read, so the defaults are in use. The old file was left as it is, and changes cannot be saved.',
        refused,
      ],
    ]);
  });

  it('copies each key into its store', async () => {
    fakeHost.handle(
      'get_preferences',
      defaultPreferences({
        show_formatting: false,
        auto_save: false,
        tab_size: 2,
        theme: 'light',
        spell_check: false,
        show_toolbar: false,
        show_line_numbers_styled: true,
        show_line_numbers_plain: false,
        text_size: 18,
        font_family: 'space_mono',
        line_height: 2,
        auto_checkpoint_before_accept: true,
        post_proposal_display: 'previous_file',
        default_diff_view_mode: 'inline',
        diff_color_scheme: 'colorblind',
        file_tree_auto_reveal: false,
        distill_folder: 'd/',
        link_auto_update: 'off',
        onboarding_tour_version: '2',
        onboarding_tour_completed: true,
        onboarding_walkthrough_completed: true,
        onboarding_walkthrough_step: 3,
        recent_projects: [
          { path: '/p', name: 'p', last_opened: '2025-01-01T00:00:00.000Z' },
          { path: '/p', name: 'p', last_opened: '2024-01-01T00:00:00.000Z' },
        ],
        auto_reopen_last_project: true,
        left_pane_width: 200,
        right_pane_width: 210,
        terms_accepted: true,
      }),
    );
    start();
    await settle();
    const table: [Readable<unknown>, unknown][] = [
      [preferences.showFormattingStore, false],
      [preferences.autoSave, false],
      [preferences.tabSize, 2],
      [preferences.themePreference, 'light'],
      [themeSetting, 'light'],
      [preferences.spellCheck, false],
      [preferences.showToolbar, false],
      [preferences.showLineNumbersStyled, true],
      [preferences.showLineNumbersPlain, false],
      [preferences.textSize, 18],
      [preferences.fontFamily, 'space_mono'],
      [preferences.lineHeight, 2],
      [preferences.autoCheckpointBeforeAccept, true],
      [preferences.postProposalDisplay, 'previous_file'],
      [preferences.defaultDiffViewMode, 'inline'],
      [preferences.diffColorScheme, 'colorblind'],
      [preferences.fileTreeAutoReveal, false],
      [preferences.distillFolder, 'd/'],
      [preferences.linkAutoUpdate, 'off'],
      [preferences.onboardingTourVersion, '2'],
      [preferences.onboardingTourCompleted, true],
      [preferences.onboardingWalkthroughCompleted, true],
      [preferences.onboardingWalkthroughStep, 3],
      [preferences.recentProjectsStore, [{ path: '/p', name: 'p', last_opened: '2025-01-01T00:00:00.000Z' }]],
      [preferences.autoReopenLastProjectStore, true],
      [preferences.sessionCount, 1],
      [sidebarWidths, { left: 200, right: 210 }],
      [showTerms, false],
    ];
    expect(table.map(([store]) => get(store))).toEqual(table.map(([, value]) => value));
  });

  it('first launch: terms shown, session count 1 with the first launch time in one save', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_700_000_000_000);
    fakeHost.handle('get_preferences', defaultPreferences());
    fakeHost.handle('save_preferences', null);
    start();
    await settle();
    expect(get(showTerms)).toBe(true);
    expect(fakeHost.argsOf('save_preferences')[0]).toEqual({
      preferences: { session_count: 1, first_launch_timestamp: 1_700_000_000_000 },
    });
    vi.useRealTimers();
  });

  it('stale locks: one toast naming both, none for an empty list; the event shows the same notice', async () => {
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
    fakeHost.handle('get_startup_stale_locks', ['config.json', 'preferences.json']);
    start();
    await settle();
    fakeHost.emit('stale-locks-cleaned', []);
    fakeHost.emit('stale-locks-cleaned', ['.tuvek_reads.json']);
    expect(get(toasts).map(({ title, subtitle, type, duration }) => [title, subtitle, type, duration])).toEqual([
      [
        'Recovered from stale lock files',
        'Cleaned up locks from a previous session: config.json, preferences.json',
        'info',
        5000,
      ],
      ['Recovered from stale lock files', 'Cleaned up locks from a previous session: .tuvek_reads.json', 'info', 5000],
    ]);
  });

  it('a proposals file set aside and an interrupted accept finished or undone each show one notice', async () => {
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
    start();
    await settle();
    fakeHost.emit('proposals-file-set-aside', null);
    fakeHost.emit('accept-recovered', 'rolled_back');
    fakeHost.emit('accept-recovered', 'completed');
    expect(get(toasts).map(({ title, type }) => [title, type])).toEqual([
      ['The proposals file could not be read; a copy was kept.', 'error'],
      ['An interrupted change from the assistant was rolled back.', 'info'],
      ['An interrupted change from the assistant was completed.', 'info'],
    ]);
  });

  it('snapshots made of texts left unsaved at the last end: one notice; "Show" opens the first one in the History panel', async () => {
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
    start();
    await settle();
    render(ToastContainer);
    fakeHost.emit('unsaved-texts-kept', [
      { file_path: 'gone.md', version_id: 'abc1234' },
      { file_path: 'notes/b.md', version_id: 'def5678' },
    ]);
    const notice = await screen.findByText('Unsaved changes to 2 files were kept as snapshots when Tuvek was closed.');
    expect(notice).toBeTruthy();
    expect(panelLayoutStore.getPanelConfig('history')?.visible).toBe(false);
    await fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    expect(panelLayoutStore.getPanelConfig('history')?.visible).toBe(true);
    expect(get(activeTab)).toMatchObject({ type: 'version-diff', filePath: 'gone.md', versionId: 'abc1234' });
    expect(get(toasts).every((toast) => toast.removing)).toBe(true);
    fakeHost.emit('unsaved-texts-kept', [{ file_path: 'a.md', version_id: 'abc1234' }]);
    expect(get(toasts).at(-1)?.title).toBe('Unsaved changes to 1 file were kept as snapshots when Tuvek was closed.');
  });

  it('a page loaded again over the open project has what the page before it kept made snapshots, with the same notice', async () => {
    fakeHost.handle('get_root_path', '/home/u/notes');
    fakeHost.handle('list_files', []);
    fakeHost.handle('list_files_tree', []);
    fakeHost.handle('snapshot_unsaved_texts', [{ file_path: 'a.md', version_id: 'abc1234' }]);
    start();
    await settle();
    expect(fakeHost.argsOf('snapshot_unsaved_texts')).toHaveLength(1);
    expect(get(toasts).map((toast) => toast.title)).toContain(
      'Unsaved changes to 1 file were kept as snapshots when Tuvek was closed.',
    );
  });

  it('an accept begun here and set aside elsewhere: one notice; "Show" opens the first file with the History panel', async () => {
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
    start();
    await settle();
    render(ToastContainer);
    const text =
      'An accept of a proposal that was interrupted here was set aside on another computer. The files keep the texts they have now; their earlier texts are in their History.';
    fakeHost.emit('accept-set-aside-elsewhere', { id: 'p', paths: ['notes/a.md', 'b.md'] });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(panelLayoutStore.getPanelConfig('history')?.visible).toBe(false);
    await fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    expect(panelLayoutStore.getPanelConfig('history')?.visible).toBe(true);
    expect(get(activeTab)).toMatchObject({ type: 'file', filePath: 'notes/a.md' });
    // Without a file whose earlier text was kept there is nothing to show.
    fakeHost.emit('accept-set-aside-elsewhere', { id: 'q', paths: [] });
    expect(get(toasts).at(-1)).toMatchObject({ title: text });
    expect(get(toasts).at(-1)?.action).toBeUndefined();
  });

  it('the proposals an accept begun elsewhere holds back are remembered for their cards', async () => {
    start();
    await settle();
    fakeHost.emit('accept-interrupted-elsewhere', ['p', 'q']);
    expect(get(interruptedElsewhere)).toEqual(['p', 'q']);
  });

  it('links the look to the preferences', async () => {
    start();
    const root = document.documentElement;
    preferences.textSize.set(18);
    preferences.fontFamily.set('comic');
    preferences.lineHeight.set(2);
    preferences.diffColorScheme.set('colorblind');
    expect([
      root.style.getPropertyValue('--tuvek-text-size'),
      root.style.getPropertyValue('--tuvek-font-family'),
      root.style.getPropertyValue('--tuvek-line-height'),
      root.getAttribute('data-diff-theme'),
    ]).toEqual(['18px', FONT_STACKS.system, '2', 'colorblind']);
    preferences.diffColorScheme.set('default');
    expect(root.hasAttribute('data-diff-theme')).toBe(false);
  });

  it.each([
    [null, false, 'Tuvek'],
    ['/home/u/My Notes', false, 'Tuvek — My Notes'],
    ['C:\\x\\y', false, 'Tuvek — C:\\x\\y'], // split at "/", the whole text is the last segment
    ['/', false, 'Tuvek — /'],
    ['/home/u/My Notes', true, 'Tuvek — ⚠️ Project Not Found'],
  ])('title for root %s (missing %s): %s', (root, missing, expected) => {
    expect(windowTitle(root, missing)).toBe(expected);
  });

  it('sets the window title through the shell as the project changes', async () => {
    fakeHost.handle('get_root_path', '/home/u/My Notes');
    fakeHost.handle('list_files', []);
    fakeHost.handle('list_files_tree', []);
    start();
    await settle();
    expect(fakeHost.title).toBe('Tuvek — My Notes');
    projectMissing.set(true);
    await settle();
    expect(fakeHost.title).toBe('Tuvek — ⚠️ Project Not Found');
  });

  it('saves the widths with the editor mode and auto-save 500 ms after the last change, and show_formatting at once', async () => {
    vi.useFakeTimers();
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true, session_count: 4, first_launch_timestamp: 1 }));
    fakeHost.handle('save_preferences', null);
    start();
    await vi.advanceTimersByTimeAsync(600); // the layout's own first save
    const before = fakeHost.argsOf('save_preferences').length;
    sidebarWidths.set({ left: 300, right: 288 });
    await vi.advanceTimersByTimeAsync(300);
    sidebarWidths.set({ left: 310, right: 288 });
    await vi.advanceTimersByTimeAsync(499);
    expect(fakeHost.argsOf('save_preferences')).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(1);
    preferences.showFormattingStore.set(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(fakeHost.argsOf('save_preferences').slice(before)).toEqual([
      { preferences: { show_formatting: true, left_pane_width: 310, right_pane_width: 288, auto_save: true } },
      { preferences: { show_formatting: false, left_pane_width: 310, right_pane_width: 288, auto_save: true } },
    ]);
    vi.useRealTimers();
  });
});
