import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { fakeHost } from '../app/testing/fakeHost';
import { tabStore } from '../app/tabs/tabStore';
import { defaultDiffViewMode } from '../settings/preferences';
import EditorArea from '../root/EditorArea.svelte';
import type { Proposal } from '../app/host';
import { proposalsStore } from './proposalsStore';
import ProposalFileChangeView from './ProposalFileChangeView.svelte';
import { change, proposal } from './testing';

const HOUR = 3_600_000;
const columns = () => [...document.querySelectorAll('thead th')].map((cell) => cell.textContent);
const infoText = () => document.querySelector('.diff-header .info')!.textContent!.replace(/\s+/g, ' ').trim();

async function showTab(list: Proposal[], proposalId: string, filePath?: string): Promise<void> {
  fakeHost.handle('get_all_proposals', list);
  await proposalsStore.loadAll();
  render(EditorArea);
  tabStore.openProposalDiff(proposalId, filePath);
  await tick();
  // The review is loaded the first time it is shown.
  await waitFor(() => expect(document.querySelector('.editor-area .content')!.firstElementChild).not.toBeNull());
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('proposal tab', () => {
  it('an "unknown" proposal: columns Current/Proposed, "Withdrawn" and its age, the file and its badge', async () => {
    const timestamp = new Date(Date.now() - 3 * HOUR).toISOString();
    await showTab([proposal('p1', [change('notes/a.md')], { status: 'unknown', timestamp })], 'p1');
    expect(columns()).toEqual(['Current', 'Proposed']);
    expect(infoText()).toBe('p1 Withdrawn 3 hours ago › notes');
    expect(screen.getByTitle('notes/a.md').textContent).toBe('a.md');
    expect(document.querySelector('.diff-header .badge')?.textContent).toBe('edit');
  });

  it('a pending move from the root into notes: "old → new" title and the folder line "/ → notes"', async () => {
    const moved = change('a.md', 'move', { new_path: 'notes/b.md' });
    await showTab([proposal('p1', [change('c.md'), moved])], 'p1', 'a.md');
    expect(screen.getByTitle('a.md').textContent).toBe('a.md → b.md');
    expect(infoText()).toBe('p1 › / → notes');
  });

  it.each([
    ['a proposal without changes', [proposal('p1', [])]],
    ['a proposal no longer listed', []],
  ])('%s shows "Select a change to view diff"', async (_, list) => {
    await showTab(list, 'p1');
    expect(screen.getByText('Select a change to view diff')).toBeTruthy();
    expect(screen.queryByText('No file open')).toBeNull();
  });

  it('without a proposal: no info, no folder line for a root file; the description toggles and collapses for another change', async () => {
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(100);
    const view = render(ProposalFileChangeView, { proposal: null, change: change('a.md', 'edit', { description: 'Tidy the intro' }) });
    await tick();
    expect(infoText()).toBe('');
    expect(columns()).toEqual(['Current', 'Proposed']);
    await fireEvent.click(screen.getByRole('button', { name: 'Show more ▾' }));
    expect(screen.getByText('Tidy the intro').classList.contains('clamp')).toBe(false);
    expect(screen.getByRole('button', { name: 'Show less ▴' })).toBeTruthy();
    await view.rerender({ proposal: null, change: change('b.md', 'edit', { description: 'Another' }) });
    await tick();
    expect(screen.getByRole('button', { name: 'Show more ▾' })).toBeTruthy();
    expect(screen.getByText('Another').classList.contains('clamp')).toBe(true);
  });

  it('starts in the mode of default_diff_view_mode, read once; accepted: Before/After', async () => {
    defaultDiffViewMode.set('inline');
    render(ProposalFileChangeView, {
      proposal: proposal('p1', [change('a.md')], { status: 'accepted' }),
      change: change('a.md'),
    });
    defaultDiffViewMode.set('side-by-side');
    await tick();
    expect(document.querySelector('thead')).toBeNull();
    expect(screen.getByTitle('Inline diff').getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(screen.getByTitle('Side-by-side diff'));
    expect(columns()).toEqual(['Before', 'After']);
  });
});
