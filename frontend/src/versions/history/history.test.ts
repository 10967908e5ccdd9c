import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost, flushPromises, type Handler } from '../../app/testing/fakeHost';
import { defaultPreferences } from '../../app/testing/preferences';
import { activeTab, tabStore } from '../../app/tabs/tabStore';
import { orderedSections } from '../../settings/schema';
import { version, tag } from '../testing';
import type { FileVersion, NamedVersion } from '../../app/versionTypes';
import { autoVersioningScheduler } from '../autoVersioning';
import SnapshotHistoryPanel from './SnapshotHistoryPanel.svelte';
import TagPill from './TagPill.svelte';
import VersioningSection from '../settings/VersioningSection.svelte';

/** The history of notes.md as the core keeps it; changes go through the recorded commands. */
function serveHistory(versions: FileVersion[], tags: NamedVersion[] = []): void {
  fakeHost.handle('get_file_versions', () => structuredClone(versions));
  fakeHost.handle('get_named_versions', () => structuredClone(tags));
  fakeHost.handle('update_version_description', ((args) => ({ ...versions[0], ...args })) as Handler);
  fakeHost.handle('update_named_version', ((args) => ({ ...tags[0], ...args })) as Handler);
  fakeHost.handle('delete_named_version', true);
  fakeHost.handle('delete_file_version', true);
}

async function openPanel(): Promise<void> {
  render(SnapshotHistoryPanel);
  await flushPromises();
}

const sent = (name: string) => fakeHost.argsOf(name);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('SnapshotHistoryPanel', () => {
  it('follows the active tab: no file, a file, its snapshot tab selected, settings', async () => {
    serveHistory([version({ version_id: 'v2' }), version({ version_id: 'v1', trigger: 'auto_interval' })]);
    await openPanel();
    expect(screen.getByText('No file selected')).toBeTruthy();

    tabStore.openFile('notes.md');
    await flushPromises();
    expect(screen.getByText('(notes.md)')).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    expect(screen.getByText('Latest')).toBeTruthy();
    // An automatic snapshot shows its label and takes no note from the card.
    expect(screen.getByText('Auto-snapshot')).toBeTruthy();
    expect(screen.getAllByTitle('Add a note to this snapshot')).toHaveLength(1);

    await fireEvent.keyDown(screen.getAllByRole('listitem')[1]!, { key: 'Enter' });
    await flushPromises();
    expect(get(activeTab)).toMatchObject({ type: 'version-diff', versionId: 'v1' });
    expect(sent('get_file_versions')).toHaveLength(1);
    expect(screen.getAllByRole('listitem')[1]!.classList.contains('selected')).toBe(true);

    tabStore.openSettings();
    await flushPromises();
    expect(screen.getByText('No file selected')).toBeTruthy();
  });

  it('a history that holds one snapshot id twice, and one tag id twice, shows each once', async () => {
    serveHistory(
      [version({ version_id: 'v2' }), version({ version_id: 'v1' }), version({ version_id: 'v1', content_hash: 'h0' })],
      [tag(), tag({ name: 'Copy' })],
    );
    tabStore.openFile('notes.md');
    await openPanel();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    expect([...document.querySelectorAll('.tag-pill .name')].map((pill) => pill.textContent)).toEqual(['Draft']);
  });

  it.each([
    [{ on_every_save: false, interval_enabled: false }, 'Take one with Create snapshot (+), or turn on automatic snapshots in Settings.'],
    [{ on_every_save: true, interval_enabled: false }, 'Snapshots are created automatically as you work'],
    [{ on_every_save: false, interval_enabled: true }, 'Snapshots are created automatically as you work'],
  ])('a file without snapshots, automatic snapshots %j: "%s"', async (settings, description) => {
    serveHistory([]);
    autoVersioningScheduler.updateSettings({ ...defaultPreferences().auto_versioning, ...settings });
    tabStore.openFile('notes.md');
    await openPanel();
    expect(screen.getByText('No snapshots yet')).toBeTruthy();
    expect(screen.getByText(description)).toBeTruthy();
  });

  it('saves a note of spaces as no description and sends nothing for an unchanged one', async () => {
    serveHistory([version({ description: 'first draft' })]);
    tabStore.openFile('notes.md');
    await openPanel();

    await fireEvent.click(screen.getByTitle('Click to edit'));
    const input = screen.getByPlaceholderText('Add a note...') as HTMLInputElement;
    expect(input.value).toBe('first draft');
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(sent('update_version_description')).toEqual([]);

    await fireEvent.click(screen.getByTitle('Click to edit'));
    const again = screen.getByPlaceholderText('Add a note...') as HTMLInputElement;
    await fireEvent.input(again, { target: { value: '   ' } });
    await fireEvent.blur(again);
    await flushPromises();
    expect(sent('update_version_description')).toEqual([{ filePath: 'notes.md', versionId: 'v1', description: null }]);
  });

  it('sends no update or delete for an unchanged tag or an emptied name, and an update for a new colour', async () => {
    vi.useFakeTimers();
    try {
      serveHistory([version()], [tag({ name: 'Draft', color: 'tag-red' })]);
      tabStore.openFile('notes.md');
      await openPanel();
      await vi.advanceTimersByTimeAsync(0);

      await fireEvent.click(screen.getByRole('button', { name: 'Draft' }));
      await vi.advanceTimersByTimeAsync(1);
      await fireEvent.mouseDown(document.body);
      expect(screen.queryByPlaceholderText('Tag name')).toBeNull();

      await fireEvent.click(screen.getByRole('button', { name: 'Draft' }));
      await vi.advanceTimersByTimeAsync(1);
      const name = screen.getByPlaceholderText('Tag name') as HTMLInputElement;
      expect(name.maxLength).toBe(20);
      await fireEvent.input(name, { target: { value: '  ' } });
      await fireEvent.keyDown(name, { key: 'Enter' });
      expect(sent('update_named_version')).toEqual([]);
      expect(sent('delete_named_version')).toEqual([]);

      await fireEvent.click(screen.getByRole('button', { name: 'Draft' }));
      await vi.advanceTimersByTimeAsync(1);
      await fireEvent.click(screen.getByTitle('green'));
      await fireEvent.mouseDown(document.body);
      await vi.advanceTimersByTimeAsync(0);
      expect(sent('update_named_version')).toEqual([{ id: 't1', name: 'Draft', color: 'tag-green' }]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('creates a tag in blue with the file, the version and no label', async () => {
    serveHistory([version()]);
    fakeHost.handle('create_named_version', ((args) => ({ id: 't9', ...args })) as Handler);
    tabStore.openFile('notes.md');
    await openPanel();
    await fireEvent.click(screen.getByTitle('Add tag'));
    const name = screen.getByPlaceholderText('Tag name');
    await fireEvent.input(name, { target: { value: ' Final ' } });
    await fireEvent.keyDown(name, { key: 'Enter' });
    await flushPromises();
    expect(sent('create_named_version')).toEqual([
      { filePath: 'notes.md', versionId: 'v1', name: 'Final', color: 'tag-blue' },
    ]);
  });

  it('closes the active snapshot tab before its snapshot is deleted, after the confirmation', async () => {
    serveHistory([version()]);
    tabStore.openFile('notes.md');
    tabStore.openVersionDiff('notes.md', 'v1');
    const order: string[] = [];
    fakeHost.handle('plugin:dialog|confirm', ((args) => {
      order.push(`confirm ${args.title} ${args.okLabel}/${args.cancelLabel}`);
      return true;
    }) as Handler);
    fakeHost.handle('delete_file_version', () => {
      order.push(`delete, tab open: ${tabStore.getTab('version:notes.md:v1') != null}`);
      return true;
    });
    await openPanel();
    await fireEvent.click(screen.getByTitle('Delete snapshot'));
    await flushPromises();
    expect(order).toEqual(['confirm Delete Snapshot Delete/Keep', 'delete, tab open: false']);
    expect(get(activeTab)).toMatchObject({ id: 'file:notes.md' });
  });

  it('keeps the snapshot when the deletion is not confirmed', async () => {
    serveHistory([version()]);
    tabStore.openFile('notes.md');
    await openPanel();
    await fireEvent.click(screen.getByTitle('Delete snapshot'));
    await flushPromises();
    expect(sent('delete_file_version')).toEqual([]);
  });
});

describe('TagPill', () => {
  it.each([
    ['#12ab34', 'rgb(18, 171, 52)'],
    [null, 'var(--tuvek-tag-blue)'],
    ['tag-purple', 'var(--tuvek-tag-purple)'],
  ])('draws the colour %j as %s', (color, background) => {
    render(TagPill, { name: 'Draft', color });
    expect((screen.getByTitle('Draft') as HTMLElement).style.background).toBe(background);
  });
});

describe('VersioningSection', () => {
  const section = orderedSections().find((entry) => entry.id === 'versioning')!;

  function renderSection(preferences: Record<string, unknown>) {
    return render(VersioningSection, {
      section,
      preferences,
      collapsed: false,
      onToggle: () => {},
      onSettingChange: () => {},
    });
  }

  it('hides "Interval" and "Days" while their toggles are off', async () => {
    fakeHost.handle('get_version_stats', { total_versions: 0, total_size_bytes: 0, files_with_history: 0, named_versions_count: 0 });
    const preferences = defaultPreferences() as unknown as Record<string, unknown>;
    const off = renderSection(preferences);
    await flushPromises();
    expect(screen.queryByText('Interval')).toBeNull();
    expect(screen.queryByText('Days')).toBeNull();
    expect(screen.getByText('Total snapshots:')).toBeTruthy();
    off.unmount();

    renderSection({
      ...preferences,
      auto_versioning: { interval_enabled: true, interval_minutes: 5 },
      simple_version_pruning: { max_age_enabled: true, max_age_days: 30 },
    });
    await flushPromises();
    expect(screen.getByText('Interval')).toBeTruthy();
    expect(screen.getByText('Days')).toBeTruthy();
  });

  it('shows "Pruning complete" only after a pruning that succeeded, and its warning under it', async () => {
    fakeHost.handle('get_version_stats', { total_versions: 1, total_size_bytes: 1024, files_with_history: 1, named_versions_count: 0 });
    fakeHost.fail('prune_versions_manual', 'Failed to write version index');
    renderSection(defaultPreferences() as unknown as Record<string, unknown>);
    await flushPromises();
    expect(screen.getByText('1.0 KB')).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Prune Now' }));
    await flushPromises();
    expect(screen.queryByText('Pruning complete')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Failed to prune versions:', 'Failed to write version index');

    fakeHost.handle('prune_versions_manual', {});
    await fireEvent.click(screen.getByRole('button', { name: 'Prune Now' }));
    await flushPromises();
    expect(screen.getByText('Pruning complete')).toBeTruthy();

    // A damaged history kept old texts: the reason is drawn under the result.
    const warning =
      '3 old version texts were kept because the damaged history file a.md.json may still need them. ' +
      'Once that file is removed, pruning can delete them.';
    fakeHost.handle('prune_versions_manual', { versions_deleted: 0, content_files_deleted: 0, bytes_freed: 0, versions_remaining: 4, warning });
    await fireEvent.click(screen.getByRole('button', { name: 'Prune Now' }));
    await flushPromises();
    expect([...document.querySelectorAll('.prune .result')].map((line) => line.textContent)).toEqual(['Pruning complete', warning]);
  });

  it('says "No snapshot data yet" only when the statistics cannot be read', async () => {
    fakeHost.fail('get_version_stats', 'No root path configured');
    renderSection(defaultPreferences() as unknown as Record<string, unknown>);
    await flushPromises();
    expect(screen.getByText('No snapshot data yet')).toBeTruthy();
  });
});
