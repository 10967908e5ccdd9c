import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { settingsSchema } from '../settings/schema';
import ProposalStorageSection from './ProposalStorageSection.svelte';

const section = settingsSchema.sections.find((each) => each.id === 'proposal_storage')!;
const stats = {
  total_count: 3,
  pending_count: 1,
  terminal_count: 2,
  total_size_bytes: 2048,
  oldest_timestamp: null,
  newest_timestamp: new Date().toISOString(),
};

function show(enabled: boolean) {
  render(ProposalStorageSection, {
    section,
    preferences: { proposal_pruning: { enabled, max_size_mb: 50, max_age_days: 30 } },
    collapsed: false,
    onToggle: () => {},
    onSettingChange: () => {},
  });
}

describe('ProposalStorageSection', () => {
  it('statistics, and with auto-prune off only the toggle', async () => {
    fakeHost.handle('get_proposal_stats', stats);
    show(false);
    expect(screen.getByText('Loading stats...')).toBeTruthy();
    await flushPromises();
    expect([...document.querySelectorAll('.stats-box dt, .stats-box dd')].map((cell) => cell.textContent)).toEqual([
      'Total proposals:', '3', 'Storage used:', '2.0 KB', 'Pending:', '1', 'History:', '2', 'Oldest:', 'N/A', 'Newest:', 'Today',
    ]);
    expect([...document.querySelectorAll('[data-setting]')].map((row) => row.getAttribute('data-setting'))).toEqual([
      'proposal_pruning.enabled',
    ]);
  });

  it('with auto-prune on, the limits sit indented under the toggle', async () => {
    fakeHost.handle('get_proposal_stats', stats);
    show(true);
    await flushPromises();
    const rows = [...document.querySelectorAll('[data-setting]')];
    expect(rows.map((row) => [row.getAttribute('data-setting'), !!row.closest('.indented')])).toEqual([
      ['proposal_pruning.enabled', false],
      ['proposal_pruning.max_size_mb', true],
      ['proposal_pruning.max_age_days', true],
    ]);
  });

  it('"Prune Now": the count and warning, "No proposals to prune", and no line after a failure; stats reloaded each time', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('get_proposal_stats', stats);
    fakeHost.handle('get_all_proposals', []);
    fakeHost.handle('prune_proposals_manual', {
      deleted_count: 2,
      deleted_ids: ['a', 'b'],
      remaining_count: 1,
      remaining_size_bytes: 10,
      warning: 'Pending proposals alone exceed the limit',
    });
    show(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Prune Now' }));
    expect((await screen.findByText('Deleted 2 proposal(s)')).classList.contains('success')).toBe(true);
    expect(screen.getByText('Pending proposals alone exceed the limit').classList.contains('success')).toBe(false);
    expect(fakeHost.argsOf('get_proposal_stats')).toHaveLength(2);
    fakeHost.fail('prune_proposals_manual', 'locked');
    await fireEvent.click(screen.getByRole('button', { name: 'Prune Now' }));
    await flushPromises();
    expect(console.error).toHaveBeenCalledWith('Failed to prune proposals:', 'locked');
    expect(fakeHost.argsOf('get_proposal_stats')).toHaveLength(3);
  });

  it('a fresh section after a failed prune shows no result line; an empty prune says so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('get_proposal_stats', 'broken');
    fakeHost.fail('prune_proposals_manual', 'locked');
    show(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Prune Now' }));
    await flushPromises();
    expect(document.querySelector('.result')).toBeNull();
    expect(document.querySelector('.stats-box')).toBeNull();
    fakeHost.handle('get_all_proposals', []);
    fakeHost.handle('prune_proposals_manual', { deleted_count: 0, deleted_ids: [], remaining_count: 0, remaining_size_bytes: 0, warning: null });
    await fireEvent.click(screen.getByRole('button', { name: 'Prune Now' }));
    expect(await screen.findByText('No proposals to prune')).toBeTruthy();
  });
});
