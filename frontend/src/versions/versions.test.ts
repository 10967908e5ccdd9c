import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises, type Handler } from '../app/testing/fakeHost';
import { versionStatsStore, versionsStore } from './versionsStore';
import { checkpointsStore } from './checkpointsStore';
import { autoVersioningScheduler, intervalMinutes } from './autoVersioning';
import { formatDaysAgo, formatSize, tagColorValue, triggerLabel } from './format';
import { version } from './testing';

describe('versionsStore', () => {
  it('ends on the second of two quick loads even when the first answers last', async () => {
    const answers = new Map<unknown, (value: unknown) => void>();
    fakeHost.handle('get_file_versions', (({ filePath }) => new Promise((resolve) => answers.set(filePath, resolve))) as Handler);
    fakeHost.handle('get_named_versions', []);
    const first = versionsStore.loadVersions('a.md');
    const second = versionsStore.loadVersions('b.md');
    answers.get('b.md')!([version({ file_path: 'b.md' })]);
    await second;
    answers.get('a.md')!([version({ file_path: 'a.md' })]);
    await first;
    const state = get(versionsStore);
    expect(state.filePath).toBe('b.md');
    expect(state.status).toBe('ready');
    expect(state.versions[0]!.file_path).toBe('b.md');
  });

  it('keeps the error text of a failed load', async () => {
    fakeHost.fail('get_file_versions', 'No root path configured');
    fakeHost.handle('get_named_versions', []);
    await versionsStore.loadVersions('a.md');
    expect(get(versionsStore)).toMatchObject({ status: 'error', error: 'No root path configured' });
  });

  it('leaves undefined arguments out, logs failures with the fixed text and answers the fallback', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('update_named_version', ((args) => ({ id: 't1', ...args })) as Handler);
    fakeHost.handle('get_file_versions', []);
    fakeHost.handle('get_named_versions', []);
    await versionsStore.loadVersions('a.md');
    await versionsStore.updateNamedVersion('t1', 'Draft', undefined);
    expect(fakeHost.argsOf('update_named_version')).toEqual([{ id: 't1', name: 'Draft' }]);
    expect(fakeHost.argsOf('get_file_versions')).toHaveLength(2);

    fakeHost.fail('delete_file_version', 'Version not found');
    expect(await versionsStore.deleteVersion('a.md', 'v1')).toBe(false);
    expect(errors).toHaveBeenCalledWith('Failed to delete version:', 'Version not found');
  });

  it('does not reload after a delete the core answered false', async () => {
    fakeHost.handle('delete_named_version', false);
    fakeHost.handle('get_file_versions', []);
    fakeHost.handle('get_named_versions', []);
    await versionsStore.loadVersions('a.md');
    await versionsStore.deleteNamedVersion('t1');
    expect(fakeHost.argsOf('get_file_versions')).toHaveLength(1);
  });
});

describe('versionStatsStore', () => {
  it("answers the pruning's reply, or null when it failed, and reloads the statistics either way", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('get_version_stats', { total_versions: 3 });
    fakeHost.fail('prune_versions_manual', 'disk full');
    expect(await versionStatsStore.prune()).toBeNull();
    expect(get(versionStatsStore).status).toBe('ready');
    fakeHost.handle('prune_versions_manual', { versions_deleted: 2, warning: null });
    expect(await versionStatsStore.prune()).toMatchObject({ versions_deleted: 2, warning: null });
  });
});

describe('checkpointsStore', () => {
  it('loads the three lists, and a failing restore log empties all of them', async () => {
    const checkpoint = { id: 'abc1234', timestamp: '2026-01-01T00:00:00Z', trigger: 'manual', file_count: 2 };
    fakeHost.handle('get_all_checkpoints', [checkpoint]);
    fakeHost.handle('get_baseline_checkpoint_id', 'abc1234');
    fakeHost.handle('get_restore_events', []);
    await checkpointsStore.loadAll();
    expect(get(checkpointsStore)).toMatchObject({ checkpoints: [checkpoint], baselineId: 'abc1234', loading: false });

    fakeHost.fail('get_restore_events', 'Failed to parse restore events: bad');
    await checkpointsStore.loadAll();
    expect(get(checkpointsStore)).toMatchObject({
      checkpoints: [],
      baselineId: null,
      restoreEvents: [],
      loading: false,
      error: 'Failed to parse restore events: bad',
    });
  });

  it('restores all files in order and stops at the first failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('get_checkpoint_diff', [{ file_path: 'a.md' }, { file_path: 'b.md' }, { file_path: 'c.md' }]);
    fakeHost.handle('restore_file_from_checkpoint', (({ filePath }) => {
      if (filePath === 'b.md') throw 'locked';
      return null;
    }) as Handler);
    expect(await checkpointsStore.restoreAllFiles('abc1234')).toBeNull();
    expect(fakeHost.argsOf('restore_file_from_checkpoint').map((args) => (args as { filePath: string }).filePath)).toEqual([
      'a.md',
      'b.md',
    ]);
    expect(fakeHost.names()).not.toContain('log_restore_event');
  });
});

describe('autoVersioningScheduler', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => vi.useRealTimers());

  const on = (minutes: unknown, extra: Record<string, unknown> = {}) => ({
    interval_enabled: true,
    interval_minutes: minutes,
    on_every_save: false,
    ...extra,
  });

  it('starts when turned on, restarts on a new interval, and ignores the other members', async () => {
    fakeHost.handle('get_files_needing_versioning', []);
    autoVersioningScheduler.updateSettings({ interval_enabled: false, interval_minutes: 5 });
    expect(autoVersioningScheduler.getState().isRunning).toBe(false);

    autoVersioningScheduler.updateSettings(on(5));
    expect(autoVersioningScheduler.getState()).toMatchObject({ isRunning: true });
    expect(autoVersioningScheduler.getState().nextRun?.getTime()).toBe(Date.now() + 5 * 60_000);

    vi.advanceTimersByTime(4 * 60_000);
    autoVersioningScheduler.updateSettings(on(15));
    await vi.advanceTimersByTimeAsync(14 * 60_000);
    expect(fakeHost.names()).not.toContain('get_files_needing_versioning');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fakeHost.names()).toEqual(['get_files_needing_versioning']);

    const nextRun = autoVersioningScheduler.getState().nextRun;
    autoVersioningScheduler.updateSettings(on(15, { on_every_save: true }));
    expect(autoVersioningScheduler.getState().nextRun).toBe(nextRun);

    autoVersioningScheduler.updateSettings({ ...on(15), interval_enabled: false });
    expect(autoVersioningScheduler.getState()).toMatchObject({ isRunning: false, nextRun: null });
  });

  it('counts the successes of a run and warns about each failure', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fakeHost.handle('get_files_needing_versioning', ['a.md', 'b.md', 'c.md']);
    fakeHost.handle('create_file_version', (({ filePath }) => {
      if (filePath === 'b.md') throw 'Failed to read file';
      return {};
    }) as Handler);
    await autoVersioningScheduler.triggerNow();
    expect(autoVersioningScheduler.getState().filesVersioned).toBe(2);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('Failed to create auto-version for b.md:', 'Failed to read file');
    expect(fakeHost.argsOf('create_file_version')[0]).toEqual({ filePath: 'a.md', trigger: 'auto_interval', description: null });
  });

  it('leaves the store alone when the list cannot be read', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('get_files_needing_versioning', 'No root path configured');
    await autoVersioningScheduler.triggerNow();
    expect(autoVersioningScheduler.getState()).toMatchObject({ lastRun: null, filesVersioned: 0 });
    expect(errors).toHaveBeenCalledWith('Auto-versioning failed:', 'No root path configured');
  });

  it.each([
    [0, 5],
    ['0', 5],
    [-3, 5],
    ['abc', 5],
    [null, 5],
    ['15', 15],
    [1, 1],
  ])('reads an interval of %j as %i minutes', (value, minutes) => {
    expect(intervalMinutes(value)).toBe(minutes);
  });

  it('sets no 0 ms timer for an interval of 0', async () => {
    fakeHost.handle('get_files_needing_versioning', []);
    autoVersioningScheduler.start(on(0));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fakeHost.names()).toEqual([]);
  });

  it('skips a tick while the previous run still works', async () => {
    const lists = fakeHost.defer('get_files_needing_versioning');
    autoVersioningScheduler.start(on(1));
    await vi.advanceTimersByTimeAsync(60_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(lists.waiting).toBe(1);
    lists.resolve([]);
    await flushPromises();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(lists.waiting).toBe(1);
  });
});

describe('formatters', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [1536, '1.5 KB'],
  ])('size %i → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it('says how many days ago a date was', () => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    const ago = (days: number) => new Date(now - days * 86_400_000 - 1000).toISOString();
    expect([ago(0), ago(1), ago(6), null].map((date) => formatDaysAgo(date, now))).toEqual([
      'Today',
      'Yesterday',
      '6 days ago',
      'N/A',
    ]);
    expect(formatDaysAgo(ago(7), now)).toBe(new Date(ago(7)).toLocaleDateString());
  });

  it('labels triggers and draws tag colours', () => {
    expect(['auto_interval', 'session_end', 'something'].map(triggerLabel)).toEqual(['Auto-snapshot', 'Snapshot', 'Snapshot']);
    expect(tagColorValue('#12ab34')).toBe('#12ab34');
    expect(tagColorValue('tag-red')).toBe('var(--tuvek-tag-red)');
    expect(tagColorValue(null)).toBe('var(--tuvek-tag-blue)');
    expect(tagColorValue('crimson')).toBe('var(--tuvek-tag-blue)');
  });
});
